// The manual's pictures: the console, in this process, on a virtual X screen
// against kestrova-sim, with each window and dialog the manual shows opened
// in turn and saved as a PNG. The pictures always go to manual-images/ in the
// working folder; with KESTROVA_UPDATE_MANUAL_IMAGES=1 also to the source
// tree's resources/manual/images/, which is what the manual shows.
#include "console/about_box.h"
#include "console/comms_log_window.h"
#include "console/events_window.h"
#include "console/help_window.h"
#include "console/login_window.h"
#include "console/main_window.h"
#include "console/message_box.h"
#include "console/password_window.h"
#include "console/preferences_dialog.h"
#include "console/status_window.h"
#include "platform/settings.h"
#include "platform/settings_keys.h"
#include "tests/support/kord_system.h"
#include "tests/support/demo_settings.h"
#include "tests/support/sim_process.h"
#include "tests/support/update_files.h"
#include "tools/address_dialog.h"
#include "tools/device_window.h"
#include "tools/key_dialogs.h"
#include "tools/window_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kestrova::console {
namespace {

// Thirty seconds for each wait on the console, because every step goes through real exchanges with
// the simulator process.
constexpr int kWaitMs = 30000;

// Saves widgets as the manual's pictures and checks that each is a real one.
class Pictures {
public:
    // built_ is manual-images/ under the working folder; source_ is set only when the environment
    // variable is exactly "1", and otherwise stays empty.
    Pictures()
        : built_(QDir::current().absoluteFilePath("manual-images"))
    {
        QDir().mkpath(built_);
        const char* update = std::getenv("KESTROVA_UPDATE_MANUAL_IMAGES");
        if (update && std::string(update) == "1")
            source_ = QStringLiteral(KESTROVA_SOURCE_DIR "/resources/manual/images");
    }

    void save(const QString& name, QWidget* widget)
    {
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // Lets pending layout and paint events run so the grab shows the widget's current state.
        QCoreApplication::processEvents();
        const QImage shot = widget->grab().toImage();
        EXPECT_GE(shot.width(), 150) << name.toStdString();
        EXPECT_GE(shot.height(), 40) << name.toStdString();
        EXPECT_LE(shot.width(), 1400) << name.toStdString();
        QHash<QRgb, int> colours;
        int samples = 0;
        // Samples every second pixel in each direction and counts each colour; a 300 x 200 grab
        // gives 150 x 100 = 15000 samples.
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2, ++samples) ++colours[shot.pixel(x, y)];
        // An unpainted window has a colour or two, an empty list is almost
        // all its background; text and frames give dozens of colours and
        // cover more than a few hundredths of it.
        int dominant = 0;
        // dominant is the count of the most frequent colour, which for a blank or empty window is
        // nearly all samples.
        for (int n : colours) dominant = std::max(dominant, n);
        EXPECT_GT(colours.size(), 20) << name.toStdString() << " looks blank";
        // With 15000 samples the most common colour must cover fewer than 15000 * 96 / 100 = 14400
        // of them.
        EXPECT_LT(dominant, samples * 96 / 100) << name.toStdString() << " looks empty";
        // 256 colours keep the files small and still draw a window exactly.
        const QImage small = shot.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither |
                                                                               Qt::AvoidDither);
        // An empty source_ is skipped, so without the environment variable each picture is written
        // only to manual-images/.
        for (const QString& folder : {built_, source_}) {
            if (folder.isEmpty()) continue;
            const QString file = folder + '/' + name;
            // 9 is the highest PNG compression level.
            EXPECT_TRUE(small.save(file, "PNG", 9)) << file.toStdString();
        }
        std::printf("picture: %s/%s %dx%d\n", qPrintable(built_), qPrintable(name), shot.width(),
                    shot.height());
    }

private:
    QString built_;
    QString source_;
};

// Has the shape of the message box function the tool dialogs take; any box raised while a picture
// is made is recorded as a test failure, and Ok is returned so the dialog can go on.
MessageAnswer noBox(QWidget*, MessageIcon, const QString& title, const QString& text,
                    MessageButtons)
{
    ADD_FAILURE() << "message box: " << title.toStdString() << ": " << text.toStdString();
    return MessageAnswer::Ok;
}

// A console with settings of its own that find the simulator's devices.
class Console {
public:
    // The simulator starts first from simArgs and config, then demo settings pointing at
    // searchAddresses are written to a folder of the console's own before the main window is
    // built.
    Console(const std::vector<std::string>& simArgs, const std::string& config,
            const char* searchAddresses)
        : sim(simArgs, false, config)
    {
        const std::string folder = settingsFolder.path().toStdString();
        SettingsStore settings(folder);
        test::SeedDemoSettings(settings, searchAddresses);
        MainWindow::Options options;
        options.settingsFolder = folder;
        // The window and the cash system it drives use the same settings folder, so settings
        // written here reach both.
        options.system.settingsFolder = folder;
        window = std::make_unique<MainWindow>(options);
        // A fixed size keeps each run's pictures the same size.
        window->resize(1180, 760);
        window->show();
    }

