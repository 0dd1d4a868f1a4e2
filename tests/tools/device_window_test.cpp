// The device window: its list logic without widgets, the window over
// snapshots built here, and the window against kestrova-sim's demo system.
#include "devices/device_record.h"
#include "run/device_snapshot.h"
#include "tests/support/run_device.h"
#include "tests/tools/tool_rig.h"
#include "tools/device_window.h"
#include "tools/window_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::tools;
using Kind = DeviceListRow::Kind;

namespace {

// Fills the row's first two text fields with the same text and leaves the fourth empty, so rows
// built here differ only in kind, value, level, route and channel; a channel of -1 is the default
// for rows that are given none.
DeviceListRow row(Kind kind, const std::string& text, const std::string& value = {},
                  const std::string& level = {}, const std::string& route = {}, int channel = -1)
{
    return {kind, text, text, {}, value, level, route, channel};
}

// A Coriva with a zero-value second channel, and a Pellis holding three
// notes, as the system's snapshot of them.
SystemDevices demoDevices()
{
    // The Coriva's values 10, 0 and 50 with levels 5, 3 and 2 and a scale of 100 show as 0.10 and
    // 0.50, and they total 10*5 + 0*3 + 50*2 = 150, shown as 1.50. Channel 1 has value 0, so it
    // gets no row.
    SystemDevices system;
    PayDeviceRecord coriva = test::RunDevice(kTypeCoriva, {10, 0, 50}, {5, 3, 2},
                                             {"Payout", "Payout", "Cashbox"});
    // Values are divided by this scale for display, so 10 becomes 0.10 and the minimum payout of
    // 20 becomes 0.20.
    coriva.ValueScale = 100;
    coriva.MinimumPayouts = {20};
    coriva.Firmware = "CRV01234";
    coriva.DatasetVersion = "EUR01";
    coriva.SerialNumber = 4321987;
    // The port number appears in the window title as COM30.
    coriva.Command.PortNumber = 30;
    PayDeviceRecord pellis = test::RunDevice(kTypePellis, {500, 1000, 2000}, {1, 1, 1});
    pellis.ValueScale = 100;
    // These are stored oldest first, so the window lists them in reverse: Slot 0 is 1000 (10.00),
    // Slot 1 is 2000 (20.00) and Slot 2 is 500 (5.00).
    pellis.StoredNoteValues = {500, 2000, 1000};
    pellis.StoredNoteCount = 3;
    pellis.Command.PortNumber = 31;
    system.Devices = {coriva, pellis};
    system.DeviceCount = 2;
    return system;
}

// Reads the four columns of a top-level row; the row must exist, because a missing item is
// dereferenced without a check.
QStringList rowTexts(const QTreeWidget* list, int row)
{
    QStringList texts;
    for (int c = 0; c < 4; ++c) texts << list->topLevelItem(row)->text(c);
    return texts;
}

// Finds the list by its object name; it returns null if the window has no child of that name,
// which is why tests assert on it first.
QTreeWidget* listOf(frmDevice& w)
{
    return w.findChild<QTreeWidget*>("lv1");
}

// A window over hand-made snapshots: the system thread is never asked.
class DeviceWindowTest : public ::testing::Test {
protected:
    // The thread is declared before the host, so it is already constructed when the host takes it;
    // the system is filled in the body, after all members exist.
    DeviceWindowTest() : host(thread) { system = demoDevices(); }

    // Each call snapshots the current contents of the system, so a test can change the system and
    // call again to feed the window a new snapshot.
    DeviceSnapshot snapshot(int index) { return TakeDeviceSnapshot(system, index); }

    SystemThread thread;  // not started
    // Records what the window asks of its host, in menus, closed, denominationDialogs,
    // floatDialogs and levelDialogs, and supplies running_, so tests can check these requests
    // without real dialogs.
    test::ToolHost host;
    SystemDevices system;
};

}  // namespace

// ---- The list's logic ----------------------------------------------------------

