// frmKORDLogs against kestrova-sim's KORD unit: the pages of its log, the
// paging, a log that could not be read, and the interface setting run on
// the system thread.
#include "platform/settings.h"
#include "platform/settings_keys.h"
#include "run/system_thread.h"
#include "tests/support/accessibility.h"
#include "tests/support/kord_system.h"
#include "tests/support/sim_process.h"
#include "tools/interface_setting.h"
#include "tools/kord_logs_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::tools;

namespace {

// A second bag goes in before the start: the log then holds bag 1
// (11223344, empty) and bag 0 (20241212, the 7 notes it started with).
class KordWindowTest : public ::testing::Test {
protected:
    KordWindowTest() : sim({}, false, test::kKordSystemConfig)
    {
        // The search addresses are written before the system thread is created, so its settings
        // folder already holds them when it starts.
        SettingsStore settings(settingsDir.path().toStdString());
        writeText(settings, keys::kSearchAddresses, test::kKordSystemSearchAddresses);
        SystemThread::Config config;
        config.settingsFolder = settingsDir.path().toStdString();
        // The first two roots are empty; the third is the simulator's port folder, the only place
        // devices can be found.
        config.roots = {emptyRoot.path().toStdString(), emptyRoot.path().toStdString(),
                        sim.portFolder()};
        system = std::make_unique<SystemThread>(config);
        // The snapshot map is filled from both signals, keyed by device index, and the
        // constructor's wait counts its entries.
        QObject::connect(system.get(), &SystemThread::deviceWindowOpened, system.get(),
                         [this](int device, const DeviceSnapshot& s) { snapshots[device] = s; });
        QObject::connect(system.get(), &SystemThread::deviceSnapshot, system.get(),
                         [this](int device, const DeviceSnapshot& s) {
                             snapshots[device] = s;
                             ++refreshes;
                         });
        // Every message box is recorded and answered with Ok as soon as it is asked, so no test
        // blocks on a dialog.
        QObject::connect(system.get(), &SystemThread::messageBoxRequested, system.get(),
                         [this](const MessageRequest& request) {
                             messages.push_back(request.text);
                             system->answer(MessageAnswer::Ok);
                         });
        system->start();
        // Both bag changes are made before StartSystem runs, so the log read later already holds
        // the second bag.
        EXPECT_EQ(sim.control("cashbox COM42 0 out 4"), "OK");
        EXPECT_EQ(sim.control("cashbox COM42 0 back 11223344"), "OK");
        // The roots are copied so the lambda handed to perform() captures them by value rather
        // than referring to the config.
        const EnumerationRoots roots = config.roots;
        system->perform([roots](CashSystem& s, PayoutPanel&) { s.StartSystem(roots); });
        // Up to 30 s for one snapshot per device and an idle system thread. The count must match
        // kKordSystemDevices exactly.
        EXPECT_TRUE(QTest::qWaitFor([this] { return int(snapshots.size()) == test::kKordSystemDevices && !system->busy(); }, 30000));
        // Messages raised while starting are dropped, so each test checks only those it causes
        // itself.
        messages.clear();
    }
    // The system thread's handlers write into snapshots, refreshes and messages. Resetting it
    // here, before any member is destroyed, stops them from outliving those members, which would
    // otherwise be destroyed first.
    ~KordWindowTest() override { system.reset(); }

    // A window on device 0 whose log has been read.
    std::unique_ptr<frmKORDLogs> gathered()
    {
        auto window = std::make_unique<frmKORDLogs>(*system, snapshots[0]);
        window->show();
        // The spy is attached before Gather() so a quick gathered signal cannot be missed.
        QSignalSpy done(window.get(), &frmKORDLogs::gathered);
        window->Gather();
        // Gather() returns at once with the read still in progress; the result arrives through the
        // gathered signal.
        EXPECT_TRUE(window->reading());
        EXPECT_TRUE(done.wait(20000));
        return window;
    }

