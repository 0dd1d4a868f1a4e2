// The device window's firmware download driven from the device menu,
// offscreen, against the demo system of kestrova-sim (device 0: the Lumera
// at COM30 address 0).
#include "console/main_window.h"
#include "console/message_box.h"
#include "platform/settings.h"
#include "platform/settings_keys.h"
#include "tests/console/console_teardown.h"
#include "tests/support/demo_settings.h"
#include "tests/support/sim_process.h"
#include "tests/support/update_files.h"
#include "tools/device_window.h"
#include "tools/window_support.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::console {
namespace {

constexpr int kWaitMs = 20000;

struct Chosen {
    QString caption;
    QString folder;
    QString filter;
};

class DownloadWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBox::reset();
        sim = std::make_unique<test::SimProcess>();
        ASSERT_TRUE(config.isValid());
        const std::string folder = config.path().toStdString();
        SettingsStore settings(folder);
        test::SeedDemoSettings(settings);
        MainWindow::Options options;
        options.settingsFolder = folder;
        options.system.settingsFolder = folder;
        // The waits after the transfer, short enough for a test and long
        // enough for the simulated device to restart.
        options.system.download = {20, 20, 300, 700};
        window = std::make_unique<MainWindow>(options);
        window->show();
        window->startAction()->trigger();
        ASSERT_TRUE(idleIn(RunState::Found));
    }

    void TearDown() override
    {
        CloseConsoleChecked(window, kWaitMs);
        sim.reset();
        MessageBox::reset();
    }

    bool idleIn(RunState state)
    {
        return QTest::qWaitFor([&] { return window->runState() == state && !window->busy(); },
                               kWaitMs);
    }

    // An update file for the Lumera in the test's folder: 9 blocks.
    std::string lumeraFile()
    {
        return test::MakeUpdateFile(files.path().toStdString(), "lumera.qb1",
                                    {"lumera", "LUMR00698", "EUR08", 2000});
    }

    // Picks `path` in the file dialog and starts the download from device
    // 0's menu.
    void downloadFromMenu(const std::string& path)
    {
        tools::setOpenFileChooser([this, path](QWidget*, const QString& caption,
                                               const QString& folder, const QString& filter) {
            chosen = {caption, folder, filter};
            return QString::fromStdString(path);
        });
        window->prepareDeviceMenu(0);
        QAction* download = nullptr;
        for (QAction* a : window->deviceMenu()->findChildren<QAction*>())
            if (a->objectName() == "mnuDownloadFile") download = a;
        ASSERT_NE(download, nullptr);
        ASSERT_TRUE(download->isEnabled());
        download->trigger();
    }

    QTemporaryDir config;
    QTemporaryDir files;
    std::unique_ptr<test::SimProcess> sim;
    std::unique_ptr<MainWindow> window;
    Chosen chosen;
};

TEST_F(DownloadWindowTest, ADownloadShowsItsProgressAndTheDeviceComesBackWithTheNewFirmware)
{
    MessageBox::queueAnswer(MessageAnswer::Yes);
    downloadFromMenu(lumeraFile());

    tools::frmDevice* lumera = window->deviceWindow(0);
    auto* display = lumera->findChild<QWidget*>("downloadDisplay");
    ASSERT_NE(display, nullptr);
    // While it runs: its progress shown here, the other windows and Run off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return display->isVisible(); }, kWaitMs));
    EXPECT_FALSE(window->deviceWindow(1)->isEnabled());
    EXPECT_FALSE(window->deviceWindow(3)->isEnabled());
    EXPECT_FALSE(window->runAction()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lumera->findChild<QLabel*>("picDownload")->text().startsWith("Downloading:"); },
        kWaitMs));
    EXPECT_EQ(lumera->findChild<QLabel*>("picDownload")->text(),
              "Downloading:\nlumera.qb1\nFirmware: LUMR00698\nDataset: EUR08\nTo\nLumera");
    EXPECT_EQ(lumera->findChild<QProgressBar*>("prgBlocks")->maximum(), 9);
    // The file has no RAM part: no RAM bar. No test may start meanwhile.
    EXPECT_FALSE(lumera->findChild<QProgressBar*>("prgRam")->isVisible());
    EXPECT_FALSE(lumera->findChild<QPushButton*>("bttnTest0")->isEnabled());

    // Afterwards: the display gone, every window and Run back, the device set
    // up again with what it was sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !display->isVisible() && !window->busy(); }, kWaitMs));

    EXPECT_TRUE(window->deviceWindow(1)->isEnabled());
    EXPECT_TRUE(lumera->findChild<QPushButton*>("bttnTest0")->isEnabled());
    EXPECT_TRUE(window->runAction()->isEnabled());
    EXPECT_EQ(window->runState(), RunState::Found);
    EXPECT_NE(lumera->snapshot().information.find("Firmware: LUMR00698\r\nDataset: EUR08"),
              std::string::npos)
        << lumera->snapshot().information;
    EXPECT_EQ(chosen.caption, "Load Lumera update file");
    EXPECT_EQ(chosen.filter, "Lumera file *.qb1 (*.qb1 *.cf1)");
    EXPECT_EQ(chosen.folder, "");
    const auto shown = MessageBox::takeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith("Confim download of Lumera firmware ")) << shown[0].text.toStdString();

    // The system runs with the device as it came back.
    window->runAction()->trigger();
    EXPECT_TRUE(idleIn(RunState::Running));
}

TEST_F(DownloadWindowTest, NoAndCancelLeaveThePortsOpenAndTheDeviceUntouched)
{
    const std::string path = lumeraFile();
    for (MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Cancel}) {
        MessageBox::queueAnswer(answer);
        downloadFromMenu(path);
        ASSERT_TRUE(QTest::qWaitFor([] { return MessageBox::pendingAnswers() == 0; }, kWaitMs));
        ASSERT_TRUE(idleIn(RunState::Found));
    }
    EXPECT_EQ(MessageBox::takeShown().size(), 2u);
    EXPECT_EQ(sim->executions(30, 0, 0x0B), 0u);
    EXPECT_EQ(sim->executions(30, 16, 0x37), 0u);
    // The ports stayed open: the system runs without a new start-up.
    window->runAction()->trigger();
    EXPECT_TRUE(idleIn(RunState::Running));
}

}  // namespace
}  // namespace kestrova::console
