// The stand-alone update window: its captions and status texts by table, its
// port list, and downloads driven through it against kestrova-sim.
#include "console/main_window.h"
#include "console/message_box.h"
#include "console/update_window.h"
#include "download/library.h"
#include "platform/settings_keys.h"
#include "tests/console/console_teardown.h"
#include "tests/support/cli_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/update_files.h"
#include "tools/window_support.h"
#include "vxp/tty_transport.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace kestrova::console {
namespace {

QByteArray fileWithUnitType(int type, qsizetype size = 96)
{
    // The buffer is all zeros except the sixth byte (index 5), which holds the type only when the
    // buffer has one; shorter buffers carry no type at all.
    QByteArray bytes(size, '\0');
    if (size > 5) bytes[5] = char(type);
    return bytes;
}

TEST(UpdateFrameCaption, NamesTheThreeTypesAfterCorivaUpdateAndNothingElse)
{
    struct Case {
        QByteArray file;
        const char* caption;
    };
    // Only the three type values 16, 24 and 32 add a second caption word. Any other type, a file
    // too short to have byte 5, or an empty file gives the bare caption.
    const Case cases[] = {
        {fileWithUnitType(16), "Coriva Update DU200 Update"},
        {fileWithUnitType(24), "Coriva Update Lumera Update"},
        {fileWithUnitType(32), "Coriva Update Coriva Update"},
        // Other types, even those the simulator has, add nothing.
        {fileWithUnitType(40), "Coriva Update"},
        {fileWithUnitType(0), "Coriva Update"},
        {fileWithUnitType(0xFF), "Coriva Update"},
        // Byte 5 is the sixth: a file of five bytes has none.
        {fileWithUnitType(24, 6), "Coriva Update Lumera Update"},
        {QByteArray(5, char(24)), "Coriva Update"},
        {QByteArray(), "Coriva Update"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateFrameCaption(c.file), QString(c.caption))
            << c.file.size() << " bytes, type " << (c.file.size() > 5 ? int(uint8_t(c.file[5])) : -1);
}

TEST(UpdateRamStatusText, SpellsTheThirdStatusAsThisWindowAlwaysHas)
{
    struct Case {
        int32_t status;
        const char* text;
    };
    // Each known RAM phase maps to a text starting with two spaces. Any other value, 0 included,
    // maps to empty text.
    const Case cases[] = {
        {download::kRamIdle, "  Idle"},
        {download::kRamDownloading, "  Downloading Ram data"},
        {download::kRamInitiate, "  Initiate communciation"},
        {download::kRamUpdateCommand, "  Send update command"},
        {download::kRamHeader, "  Send update header"},
        {download::kRamData, "  Send update data"},
        {0x100006, ""},
        {0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateRamStatusText(c.status), QString(c.text)) << c.status;
}

// The demo system's ports, seen only through the simulator's port folder.
class UpdateWindowPortsTest : public ::testing::Test {
protected:
    // Each window's SettingsStore is rooted in this directory, so it must exist before any window
    // is built.
    void SetUp() override { ASSERT_TRUE(settings.isValid()); }

    std::unique_ptr<frmUpdate> makeWindow(std::vector<int> systemPorts)
    {
        // The two root folders do not exist, which keeps any host device out of the list.
        // systemPorts names the ports the console's own system holds open, which changes the
        // window's hints.
        auto window = std::make_unique<frmUpdate>(
            SettingsStore(settings.path().toStdString()),
            EnumerationRoots{"/nonexistent/sys", "/nonexistent/dev", ""}, std::move(systemPorts));
        window->show();
        return window;
    }

    // Every test starts its own simulator in demo mode; its ports are the ones the window lists.
    test::SimProcess sim{{"--demo"}};
    QTemporaryDir settings;
};

// A single limit used for every wait on downloads, scans and the device restarting.
constexpr int kDownloadMs = 60000;
// The demo system's Coriva.
constexpr int kCorivaPort = 30;
constexpr int kCorivaAddress = 16;

// Downloads through the window to the demo system's Coriva.
class UpdateWindowDownloadTest : public UpdateWindowPortsTest {
protected:
    void SetUp() override
    {
        UpdateWindowPortsTest::SetUp();
        ASSERT_TRUE(files.isValid());
        // TearDown reports any message box still on record as a failure, so each test must take
        // every box it expects with takeShown.
        MessageBox::reset();
    }
    void TearDown() override
    {
        for (const auto& m : MessageBox::takeShown())
            ADD_FAILURE() << "message box: " << m.text.toStdString();
        MessageBox::reset();
    }

    std::string file(const char* name, const test::UpdateFileRequest& request)
    {
        // Writes an update file built from the request into the temporary folder and returns its
        // path.
        return test::MakeUpdateFile(files.path().toStdString(), name, request);
    }

    // A window for `path`, set to the Coriva's port and address.
    std::unique_ptr<frmUpdate> windowFor(const std::string& path, std::vector<int> systemPorts = {})
    {
        auto window = makeWindow(std::move(systemPorts));
        window->InitUpdateFile(QString::fromStdString(path));
        QComboBox* ports = window->portList();
        // findData matches an item's data (the port number), not its caption, which also carries a
        // tty name.
        ports->setCurrentIndex(ports->findData(kCorivaPort));
        window->addressBox()->setValue(kCorivaAddress);
        return window;
    }

    // Update Target, then the result the window ended with (0 if none in time).
    int runToEnd(frmUpdate& window)
    {
        // The spy is created before the click, so a download that ends quickly is not missed.
        QSignalSpy ended(&window, &frmUpdate::downloadEnded);
        window.runButton()->click();
        // 0 here means no end was signalled within the time limit.
        if (!QTest::qWaitFor([&] { return ended.count() > 0; }, kDownloadMs)) return 0;
        return ended.at(0).at(0).toInt();
    }

    QTemporaryDir files;
};

const QRegularExpression kCompleteAt("^Update complete at \\d\\d:\\d\\d:\\d\\d$");

TEST_F(UpdateWindowDownloadTest, ADownloadCompletesAndTheNextScanReadsTheNewFirmware)
{
    // The file size is chosen so the window counts 13 blocks, which the status and progress checks
    // below expect.
    const auto path = file("coriva.cf1", {"coriva", "CORV00999NEW", "EUR09990", 13 * 240 - 100, 480});
    const auto window = windowFor(path);
    EXPECT_EQ(window->frame()->title(), QString("Coriva Update Coriva Update"));
    EXPECT_EQ(window->fileLabel()->text(), QString("coriva.cf1"));
    // The first SYNCs go unanswered, so the first phase lasts long enough to be seen.
    sim.control("drop 2 COM30 16");

    QSignalSpy ended(window.get(), &frmUpdate::downloadEnded);
    window->runButton()->click();
    // The window enters the downloading state during the click itself, so the labels and disabled
    // controls can be checked straight away.
    ASSERT_TRUE(window->downloading());
    EXPECT_EQ(window->statusLabel()->text(), QString("Downloading block 0 of 13"));
    EXPECT_FALSE(window->runButton()->isEnabled());
    EXPECT_FALSE(window->portList()->isEnabled());
    EXPECT_FALSE(window->addressBox()->isEnabled());
    // The window stays while its download runs, and says why.
    window->close();
    window->reject();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->hintLabel()->text(),
              QString("The update is running: the window can be closed when it has finished."));

    // The sets keep every distinct text seen while polling. The labels are only read at poll
    // moments, so the checks below allow any mix of the expected forms.
    std::set<QString> phases;
    std::set<QString> blocks;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            phases.insert(window->ramStatusLabel()->text());
            blocks.insert(window->statusLabel()->text());
            return ended.count() > 0;
        },
        kDownloadMs));
    EXPECT_EQ(ended.at(0).at(0).toInt(), download::kFinished);
    EXPECT_TRUE(phases.count("  Initiate communciation")) << ::testing::PrintToString(phases);
    EXPECT_FALSE(phases.count("  Initiate communication"));
    // Each status seen must be the start text, "Block n of 13", or the completion text with its
    // hh:mm:ss time.
    for (const QString& text : blocks)
        EXPECT_TRUE(text.startsWith("Downloading block 0 of 13") ||
                    QRegularExpression("^Block \\d+ of 13$").match(text).hasMatch() ||
                    kCompleteAt.match(text).hasMatch())
            << text.toStdString();
    EXPECT_TRUE(kCompleteAt.match(window->statusLabel()->text()).hasMatch())
        << window->statusLabel()->text().toStdString();
    // At the end the progress maximum and value are both 13, one step per block.
    EXPECT_EQ(window->progressBar()->maximum(), 13);
    EXPECT_EQ(window->progressBar()->value(), 13);
    EXPECT_TRUE(window->runButton()->isEnabled());
    EXPECT_TRUE(window->closeButton()->isEnabled());

    // The device restarted with the new image, which its setup reports.
    SettingsStore store;
    // Only address 16 is searched, so the scan looks at just the updated device.
    writeText(store, keys::kSearchAddresses, "16");
    test::CliRun scan;
    // The scan is repeated until the new firmware name shows up, because the device needs time to
    // restart after a download.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            scan = test::runCli("scan");
            return scan.output.find("CORV00999NEW") != std::string::npos;
        },
        kDownloadMs))
        << scan.output;

    // Once the download has ended, closing the window works.
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UpdateWindowDownloadTest, AFailureShowsFailAndTheErrorBoxAndTheWindowCanTryAgain)
{
    struct Case {
        const char* what;
        test::UpdateFileRequest request;
        int address;
        const char* text;
        const char* hint;
    };
    // Each case fails for a different reason: wrong unit type, a protected file, and no device at
    // address 2A. Only the last case sets a hint, and the address in it is written in hexadecimal.
    const Case cases[] = {
        {"a file for another unit type", {"lumera", "LUMR00999NEW", "EUR09990"}, kCorivaAddress,
         "Download error HEADER_FAIL", ""},
        {"a protected file", {"coriva", "CORV00999NEW", "EUR09990", 2000, 0, true},
         kCorivaAddress, "Download error SECURITY_PROTECTED_FILE", ""},
        {"no device at the address", {"coriva", "CORV00999NEW", "EUR09990"}, 0x2A,
         "Download error SYNC_CONNECTION_FAIL",
         "No device answered at address 2A on COM30: check the port, the address and the "
         "cable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto window = windowFor(file("update.cf1", c.request));
        window->addressBox()->setValue(c.address);
        // The queued Ok answers the error box, so the failure does not wait on an operator.
        MessageBox::queueAnswer(MessageAnswer::Ok);
        EXPECT_NE(runToEnd(*window), download::kFinished);
        EXPECT_EQ(window->statusLabel()->text(), QString("FAIL"));
        // A failed run resets the progress bar to 0 and enables Run again, so the same window can
        // retry.
        EXPECT_EQ(window->progressBar()->value(), 0);
        const auto shown = MessageBox::takeShown();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text, QString(c.text));
        EXPECT_EQ(shown[0].icon, MessageIcon::Exclamation);
        EXPECT_EQ(shown[0].title, QString("Kestrova"));
        EXPECT_EQ(window->hintLabel()->text(), QString(c.hint));
        EXPECT_TRUE(window->runButton()->isEnabled());
        EXPECT_FALSE(window->downloading());
    }
    // The device kept the image it had.
    EXPECT_NE(sim.control("info COM30 16").find("CORV00610SIM"), std::string::npos);
}

