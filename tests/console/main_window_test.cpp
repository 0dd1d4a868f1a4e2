// The main window driven as an operator drives it, offscreen, against the
// demo system of kestrova-sim: start, run, pay an amount, halt, close.
#include "console/comms_log_window.h"
#include "console/events_window.h"
#include "console/log_model.h"
#include "console/main_window.h"
#include "console/message_box.h"
#include "console/status_window.h"
#include "console/window_arrangement.h"
#include "platform/settings.h"
#include "platform/settings_keys.h"
#include "tests/support/demo_settings.h"
#include "tests/support/sim_process.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::console {
namespace {

constexpr int kWaitMs = 20000;

// The demo system with the console's settings that find it and route the
// Lumera's notes to payout.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBox::reset();
        sim = std::make_unique<test::SimProcess>(simArgs());
        // Each test has settings of its own: a window layout one test
        // leaves behind must not move another test's windows.
        ASSERT_TRUE(config.isValid());
        const std::string folder = config.path().toStdString();
        SettingsStore settings(folder);
        test::SeedDemoSettings(settings);
        MainWindow::Options options;
        options.settingsFolder = folder;
        options.system.settingsFolder = folder;
        window = std::make_unique<MainWindow>(options);
        window->show();
    }

    virtual std::vector<std::string> simArgs() const { return {"--demo"}; }

    void TearDown() override
    {
        closeWindow();
        // A box no test asked for is a fault of the run (each queued answer
        // a test did not take stands for one such box).
        for (const auto& m : MessageBox::takeShown())
            ADD_FAILURE() << "message box: " << m.text.toStdString();
        sim.reset();
        MessageBox::reset();
    }

    void closeWindow()
    {
        if (!window) return;
        window->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kWaitMs));
        window.reset();
    }

    bool waitForState(RunState state)
    {
        return QTest::qWaitFor([&] { return window->runState() == state && !window->busy(); },
                               kWaitMs);
    }

    void startAndRun()
    {
        window->startAction()->trigger();
        ASSERT_TRUE(waitForState(RunState::Found));
        window->runAction()->trigger();
        ASSERT_TRUE(waitForState(RunState::Running));
    }

    std::string paid(uint8_t port, uint8_t address)
    {
        return sim->control("paid COM" + std::to_string(port) + " " + std::to_string(address));
    }

    QTemporaryDir config;
    std::unique_ptr<test::SimProcess> sim;
    std::unique_ptr<MainWindow> window;
};

// A system of every device type (the simulator's example configuration):
// the Pellis and KORD buttons act on their devices.
class EveryTypeTest : public MainWindowTest {
protected:
    std::vector<std::string> simArgs() const override
    {
        return {"--config", KESTROVA_SOURCE_DIR "/resources/sim/example.conf"};
    }
};

TEST_F(EveryTypeTest, TheCashboxButtonUnlocksAndLocksTheFirstKordUnit)
{
    startAndRun();
    QPushButton* lock = window->cashboxLockButton();
    EXPECT_EQ(lock->text(), QString("Unlock &Cashbox"));
    lock->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock->text() == "Lock &Cashbox"; }, kWaitMs));
    lock->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock->text() == "Unlock &Cashbox"; }, kWaitMs));
    // The KORD (COM42 0) comes before the KORD Payout and gets both.
    EXPECT_EQ(sim->executions(42, 0, 0x67), 1u);
    EXPECT_EQ(sim->executions(42, 0, 0x68), 1u);
    EXPECT_EQ(sim->executions(42, 1, 0x67), 0u);
}

TEST_F(EveryTypeTest, PayNextNotePaysThePellisNoteOnTop)
{
    startAndRun();
    QPushButton* payNote = window->pellisButton(0);
    ASSERT_TRUE(payNote->isEnabled());
    payNote->click();
    EXPECT_FALSE(payNote->isEnabled());
    EXPECT_FALSE(window->pellisButton(1)->isEnabled());
    // The 50.00 on top leaves; the Pellis's events give the buttons back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paid(41, 0) == "EUR 50.00\nOK"; }, kWaitMs))
        << paid(41, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return payNote->isEnabled(); }, kWaitMs));
}