TEST(DeviceListLogic, ChangedRowsAreTheDifferingAndTheNewOnes)
{
    // Three rows are used as the earlier state: two channel rows and a header.
    const std::vector<DeviceListRow> before{
        row(Kind::Channel, "EUR", "0.10", "5", "Payout", 0),
        row(Kind::Channel, "EUR", "0.50", "2", "Cashbox", 2),
        row(Kind::Header, "Totals"),
    };
    struct Case {
        const char* what;
        std::vector<DeviceListRow> after;
        std::vector<int> changed;
    };
    // Each variant changes a single field of a single row, so exactly that row index should be
    // reported.
    auto levelChanged = before;
    levelChanged[1].level = "3";
    auto routeChanged = before;
    routeChanged[0].route = "Cashbox";
    auto longer = before;
    longer.push_back(row(Kind::Blank, " "));
    // Rows that disappear are never reported, only rows that differ or are new. A row whose kind
    // changes counts as changed even when its text ("Totals") stays the same.
    const Case cases[] = {
        {"same", before, {}},
        {"a level", levelChanged, {1}},
        {"a route", routeChanged, {0}},
        {"a new row", longer, {3}},
        {"fewer rows", {before[0]}, {}},
        {"a channel where a header was", {before[0], before[1], row(Kind::Channel, "Totals")}, {2}},
    };
    for (const auto& c : cases) EXPECT_EQ(ChangedRows(before, c.after), c.changed) << c.what;
    // Against an empty earlier list, every row is new, so all three indices come back.
    EXPECT_EQ(ChangedRows({}, before), (std::vector<int>{0, 1, 2}));
}

TEST(DeviceListLogic, SelectedChannelsComeFromChannelRowsInRowOrder)
{
    // Channel 1 has no value and no row: the second row is channel 2.
    SystemDevices system = demoDevices();
    // Rows of device 0 (the Coriva) as its snapshot builds them: channel 0, then channel 2, then
    // the non-channel rows.
    const auto rows = TakeDeviceSnapshot(system, 0).rows;
    ASSERT_EQ(rows[1].channel, 2);
    // The row indices come in as {1, 0}, but the channels come back in row order, {0, 2}, not in
    // the order they were given.
    EXPECT_EQ(ChannelsOfRows(rows, {1, 0}), (std::vector<int>{0, 2}));
    // Header, currency and blank rows are not channels.
    std::vector<int> all;
    for (int i = 0; i < int(rows.size()); ++i) all.push_back(i);
    EXPECT_EQ(ChannelsOfRows(rows, all), (std::vector<int>{0, 2}));
    // Index 2 is the "Min Payout" header, and 99 and -1 fall outside the rows, so none of them
    // yields a channel.
    EXPECT_EQ(ChannelsOfRows(rows, {2, 99, -1}), std::vector<int>{});
}

TEST(TipText, WrapsAtBlanksAndNeverCutsAWord)
{
    // Six pixels a character: 80 pixels hold 13 characters.
    const auto width = [](const QString& s) { return int(s.size()) * 6; };
    // Lines end in CRLF. "Serial number:" is 14 characters (84 pixels) and so breaks. "VXP
    // Protocol" is 12 characters (72 pixels) and fits, while adding " Version:" would not.
    // "Supercalifragilistic" is 20 characters (120 pixels) and stays whole on a line of its own
    // rather than being cut.
    const QString text = "Firmware: CRV01234\r\nDataset: EUR01\r\nVXP Protocol Version: 6\r\n"
                         "Serial number: 4321987\r\nSupercalifragilistic word\r\n";
    EXPECT_EQ(wrapToWidth(text, 80, width),
              (QStringList{"Firmware:", "CRV01234", "Dataset:", "EUR01", "VXP Protocol",
                           "Version: 6", "Serial", "number:", "4321987",
                           "Supercalifragilistic", "word"}));
    EXPECT_EQ(wrapToWidth("a b c", 80, width), QStringList{"a b c"});
    // An empty line between two others is kept as an empty entry.
    EXPECT_EQ(wrapToWidth("one\n\ntwo", 80, width), (QStringList{"one", "", "two"}));
}