TEST_F(UpdateWindowDownloadTest, APortHeldOpenFailsToOpenAndTheWindowSaysWhy)
{
    const auto path = file("coriva.cf1", {"coriva", "CORV00999NEW", "EUR09990"});
    // Another holder of COM30: the port is locked while it is open.
    vxp::OpenError error;
    // holder stays open for the whole test, so every window's attempt to open COM30 fails.
    auto holder = vxp::TtyTransport::open(sim.linkPath(kCorivaPort), 9600, error);
    ASSERT_TRUE(holder) << error.message;

    struct Case {
        std::vector<int> systemPorts;
        const char* hint;
    };
    // With no system ports given, the window blames another program; with port 30 listed, it names
    // the console's own system.
    const Case cases[] = {
        {{}, "COM30 could not be opened: another program"},
        {{30}, "COM30 could not be opened: this console's system holds it open"},
    };
    for (const Case& c : cases) {
        const auto window = windowFor(path, c.systemPorts);
        MessageBox::queueAnswer(MessageAnswer::Ok);
        EXPECT_EQ(runToEnd(*window), download::kPortOpenFail);
        EXPECT_EQ(window->statusLabel()->text(), QString("FAIL"));
        const auto shown = MessageBox::takeShown();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text, QString("Download error PORT_OPEN_FAIL"));
        EXPECT_TRUE(window->hintLabel()->isVisible());
        EXPECT_TRUE(window->hintLabel()->text().startsWith(c.hint))
            << window->hintLabel()->text().toStdString();
    }
    // The simulator counts no execution of that command at COM30 address 16, so a failed open
    // sends nothing to the device.
    EXPECT_EQ(sim.executions(kCorivaPort, kCorivaAddress, 0x11), 0u);
}