TEST(MainWindowTitle, NamesTheVersionWithTwoBlanksBeforeItAndOneAfter)
{
    EXPECT_EQ(MainWindow::title(2, 3, 6), QString("ORV Kestrova  v2.3.6 "));
}

TEST_F(MainWindowTest, StartsIdleWithOnlyStartUpOffered)
{
    EXPECT_EQ(window->runState(), RunState::NoSystem);
    EXPECT_TRUE(window->startAction()->isEnabled());
    EXPECT_FALSE(window->runAction()->isEnabled());
    EXPECT_FALSE(window->haltAction()->isEnabled());
    EXPECT_FALSE(window->runFrame()->isVisible());
    EXPECT_EQ(window->startAction()->toolTip(), QString("Start the system"));
    EXPECT_EQ(window->runAction()->toolTip(), QString("Run the system"));
    EXPECT_EQ(window->haltAction()->toolTip(), QString("Halt the system"));
}

TEST_F(MainWindowTest, StartUpFindsTheDemoSystemAndOpensItsWindows)
{
    window->startAction()->trigger();
    // The scan's progress is shown while it runs.
    EXPECT_TRUE(window->statusWindow()->isVisible());
    ASSERT_TRUE(waitForState(RunState::Found));

    EXPECT_FALSE(window->statusWindow()->isVisible());
    EXPECT_TRUE(window->statusWindow()->lines().contains("Checking system for payout devices..."));
    EXPECT_EQ(window->statusWindow()->progress(), window->statusWindow()->progressMaximum());
    EXPECT_FALSE(window->startAction()->isEnabled());
    EXPECT_TRUE(window->runAction()->isEnabled());
    EXPECT_FALSE(window->haltAction()->isEnabled());
    for (int i = 0; i < 4; ++i) EXPECT_NE(window->deviceSubWindow(i), nullptr) << i;
    // Arranged once the events window has taken its place.
    QTest::qWait(100);
    EXPECT_EQ(window->deviceSubWindow(4), nullptr);
    EXPECT_EQ(window->currencySelector()->count(), 1);
    EXPECT_EQ(window->currencySelector()->currentText(), QString("EUR"));
    // The Pellis (device 3, on COM31) sits at the top left.
    EXPECT_EQ(window->deviceSubWindow(3)->geometry().topLeft(), QPoint(0, 0));
}

TEST_F(MainWindowTest, AnAmountTypedIsSplitPaidAndShownPaid)
{
    startAndRun();
    EXPECT_TRUE(window->runFrame()->isVisible());
    QLineEdit* pay = window->amountToPay();
    pay->setFocus();
    pay->selectAll();
    QTest::keyClicks(pay, "67,30");
    EXPECT_FALSE(window->payButton()->isEnabled());
    for (int i = 0; i < 5; ++i) MessageBox::queueAnswer(MessageAnswer::Ok);
    QTest::keyClick(pay, Qt::Key_Return);
    const bool enabled = QTest::qWaitFor([&] { return window->payButton()->isEnabled(); }, kWaitMs);
    for (const auto& m : MessageBox::takeShown()) ADD_FAILURE() << m.text.toStdString();
    ASSERT_TRUE(enabled);
    EXPECT_EQ(pay->text(), QString("67.30"));

    // The split hands Pay the focus: Enter pays.
    EXPECT_EQ(window->focusWidget(), window->payButton());
    QTest::keyClick(window->payButton(), Qt::Key_Return);
    EXPECT_FALSE(window->payButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->amountPaid()->text() == "67.30"; }, kWaitMs))
        << window->amountPaid()->text().toStdString();
    EXPECT_EQ(paid(30, 0), "EUR 65.00\nOK");
    EXPECT_EQ(paid(30, 16), "EUR 2.30\nOK");
}