TEST(StateColours, TraditionalOnLightAndReadableOnDark)
{
    // A white window counts as light, where the traditional colours are expected unchanged.
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    EXPECT_EQ(routeColour("Cashbox", light), QColor(192, 0, 0));
    EXPECT_EQ(routeColour("Payout", light), QColor(0, 192, 0));
    EXPECT_EQ(stateColour(StateColour::LedFlash, light), QColor(0, 128, 0));
    EXPECT_EQ(stateColour(StateColour::LedRest, light), QColor(0, 64, 0));
    EXPECT_EQ(ledFlashColour(kPollFlashRgb, light), QColor(0, 128, 0));
    // An RGB that is not the poll flash colour is shown as itself on a light window: 0xFF8000
    // becomes 255, 128, 0.
    EXPECT_EQ(ledFlashColour(0xFF8000, light), QColor(255, 128, 0));

    QPalette dark;
    // A window lightness near 30 must be judged dark before the contrast checks below mean
    // anything.
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    ASSERT_TRUE(isDarkPalette(dark));
    const int background = dark.color(QPalette::Window).lightness();
    // On dark, each of these colours must be more than 80 lighter than the window while keeping
    // the hue it has on light.
    for (const auto which : {StateColour::Ok, StateColour::Error, StateColour::LedFlash}) {
        const QColor c = stateColour(which, dark);
        EXPECT_GT(c.lightness() - background, 80) << int(which) << " too dark on a dark window";
        EXPECT_EQ(c.hue(), stateColour(which, light).hue()) << int(which) << " changed its hue";
    }
}

// ---- The window over hand-made snapshots --------------------------------------------

TEST_F(DeviceWindowTest, ShowsTheSnapshotAndOnlyChannelRowsCanBeSelected)
{
    frmDevice w(host, 0);
    w.applySnapshot(snapshot(0));
    QTreeWidget* list = listOf(w);
    ASSERT_NE(list, nullptr);
    // The title is built from the device index, its type name and the COM port taken from
    // PortNumber 30.
    EXPECT_EQ(w.windowTitle(), "System device 0 Coriva COM30");
    const QTreeWidgetItem* header = list->headerItem();
    EXPECT_EQ((QStringList{header->text(0), header->text(1), header->text(2), header->text(3)}),
              (QStringList{"Country", "Value", "Level", "Route"}));
    EXPECT_EQ(list->header()->sectionSize(0), 80);

    // Two channel rows come first (channel 1 is skipped), then the minimum payout header with its
    // 0.20, the totals header with 1.50, and a blank row last.
    const std::vector<QStringList> expected{
        {"EUR", "0.10", "5", "Payout"},  {"EUR", "0.50", "2", "Cashbox"},
        {"Min Payout", "", "", ""},      {"EUR", "0.20", "", ""},
        {"Totals", "", "", ""},          {"EUR", "1.50", "", ""},
        {" ", "", "", ""},
    };
    ASSERT_EQ(list->topLevelItemCount(), int(expected.size()));
    for (int r = 0; r < int(expected.size()); ++r) {
        EXPECT_EQ(rowTexts(list, r), expected[std::size_t(r)]) << "row " << r;
        // Only the first two rows are channels, and they alone are selectable and carry an icon.
        const bool channel = r < 2;
        EXPECT_EQ(bool(list->topLevelItem(r)->flags() & Qt::ItemIsSelectable), channel) << r;
        EXPECT_EQ(list->topLevelItem(r)->icon(0).isNull(), !channel) << r;
    }
    // Select-all selects only selectable items, so just the two channel rows end up selected.
    list->selectAll();
    EXPECT_EQ(w.selectedChannels(), (std::vector<int>{0, 2}));
    EXPECT_EQ(list->selectedItems().size(), 2);
}