TEST_F(UpdateWindowDownloadTest, AWindowDeletedMidDownloadLeavesTheTransferToFinishOnItsOwn)
{
    auto window = windowFor(file("coriva.cf1", {"coriva", "CORV00999NEW", "EUR09990", 6000}));
    // Each answer is delayed, so the download is still running when the window is destroyed.
    sim.control("delay 100 COM30 16");
    window->runButton()->click();
    ASSERT_TRUE(window->downloading());
    window.reset();
    // Nothing polls the window any more; the library carries on.
    ASSERT_TRUE(QTest::qWaitFor([] { return download::GetDownloadData() == download::kFinished; },
                                kDownloadMs))
        << download::GetDownloadData();
    // Removing the delay lets the restart and the info query answer quickly.
    sim.control("delay 0");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sim.control("info COM30 16").find("CORV00999NEW") != std::string::npos; },
        kDownloadMs));
}

// File > Download update file in the main window, against the demo system.
class UpdateMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBox::reset();
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(files.isValid());
        const std::string folder = config.path().toStdString();
        SettingsStore settings(folder);
        // The demo system is searched at addresses 0, 1 and 16.
        writeText(settings, keys::kSearchAddresses, "0, 1, 16");
        MainWindow::Options options;
        options.settingsFolder = folder;
        options.system.settingsFolder = folder;
        window = std::make_unique<MainWindow>(options);
        window->show();
        // The action is found by its object name; mnuUpdate stays nullptr if none exists, which
        // the first menu test checks.
        for (QAction* a : window->findChildren<QAction*>())
            if (a->objectName() == "mnuUpdate") mnuUpdate = a;
        path = test::MakeUpdateFile(files.path().toStdString(), "coriva.cf1",
                                    {"coriva", "CORV00999NEW", "EUR09990"});
    }

    void TearDown() override
    {
        CloseConsoleChecked(window, kDownloadMs);
        MessageBox::reset();
    }

    bool waitForState(RunState state)
    {
        // The state must match and the window must not be busy, so a state change still being
        // processed does not count.
        return QTest::qWaitFor([&] { return window->runState() == state && !window->busy(); },
                               kDownloadMs);
    }

    // Chooses `file` in the file dialog and opens the window; the window, or
    // nullptr when none opened.
    frmUpdate* open(const std::string& file)
    {
        // The chooser records the caption and filter of each dialog; an empty file name stands for
        // the operator cancelling.
        tools::setOpenFileChooser([this, file](QWidget*, const QString& caption, const QString&,
                                               const QString& filter) {
            asked << caption + " | " + filter;
            return QString::fromStdString(file);
        });
        mnuUpdate->trigger();
        // An update window, when one opens, is a child of the main window; none means nothing
        // opened.
        const auto windows = window->findChildren<frmUpdate*>();
        return windows.isEmpty() ? nullptr : windows.front();
    }

    test::SimProcess sim{{"--demo"}};
    QTemporaryDir config;
    QTemporaryDir files;
    std::unique_ptr<MainWindow> window;
    QAction* mnuUpdate = nullptr;
    std::string path;
    QStringList asked;  // the file dialogs' titles and filters
};

