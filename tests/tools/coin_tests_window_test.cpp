// The coin recycler tests window: its cycle's rules without widgets, and the
// window offscreen against kestrova-sim's demo Coriva (readings, the test
// payout, Stop and Start, the cycle never piling up, failures, names for
// screen readers).
#include "devices/device_record.h"
#include "tests/support/accessibility.h"
#include "tests/tools/tool_rig.h"
#include "tools/coin_test_cycle.h"
#include "tools/coin_tests_window.h"
#include "tools/trend_plot.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sstream>

using namespace kestrova;
using namespace kestrova::tools;

namespace {

// ---- The cycle's rules ----------------------------------------------------------

// A script of operator actions and timer events, each with what it gives:
// "S1" Start arms the timer (S0: it does not), "T" Stop, "P1" Pay taken (P0
// ignored), "k0" the timer runs a cycle without paying (k1: paying, k-: no
// cycle), "f1" a good result arms the timer again (f0: it does not), "x0" a
// failed result.
void play(const char* script)
{
    CoinTestCycle cycle;
    std::istringstream steps(script);
    for (std::string step; steps >> step;) {
        const char action = step[0];
        const std::string want = step.substr(1);
        std::string got;
        switch (action) {
        case 'S': got = cycle.start() ? "1" : "0"; break;
        case 'T': cycle.stop(); break;
        case 'P': got = cycle.pay() ? "1" : "0"; break;
        case 'k': {
            const auto pays = cycle.tick();
            got = !pays ? "-" : *pays ? "1" : "0";
            break;
        }
        case 'f': got = cycle.finished(true) ? "1" : "0"; break;
        case 'x': got = cycle.finished(false) ? "1" : "0"; break;
        default: FAIL() << "bad step " << step;
        }
        ASSERT_EQ(got, want) << "step " << step << " of \"" << script << "\"";
    }
}

TEST(CoinTestCycle, RunsOneCycleAtATimeAndPaysOnlyWhileRunning)
{
    const char* scripts[] = {
        // Start, cycles repeat until Stop; Stop then Start resumes.
        "S1 k0 f1 k0 f1 T k- S1 k0 f1",
        // Pay while stopped is ignored, also after Start.
        "P0 S1 k0 f1",
        // Pay acts at the next cycle, once.
        "S1 P1 k1 f1 k0",
        // Pay while a cycle is in flight acts at the cycle after it.
        "S1 k0 P1 f1 k1",
        // Stop while a cycle is in flight: its result arms nothing.
        "S1 k0 T f0 k-",
        // Stop and Start while in flight: no second cycle; its end arms the timer.
        "S1 k0 T S0 k- f1 k0",
        // A payout asked for is dropped by Stop, not paid at the next Start.
        "S1 P1 T S1 k0",
        // A failed cycle stops the repetition; Start begins again.
        "S1 k0 x0 k- S1 k0 f1",
        // Start twice arms once.
        "S1 S0 k0 f1",
    };
    for (const char* script : scripts) play(script);
}

TEST(CoinTestCycle, ButtonsFollowTheState)
{
    struct Case {
        const char* name;
        bool usable;
        bool running;
        bool payPending;
        CoinTestButtons buttons;  // start, stop, pay
    };
    const Case cases[] = {
        {"stopped", true, false, false, {true, false, false}},
        {"running", true, true, false, {false, true, true}},
        {"payout waiting", true, true, true, {false, true, false}},
        {"not a Coriva", false, false, false, {false, false, false}},
        {"device gone while running", false, true, false, {false, true, false}},
    };
    for (const Case& c : cases) {
        CoinTestCycle cycle;
        if (c.running) cycle.start();
        if (c.payPending) cycle.pay();
        const CoinTestButtons b = CoinTestButtonRules(c.usable, cycle);
        EXPECT_EQ(b.start, c.buttons.start) << c.name;
        EXPECT_EQ(b.stop, c.buttons.stop) << c.name;
        EXPECT_EQ(b.pay, c.buttons.pay) << c.name;
    }
}

// ---- The window against the simulator ---------------------------------------------

QStringList lines(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// The demo system found, and a test window on its Coriva (COM30 address 16).
class CoinTestsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start());
        coriva = rig.deviceOfType(kTypeCoriva);
        ASSERT_GE(coriva, 0);
        window = std::make_unique<frmHopperTests>(*rig.system, rig.window(coriva)->snapshot(),
                                                  messages.function());
        window->show();
        list = window->findChild<QListWidget*>("List1");
        pay = window->findChild<QPushButton*>("Command1");
        start = window->findChild<QPushButton*>("Command2");
        stop = window->findChild<QPushButton*>("Command3");
        status = window->findChild<QLabel*>("lblStatus");
        pic1 = window->findChild<TrendPlot*>("pic1");
        pic2 = window->findChild<TrendPlot*>("pic2");
        ASSERT_TRUE(list && pay && start && stop && status && pic1 && pic2);
    }
    void TearDown() override
    {
        window.reset();
        EXPECT_TRUE(rig.idle());
    }

    uint64_t reads() { return rig.sim.executions(30, 16, 0x30); }
    // Waits for `n` more cycle results.
    bool cycles(int n, int ms = 15000)
    {
        QSignalSpy spy(window.get(), &frmHopperTests::cycleFinished);
        return QTest::qWaitFor([&] { return spy.count() >= n; }, ms);
    }

    test::ToolRig rig;
    test::MessageRecorder messages;
    int coriva = -1;
    std::unique_ptr<frmHopperTests> window;
    QListWidget* list = nullptr;
    QPushButton *pay = nullptr, *start = nullptr, *stop = nullptr;
    QLabel* status = nullptr;
    TrendPlot *pic1 = nullptr, *pic2 = nullptr;
};

