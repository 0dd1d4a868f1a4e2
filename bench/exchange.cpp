// Exchange throughput and latency against kestrova-sim on a pty: a 1-byte
// command (POLL) through the checking exchange, as fast as the simulator
// answers, then one exchange at a time with the simulator sending at the
// real speed of 9600 baud, against the time its frames take on the line.
// Prints `name value unit` lines; run by hand (see docs/performance.md).
//
//   bench_exchange [EXCHANGES]   exchanges per unpaced round (default 2000)
#include "bench/bench_support.h"
#include "link/exchange.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QCoreApplication>

#include <cstdio>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

constexpr int kRounds = 5;
constexpr int kPacedExchanges = 100;
constexpr double kBaud = 9600;
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

int run(int count)
{
    PrivateFolders folders;
    test::SimProcess sim({"--port", "30=0"});
    SettingsStore settings;
    test::RecordingUi ui;
    vxp::Library library(vxp::ttyTransportFactory());
    Link link(library, settings, ui);

    vxp::VxpCommand command;
    command.PortNumber = 30;
    command.VxpAddress = 0;
    command.TimeoutMs = 1000;
    vxp::VxpCommandInfo info;
    info.CommandName = "POLL";
    if (!library.openSingle(command)) {
        std::fprintf(stderr, "bench_exchange: cannot open the simulated port\n");
        return 1;
    }
    auto exchange = [&] {
        command.setCommand({0x07});
        if (link.TransmitCommand(command, info, "bench")) return true;
        std::fprintf(stderr, "bench_exchange: the exchange failed (status %u)\n",
                     unsigned(command.ResponseStatus));
        return false;
    };
    for (int i = 0; i < 50; ++i)
        if (!exchange()) return 1;  // warm up

    std::vector<double> rates, times, cpu;
    for (int r = 0; r < kRounds; ++r) {
        const double cpuStart = processCpuMs();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            if (!exchange()) return 1;
        const double ms = millisSince(start);
        rates.push_back(count * 1000.0 / ms);
        times.push_back(ms / count);
        cpu.push_back((processCpuMs() - cpuStart) / count);
    }
    print("exchange_rate_unpaced", spread(rates).median, "exchanges/s", 0);
    print("exchange_rate_unpaced_min", spread(rates).min, "exchanges/s", 0);
    print("exchange_rate_unpaced_max", spread(rates).max, "exchanges/s", 0);
    print("exchange_time_unpaced", spread(times).median, "ms");
    print("exchange_host_cpu_unpaced", spread(cpu).median, "ms");

    // With pacing each exchange takes at least the line time of its command
    // frame and of its reply frame, as they crossed the line (stuffing
    // included), taken from the exchange's own wire packets.
    sim.control("pace 9600");
    for (int i = 0; i < 5; ++i)
        if (!exchange()) return 1;
    std::vector<double> paced, floors, ratios, wireBytes;
    for (int i = 0; i < kPacedExchanges; ++i) {
        const auto start = Clock::now();
        if (!exchange()) return 1;
        const double ms = millisSince(start);
        const double bytes = double(info.WireTransmit.PacketLength) + info.WireReceive.PacketLength;
        const double floorMs = bytes * kBitsPerByte * 1000.0 / kBaud;
        paced.push_back(ms);
        floors.push_back(floorMs);
        ratios.push_back(ms / floorMs);
        wireBytes.push_back(bytes);
    }
    const Spread t = spread(paced);
    print("exchange_time_9600_median", t.median, "ms");
    print("exchange_time_9600_min", t.min, "ms");
    print("exchange_time_9600_max", t.max, "ms");
    print("exchange_wire_bytes_9600", spread(wireBytes).median, "bytes", 0);
    print("exchange_time_9600_floor", spread(floors).median, "ms");
    print("exchange_time_9600_ratio", spread(ratios).median, "x", 2);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = countArg(argc, argv, 1, 2000, "bench_exchange [EXCHANGES]");
    try {
        return run(count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_exchange: %s\n", e.what());
        return 1;
    }
}