TEST_F(UpdateMenuTest, OpensTheWindowForTheChosenFileAndIsOffWhileTheSystemRuns)
{
    ASSERT_NE(mnuUpdate, nullptr);
    EXPECT_EQ(mnuUpdate->text(), QString("&Download update file"));
    ASSERT_TRUE(mnuUpdate->isEnabled());
    // Cancelling the file dialog opens nothing.
    EXPECT_EQ(open(""), nullptr);
    // The chooser is asked exactly once even when it is cancelled, with this title and filter.
    EXPECT_EQ(asked, QStringList{"Load update file | Update file *.qb1 (*.qb1 *.cf1)"});

    frmUpdate* update = open(path);
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->windowModality(), Qt::WindowModal);
    EXPECT_EQ(update->frame()->title(), QString("Coriva Update Coriva Update"));
    // QPointer becomes null when the window is deleted, so the wait shows that Close destroys the
    // window.
    QPointer<frmUpdate> gone = update;
    update->closeButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, kDownloadMs));

    // The menu is on in Found, off in Running, and on again in Halted.
    window->startAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Found));
    EXPECT_TRUE(mnuUpdate->isEnabled());
    window->runAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Running));
    EXPECT_FALSE(mnuUpdate->isEnabled());
    window->haltAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Halted));
    EXPECT_TRUE(mnuUpdate->isEnabled());
}