TEST_F(MainWindowTest, AnAmountNoDeviceCanPayLeavesPayOffWithTheReason)
{
    startAndRun();
    // A thousandth of a cent: the coin recycler cannot pay it exactly.
    MessageBox::queueAnswer(MessageAnswer::Ok);
    QLineEdit* pay = window->amountToPay();
    pay->setFocus();
    pay->selectAll();
    QTest::keyClicks(pay, "5000.01");
    QTest::keyClick(pay, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([] { return MessageBox::pendingAnswers() == 0; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, kWaitMs));
    const auto shown = MessageBox::takeShown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.startsWith("The requested value cannot be paid by this system. "))
        << shown[0].text.toStdString();
    EXPECT_FALSE(window->payButton()->isEnabled());
}

TEST_F(MainWindowTest, RequestsAndDeviceEventsReachTheEventsWindow)
{
    startAndRun();
    // A note inserted into the validator shows up as its events.
    EXPECT_EQ(sim->control("insert COM30 1 note 2"), "OK");
    const auto text = [&] {
        EventsWindow* events = window->eventsWindow();
        events->flush();
        return events->model()->text(0, events->model()->rowCount() - 1, u"\n");
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().contains("CREDIT"); }, kWaitMs))
        << text().toStdString();
    const QString all = text();
    // Numbered blocks (the number counts every entry of the program run).
    EXPECT_TRUE(QRegularExpression("^Ev \\d+ at ").match(all).hasMatch()) << all.toStdString();
    EXPECT_TRUE(all.contains("System Request:\n     RUN SYSTEM\n")) << all.toStdString();
}

TEST_F(MainWindowTest, TheCommsLogShowsTheExchangesWhileItIsSwitchedOn)
{
    SettingsStore settings(config.path().toStdString());
    writeBool(settings, keys::kComsLogEnable, true);
    window->showCommsLog(true);
    window->startAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Found));
    CommsLogWindow* log = window->commsLogWindow();
    log->flush();
    ASSERT_GT(log->model()->rowCount(), 9);
    EXPECT_TRUE(log->model()->line(0).startsWith("Packet# ")) << log->model()->line(0).toStdString();
}

TEST_F(MainWindowTest, HaltStopsTheRunAndRunStartsItAgain)
{
    startAndRun();
    EXPECT_FALSE(window->runAction()->isEnabled());
    EXPECT_TRUE(window->haltAction()->isEnabled());
    window->haltAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Halted));
    EXPECT_TRUE(window->runAction()->isEnabled());
    EXPECT_FALSE(window->haltAction()->isEnabled());
    EXPECT_FALSE(window->runFrame()->isVisible());
    window->runAction()->trigger();
    EXPECT_TRUE(waitForState(RunState::Running));
}

TEST_F(MainWindowTest, ClosingTheLastDeviceWindowOffersOnlyStartUpAgain)
{
    window->startAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Found));
    for (int i = 0; i < 4; ++i) {
        QMdiSubWindow* sub = window->deviceSubWindow(i);
        ASSERT_NE(sub, nullptr);
        sub->close();
        QTest::qWait(50);
        if (i < 3) {
            EXPECT_EQ(window->runState(), RunState::Found) << "after closing " << i;
        }
    }
    ASSERT_TRUE(waitForState(RunState::NoSystem));
    EXPECT_TRUE(window->startAction()->isEnabled());
    EXPECT_FALSE(window->runAction()->isEnabled());
    EXPECT_FALSE(window->haltAction()->isEnabled());
}

TEST_F(MainWindowTest, ClosingTheWindowHaltsAndClosesThePorts)
{
    startAndRun();
    QSignalSpy finished(&window->system(), &SystemThread::shutDownFinished);
    window->close();
    // The window stays up through the halt and the waits, then goes.
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(finished.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kWaitMs));
    const auto polls = sim->executions(30, 0, 0x07);
    QTest::qWait(1000);
    EXPECT_EQ(sim->executions(30, 0, 0x07), polls) << "the run went on after the window closed";
}

