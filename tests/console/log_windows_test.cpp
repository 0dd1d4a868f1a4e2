// The events and comms-log windows, offscreen: splitting the core's text into
// lines, following new lines, copy, save, find, and the events window's size
// from the settings.
#include "console/comms_log_window.h"
#include "console/events_window.h"
#include "console/message_box.h"
#include "link/events_log.h"
#include "link/exchange.h"
#include "platform/settings_keys.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrova;
using namespace kestrova::console;

// Failures show strings as text.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Same numbering as in the model tests: line N holds "line N".
QStringList numbered(int from, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << QStringLiteral("line %1").arg(from + i);
    return lines;
}

// Shows a window at a fixed size and makes it the active one, so keys reach it.
void showActive(QWidget& window, QSize size)
{
    // The size is set before show so the first layout already uses it. Waiting until the window is
    // active lets key clicks reach it.
    window.resize(size);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// The line at the top of the view.
int topRow(LogView* view)
{
    // indexAt takes viewport coordinates. x = 1 is just inside the left edge and y = 0 is the top;
    // the result is -1 when no row is there.
    return view->indexAt(QPoint(1, 0)).row();
}

// The row is shown whole inside the view.
bool shownWhole(LogView* view, int row)
{
    // visualRect is in viewport coordinates, so a row is shown whole when it starts at or below 0
    // and ends above the viewport height.
    const QRect rect = view->visualRect(view->logModel()->index(row));
    return rect.top() >= 0 && rect.bottom() < view->viewport()->height();
}

// Restores the default save dialog when a test ends.
struct ChooserGuard {
    // The chooser is set on LogPane itself and outlives any window. The destructor sets an empty
    // one, which restores the default dialog, even when an assertion ends the test early.
    explicit ChooserGuard(LogPane::SaveFileChooser chooser)
    {
        LogPane::setSaveFileChooser(std::move(chooser));
    }
    ~ChooserGuard() { LogPane::setSaveFileChooser({}); }
};

}  // namespace

// ---- Splitting the events text into lines --------------------------------