TEST_F(UpdateMenuTest, IsOffWhileADeviceWindowsDownloadRuns)
{
    window->startAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Found));
    ASSERT_TRUE(mnuUpdate->isEnabled());
    // The Coriva's own download, confirmed.
    tools::setOpenFileChooser([this](QWidget*, const QString&, const QString&, const QString&) {
        return QString::fromStdString(path);
    });
    // Yes answers the confirmation box that the device's own download shows.
    MessageBox::queueAnswer(MessageAnswer::Yes);
    window->prepareDeviceMenu(2);
    QAction* download = nullptr;
    for (QAction* a : window->deviceMenu()->findChildren<QAction*>())
        if (a->objectName() == "mnuDownloadFile") download = a;
    ASSERT_NE(download, nullptr);
    download->trigger();
    // The menu turns off while that download runs, even though the system state stays Found.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mnuUpdate->isEnabled(); }, kDownloadMs));
    EXPECT_EQ(window->runState(), RunState::Found);
    // The menu turns back on when the device download ends and the window is no longer busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mnuUpdate->isEnabled() && !window->busy(); },
                                kDownloadMs));
    const auto shown = MessageBox::takeShown();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown[0].text.startsWith("Confim download of Coriva")) << shown[0].text.toStdString();
}

TEST_F(UpdateMenuTest, ThePortsOfTheFoundSystemCannotBeOpenedAndTheWindowSaysSo)
{
    window->startAction()->trigger();
    ASSERT_TRUE(waitForState(RunState::Found));
    frmUpdate* update = open(path);
    ASSERT_NE(update, nullptr);
    // Both demo ports carry devices of the system.
    QComboBox* ports = update->portList();
    ASSERT_GE(ports->findData(kCorivaPort), 0);
    ports->setCurrentIndex(ports->findData(kCorivaPort));
    EXPECT_TRUE(update->hintLabel()->text().startsWith("COM30 is held open by this console's system"));
    update->addressBox()->setValue(kCorivaAddress);

    QSignalSpy ended(update, &frmUpdate::downloadEnded);
    MessageBox::queueAnswer(MessageAnswer::Ok);
    update->runButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, kDownloadMs));
    // The run fails to open the port, and the hint changes to say the console's system holds it.
    EXPECT_EQ(ended.at(0).at(0).toInt(), download::kPortOpenFail);
    const auto shown = MessageBox::takeShown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QString("Download error PORT_OPEN_FAIL"));
    EXPECT_TRUE(update->hintLabel()->text().startsWith(
        "COM30 could not be opened: this console's system holds it open"));
    update->close();
}

TEST_F(UpdateWindowPortsTest, ListsThePortsWithTheirTtysAndStartsOnOneTheSystemDoesNotHold)
{
    // Port 30 is passed as held by the system, so the window starts on COM31 instead.
    const auto window = makeWindow({30});
    QComboBox* ports = window->portList();
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), QString("COM30 (LX2)"));
    EXPECT_EQ(ports->itemText(1), QString("COM31 (LX2)"));
    // Each item's tooltip is the simulator link path for that port.
    EXPECT_EQ(ports->itemData(0, Qt::ToolTipRole).toString(),
              QString::fromStdString(sim.linkPath(30)));
    EXPECT_EQ(ports->currentText(), QString("COM31 (LX2)"));
    EXPECT_FALSE(window->hintLabel()->isVisible());
    EXPECT_TRUE(window->runButton()->isEnabled());

    // Choosing the system's port says before any download that it is taken.
    ports->setCurrentIndex(0);
    EXPECT_TRUE(window->hintLabel()->isVisible());
    EXPECT_TRUE(window->hintLabel()->text().startsWith("COM30 is held open by this console's system"))
        << window->hintLabel()->text().toStdString();
    ports->setCurrentIndex(1);
    EXPECT_FALSE(window->hintLabel()->isVisible());
}

// The address is typed in hexadecimal and shown as two uppercase digits. Its range ends at 7F:
// typing "80" keeps only the first digit, and setValue(0x200) is clamped to 0x7F.
TEST_F(UpdateWindowPortsTest, TheAddressIsTypedInHexadecimalUpTo7F)
{
    const auto window = makeWindow({});
    QSpinBox* address = window->addressBox();
    EXPECT_EQ(address->value(), 0);
    EXPECT_EQ(address->text(), QString("00"));
    address->selectAll();
    QTest::keyClicks(address, "1a");
    EXPECT_EQ(address->value(), 0x1A);
    EXPECT_EQ(address->text(), QString("1A"));
    // 80 is past the last bus address: the second digit is refused.
    address->selectAll();
    QTest::keyClicks(address, "80");
    EXPECT_EQ(address->text(), QString("8"));
    address->setValue(0x200);
    EXPECT_EQ(address->value(), 0x7F);
}

}  // namespace
}  // namespace kestrova::console
