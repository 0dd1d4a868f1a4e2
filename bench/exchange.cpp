// Exchange throughput and latency against kestrova-sim on a pty.
// Prints `name value unit` lines; run by hand (see docs/performance.md).
#include "link/exchange.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "vxp/frame.h"
#include "vxp/tty_transport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);

    test::SimProcess sim({"--port", "30=0"});
    SettingsStore settings(config.path().toStdString());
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
        std::fprintf(stderr, "cannot open the simulated port\n");
        return 1;
    }
    auto exchange = [&] {
        command.setCommand({0x07});
        if (!link.TransmitCommand(command, info, "bench")) std::exit(1);
    };
    for (int i = 0; i < 50; ++i) exchange();  // warm up

    auto start = Clock::now();
    for (int i = 0; i < count; ++i) exchange();
    const double ms = millisSince(start);
    std::printf("exchange_rate_unpaced %.0f exchanges/s\n", count * 1000.0 / ms);
    std::printf("exchange_time_unpaced %.3f ms\n", ms / count);

    sim.control("pace 9600");
    std::vector<double> times;
    for (int i = 0; i < 100; ++i) {
        start = Clock::now();
        exchange();
        times.push_back(millisSince(start));
    }
    std::sort(times.begin(), times.end());
    // Command and reply frames of a 1-byte command with a 1-byte reply, 10
    // bits per byte on the line.
    const auto cmdFrame = vxp::encodeFrame(0x00, std::vector<uint8_t>{0x07});
    const auto replyFrame = vxp::encodeFrame(0x00, std::vector<uint8_t>{0xF0});
    const double floorMs = double(cmdFrame.size() + replyFrame.size()) * 10.0 * 1000.0 / 9600.0;
    std::printf("exchange_time_9600_median %.3f ms\n", times[times.size() / 2]);
    std::printf("exchange_time_9600_floor %.3f ms\n", floorMs);
    std::printf("exchange_time_9600_ratio %.2f x\n", times[times.size() / 2] / floorMs);
    return 0;
}