TEST_F(MainWindowTest, TheDeviceMenuFollowsItsRulesAndOpensTheServiceTools)
{
    window->startAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Found));
    const auto item = [&](const char* name) {
        QAction* found = nullptr;
        for (QAction* a : window->deviceMenu()->findChildren<QAction*>())
            if (a->objectName() == name) found = a;
        for (QAction* a : window->findChildren<QAction*>())
            if (a->objectName() == name) found = a;
        return found;
    };
    // The Coriva (device 2), halted.
    window->prepareDeviceMenu(2);
    ASSERT_NE(item("mnuSendCal"), nullptr);
    EXPECT_TRUE(item("mnuSendCal")->isEnabled());
    EXPECT_TRUE(item("mnuSendCommand")->isEnabled());
    EXPECT_TRUE(item("mnuSetLevel")->isEnabled());
    EXPECT_FALSE(item("mnuEmpty")->isEnabled());
    EXPECT_FALSE(item("mnuTransactionLog")->isEnabled());
    EXPECT_TRUE(item("mnuSetOptions")->isEnabled());
    // The Lumera: no level set; no options for a note recycler.
    window->prepareDeviceMenu(0);
    EXPECT_FALSE(item("mnuSetLevel")->isEnabled());
    EXPECT_FALSE(item("mnuSetOptions")->isEnabled());

    window->prepareDeviceMenu(2);
    item("mnuSendCommand")->trigger();
    QDialog* tool = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QDialog* d : window->findChildren<QDialog*>())
                if (d->objectName() == "frmSendCommand" && d->isVisible()) tool = d;
            return tool != nullptr;
        },
        kWaitMs));
    tool->close();
}

TEST_F(MainWindowTest, ClosingWithAToolWindowOpenEndsCleanly)
{
    window->startAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Found));
    window->prepareDeviceMenu(2);
    for (QAction* a : window->deviceMenu()->findChildren<QAction*>())
        if (a->objectName() == "mnuSendCal") a->trigger();
    QDialog* tests = nullptr;
    for (QDialog* d : window->findChildren<QDialog*>())
        if (d->objectName() == "frmHopperTests") tests = d;
    ASSERT_NE(tests, nullptr);
    ASSERT_TRUE(tests->isVisible());
    // The console closes and goes with the coin tests still open; the tool
    // windows go before the system thread does (under the sanitizers a tool
    // that touched a system already gone would fail here).
    closeWindow();
}

TEST(WindowArrangement, PutsThePellisTopLeftAndTilesTheRestInOrder)
{
    const auto placed = ArrangeDeviceWindows(QSize(900, 600), {6, 0, 3, 7});
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[0].device, 3);
    EXPECT_EQ(placed[0].geometry, QRect(0, 0, 450, 300));
    EXPECT_EQ(placed[1].device, 0);
    EXPECT_EQ(placed[2].device, 1);
    EXPECT_EQ(placed[3].device, 2);
    EXPECT_EQ(placed[3].geometry, QRect(450, 300, 450, 300));
    // Three windows: two on top, the last one across the bottom row.
    const auto three = ArrangeDeviceWindows(QSize(900, 600), {6, 0, 3});
    EXPECT_EQ(three[2].geometry, QRect(0, 300, 900, 300));
    EXPECT_TRUE(ArrangeDeviceWindows(QSize(900, 600), {}).empty());
}

TEST(ScanProgressLines, CountProbesCompletePortsAndEndAtTheDevicesFound)
{
    ScanProgress p;
    p.addresses = 3;
    EXPECT_FALSE(p.read("Checking system for payout devices..."));
    EXPECT_TRUE(p.read("3 Serial com port(s) found"));
    EXPECT_EQ(p.total(), 9);
    EXPECT_TRUE(p.read("Checking Com Port 1"));
    // The first port could not be opened: none of its addresses is probed.
    EXPECT_TRUE(p.read("Checking Com Port 30"));
    EXPECT_EQ(p.probed, 3);
    EXPECT_TRUE(p.read("Checking VXP address 0"));
    EXPECT_TRUE(p.read("Checking VXP address 16"));
    EXPECT_FALSE(p.read("Device found at Port 30 address 0"));
    EXPECT_EQ(p.probed, 5);
    EXPECT_TRUE(p.read("Checking Com Port 31"));
    EXPECT_EQ(p.probed, 6);
    EXPECT_TRUE(p.read("4 found."));
    EXPECT_EQ(p.probed, 9);
}

}  // namespace
}  // namespace kestrova::console
