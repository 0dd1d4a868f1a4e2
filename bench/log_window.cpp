// GUI time of the comms log window per tick: the window shown (offscreen
// unless QT_QPA_PLATFORM names another platform) and fed the nine-line blocks
// the comms log formatter writes, six exchanges (one tick of six devices,
// 54 lines) a batch, until it holds 100,000 exchanges; then more ticks with
// the window full, where every batch also drops the oldest lines. Each batch
// is timed from the window receiving the lines to the end of a processEvents
// that lets the view lay out and paint: the model update, the layout and the
// repaint, which is what the GUI thread spends per tick. Formatting the lines
// is the system thread's work and is not timed. Then the time to search the
// whole log for a text it does not hold, and to save it.
// Prints `name value unit` lines; run by hand (see docs/performance.md).
//
//   bench_log_window [EXCHANGES [FULL_TICKS]]   exchanges to fill (default
//   100000), ticks with the window full (default 2000)
#include "bench/bench_support.h"
#include "console/comms_log_window.h"
#include "link/comms_log.h"
#include "tests/support/recording_ui.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

constexpr int kDevicesPerTick = 6;

struct Device {
    const char* label;
    uint8_t port;
    uint8_t plainReplyLength;  // a poll reply with an event or two
};

// The six devices of a full system on two ports.
constexpr Device kDevices[kDevicesPerTick] = {
    {"Lumera", 3, 3},  {"Banknote Validator", 3, 1}, {"Coriva", 3, 5},
    {"Pellis", 4, 2},  {"Arvenis", 4, 1},             {"KORD Payout", 4, 7},
};

void fill(vxp::VxpPacket& packet, uint8_t length, uint32_t seed)
{
    packet.PacketLength = length;
    for (uint8_t i = 0; i < length; ++i) packet.PacketData[i] = uint8_t(seed * 131u + i * 29u);
}

// One encrypted poll as the exchange layer records it: the plain command and
// reply, and the wire frames (SOF, address, length, the encrypted packet of
// at least 16 bytes plus its tag, CRC).
vxp::VxpCommandInfo pollRecord(const Device& device, uint32_t n)
{
    vxp::VxpCommandInfo info;
    info.CommandName = "POLL";
    fill(info.PlainTransmit, 1, 7);
    info.PlainTransmit.PacketData[0] = 0x07;
    fill(info.PlainReceive, device.plainReplyLength, n);
    info.PlainReceive.PacketData[0] = 0xF0;
    fill(info.WireTransmit, 26, n + 1);
    info.WireTransmit.PacketData[0] = 0x7F;
    fill(info.WireReceive, uint8_t(26 + device.plainReplyLength), n + 2);
    info.WireReceive.PacketData[0] = 0x7F;
    info.WireReceive.PacketTimeMs = uint16_t(8 + n % 7);
    return info;
}

QStringList tickLines(CommsLog& log, uint32_t tick)
{
    QStringList lines;
    lines.reserve(kDevicesPerTick * CommsLog::kLinesPerBlock);
    for (const Device& device : kDevices) {
        vxp::VxpCommand command;
        command.PortNumber = device.port;
        for (const std::string& line : log.format(pollRecord(device, tick), command, device.label))
            lines << QString::fromStdString(line);
    }
    return lines;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(p * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double residentMb()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    if (got != 2) return -1;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Counts the paints of the list, to show that every timed batch painted.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

struct Phase {
    std::vector<double> ms;
    int paintedBatches = 0;
};

void feed(QApplication& app, console::CommsLogWindow& window, CommsLog& log, PaintCounter& counter,
          uint32_t& tick, int ticks, Phase& phase)
{
    for (int t = 0; t < ticks; ++t) {
        const QStringList lines = tickLines(log, ++tick);
        const int paintsBefore = counter.paints;
        const Clock::time_point start = Clock::now();
        window.appendLines(lines);
        window.flush();
        app.processEvents();
        phase.ms.push_back(millisSince(start));
        if (counter.paints > paintsBefore) ++phase.paintedBatches;
    }
}

void report(const char* name, const Phase& phase)
{
    const std::string base = std::string("log_window_") + name;
    print((base + "_batches").c_str(), double(phase.ms.size()), "batches", 0);
    print((base + "_batch_median").c_str(), spread(phase.ms).median, "ms");
    print((base + "_batch_p99").c_str(), percentile(phase.ms, 0.99), "ms");
    print((base + "_batch_max").c_str(), spread(phase.ms).max, "ms");
    print((base + "_batches_painted").c_str(), double(phase.paintedBatches), "batches", 0);
    const auto over =
        std::count_if(phase.ms.begin(), phase.ms.end(), [](double ms) { return ms > 10; });
    print((base + "_batches_over_10ms").c_str(), double(over), "batches", 0);
}

int run(QApplication& app, int exchanges, int fullTicks)
{
    PrivateFolders folders;
    SettingsStore settings;
    test::RecordingUi ui;
    CommsLog log(settings, ui);

    console::CommsLogWindow window;
    window.resize(1000, 700);
    window.show();
    app.processEvents();
    PaintCounter counter;
    window.view()->viewport()->installEventFilter(&counter);

    const double rssBefore = residentMb();
    uint32_t tick = 0;
    Phase filling;
    feed(app, window, log, counter, tick, (exchanges + kDevicesPerTick - 1) / kDevicesPerTick,
         filling);
    const console::LogModel& model = *window.model();
    print("log_window_lines", double(model.rowCount()), "lines", 0);
    print("log_window_model_bytes", double(model.bytesHeld()) / (1024.0 * 1024.0), "MB", 1);
    print("log_window_model_bytes_per_line", double(model.bytesHeld()) / model.rowCount(), "B", 1);
    print("log_window_rss_growth", residentMb() - rssBefore, "MB", 1);
    report("filling", filling);

    Phase full;
    feed(app, window, log, counter, tick, fullTicks, full);
    print("log_window_dropped_lines", double(model.droppedLines()), "lines", 0);
    report("full", full);

    // A view scrolled up pays the same per batch but does not follow.
    window.view()->verticalScrollBar()->setValue(window.view()->verticalScrollBar()->maximum() / 2);
    Phase scrolled;
    feed(app, window, log, counter, tick, std::min(fullTicks, 500), scrolled);
    report("scrolled_up", scrolled);

    Clock::time_point start = Clock::now();
    const int found =
        model.find(QStringLiteral("no such text"), 0, console::LogModel::Direction::Forward);
    print("log_window_find_absent", millisSince(start), "ms");
    if (found != -1) throw std::runtime_error("found a text the log does not hold");

    QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("cannot make a temporary folder");
    const QString path = dir.filePath(QStringLiteral("coms-log.txt"));
    start = Clock::now();
    QString error;
    if (!window.view()->saveTo(path, &error))
        throw std::runtime_error("save failed: " + error.toStdString());
    print("log_window_save", millisSince(start), "ms");
    print("log_window_saved_bytes", double(QFile(path).size()) / (1024.0 * 1024.0), "MB", 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const char* usage = "bench_log_window [EXCHANGES [FULL_TICKS]]";
    const int exchanges = countArg(argc, argv, 1, 100000, usage);
    const int fullTicks = countArg(argc, argv, 2, 2000, usage);
    try {
        return run(app, exchanges, fullTicks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_log_window: %s\n", e.what());
        return 1;
    }
}
