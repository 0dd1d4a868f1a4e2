// Every control of the device window and its dialogs can be named by a
// screen reader.
#include "run/system_thread.h"
#include "tests/support/accessibility.h"
#include "tests/tools/tool_rig.h"
#include "tools/denomination_dialog.h"
#include "tools/device_window.h"
#include "tools/float_dialog.h"
#include "tools/value_dialog.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova::tools {
namespace {

// A Lumera snapshot built by hand, with two channels in one currency, so the windows can be built
// from it without a device behind them.
DeviceSnapshot lumera()
{
    DeviceSnapshot s;
    s.index = 0;
    s.type = 6;
    s.typeName = "Lumera";
    s.title = "System device 0 Lumera COM3";
    s.protocolVersion = 6;
    s.channels = {{500, "EUR", 10, "Payout"}, {2000, "EUR", 3, "Cashbox"}};
    s.currencies = {"EUR"};
    s.minimumPayouts = {500};
    s.currencyTotals = {11000};
    // One channel row and a Totals header row whose middle cells are empty.
    s.rows = {{DeviceListRow::Kind::Channel, "EUR", "Lumera0", "Lumera", "5.00", "10", "Payout", 0},
              {DeviceListRow::Kind::Header, "Totals", "Totals", {}, {}, {}, {}, -1}};
    return s;
}

TEST(ToolsAccessibility, EveryControlOfTheDeviceWindowAndItsDialogsHasAName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The settings folder is a temporary directory, so the system reads and writes nothing outside
    // it.
    SystemThread::Config config;
    config.settingsFolder = dir.path().toStdString();
    SystemThread system(config);
    test::ToolHost host(system);
    test::MessageRecorder messages;
    const DeviceSnapshot snapshot = lumera();

    frmDevice window(host, 0);
    window.applySnapshot(snapshot);
    // The same dialog class in both of its modes, each checked on its own.
    frmSetPayoutDenom payout(system, snapshot, DenominationMode::Payout, messages.function());
    frmSetPayoutDenom floating(system, snapshot, DenominationMode::Float, messages.function());
    frmSetFloat floatDialog(system, snapshot, messages.function());
    frmSetValue level(system, snapshot, [] { return std::vector<int>{0}; }, messages.function());
    // Each window is paired with the name printed when it fails.
    const std::pair<const char*, QWidget*> windows[] = {
        {"device window", &window},       {"payout by denomination", &payout},
        {"float by denomination", &floating}, {"float", &floatDialog},
        {"level", &level},
    };
    // Showing comes before the check, so controls made on show are included.
    for (const auto& [name, widget] : windows) {
        // Rows of the denomination dialog are built when it shows.
        widget->show();
        // UnnamedControls gives the controls that have no name; the failure message prints them
        // after the window's name.
        const auto unnamed = test::UnnamedControls(widget);
        EXPECT_TRUE(unnamed.empty()) << name << ": " << ::testing::PrintToString(unnamed);
    }
}

}  // namespace
}  // namespace kestrova::tools