    // Closes the window and waits for it to hide; the result of the wait is ignored, because there
    // is nothing left to check.
    ~Console()
    {
        window->close();
        (void)QTest::qWaitFor([&] { return !window->isVisible(); }, kWaitMs);
    }

    // Requires both the state and an idle window, so operations queued on the way to that state
    // have also finished.
    bool waitFor(RunState state)
    {
        return QTest::qWaitFor([&] { return window->runState() == state && !window->busy(); },
                               kWaitMs);
    }

    // Searches every QAction under owner by object name and triggers the first match; the failure
    // is added only when none matches.
    void trigger(QWidget* owner, const char* item)
    {
        for (QAction* a : owner->findChildren<QAction*>())
            if (a->objectName() == item) return a->trigger();
        ADD_FAILURE() << "no menu item " << item;
    }

    // The device menu's item for `device`, as the device window's menu offers it.
    void deviceItem(int device, const char* item)
    {
        // The menu is filled for this device before its item is looked up.
        window->prepareDeviceMenu(device);
        trigger(window->deviceMenu(), item);
    }

    // Polls until a visible child of type T with this object name exists; when several match, the
    // last found is returned, and after kWaitMs it returns nullptr with a failure recorded.
    template <class T = QDialog>
    T* tool(const char* name)
    {
        T* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (T* d : window->findChildren<T*>())
                    if (d->objectName() == name && d->isVisible()) found = d;
                return found != nullptr;
            },
            kWaitMs);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Lets the windows show what the system sent them.
    static void settle(int ms = 600) { QTest::qWait(ms); }

    QTemporaryDir settingsFolder;
    test::SimProcess sim;
    std::unique_ptr<MainWindow> window;
};