    template <class T>
    static T* child(QWidget& w, const char* name)
    {
        T* found = w.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Reads a line edit's text, recording a failure through child() when the control is not found.
    static QString text(QWidget& w, const char* name) { return child<QLineEdit>(w, name)->text(); }

    test::SimProcess sim;
    QTemporaryDir settingsDir, emptyRoot;
    std::unique_ptr<SystemThread> system;
    std::map<int, DeviceSnapshot> snapshots;
    int refreshes = 0;
    std::vector<QString> messages;
};

}  // namespace

TEST_F(KordWindowTest, PagesThroughTheFiveEntriesOfTheUnitsLog)
{
    const auto w = gathered();
    QPushButton* first = child<QPushButton>(*w, "bttnPrevFirst");
    QPushButton* previous = child<QPushButton>(*w, "bttnPrev");
    QPushButton* next = child<QPushButton>(*w, "bttnNext");
    QPushButton* last = child<QPushButton>(*w, "bttnNextLast");
    QLabel* info = child<QLabel>(*w, "lblInfo");
    QWidget* table = child<QGroupBox>(*w, "fraTable");
    QWidget* counts = child<QGroupBox>(*w, "fraCount");
    ASSERT_TRUE(child<QWidget>(*w, "fraControl")->isVisible());
    // The simulator ran command 0x66 five times on unit 0, the same as the five pages the window
    // offers.
    EXPECT_EQ(sim.executions(42, 0, 0x66), 5u);

    struct Page {
        // A default Page has no table text and marks a page expected to show no data.
        const char* table = nullptr;  // nullptr: no data
        const char* barcode = nullptr;
        const char* unknown = nullptr;
    };
    // Only the first two entries hold a bag: 11223344, newest, with 0 unknown, then 20241212 with
    // 7. The last three are empty.
    const Page pages[] = {
        {"2", "11223344", "0"}, {"1", "20241212", "7"}, {}, {}, {},
    };
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE(p);
        // The first page is checked as gathered; each later one is reached by one click on Next.
        if (p > 0) QTest::mouseClick(next, Qt::LeftButton);
        const QString position = QStringLiteral("%1/5").arg(p + 1);
        EXPECT_EQ(w->page(), p);
        // The position appears as "page/total" counting from 1, in both the title and lblCount.
        EXPECT_EQ(w->windowTitle(), "KORD - Transaction Log (" + position + ")");
        EXPECT_EQ(child<QLabel>(*w, "lblCount")->text(), position);
        EXPECT_EQ(first->isEnabled(), p > 0);
        EXPECT_EQ(previous->isEnabled(), p > 0);
        EXPECT_EQ(next->isEnabled(), p < 4);
        EXPECT_EQ(last->isEnabled(), p < 4);
        // An empty page hides the table and count frames and shows the info label with its text
        // instead.
        if (!pages[p].table) {
            EXPECT_FALSE(table->isVisible());
            EXPECT_FALSE(counts->isVisible());
            EXPECT_TRUE(info->isVisible());
            EXPECT_EQ(info->text(), "No data found for this log");
            continue;
        }
        EXPECT_TRUE(table->isVisible());
        EXPECT_TRUE(counts->isVisible());
        EXPECT_FALSE(info->isVisible());
        EXPECT_EQ(text(*w, "txtTableNumber"), pages[p].table);
        EXPECT_EQ(text(*w, "txtBarcode"), pages[p].barcode);
        EXPECT_EQ(text(*w, "txtCountry"), "GBP");
        EXPECT_EQ(text(*w, "txtUnknown"), pages[p].unknown);
        // The total shown must equal the unknown count plus the eight channel counts.
        int sum = text(*w, "txtUnknown").toInt();
        for (int c = 1; c <= 8; ++c)
            sum += text(*w, QStringLiteral("txtChannel%1").arg(c).toLatin1().constData()).toInt();
        EXPECT_EQ(text(*w, "txtTotal").toInt(), sum) << "the total is the nine counts shown";
    }
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(w->page(), 0);
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_EQ(w->page(), 4);
    QTest::mouseClick(previous, Qt::LeftButton);
    EXPECT_EQ(w->page(), 3);
    // The keyboard turns the pages too.
    w->activateWindow();
    QTest::keyClick(w.get(), Qt::Key_PageUp);
    EXPECT_EQ(w->page(), 2);
    QTest::keyClick(w.get(), Qt::Key_PageDown);
    // From page 2, three PageDown presses would reach page 5, but paging stops at the last page,
    // 4.
    QTest::keyClick(w.get(), Qt::Key_PageDown);
    QTest::keyClick(w.get(), Qt::Key_PageDown);
    EXPECT_EQ(w->page(), 4) << "never past the last page";
    EXPECT_TRUE(messages.empty());

