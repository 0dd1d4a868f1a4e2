// Host CPU time per system tick: the cash system brought up against six
// simulated devices (pacing off), then CashSystem::Tick() called directly,
// round after round, with the process CPU time and the wall time per tick;
// then a few ticks with the simulator sending at 9600 baud, against their
// line time.
// Each tick polls every device with an open window (encrypted) and then
// services the requests the windows left, of which a benchmark leaves none.
// Prints `name value unit` lines; run by hand (see docs/performance.md).
//
//   bench_tick [TICKS [ROUNDS]]   ticks per round (default 1000), rounds (default 5)
#include "bench/bench_support.h"
#include "link/exchange.h"
#include "link/port_enumeration.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QCoreApplication>

#include <cstdio>
#include <sstream>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

constexpr int kDevices = 6;
constexpr int kPacedTicks = 10;
constexpr double kBaud = 9600;
constexpr double kBitsPerByte = 10;

void showMessages(const test::RecordingUi& ui)
{
    for (const auto& m : ui.messages()) std::fprintf(stderr, "  message: %s\n", m.text.c_str());
}

int run(int ticks, int rounds)
{
    PrivateFolders folders;
    test::SimProcess sim({}, false, kSixDevicesConfig);
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, kSixDevicesSearchAddresses);
    const EnumerationRoots roots{folders.emptyFolder(), folders.emptyFolder(), {}};

    test::RecordingUi ui;
    vxp::Library library(vxp::ttyTransportFactory(serialPortResolver(settings, roots)));
    Link link(library, settings, ui);
    CashSystem cash(link);
    if (!cash.StartSystem(roots) || !cash.Run()) {
        std::fprintf(stderr, "bench_tick: the system did not come up\n");
        showMessages(ui);
        return 1;
    }
    int windows = 0;
    for (const auto& d : cash.system().Devices) windows += d.Run.WindowOpen ? 1 : 0;
    if (windows == 0) {
        std::fprintf(stderr, "bench_tick: no device has a window open: nothing would be polled\n");
        return 1;
    }
    if (windows != kDevices)
        std::fprintf(stderr, "bench_tick: %d devices have a window open, not %d\n", windows, kDevices);

    // The timer that Run() armed only fires inside an event loop, which this
    // program never enters: every tick is the direct call below. A tick that
    // ends without re-arming it has stopped the run. The event bytes of
    // every poll reply (after its F0) tell polls that report events from
    // polls answered F0 alone.
    double eventBytes = 0;
    auto tick = [&] {
        cash.Tick();
        for (const auto& d : cash.system().Devices) eventBytes += double(d.Run.EventBuffer.size());
        if (cash.timerActive()) return true;
        std::fprintf(stderr, "bench_tick: the tick stopped the run\n");
        showMessages(ui);
        return false;
    };
    for (int i = 0; i < 20; ++i)
        if (!tick()) return 1;  // warm up

    std::vector<double> cpu, wall, simCpu, exchanges;
    eventBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        sim.control("reset-counts");
        const double simStart = otherProcessCpuMs(sim.pid());
        const double cpuStart = processCpuMs();
        const auto start = Clock::now();
        for (int i = 0; i < ticks; ++i)
            if (!tick()) return 1;
        wall.push_back(millisSince(start) / ticks);
        cpu.push_back((processCpuMs() - cpuStart) / ticks);
        simCpu.push_back((otherProcessCpuMs(sim.pid()) - simStart) / ticks);
        exchanges.push_back(double(executedCommands(sim)) / ticks);
    }
    const double eventBytesPerPoll = eventBytes / (double(ticks) * rounds * windows);
    // The same ticks with the simulator sending at 9600 baud, against the
    // line time of the polls' frames: the devices are polled one after
    // another, so a tick takes at least the sum of its exchanges.
    sim.control("pace 9600");
    for (int i = 0; i < 2; ++i)
        if (!tick()) return 1;
    std::vector<double> paced, floors;
    for (int i = 0; i < kPacedTicks; ++i) {
        const auto start = Clock::now();
        if (!tick()) return 1;
        paced.push_back(millisSince(start));
        double bytes = 0;
        for (const auto& d : cash.system().Devices)
            bytes += double(d.CommandInfo.WireTransmit.PacketLength) + d.CommandInfo.WireReceive.PacketLength;
        floors.push_back(bytes * kBitsPerByte * 1000.0 / kBaud);
    }

    const Spread c = spread(cpu);
    print("tick_devices", windows, "devices", 0);
    print("tick_host_cpu_median", c.median, "ms");
    print("tick_host_cpu_min", c.min, "ms");
    print("tick_host_cpu_max", c.max, "ms");
    print("tick_host_cpu_per_device", c.median / windows, "ms");
    print("tick_wall_median", spread(wall).median, "ms");
    print("tick_wall_share_of_period", 100.0 * spread(wall).median / kSystemTickMs, "%", 1);
    print("tick_sim_cpu_median", spread(simCpu).median, "ms");
    print("tick_commands_executed", spread(exchanges).median, "commands", 1);
    print("tick_wall_9600_median", spread(paced).median, "ms", 1);
    print("tick_9600_floor", spread(floors).median, "ms", 1);
    print("tick_9600_ratio", spread(paced).median / spread(floors).median, "x", 2);
    print("tick_poll_event_bytes", eventBytesPerPoll, "bytes", 2);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* usage = "bench_tick [TICKS [ROUNDS]]";
    const int ticks = countArg(argc, argv, 1, 1000, usage);
    const int rounds = countArg(argc, argv, 2, 5, usage);
    try {
        return run(ticks, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_tick: %s\n", e.what());
        return 1;
    }
}