TEST_F(DeviceWindowTest, APellisShowsItsSlotsInReverseAndNoMinimumPayout)
{
    frmDevice w(host, 1);
    w.applySnapshot(snapshot(1));
    QTreeWidget* list = listOf(w);
    QStringList first;
    for (int r = 0; r < list->topLevelItemCount(); ++r) first << list->topLevelItem(r)->text(0);
    EXPECT_FALSE(first.contains("Min Payout"));
    // The slot rows follow the blank row, so its position anchors the checks below.
    const int blank = int(first.indexOf(" "));
    ASSERT_GE(blank, 0);
    // The slot table is oldest first: Slot 0 is its last entry.
    const std::vector<QStringList> slotRows{{"Slot 0", "10.00", "", ""},
                                         {"Slot 1", "20.00", "", ""},
                                         {"Slot 2", "5.00", "", ""}};
    // Exactly three slot rows follow the blank, one for each stored note.
    ASSERT_EQ(list->topLevelItemCount(), blank + 1 + 3);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(rowTexts(list, blank + 1 + s), slotRows[std::size_t(s)]);
}

TEST_F(DeviceWindowTest, ASnapshotRedrawsOnlyTheRowsThatChanged)
{
    frmDevice w(host, 0);
    w.applySnapshot(snapshot(0));
    QTreeWidget* list = listOf(w);
    // The selection and the two hand-written marks probe whether the window rewrites rows the next
    // snapshot leaves unchanged.
    list->topLevelItem(0)->setSelected(true);
    // Marks on rows the next snapshot does not change stay where they are.
    list->topLevelItem(0)->setText(3, "marked");
    list->topLevelItem(4)->setText(1, "marked");

    // Level 4 makes the 0.50 row read 4, and the total becomes 0.10*5 + 0.50*4 = 2.50.
    system.Devices[0].ChannelLevels[2] = 4;  // the 0.50 row and the total change
    w.applySnapshot(snapshot(0));
    EXPECT_EQ(list->topLevelItem(1)->text(2), "4");
    EXPECT_EQ(list->topLevelItem(5)->text(1), "2.50");
    // Rows 0 and 4 are not in the changed set, so their marks and the selection of row 0 survive.
    EXPECT_EQ(list->topLevelItem(0)->text(3), "marked");
    EXPECT_EQ(list->topLevelItem(4)->text(1), "marked");
    EXPECT_TRUE(list->topLevelItem(0)->isSelected()) << "the selection survives a refresh";

    // A row that stops being a channel can no longer be selected.
    list->topLevelItem(1)->setSelected(true);
    // With its value at 0, channel 2 loses its row. Every later row moves up one, so row 1 becomes
    // "Min Payout", it is no longer selectable, and the list shrinks from 7 to 6 rows.
    system.Devices[0].ChannelValues[2] = 0;
    w.applySnapshot(snapshot(0));
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Min Payout");
    EXPECT_FALSE(list->topLevelItem(1)->isSelected());
    EXPECT_EQ(w.selectedChannels(), std::vector<int>{0});
    EXPECT_EQ(list->topLevelItemCount(), 6);
}

TEST_F(DeviceWindowTest, TheLedFlashesForItsTimeThenRests)
{
    frmDevice w(host, 0);
    w.show();
    // The LED's timer is found by its object name; the checks below rely on it being single-shot
    // with the flash time as its interval.
    auto* timer = w.findChild<QTimer*>("tmrLed");
    ASSERT_NE(timer, nullptr);
    const QColor rest = stateColour(StateColour::LedRest, w.palette());
    EXPECT_EQ(w.ledColour(), rest);
    // The poll flash colour is drawn as the palette's flash colour, and the timer is set to 400
    // ms.
    w.flashLed(kPollFlashRgb, 400);
    EXPECT_EQ(w.ledColour(), stateColour(StateColour::LedFlash, w.palette()));
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 400);
    // The 5000 ms wait leaves room for the 400 ms timer to fire under event-loop load.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.ledColour() == rest; }, 5000));
    EXPECT_FALSE(timer->isActive());

    // A different colour and a 50 ms flash: the LED shows 0xC00000 as 192, 0, 0, then returns to
    // rest.
    w.flashLed(0xC00000, 50);
    EXPECT_EQ(w.ledColour(), QColor(192, 0, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.ledColour() == rest; }, 5000));
}

