// How late the console's GUI thread gets while the system runs: the main
// window (offscreen) starts and runs six simulated devices that answer at
// the line rate of 9600 baud, and a 10 ms timer on the GUI thread measures
// how late each of its ticks comes. Every few seconds an amount is typed
// into "Amount To Pay" and paid, so splits, payouts, refreshes and their
// events reach the windows too (a coin recycler still paying the last
// amount refuses the next split as busy: that is counted, not an error). Prints `name value unit` lines; run by hand
// (see docs/performance.md).
//
//   bench_gui_latency [SECONDS]   measuring time (default 30)
#include "bench/bench_support.h"
#include "console/main_window.h"
#include "console/message_box.h"
#include "platform/settings_keys.h"
#include "tests/support/sim_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

// The six devices of the other benchmarks, with notes and coins to pay
// from; paced at 9600 baud.
constexpr const char* kConfig =
    "port COM50\n"
    "port COM51\n"
    "device COM50 0 lumera\n"
    "    levels 20 20 20 10 0 0 0\n"
    "    routes payout\n"
    "device COM50 1 validator\n"
    "device COM50 16 coriva\n"
    "    levels 100 100 100 100 100 100 100 100\n"
    "    routes payout\n"
    "device COM51 0 pellis\n"
    "device COM51 2 arvenis\n"
    "device COM51 3 kord-payout\n";

constexpr int kTimerMs = 10;
constexpr int kPayEveryMs = 10000;

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1));
    return values[at];
}

bool waitFor(console::MainWindow& window, RunState state, int ms)
{
    return QTest::qWaitFor([&] { return window.runState() == state && !window.busy(); }, ms);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PrivateFolders folders;
    QApplication app(argc, argv);
    const int seconds = countArg(argc, argv, 1, 30, "bench_gui_latency [SECONDS]");

    test::SimProcess sim({"--pace", "9600"}, false, kConfig);
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, kSixDevicesSearchAddresses);
    for (int i = 0; i < 7; ++i)
        settings.save(kApplication, keys::kSectionStartupUpper,
                      "NOTEROUTE" + std::to_string(i) + " Lumera", "Payout");
    console::MainWindow::Options options;
    options.system.roots = {folders.emptyFolder(), folders.emptyFolder(), {}};
    console::MainWindow window(options);
    window.show();
    // Nobody is there to answer a box: each one is answered and shown at the
    // end (a box also means the run did not go as it should).
    for (int i = 0; i < 1000; ++i) console::MessageBox::queueAnswer(MessageAnswer::Ok);
    const auto showBoxes = [] {
        for (const auto& box : console::MessageBox::takeShown())
            std::fprintf(stderr, "message box: %s\n", qPrintable(box.text));
    };

    window.startSystem();
    if (!waitFor(window, RunState::Found, 60000)) {
        std::fprintf(stderr, "bench_gui_latency: the system was not found\n");
        showBoxes();
        return 1;
    }
    window.runSystem();
    if (!waitFor(window, RunState::Running, 60000)) {
        std::fprintf(stderr, "bench_gui_latency: the system did not run\n");
        showBoxes();
        return 1;
    }

    std::vector<double> late;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kTimerMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        late.push_back(std::max(0.0, double(sinceTick.nsecsElapsed()) / 1e6 - kTimerMs));
        sinceTick.start();
    });
    int payouts = 0;
    bool splitAsked = false;
    QTimer payer;
    payer.setInterval(kPayEveryMs);
    QObject::connect(&payer, &QTimer::timeout, [&] {
        QLineEdit* amount = window.amountToPay();
        amount->setFocus();
        amount->selectAll();
        QTest::keyClicks(amount, "17.30");
        QTest::keyClick(amount, Qt::Key_Return);
        ++payouts;
        splitAsked = true;
    });
    // Pay once, as soon as the split has enabled it (Pay is enabled again
    // when a payout has been paid: that is not a new amount).
    QObject::connect(&window.system(), &SystemThread::mainWindowChanged, &window,
                     [&](const MainWindowState& state) {
                         if (!state.payEnabled || !splitAsked) return;
                         splitAsked = false;
                         QTimer::singleShot(0, &window, [&] {
                             if (window.payButton()->isEnabled()) window.payButton()->click();
                         });
                     });
    const uint64_t pollsBefore = sim.executions(50, 0, 0x07);
    clock.start();
    sinceTick.start();
    probe.start();
    payer.start();
    QTest::qWait(seconds * 1000);
    probe.stop();
    payer.stop();
    const double elapsed = double(clock.elapsed()) / 1000.0;
    const uint64_t polls = sim.executions(50, 0, 0x07) - pollsBefore;

    const Spread s = spread(late);
    print("gui_late_median", s.median, "ms");
    print("gui_late_p99", percentile(late, 0.99), "ms");
    print("gui_late_worst", s.max, "ms");
    print("gui_timer_ticks", double(late.size()), "ticks", 0);
    print("system_ticks_per_second", double(polls) / elapsed, "ticks/s", 2);
    print("payouts_typed", payouts, "payouts", 0);
    showBoxes();
    if (std::getenv("BENCH_VERBOSE"))
        std::fprintf(stderr, "%s\n", sim.control("requests COM50 16").c_str());
    window.close();
    if (!QTest::qWaitFor([&] { return !window.isVisible(); }, 10000))
        std::fprintf(stderr, "bench_gui_latency: the window did not close\n");
    return 0;
}