TEST_F(CoinTestsWindowTest, ReadsTheCorivaAndPlotsWhatMovesDuringAPayout)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == "Coriva CORV00610SIM"; }));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(pay->isEnabled()) << "nothing to pay with while stopped";

    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 4; }, 10000));
    EXPECT_EQ(lines(list), (QStringList{"AVS: 0", "AVC: 40", "AVCT: 25", "-"}));
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(pay->isEnabled());

    QTest::mouseClick(pay, Qt::LeftButton);
    EXPECT_FALSE(pay->isEnabled()) << "one payout waits for the next cycle";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status->text().contains("Pay 10.00 EUR: accepted"); }, 10000))
        << status->text().toStdString();
    // The motor runs while the coins leave, and stops again afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(list).value(0) != "AVS: 0"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(list).value(0) == "AVS: 0"; }, 15000));
    EXPECT_NE(rig.sim.control("paid COM30 16").find("EUR 10.00"), std::string::npos);
    EXPECT_NE(rig.events.indexOf("DISPENSED"), -1) << "the window's polls are decoded";

    const TrendHistory& h = pic1->history();
    double topSpeed = 0, topCurrent = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        topSpeed = std::max(topSpeed, h.value(i, 0));
        topCurrent = std::max(topCurrent, h.value(i, 1));
    }
    EXPECT_GT(topSpeed, 500);
    EXPECT_GT(topCurrent, 390);
    EXPECT_EQ(pic2->history().size(), h.size());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(rig.messages.empty());
}

TEST_F(CoinTestsWindowTest, StopEndsTheCycleStartResumesItAndClosingStopsIt)
{
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(cycles(2));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->cycle().inFlight(); }));
    const uint64_t stopped = reads();
    QTest::qWait(4 * kCoinTestCycleMs);
    EXPECT_EQ(reads(), stopped);
    EXPECT_TRUE(start->isEnabled());

    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(cycles(2));
    EXPECT_GE(reads(), stopped + 2);

    window->close();
    EXPECT_FALSE(window->cycle().running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->cycle().inFlight(); }));
    const uint64_t closed = reads();
    QTest::qWait(4 * kCoinTestCycleMs);
    EXPECT_EQ(reads(), closed);
}