TEST_F(DeviceWindowTest, TheDeviceMenuIsAskedForByMouseAndByKeyboard)
{
    frmDevice w(host, 0);
    w.applySnapshot(snapshot(0));
    w.show();
    // The window has to be exposed so that mapping to global coordinates and keyboard delivery
    // work.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* list = listOf(w);
    QWidget* viewport = list->viewport();

    const QPoint at(10, 5);
    QContextMenuEvent mouse(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &mouse);
    // Each menu request reaches the host as a pair of device index and global position; a mouse
    // request keeps the click position.
    ASSERT_EQ(host.menus.size(), 1u);
    EXPECT_EQ(host.menus[0].first, 0);
    EXPECT_EQ(host.menus[0].second, viewport->mapToGlobal(at));

    // The Menu key (the platform turns it into a keyboard context menu event)
    // and Shift+F10 open it under the current row.
    list->setCurrentItem(list->topLevelItem(1));
    // The event position is the list's origin, yet the menu must open at the current row, so the
    // window is expected to ignore this position for keyboard requests.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0),
                          list->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(list, &key);
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    // The keyboard event and Shift+F10 each add one request, making three.
    ASSERT_EQ(host.menus.size(), 3u);
    const QRect current = list->visualItemRect(list->topLevelItem(1));
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_TRUE(viewport->rect().contains(viewport->mapFromGlobal(host.menus[i].second)))
            << i;
    // For the keyboard request, the menu's y in viewport coordinates is the bottom edge of the
    // current row.
    EXPECT_EQ(viewport->mapFromGlobal(host.menus[1].second).y(), current.bottom());
    // F10 alone is not the menu.
    QTest::keyClick(list, Qt::Key_F10);
    EXPECT_EQ(host.menus.size(), 3u);
}

TEST_F(DeviceWindowTest, TheTipShowsTheInformationNarrowInItsColours)
{
    frmDevice w(host, 0);
    w.applySnapshot(snapshot(0));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QWidget* viewport = listOf(w)->viewport();
    const QPoint at(20, 20);
    // The tooltip event is sent to the viewport, the widget that the window watches for help
    // events.
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);

    const QString tip = w.shownTip();
    // Same wrapping as in the WrapsAtBlanksAndNeverCutsAWord test, from the Coriva's firmware,
    // dataset, protocol version and serial number.
    EXPECT_EQ(tip.split('\n'), (QStringList{"Firmware:", "CRV01234", "Dataset:", "EUR01",
                                            "VXP Protocol", "Version: 6", "Serial", "number:",
                                            "4321987"}))
        << tip.toStdString();
    auto* label = w.findChild<QLabel*>("informationTip");
    ASSERT_NE(label, nullptr);
    // The label is rendered off-screen: pixel 3,3 must be the white background, and some pixel
    // must be exactly 0, 0, 150 from the text or border.
    const QImage image = label->grab().toImage();
    EXPECT_EQ(image.pixelColor(3, 3), QColor(255, 255, 255)) << "background";
    bool textColour = false;
    for (int y = 0; y < image.height() && !textColour; ++y)
        for (int x = 0; x < image.width() && !textColour; ++x)
            textColour = image.pixelColor(x, y) == QColor(0, 0, 150);
    EXPECT_TRUE(textColour) << "no text (or border) in 0,0,150";

    QEvent leave(QEvent::Leave);
    // Leaving the viewport hides the tip, so no tip text is shown afterwards.
    QApplication::sendEvent(viewport, &leave);
    EXPECT_TRUE(w.shownTip().isEmpty());
}