TEST(ManualImages, EveryWindowOfTheManual)
{
    // Starts the record of shown boxes afresh, so the check after both consoles sees only boxes
    // raised during this test.
    MessageBox::reset();
    Pictures pictures;
    // Holds the update file that is built for the update window's picture.
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    {
        // The demo simulator with search addresses 0, 1 and 16, which the test expects to reach
        // RunState::Found after startAction.
        Console c({"--demo"}, {}, "0, 1, 16");
        MainWindow* w = c.window.get();

        // Start-up and run: the status window keeps the search's lines.
        w->startAction()->trigger();
        ASSERT_TRUE(c.waitFor(RunState::Found));
        w->statusWindow()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w->statusWindow()));
        pictures.save("status-window.png", w->statusWindow());
        w->statusWindow()->hide();
        w->runAction()->trigger();
        ASSERT_TRUE(c.waitFor(RunState::Running));

        // A payout, as Getting started describes it.
        w->amountToPay()->setText("67.30");
        QTest::keyClick(w->amountToPay(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->payButton()->isEnabled(); }, kWaitMs));
        w->payButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->amountPaid()->text() == "67.30"; }, kWaitMs));
        // Gives the windows time to show the values the system sent after the payout, before three
        // pictures are taken from the same state.
        Console::settle(1500);
        pictures.save("main-window.png", w);
        pictures.save("events-window.png", w->eventsWindow());
        pictures.save("device-window.png", w->deviceSubWindow(0));
        {
            // The comms log, switched on as "Show coms log" does.
            SettingsStore settings(c.settingsFolder.path().toStdString());
            // The comms log setting is written through a store of its own on the console's
            // settings folder before the log window is shown.
            writeBool(settings, keys::kComsLogEnable, true);
        }
        w->showCommsLog(true);
        Console::settle(1500);
        pictures.save("comms-log.png", w->commsLogWindow());
        w->showCommsLog(false);

        // The device window's dialogs while the system runs.
        w->openDenominationDialog(0, tools::DenominationMode::Payout);
        // Each dialog is found by its object name, saved and closed before the next one opens.
        QDialog* denomination = c.tool("frmSetPayoutDenom");
        pictures.save("denomination-dialog.png", denomination);
        denomination->close();
        w->openFloatDialog(2);
        QDialog* floatDialog = c.tool("frmSetFloat");
        pictures.save("float-dialog.png", floatDialog);
        floatDialog->close();
        w->deviceWindow(2)->setFocus();
        w->openLevelDialog(2);
        QDialog* level = c.tool("frmSetValue");
        pictures.save("level-dialog.png", level);
        level->close();

        // The service tools, with the system halted.
        w->haltAction()->trigger();
        // The device menu and service tools below are used with the system halted, not running.
        ASSERT_TRUE(c.waitFor(RunState::Halted));
        Console::settle();
        w->prepareDeviceMenu(2);
        QMenu* menu = w->deviceMenu();
        // The menu pops up at a point inside device 2's sub-window so that it is shown on screen
        // for the grab.
        menu->popup(w->deviceSubWindow(2)->mapToGlobal(QPoint(40, 60)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        pictures.save("device-menu.png", menu);
        menu->hide();

        c.deviceItem(2, "mnuSetOptions");
        QDialog* options = c.tool("frmDeviceOptions");
        auto* rows = options ? options->findChild<QTreeWidget*>("lv1") : nullptr;
        ASSERT_NE(rows, nullptr);
        // The options list is saved only once it is enabled and has more than four rows, so the
        // picture does not show it half filled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows->isEnabled() && rows->topLevelItemCount() > 4; },
                                    kWaitMs));
        pictures.save("device-options.png", options);
        // A snapshot of device 2, which the address and key dialogs are built from.
        const DeviceSnapshot coriva = w->deviceWindow(2)->snapshot();
        {
            // Each dialog lives only in its block, and noBox makes any message box it raises a
            // failure.
            tools::frmSetVXPAddress address(w->system(), coriva, noBox, options);
            address.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&address));
            pictures.save("address-dialog.png", &address);
        }
        {
            tools::frmSetKey key(w->system(), coriva, noBox, options);
            key.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&key));
            pictures.save("device-key.png", &key);
        }
        options->close();

        c.deviceItem(0, "mnuSendCommand");
        QDialog* raw = c.tool("frmSendCommand");
        auto* commands = raw ? raw->findChild<QTreeWidget*>("lvCmd") : nullptr;
        auto* exchanges = raw ? raw->findChild<QListWidget*>("List1") : nullptr;
        ASSERT_TRUE(commands && exchanges);
        // The command is selected by its exact text, then clicked at its row's centre like a
        // user's click, before Send.
        const auto polls = commands->findItems("Get Firmware Version", Qt::MatchExactly);
        ASSERT_FALSE(polls.isEmpty());
        commands->setCurrentItem(polls[0]);
        QTest::mouseClick(commands->viewport(), Qt::LeftButton, {},
                          commands->visualItemRect(polls[0]).center());
        raw->findChild<QPushButton*>("bttnSend")->click();
        // The picture waits until at least one exchange is listed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return exchanges->count() > 0; }, kWaitMs));
        Console::settle();
        pictures.save("raw-commands.png", raw);
        raw->close();

        c.deviceItem(2, "mnuSendCal");
        QDialog* coinTests = c.tool("frmHopperTests");
        ASSERT_NE(coinTests, nullptr);
        // A fixed size keeps this dialog's picture the same across runs.
        coinTests->resize(640, 420);
        coinTests->findChild<QPushButton*>("Command2")->click();
        Console::settle(2500);
        auto* pay = coinTests->findChild<QPushButton*>("Command1");
        // The dialog's Command1 button is clicked only once it is enabled, after Command2 has run
        // for 2.5 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pay->isEnabled(); }, kWaitMs));
        pay->click();
        Console::settle(4000);
        pictures.save("coin-tests.png", coinTests);
        coinTests->findChild<QPushButton*>("Command3")->click();
        coinTests->close();

        // The dialogs of the main window's menus.
        SettingsStore settings(c.settingsFolder.path().toStdString());
        {
            frmOption preferences(settings, w);
            preferences.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&preferences));
            pictures.save("preferences.png", &preferences);
        }
        {
            frmPassword password(settings, w);
            password.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&password));
            pictures.save("password.png", &password);
        }
        {
            frmLogin login(settings, w);
            login.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
            pictures.save("login.png", &login);
        }
        c.trigger(w, "mnuHelpAbout");
        QDialog* about = c.tool("frmAbout");
        pictures.save("about-box.png", about);
        about->close();

        test::UpdateFileRequest request;
        request.type = "coriva";
        request.firmware = "CORV00602EUR";
        request.dataset = "EUR01602";
        const std::string update =
            test::MakeUpdateFile(files.path().toStdString(), "coriva.qb1", request);
        // The file chooser is replaced so the update window gets the prepared file without a
        // dialog, and it is put back with an empty function after the picture.
        tools::setOpenFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(update);
        });
        c.trigger(w, "mnuUpdate");
        QDialog* updateWindow = c.tool("frmUpdate");
        Console::settle();
        pictures.save("update-window.png", updateWindow);
        updateWindow->close();
        tools::setOpenFileChooser({});

        // The manual in the console's own window.
        setHelpOpener([](const QUrl&) { return false; });
        c.trigger(w, "mnuHelpContents");
        QDialog* help = c.tool("frmHelp");
        help->resize(720, 520);
        Console::settle();
        pictures.save("help-window.png", help);
        help->close();
        // The help opener replaced for the picture is put back with an empty function.
        setHelpOpener({});
    }
    {
        // A KORD unit first: its transaction log.
        Console c({}, test::kKordSystemConfig, test::kKordSystemSearchAddresses);
        c.window->startAction()->trigger();
        ASSERT_TRUE(c.waitFor(RunState::Found));
        c.deviceItem(0, "mnuTransactionLog");
        QDialog* log = c.tool("frmKORDLogs");
        // The log is saved once its title shows "(1/5)".
        ASSERT_TRUE(QTest::qWaitFor([&] { return log->windowTitle().contains("(1/5)"); }, kWaitMs));
        Console::settle();
        pictures.save("kord-log.png", log);
        log->close();
    }
    // Any message box shown during either console fails the test, with its text in the report.
    for (const auto& m : MessageBox::takeShown())
        ADD_FAILURE() << "message box: " << m.text.toStdString();
}

}  // namespace
}  // namespace kestrova::console