TEST_F(CoinTestsWindowTest, ABusySystemDelaysTheCycleInsteadOfPilingItUp)
{
    int asked = 0, answered = 0, mostOutstanding = 0;
    QObject::connect(window.get(), &frmHopperTests::cycleRequested, window.get(), [&] {
        ++asked;
        mostOutstanding = std::max(mostOutstanding, asked - answered);
    });
    QObject::connect(window.get(), &frmHopperTests::cycleFinished, window.get(),
                     [&] { ++answered; });
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(cycles(1));

    // Another operation holds the system thread for ten cycles' time.
    bool held = false;
    rig.system->perform([&held](CashSystem&, PayoutPanel&) {
        held = true;
        QThread::msleep(10 * kCoinTestCycleMs);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return held; }));
    const int askedBefore = asked;
    QTest::qWait(8 * kCoinTestCycleMs);
    EXPECT_LE(asked - askedBefore, 1) << "at most the cycle already due is asked for";

    ASSERT_TRUE(cycles(3));
    EXPECT_EQ(mostOutstanding, 1);
    EXPECT_TRUE(window->cycle().running());
}

TEST_F(CoinTestsWindowTest, ADeviceThatStopsAnsweringEndsTheCycleAndTheListKeepsItsReadings)
{
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 4; }, 10000));
    const QStringList last = lines(list);

    rig.sim.control("drop 1000 COM30 16");
    QSignalSpy failed(window.get(), &frmHopperTests::cycleFinished);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !failed.isEmpty() && !failed.last().at(0).toBool(); }, 20000));
    EXPECT_FALSE(window->cycle().running());
    EXPECT_TRUE(status->text().startsWith("Stopped: ")) << status->text().toStdString();
    EXPECT_EQ(lines(list), last);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(pay->isEnabled());
    // The exchange said why, through the system's message box.
    EXPECT_FALSE(rig.messages.empty());
}

TEST_F(CoinTestsWindowTest, ANewSearchForDevicesStopsTheWindowForGood)
{
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(cycles(1));
    emit rig.system->deviceWindowsClosed();
    EXPECT_FALSE(window->usable());
    EXPECT_FALSE(window->cycle().running());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(status->text().contains("open the coin recycler tests again"));
}

TEST_F(CoinTestsWindowTest, HidingTheWindowStopsTheCycle)
{
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(cycles(1));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->cycle().running());
}

TEST_F(CoinTestsWindowTest, AnotherDeviceTypeIsRefusedWithAMessage)
{
    const int lumera = rig.deviceOfType(kTypeLumera);
    ASSERT_GE(lumera, 0);
    frmHopperTests other(*rig.system, rig.window(lumera)->snapshot(), messages.function());
    other.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.shown.empty(); }));
    EXPECT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(messages.shown[0].text.contains("is not a coin recycler"));
    auto* otherStart = other.findChild<QPushButton*>("Command2");
    EXPECT_FALSE(otherStart->isEnabled());
    const uint64_t before = rig.sim.executions(30, 0, 0x30);
    QTest::qWait(3 * kCoinTestCycleMs);
    EXPECT_EQ(rig.sim.executions(30, 0, 0x30), before);
}

TEST_F(CoinTestsWindowTest, EveryControlAndPlotIsNamedForScreenReaders)
{
    EXPECT_TRUE(test::UnnamedControls(window.get()).empty());
    for (const TrendPlot* plot : {pic1, pic2}) {
        EXPECT_FALSE(plot->accessibleName().isEmpty());
        EXPECT_TRUE(plot->accessibleDescription().contains("over the last 2 minutes"));
    }
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(cycles(1));
    EXPECT_TRUE(pic1->accessibleDescription().contains("latest AVS 0, AVC 40"))
        << pic1->accessibleDescription().toStdString();
    // Every action has a key: Alt+T stops.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A mnemonic clicks its button as an animated click, a moment later.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->cycle().running(); }, 2000));
}

}  // namespace