TEST_F(DeviceWindowTest, OnlyTheFocusedDeviceWindowShowsItsSelection)
{
    QMdiArea area;
    // addSubWindow reparents both windows, so the MDI area owns them and deletes them.
    auto* a = new frmDevice(host, 0);
    auto* b = new frmDevice(host, 1);
    a->applySnapshot(snapshot(0));
    b->applySnapshot(snapshot(1));
    QMdiSubWindow* subA = area.addSubWindow(a);
    area.addSubWindow(b);
    area.resize(800, 600);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));

    // Reads the active-group highlight colour of a window's list; the expectations below treat an
    // alpha of 0 as the selection being hidden.
    const auto highlight = [](frmDevice* w) {
        return listOf(*w)->palette().color(QPalette::Active, QPalette::Highlight);
    };
    // Focusing a's list shows a's selection and makes b's highlight fully transparent.
    listOf(*a)->setFocus();
    EXPECT_TRUE(a->selectionShown());
    EXPECT_FALSE(b->selectionShown());
    EXPECT_EQ(highlight(b).alpha(), 0);
    EXPECT_GT(highlight(a).alpha(), 0);

    listOf(*b)->setFocus();
    EXPECT_FALSE(a->selectionShown());
    EXPECT_TRUE(b->selectionShown());
    EXPECT_GT(highlight(b).alpha(), 0);

    // Focus outside the device windows leaves them as they were.
    QWidget other(&area);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    // Focus moving to a widget that is not a device window changes neither window's selection
    // state.
    other.setFocus();
    EXPECT_FALSE(a->selectionShown());
    EXPECT_TRUE(b->selectionShown());

    // Closed by the system: the sub-window goes, the host is not told.
    a->closeSilently();
    EXPECT_FALSE(subA->isVisible());
    EXPECT_TRUE(host.closed.empty());
}

TEST_F(DeviceWindowTest, ClosingTellsTheHostAndTheDialogsAreTheHosts)
{
    frmDevice coriva(host, 0);
    coriva.applySnapshot(snapshot(0));
    frmDevice pellis(host, 1);
    pellis.applySnapshot(snapshot(1));

    // A Pellis has no payout or float by denomination.
    pellis.SetPayByDenom();
    pellis.SetFloatByDenom();
    EXPECT_TRUE(host.denominationDialogs.empty());
    coriva.SetPayByDenom();
    coriva.SetFloatByDenom();
    EXPECT_EQ(host.denominationDialogs,
              (std::vector<std::pair<int, DenominationMode>>{{0, DenominationMode::Payout},
                                                             {0, DenominationMode::Float}}));
    // The float request is passed on for the Pellis and the level option for the Coriva, each
    // under its own device index.
    pellis.SetFloatRequest();
    coriva.SetOptionLevel();
    EXPECT_EQ(host.floatDialogs, std::vector<int>{1});
    EXPECT_EQ(host.levelDialogs, std::vector<int>{0});

    // The host's running flag goes straight into the menu input, beside the device's type and
    // protocol version.
    host.running_ = true;
    const DeviceMenuInput in = coriva.menuInput();
    EXPECT_EQ(in.type, kTypeCoriva);
    EXPECT_EQ(in.protocolVersion, 6);
    EXPECT_TRUE(in.running);

    coriva.show();
    // A normal close reports the device index to the host.
    coriva.close();
    EXPECT_EQ(host.closed, std::vector<int>{0});
}

// ---- Against the simulator ----------------------------------------------------------

namespace {

// Collects the four column texts of every top-level row, in list order.
std::vector<QStringList> allRows(frmDevice& w)
{
    std::vector<QStringList> rows;
    QTreeWidget* list = listOf(w);
    for (int r = 0; r < list->topLevelItemCount(); ++r) rows.push_back(rowTexts(list, r));
    return rows;
}

}  // namespace