    // Every control the window shows must have an accessible name; the names of any without one
    // are printed.
    const auto unnamed = test::UnnamedControls(w.get());
    EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);
}

TEST_F(KordWindowTest, WithNoEntryReadItSaysSoAndOffersNoPaging)
{
    // The unit refuses every request (not now, without a reason the
    // exchange reports).
    ASSERT_EQ(sim.control("refuse 5 1 COM42 0"), "OK");
    const auto w = gathered();
    EXPECT_EQ(child<QLabel>(*w, "lblInfo")->text(), "No Logs were retrieved");
    EXPECT_TRUE(child<QLabel>(*w, "lblInfo")->isVisible());
    EXPECT_FALSE(child<QWidget>(*w, "fraControl")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(*w, "fraTable")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(*w, "fraCount")->isVisible());
    // With nothing read the title carries no position.
    EXPECT_EQ(w->windowTitle(), "KORD - Transaction Log");
}

TEST_F(KordWindowTest, AWindowOnAUnitWithoutALogAsksNothing)
{
    // Device 1 is the Lumera, and no log is read from it.
    frmKORDLogs w(*system, snapshots[1]);  // the Lumera
    QSignalSpy done(&w, &frmKORDLogs::gathered);
    w.Gather();
    // gathered is still emitted even though nothing is asked of the unit.
    ASSERT_TRUE(done.wait(10000));
    // Zero runs of 0x66 on unit 1 shows the window asked the unit nothing.
    EXPECT_EQ(sim.executions(42, 1, 0x66), 0u);
    // isVisibleTo is used because the window was never shown; it checks the paging frame would
    // stay hidden once it is.
    EXPECT_FALSE(w.findChild<QWidget*>("fraControl")->isVisibleTo(&w));
}

TEST_F(KordWindowTest, SetInterfaceRunsOnTheSystemThreadAndRefreshesTheDevice)
{
    EXPECT_TRUE(tools::HasInterface(snapshots[0], "CC2"));
    EXPECT_FALSE(tools::HasInterface(snapshots[0], "CC1"));

    // The result callback is tied to this object, which lives until the end of the test.
    QObject context;
    std::vector<bool> results;
    // Calls SetInterface and then waits up to 20 s for its callback to add a result, returning
    // that result.
    const auto set = [&](int device, const char* code) {
        const std::size_t before = results.size();
        tools::SetInterface(*system, snapshots[device], code, &context,
                            [&](bool ok) { results.push_back(ok); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return results.size() > before; }, 20000)) << code;
        return results.back();
    };

    // Device 3 is refused with "Not Supported" before anything is sent to it.
    EXPECT_FALSE(set(3, "CC1"));  // the banknote validator
    EXPECT_EQ(messages, std::vector<QString>{"Not Supported"});
    EXPECT_FALSE(set(0, "CC1"));
    // Device 0 is asked but refuses CC1, and its interface stays VXP.
    EXPECT_EQ(messages.back(), "Error interface not supported");
    EXPECT_NE(sim.control("info COM42 0").find("\ninterface in use VXP\n"), std::string::npos);

    messages.clear();
    const int refreshesBefore = refreshes;
    EXPECT_TRUE(set(0, "CC2"));
    // The streamed text is only evaluated when the expectation fails, which is when messages holds
    // an entry, so front() is read only then.
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
    EXPECT_GT(refreshes, refreshesBefore) << "the device's window gets a new snapshot";
    // One run of command 0x01 on unit 0 after the change, the reset the failure text names.
    EXPECT_EQ(sim.executions(42, 0, 0x01), 1u) << "a note device is reset to take its table";
    EXPECT_NE(sim.control("info COM42 0").find("\ninterface in use CC2\n"), std::string::npos);
}
