// Every control of the console's windows can be named by a screen reader:
// a field is the buddy of its label, a control without a visible label has
// an accessible name.
#include "console/about_box.h"
#include "console/comms_log_window.h"
#include "console/events_window.h"
#include "console/login_window.h"
#include "console/main_window.h"
#include "console/password_window.h"
#include "console/preferences_dialog.h"
#include "console/status_window.h"
#include "console/update_window.h"
#include "tests/support/accessibility.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrova::console {
namespace {

// Each window is built fresh from its factory and checked for controls a screen reader could not
// name, and any offending controls are printed with the window's name. The windows that need
// settings share one store in a temporary folder.
TEST(Accessibility, EveryControlOfTheConsolesWindowsHasAName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore settings(dir.path().toStdString());
    MainWindow::Options options;
    options.settingsFolder = dir.path().toStdString();
    options.system.settingsFolder = dir.path().toStdString();

    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> windows = {
        {"main window", [&] { return std::make_unique<MainWindow>(options); }},
        {"preferences", [&] { return std::make_unique<frmOption>(settings); }},
        {"password", [&] { return std::make_unique<frmPassword>(settings); }},
        {"login", [&] { return std::make_unique<frmLogin>(settings); }},
        {"status window", [] { return std::make_unique<StatusWindow>(); }},
        {"events window", [&] { return std::make_unique<EventsWindow>(settings); }},
        {"comms log window", [] { return std::make_unique<CommsLogWindow>(); }},
        {"about box", [] { return std::make_unique<frmAbout>(); }},
        {"update window",
         [&] {
             // The update window's enumeration roots point at paths that do not exist, which keeps
             // the machine's own folders out of the check.
             return std::make_unique<frmUpdate>(
                 settings, EnumerationRoots{"/nonexistent/sys", "/nonexistent/dev", "/nonexistent"},
                 std::vector<int>{});
         }},
    };
    for (const auto& [name, make] : windows) {
        // The unique pointer destroys each window at the end of its pass, so only one of them
        // exists at a time.
        std::unique_ptr<QWidget> window = make();
        const auto unnamed = test::UnnamedControls(window.get());
        EXPECT_TRUE(unnamed.empty()) << name << ": " << ::testing::PrintToString(unnamed);
    }
}

}  // namespace
}  // namespace kestrova::console