TEST(DeviceWindowOnSim, ListsTheDemoDevices)
{
    test::ToolRig rig;
    // Starts the simulator and the system against it; run() then reads every level and route
    // before the windows are checked.
    ASSERT_TRUE(rig.start());
    // Run reads every level and route.
    ASSERT_TRUE(rig.run());
    // deviceOfType gives a negative index when the demo system has no device of that type, hence
    // the checks that follow.
    const int lumera = rig.deviceOfType(kTypeLumera);
    const int coriva = rig.deviceOfType(kTypeCoriva);
    const int pellis = rig.deviceOfType(kTypePellis);
    ASSERT_GE(lumera, 0);
    ASSERT_GE(coriva, 0);
    ASSERT_GE(pellis, 0);

    frmDevice& l = *rig.window(lumera);
    EXPECT_EQ(l.windowTitle(), QString("System device %1 Lumera COM30").arg(lumera));
    // Fresh settings route the note recycler's channels to the cash box.
    EXPECT_EQ(allRows(l), (std::vector<QStringList>{
                              {"EUR", "5.00", "30", "Cashbox"},
                              {"EUR", "10.00", "25", "Cashbox"},
                              {"EUR", "20.00", "20", "Cashbox"},
                              {"EUR", "50.00", "10", "Cashbox"},
                              {"EUR", "100.00", "5", "Cashbox"},
                              {"EUR", "200.00", "2", "Cashbox"},
                              {"EUR", "500.00", "0", "Cashbox"},
                              {"Min Payout", "", "", ""},
                              {"EUR", l.snapshot().rows[8].value.c_str(), "", ""},
                              {"Totals", "", "", ""},
                              {"EUR", "2200.00", "", ""},
                              {" ", "", "", ""},
                          }));

    // The Coriva shows eight channel rows (0.01 to 2.00) before "Min Payout" at row 8; its
    // second-last row is the 152.00 total.
    const auto c = allRows(*rig.window(coriva));
    ASSERT_GE(c.size(), 8u);
    EXPECT_EQ(c[0], (QStringList{"EUR", "0.01", "100", "Payout"}));
    EXPECT_EQ(c[7], (QStringList{"EUR", "2.00", "30", "Payout"}));
    EXPECT_EQ(c[8][0], "Min Payout");
    EXPECT_EQ(c[c.size() - 2], (QStringList{"EUR", "152.00", "", ""}));

    // The Pellis: notes 5, 10, 5, 20, 10, 50, 5, 20 oldest first, so Slot 0
    // is the 20.00 on top; no minimum payout block.
    const auto p = allRows(*rig.window(pellis));
    std::vector<QStringList> slotRows;
    bool minPayout = false;
    for (const auto& r : p) {
        if (r[0].startsWith("Slot ")) slotRows.push_back({r[0], r[1]});
        minPayout = minPayout || r[0] == "Min Payout";
    }
    EXPECT_FALSE(minPayout);
    EXPECT_EQ(slotRows, (std::vector<QStringList>{{"Slot 0", "20.00"}, {"Slot 1", "5.00"},
                                               {"Slot 2", "50.00"}, {"Slot 3", "10.00"},
                                               {"Slot 4", "20.00"}, {"Slot 5", "5.00"},
                                               {"Slot 6", "10.00"}, {"Slot 7", "5.00"}}));
    EXPECT_EQ(QString::fromStdString(rig.window(pellis)->snapshot().title),
              QString("System device %1 Pellis COM31").arg(pellis));
}

TEST(DeviceWindowOnSim, PollsFlashTheLedAndEventsReachTheLabel)
{
    test::ToolRig rig;
    ASSERT_TRUE(rig.start());
    const int coriva = rig.deviceOfType(kTypeCoriva);
    frmDevice& w = *rig.window(coriva);
    const QColor rest = stateColour(StateColour::LedRest, w.palette());
    const QColor flash = stateColour(StateColour::LedFlash, w.palette());
    // Before run() no poll has happened, so the LED is at rest.
    EXPECT_EQ(w.ledColour(), rest);
    ASSERT_TRUE(rig.run());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.ledColour() == flash; }, 5000));

    auto* label = w.findChild<QLabel*>("lblEvent");
    ASSERT_NE(label, nullptr);
    const QString before = label->text();
    // A control command to the simulator puts an event on the Coriva at COM30; the label must
    // change and match what the rig recorded for that device.
    rig.sim.control("insert COM30 16 coin 8");
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() != before; }, 5000));
    EXPECT_EQ(label->text(), rig.labels[coriva]);

    // Halted, no poll flashes it any more: it rests.
    rig.system->post([](CashSystem& s, PayoutPanel&) { s.Halt(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.ledColour() == rest; }, 5000));
}