namespace {

// Chunks are fed in order with a single carry. lines holds every complete line expected in total,
// and carry holds what is still unfinished at the end.
struct SplitCase {
    const char* name;
    std::vector<const char*> chunks;
    QStringList lines;
    const char* carry;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class EventLineSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(EventLineSplit, LinesEndAtCrLfAndAnUnfinishedTailWaits)
{
    const SplitCase& c = GetParam();
    QString carry;
    QStringList lines;
    // The same carry passes from chunk to chunk, so a line or a CR LF that was cut between chunks
    // is joined before it is returned.
    for (const char* chunk : c.chunks) lines += splitEventLines(carry, QString::fromUtf8(chunk));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(carry, QString::fromUtf8(c.carry));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLineSplit,
    ::testing::Values(
        SplitCase{"EventBlock",
                  {"Ev 1 at 10:00:00 --- \r\nSystem Request:\r\n     Run\r\n\r\n"},
                  {"Ev 1 at 10:00:00 --- ", "System Request:", "     Run", ""},
                  ""},
        SplitCase{"TwoLinesInOneChunk", {"a\r\nb\r\n"}, {"a", "b"}, ""},
        SplitCase{"LineAcrossChunks", {"Smart emp", "ty data\r\n"}, {"Smart empty data"}, ""},
        SplitCase{"CrAndLfInTwoChunks", {"abc\r", "\ndef\r\n"}, {"abc", "def"}, ""},
        SplitCase{"EmptyLinesStay", {"\r\n\r\n", "x\r\n\r\n"}, {"", "", "x", ""}, ""},
        SplitCase{"BareLfEndsALine", {"one\ntwo\r\n"}, {"one", "two"}, ""},
        SplitCase{"NoLineEndYet", {"partial", " line"}, {}, "partial line"},
        SplitCase{"TailAfterLastLineEnd", {"done\r\nnext"}, {"done"}, "next"},
        SplitCase{"CrInsideALineStays", {"a\rb\r\n"}, {"a\rb"}, ""},
        SplitCase{"EmptyChunk", {""}, {}, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(EventsWindow, ShowsTheCoresEntriesOneLineARow)
{
    test::RecordingUi ui;
    EventsLog events(ui);
    // A fixed clock makes every event header carry 10:00:00.
    events.setClock([] { return std::string("10:00:00"); });
    events.AppendEvent(kSystemRequest, "Run");
    events.AppendLine("Smart empty data");
    events.AppendEvent("Lumera", "DISPENSED");

    // The text arrives in pieces that cut through a line and a CR LF.
    const QString text = QString::fromStdString(ui.eventsText());
    // cut1 falls three characters into "Request", splitting a word. cut2 is 16, the length of
    // "Smart empty data", plus one, so the second piece ends on the CR and the third begins with
    // its LF.
    const qsizetype cut1 = text.indexOf(u"Request") + 3;
    const qsizetype cut2 = text.indexOf(u"Smart empty data") + 16 + 1;  // after the CR
    EventsWindow window;
    window.appendText(text.left(cut1));
    window.appendText(text.mid(cut1, cut2 - cut1));
    window.appendText(text.mid(cut2));
    // flush moves the pending lines into the model at once, without waiting for the event loop.
    window.flush();

    const LogModel& model = *window.model();
    // Nine rows: each of the two events gives a header, a name line, an indented text line and an
    // empty line, with the plain line between the two events.
    ASSERT_EQ(model.rowCount(), 9);
    EXPECT_TRUE(model.line(0).startsWith(u"Ev ")) << model.line(0).toStdString();
    EXPECT_TRUE(
        model.line(0).endsWith(u" at 10:00:00 ------------------------------------------------- "));
    EXPECT_EQ(model.line(1), QStringLiteral("System Request:"));
    EXPECT_EQ(model.line(2), QStringLiteral("     Run"));
    EXPECT_EQ(model.line(3), QString());
    EXPECT_EQ(model.line(4), QStringLiteral("Smart empty data"));
    EXPECT_TRUE(model.line(5).startsWith(u"Ev "));
    EXPECT_EQ(model.line(6), QStringLiteral("Lumera:"));
    EXPECT_EQ(model.line(7), QStringLiteral("     DISPENSED"));
    EXPECT_EQ(model.line(8), QString());
}

// ---- Following new lines ---------------------------------------------------

TEST(LogWindows, FollowsNewLinesOnlyWhileScrolledToTheBottom)
{
    CommsLogWindow window;
    showActive(window, {600, 300});
    LogView* view = window.view();
    QScrollBar* bar = view->verticalScrollBar();

    // 500 lines in a view 300 pixels high need scrolling, and the test only means something when
    // the scroll bar's maximum is above 0.
    window.appendLines(numbered(0, 500));
    window.flush();
    QApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(view->following());
    EXPECT_TRUE(shownWhole(view, 499));

    // Scrolled up: new lines arrive below, the view stays on its lines.
    bar->setValue(100);
    // Moving the scroll bar off the bottom is enough to end following.
    EXPECT_FALSE(view->following());
    window.appendLines(numbered(500, 54));
    window.flush();
    QApplication::processEvents();
    EXPECT_EQ(window.model()->line(topRow(view)), QStringLiteral("line 100"));
    EXPECT_FALSE(view->following());

    // At capacity the oldest lines go; the view still shows the same lines.
    window.model()->setCapacity(554);
    window.appendLines(numbered(554, 54));
    window.flush();
    QApplication::processEvents();
    EXPECT_EQ(window.model()->line(0), QStringLiteral("line 54"));
    EXPECT_EQ(window.model()->line(topRow(view)), QStringLiteral("line 100"));

    // Back at the bottom, it follows again.
    QTest::keyClick(view, Qt::Key_End);
    // Pressing End reaches the bottom, which turns following on again.
    EXPECT_TRUE(view->following());
    window.appendLines(numbered(608, 54));
    window.flush();
    QApplication::processEvents();
    EXPECT_EQ(window.model()->line(window.model()->rowCount() - 1), QStringLiteral("line 661"));
    EXPECT_TRUE(shownWhole(view, window.model()->rowCount() - 1));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(LogWindows, ACurrentLineDroppedAtCapacityDoesNotPullTheViewAway)
{
    CommsLogWindow window;
    showActive(window, {600, 300});
    window.model()->setCapacity(500);
    LogView* view = window.view();
    QScrollBar* bar = view->verticalScrollBar();
    window.appendLines(numbered(0, 500));
    window.flush();
    // Row 3 is among the 54 oldest rows that the next batch removes.
    view->setCurrentIndex(window.model()->index(3));  // the operator clicked an old line
    bar->setValue(bar->maximum());                    // and scrolled back down
    ASSERT_TRUE(view->following());

    window.appendLines(numbered(500, 54));  // drops the current line
    window.flush();
    QApplication::processEvents();
    EXPECT_TRUE(view->following());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(shownWhole(view, 499));
    EXPECT_EQ(window.model()->line(499), QStringLiteral("line 553"));
}

TEST(LogWindows, AppendsInOneTurnOfTheEventLoopBecomeOneBatch)
{
    CommsLogWindow window;
    QSignalSpy inserted(window.model(), &QAbstractItemModel::rowsInserted);
    window.appendLines(numbered(0, 27));
    window.appendLines(numbered(27, 27));
    // Appending only queues lines: 27 + 27 wait in the view, and the model is untouched until the
    // event loop runs.
    EXPECT_EQ(window.model()->rowCount(), 0);
    EXPECT_EQ(window.view()->pendingLines(), 54);

    // Wait up to five seconds for the first insertion, then run the loop once more so that a
    // second, late insertion would still be counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return inserted.count() > 0; }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(window.model()->rowCount(), 54);
    EXPECT_EQ(window.model()->line(53), QStringLiteral("line 53"));
}

// ---- Copy, select all and save ---------------------------------------------

TEST(LogWindows, CopyTakesTheSelectedLinesInOrderAndSelectAllTakesEvery)
{
    CommsLogWindow window;
    showActive(window, {600, 300});
    window.appendLines(numbered(0, 10));
    window.flush();
    LogView* view = window.view();
    view->setFocus();
    // Clicks pick rows by where they are drawn: 7, then 2 to 4 added.
    auto at = [&](int r) { return view->visualRect(window.model()->index(r)).center(); };
    // Row 7 is clicked, a Ctrl-click adds row 2, and a Ctrl+Shift-click extends from row 2 to row
    // 4 while keeping 7, which makes four rows.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(7));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at(2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier,
                      at(4));
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 4);

    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // Copy puts rows in model order, not click order, joined by "\n", with no line end after the
    // last row.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("line 2\nline 3\nline 4\nline 7"));

    // Select all followed by copy gives all ten lines in the same form.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), numbered(0, 10).join(u'\n'));
}

TEST(LogWindows, SaveWritesEveryLineWithCrLfAndReportsAFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // target is captured by reference, so later assignments change what the chooser answers.
    QString target = dir.filePath(QStringLiteral("events.txt"));
    int asked = 0;
    ChooserGuard guard([&](QWidget*, const QString&, const QString& suggested) {
        // The counter proves that Ctrl+S asked the chooser exactly once.
        ++asked;
        EXPECT_TRUE(suggested.endsWith(u"events.txt"));
        return target;
    });
    MessageBox::reset();

    EventsWindow window;
    showActive(window, window.settingsSize());
    window.appendText(QStringLiteral("Ev 1 at 10:00:00\r\nSystem Request:\r\n     Run\r\n\r\n"));
    // A chunk without a line end stays in the carry and must not appear in the saved file.
    window.appendText(QStringLiteral("not yet a line"));
    // Ctrl+S saves what was appended, even before the view showed it.
    window.view()->setFocus();
    QTest::keyClick(window.view(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(asked, 1);
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(),
              QByteArray("Ev 1 at 10:00:00\r\nSystem Request:\r\n     Run\r\n\r\n"));
    // A successful save shows no message.
    EXPECT_TRUE(MessageBox::takeShown().isEmpty());

    // A folder that does not exist: one message naming the file.
    target = dir.filePath(QStringLiteral("missing/events.txt"));
    // The answer is queued so that the message shown for the failure gets its answer at once.
    MessageBox::queueAnswer(MessageAnswer::Ok);
    // Calling save directly asks the chooser again, which now returns a path inside a folder that
    // does not exist.
    EXPECT_FALSE(window.pane()->save());
    const auto shown = MessageBox::takeShown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(shown[0].text.contains(target)) << shown[0].text.toStdString();

    // Cancelled: nothing written, nothing said.
    target.clear();
    // An empty path from the chooser counts as cancel: save returns false and shows nothing.
    EXPECT_FALSE(window.pane()->save());
    EXPECT_TRUE(MessageBox::takeShown().isEmpty());
    MessageBox::reset();
}

// ---- Find ------------------------------------------------------------------

TEST(LogWindows, FindBarMovesThroughMatchesByKeyAndWraps)
{
    CommsLogWindow window;
    showActive(window, {700, 300});
    QStringList lines;
    // The rule and the timestamp make each packet line wider than the 700-pixel window, so the
    // sideways check below has a scroll bar to test.
    const QString rule(74, u'-');
    // Packet n goes at row 2(n - 1) and its command at row 2n - 1. Every tenth command is
    // PAYOUT_AMOUNT, at rows 19, 39, 59 and 79.
    for (int n = 1; n <= 40; ++n)
        lines << QStringLiteral("Packet# %1 Lumera COM 3  %2 2026-12-12 20:45:39.123")
                     .arg(n)
                     .arg(rule)
              << (n % 10 == 0 ? QStringLiteral("Command name: PAYOUT_AMOUNT")
                              : QStringLiteral("Command name: POLL"));
    window.appendLines(lines);
    window.flush();
    LogView* view = window.view();
    LogPane* pane = window.pane();
    view->setFocus();

    // Ctrl+F shows the find bar and moves focus into its field.
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(pane->findBar()->isVisible());
    EXPECT_TRUE(pane->findField()->hasFocus());

    // The needle is typed in lower case, so the match against PAYOUT_AMOUNT also checks that the
    // search ignores case.
    QTest::keyClicks(pane->findField(), QStringLiteral("payout_amount"));
    QTest::keyClick(pane->findField(), Qt::Key_Return);
    EXPECT_EQ(view->currentIndex().row(), 19);  // the 10th packet's command line
    // F3 goes to the next match and Shift+F3 back to the previous one.
    QTest::keyClick(pane->findField(), Qt::Key_F3);
    EXPECT_EQ(view->currentIndex().row(), 39);
    QTest::keyClick(pane->findField(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(view->currentIndex().row(), 19);
    EXPECT_EQ(pane->findStatus(), QString());
    // A find leaves only the found row selected.
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1);
    // A found line is shown from its start, not scrolled sideways to its end.
    ASSERT_GT(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(shownWhole(view, 19));

    // From the last match on, the search comes round to the first.
    view->setCurrentIndex(window.model()->index(79));
    // From row 79 the next search starts beyond the last row, passes the end and comes round to
    // row 19, and the status says so.
    QTest::keyClick(pane->findField(), Qt::Key_F3);
    EXPECT_EQ(view->currentIndex().row(), 19);
    EXPECT_EQ(pane->findStatus(), QStringLiteral("Search wrapped"));

    pane->findField()->setText(QStringLiteral("RESET"));
    QTest::keyClick(pane->findField(), Qt::Key_Return);
    // A needle with no match leaves the current row where it was.
    EXPECT_EQ(view->currentIndex().row(), 19);
    EXPECT_EQ(pane->findStatus(), QStringLiteral("Not found"));

    // Escape hides the bar and gives focus back to the view.
    QTest::keyClick(pane->findField(), Qt::Key_Escape);
    EXPECT_FALSE(pane->findBar()->isVisible());
    EXPECT_TRUE(view->hasFocus());
    // F3 still searches with the bar closed.
    pane->findField()->setText(QStringLiteral("packet# 2 "));
    // The trailing space in "packet# 2 " rules out packets 20 to 29. From row 19 nothing below
    // matches, so the search wraps to row 2, the line of packet 2.
    QTest::keyClick(view, Qt::Key_F3);
    EXPECT_EQ(view->currentIndex().row(), 2);
}

// ---- The events window's size ---------------------------------------------

TEST(EventsWindowSize, TwipsBecomePixelsAtTheScreensDpi)
{
    struct Case {
        int twips;
        qreal dpi;
        int pixels;
    };
    // A twip is 1/1440 inch, so pixels = twips × dpi / 1440, rounded to the nearest pixel. 8235 at
    // 96 dpi is exactly 549, 4000 gives 266.67 and so 267, and 8235 at 120 gives 686.25 and so
    // 686.
    for (const Case& c : {Case{8235, 96, 549}, Case{4770, 96, 318}, Case{4000, 96, 267},
                          Case{15, 96, 1}, Case{1440, 144, 144}, Case{8235, 120, 686},
                          Case{0, 96, 0}})
        EXPECT_EQ(twipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " at " << c.dpi;
}

namespace {

// Each case stores zero, one or two texts and gives the expected size in twips or as one of the
// two bounds.
struct SizeCase {
    const char* name;
    const char* height;  // stored texts; nullptr: not stored
    const char* width;
    bool underProgramFolder;  // else under the ordinary application name
    int expectHeightTwips;    // 0: the content's minimum; -1: the screen's height
    int expectWidthTwips;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class EventsWindowSettings : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EventsWindowSettings, SizeComesFromTheStartupSection)
{
    const SizeCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore store(dir.path().toStdString());
    // The window reads its size under eventsWindowApplication(), so values written under
    // kApplication must leave the defaults in place.
    const std::string app =
        c.underProgramFolder ? eventsWindowApplication() : std::string(kApplication);
    if (c.height) writeText(store, keys::kEventWinHeight, c.height, app);
    if (c.width) writeText(store, keys::kEventWinWidth, c.width, app);

    EventsWindow window(store);
    const QScreen* screen = window.screen();
    ASSERT_NE(screen, nullptr);
    const QSize minimum = window.minimumSizeHint();
    // 0 stands for the window's minimum size hint and -1 for the screen's available size, both in
    // pixels. Any other value is converted at that axis's DPI.
    auto expect = [&](int twips, qreal dpi, int min, int max) {
        if (twips == 0) return min;
        if (twips == -1) return max;
        return twipsToPixels(twips, dpi);
    };
    const QSize available = screen->availableGeometry().size();
    // QSize takes the width first, so the width case comes first although the struct lists height
    // first.
    const QSize expected(
        expect(c.expectWidthTwips, screen->logicalDotsPerInchX(), minimum.width(),
               available.width()),
        expect(c.expectHeightTwips, screen->logicalDotsPerInchY(), minimum.height(),
               available.height()));
    EXPECT_EQ(window.size(), expected);
    // settingsSize gives the same size, so a window shown at it reproduces the stored size.
    EXPECT_EQ(window.settingsSize(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventsWindowSettings,
    ::testing::Values(SizeCase{"FreshStore", nullptr, nullptr, true, 8235, 4770},
                      SizeCase{"Stored", "6000", "7500", true, 6000, 7500},
                      SizeCase{"OtherApplicationIsNotRead", "6000", "7500", false, 8235, 4770},
                      SizeCase{"TooSmallKeepsTheContent", "150", "0", true, 0, 0},
                      SizeCase{"BeyondTheScreen", "99999", "99999", true, -1, -1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(EventsWindowSize, ContentNeverShrinksBelow4000Twips)
{
    EventsWindow window;
    showActive(window, window.settingsSize());
    // Shrinking the window below its minimum must not shrink the frame under 4000 twips on either
    // axis (267 pixels at 96 dpi), and the view must keep some height.
    window.resize(100, 100);
    QApplication::processEvents();
    const qreal dpiX = window.screen()->logicalDotsPerInchX();
    const qreal dpiY = window.screen()->logicalDotsPerInchY();
    EXPECT_GE(window.frame()->width(), twipsToPixels(4000, dpiX));
    EXPECT_GE(window.frame()->height(), twipsToPixels(4000, dpiY));
    EXPECT_GT(window.view()->height(), 0);
}

// ---- Names, fonts and tool tips --------------------------------------------

TEST(LogWindows, ControlsCarryTheirNamesForToolsAndScreenReaders)
{
    EventsWindow events;
    EXPECT_EQ(events.objectName(), QStringLiteral("frmEvents"));
    EXPECT_EQ(events.windowTitle(), QStringLiteral("System Events"));
    EXPECT_EQ(events.frame()->objectName(), QStringLiteral("Frame6"));
    EXPECT_EQ(events.frame()->title(), QStringLiteral("Events"));
    EXPECT_EQ(events.view()->objectName(), QStringLiteral("rtb1"));
    // Each window's view takes the window title as its accessible name, and the events find field
    // must have a non-empty one.
    EXPECT_EQ(events.view()->accessibleName(), QStringLiteral("System Events"));
    EXPECT_FALSE(events.pane()->findField()->accessibleName().isEmpty());

    CommsLogWindow comms;
    EXPECT_EQ(comms.objectName(), QStringLiteral("frmLog1"));
    EXPECT_EQ(comms.windowTitle(), QStringLiteral("eVXP coms"));
    EXPECT_EQ(comms.view()->objectName(), QStringLiteral("List1"));
    EXPECT_EQ(comms.view()->accessibleName(), QStringLiteral("eVXP coms"));
}

// The comms log window fed with the blocks the formatter wrote for real
// exchanges with the simulator.
TEST(CommsLogWindow, ShowsTheFormattersBlocksAlignedAndWhole)
{
    test::SimProcess sim;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore settings(dir.path().toStdString());
    // The comms log is turned on in the settings so the exchanges below are recorded.
    writeBool(settings, keys::kComsLogEnable, true);
    test::RecordingUi ui;
    vxp::Library library(vxp::ttyTransportFactory());
    Link link(library, settings, ui);
    vxp::VxpCommand command;
    command.PortNumber = 30;  // the demo system's first port
    command.VxpAddress = 0;
    vxp::VxpCommandInfo info;
    // openSingle must return 1, meaning the port is open, before any command goes out.
    ASSERT_EQ(library.openSingle(command), 1);
    info.CommandName = "SYNC";
    command.setCommand({0x11});
    // One SYNC and four POLLs together produce the 45 recorded lines checked below.
    ASSERT_TRUE(link.TransmitCommand(command, info, "Lumera"));
    info.CommandName = "POLL";
    command.setCommand({0x07});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(link.TransmitCommand(command, info, "Lumera"));
    library.closeSingle();

    QStringList lines;
    // Each recorded line becomes one QString, so row r must equal lines[r].
    for (const std::string& l : ui.commsLog().lines()) lines << QString::fromStdString(l);
    ASSERT_EQ(lines.size(), 45);

    CommsLogWindow window;
    showActive(window, {500, 300});
    window.appendLines(lines);
    window.flush();
    QApplication::processEvents();

    const LogModel& model = *window.model();
    ASSERT_EQ(model.rowCount(), 45);
    for (int r = 0; r < 45; ++r) {
        ASSERT_EQ(model.line(r), lines[r]);
        // This window shows tool tips, and each one is the whole line.
        ASSERT_EQ(model.data(model.index(r), Qt::ToolTipRole).toString(), lines[r]);
    }
    // Row 36 starts a packet block, and row 37 names its command.
    EXPECT_TRUE(model.line(36).startsWith(u"Packet# "));
    EXPECT_EQ(model.line(37), QStringLiteral("Command name: POLL"));

    // The hex bytes of the plain and the encrypted lines start in one column.
    LogView* view = window.view();
    // With a fixed-pitch font, prefixes with the same number of characters have the same width,
    // which keeps the hex bytes in one column.
    EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
    const QFontMetrics fm(view->font());
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("Plain Transmit data: ")),
              fm.horizontalAdvance(QStringLiteral("Plain Receive data : ")));
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("Encrypted packet transmit: ")),
              fm.horizontalAdvance(QStringLiteral("Encrypted packet receive : ")));

    // The one column is as wide as the widest line, which a narrow window
    // reaches by scrolling sideways.
    int widest = 0;
    for (const QString& l : lines) widest = std::max(widest, fm.horizontalAdvance(l));
    // lineWidth, the width of the single column, is at least that of the widest line, which in a
    // 500-pixel window needs the horizontal scroll bar.
    EXPECT_GE(view->lineWidth(), widest);
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
}