TEST(DeviceWindowOnSim, ATestButtonHandsItsRequestToTheRunAndWaitsForIt)
{
    test::ToolRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.run());
    // The production tests give the buttons back on the first window.
    frmDevice& w = *rig.window(0);
    std::array<QPushButton*, 3> buttons{};
    for (int i = 0; i < 3; ++i) {
        // The three test buttons are found by the names bttnTest0 to bttnTest2.
        buttons[std::size_t(i)] = w.findChild<QPushButton*>(QString("bttnTest%1").arg(i));
        ASSERT_NE(buttons[std::size_t(i)], nullptr);
    }
    EXPECT_EQ(buttons[0]->text(), "&Empty");
    EXPECT_EQ(buttons[1]->text(), "&Cashbox");
    EXPECT_EQ(buttons[2]->text(), "&Payout");

    QTest::mouseClick(buttons[0], Qt::LeftButton);
    // Right after the click, all three buttons are disabled while the request is handed to the
    // run.
    for (QPushButton* b : buttons) EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.events.contains("Empty test in progress"); },
                                10000))
        << rig.events.toStdString();
    // The Payout button coming back is taken as the end of the test, after which every button must
    // be enabled again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return buttons[2]->isEnabled(); }, 10000));
    for (QPushButton* b : buttons) EXPECT_TRUE(b->isEnabled());
}

TEST(DeviceWindowOnSim, TheRouteOfTheSelectedRowsReachesTheDevice)
{
    test::ToolRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.run());
    const int coriva = rig.deviceOfType(kTypeCoriva);
    frmDevice& w = *rig.window(coriva);
    QTreeWidget* list = listOf(w);
    // Rows 6 and 7 are channels and correspond to the stock lines for channels 7 and 8. Row 8 is
    // the "Min Payout" header and is ignored.
    list->topLevelItem(6)->setSelected(true);  // 1.00
    list->topLevelItem(7)->setSelected(true);  // 2.00
    list->topLevelItem(8)->setSelected(true);  // "Min Payout": not a channel

    std::optional<bool> result;
    // The callback reports whether the route change succeeded; the wait below runs until it has
    // been called.
    w.UpdateDeviceRoute("Cashbox", [&](bool ok) { result = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE(*result);
    const std::string stock = rig.stock(30, 16);
    // The unselected 0.50 channel keeps its payout route, and only the two selected channels move
    // to the cash box.
    EXPECT_NE(stock.find("channel 6 0.50 EUR level 50 route payout"), std::string::npos) << stock;
    EXPECT_NE(stock.find("channel 7 1.00 EUR level 40 route cashbox"), std::string::npos) << stock;
    EXPECT_NE(stock.find("channel 8 2.00 EUR level 30 route cashbox"), std::string::npos) << stock;
    // The list picks up the new route from a later snapshot, so it is waited for. The unselected
    // row 5 still reads "Payout".
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->topLevelItem(7)->text(3) == "Cashbox"; }, 5000));
    EXPECT_EQ(list->topLevelItem(5)->text(3), "Payout");
}

TEST(DeviceWindowOnSim, TheErrorStatusIsWrittenToTheEventsWindow)
{
    test::ToolRig rig;
    ASSERT_TRUE(rig.start());
    const int coriva = rig.deviceOfType(kTypeCoriva);
    std::optional<bool> result;
    // The callback reports success. The status itself goes to the events window as a line
    // beginning "ERROR STATUS Coriva code 0x".
    rig.window(coriva)->GetDeviceErrorStatus([&](bool ok) { result = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.events.contains("ERROR STATUS Coriva code 0x"); },
                                5000))
        << rig.events.toStdString();
}
