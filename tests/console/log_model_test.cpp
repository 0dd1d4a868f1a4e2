// The log windows' model: batches, trimming at capacity, search and the text
// of a range, without any widget.
#include "console/log_model.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>

using kestrova::console::LogModel;
using Direction = LogModel::Direction;

// Failures show strings as text.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Builds count lines reading "line N" for N from `from` upward, so the text of a row tells which
// appended line it holds.
QStringList numbered(int from, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << QStringLiteral("line %1").arg(from + i);
    return lines;
}

// Reads every row back through line(), oldest first, so the whole content of the model can be
// compared in one assertion.
QStringList rows(const LogModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) out << model.line(r);
    return out;
}

// Counts the model's row signals and checks its consistency on every change.
struct Watched {
    // The tester is built before the spies on the same model, so every signal the spies record has
    // also passed its consistency checks. Fatal mode aborts the test on the first broken rule.
    explicit Watched(int capacity)
        : model(capacity),
          tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal),
          inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved),
          reset(&model, &QAbstractItemModel::modelReset)
    {
    }
    LogModel model;
    QAbstractItemModelTester tester;
    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy reset;
};

}  // namespace

namespace {

// Each case gives a capacity and a fill level. removedRows and firstKept are the expected outcome,
// worked out from capacity, held and batch.
struct BatchCase {
    const char* name;
    int capacity;
    int held;   // lines appended (and flushed) before the batch
    int batch;  // lines in the batch
    int removedRows;  // rows the one removal takes away; 0: no removal
    int firstKept;    // number of the oldest line left after the batch
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class LogModelBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(LogModelBatch, OneInsertionAndAtMostOneRemovalKeepTheNewestLinesInOrder)
{
    const BatchCase& c = GetParam();
    Watched w(c.capacity);
    w.model.appendLines(numbered(0, c.held));
    // Only the batch's own row signals are counted, so the insertion of the held lines is
    // forgotten. The reset spy is not cleared, so a reset during filling would also fail the test.
    w.inserted.clear();
    w.removed.clear();

    w.model.appendLines(numbered(c.held, c.batch));

    const int total = c.held + c.batch;
    const int kept = std::min(total, c.capacity);
    ASSERT_EQ(w.inserted.count(), c.batch > 0 ? 1 : 0);
    ASSERT_EQ(w.removed.count(), c.removedRows > 0 ? 1 : 0);
    if (c.removedRows > 0) {
        // Signal argument 1 is the first affected row and argument 2 is the last, so the removal
        // must run from row 0 to removedRows - 1.
        EXPECT_EQ(w.removed[0][1].toInt(), 0);
        EXPECT_EQ(w.removed[0][2].toInt(), c.removedRows - 1);
    }
    if (c.batch > 0) {
        // The insertion is at the end of what the removal left.
        EXPECT_EQ(w.inserted[0][2].toInt(), kept - 1);
    }
    EXPECT_EQ(w.reset.count(), 0);
    // BatchLongerThanCapacity: 15 held plus 54 over capacity 20 removes the 15 held rows and keeps
    // the batch's last 20 lines, numbers 49 to 68.
    EXPECT_EQ(rows(w.model), numbered(c.firstKept, kept));
    // droppedLines counts every line lost, including the batch lines that never became rows (34 in
    // the longer-than-capacity case, 49 in all).
    EXPECT_EQ(w.model.droppedLines(), total - kept);
}

// FullModelNextTick starts exactly full, so its removal equals the batch size. EmptyBatch must
// emit neither signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogModelBatch,
    ::testing::Values(BatchCase{"UnderCapacity", 100, 10, 54, 0, 0},
                      BatchCase{"FillsExactly", 64, 10, 54, 0, 0},
                      BatchCase{"PassesCapacity", 100, 90, 54, 44, 44},
                      BatchCase{"FullModelNextTick", 108, 108, 54, 54, 54},
                      BatchCase{"BatchLongerThanCapacity", 20, 15, 54, 15, 49},
                      BatchCase{"EmptyBatch", 10, 5, 0, 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LogModel, TrimmingAcrossChunksKeepsEveryLineAtItsRow)
{
    // Batches of uneven sizes over a capacity that is not a multiple of the
    // chunk size: rows map to the right bytes while whole chunks are dropped
    // from the front and the last one fills.
    const int capacity = 10'007;
    LogModel model(capacity);
    // The deque is the reference: it takes every batch line and loses its oldest until it fits the
    // capacity, which is what the model must match.
    std::deque<QString> expected;
    int next = 0;
    // The sizes add up to 33,737 lines a round, so the capacity is passed many times, and a single
    // batch can be both smaller and larger than it (12,000 against 10,007).
    const int sizes[] = {1, 54, 4095, 4096, 4097, 333, 9000, 7, 12'000, 54};
    for (int round = 0; round < 3; ++round) {
        for (int size : sizes) {
            const QStringList batch = numbered(next, size);
            next += size;
            model.appendLines(batch);
            for (const QString& l : batch) expected.push_back(l);
            while (int(expected.size()) > capacity) expected.pop_front();

            ASSERT_EQ(model.rowCount(), int(expected.size()));
            // After each batch only both ends and the middle are checked, which keeps the test
            // fast; the full comparison runs once after all rounds.
            for (int r : {0, 1, model.rowCount() / 2, model.rowCount() - 2, model.rowCount() - 1}) {
                // Early batches leave few rows, for example one row after the first batch, where
                // rows 1 and rowCount() - 2 don't exist.
                if (r < 0 || r >= model.rowCount()) continue;
                ASSERT_EQ(model.line(r), expected[std::size_t(r)]) << "row " << r;
            }
        }
    }
    for (int r = 0; r < model.rowCount(); ++r) ASSERT_EQ(model.line(r), expected[std::size_t(r)]);
}

TEST(LogModel, LinesKeepTheirTextEmptyLinesAndNonAsciiIncluded)
{
    LogModel model(100);
    // A null string, a lone space and non-ASCII text must all come back unchanged, so nothing may
    // trim or re-encode lines.
    const QStringList lines{QString(), QStringLiteral(" "), QStringLiteral("Münze 2 €"),
                            QStringLiteral("Plain Receive data : F0 0A ")};
    model.appendLines(lines);
    EXPECT_EQ(rows(model), lines);
    EXPECT_EQ(model.data(model.index(2), Qt::DisplayRole).toString(), lines[2]);
}

TEST(LogModel, ToolTipIsTheWholeLineOnlyWhenTurnedOn)
{
    LogModel model(10);
    const QString line = QStringLiteral("Encrypted packet receive : ") + QString(600, u'A');
    model.appendLines({line});
    // With tool tips off, the role gives an invalid QVariant, not an empty string.
    EXPECT_FALSE(model.data(model.index(0), Qt::ToolTipRole).isValid());
    model.setToolTips(true);
    EXPECT_EQ(model.data(model.index(0), Qt::ToolTipRole).toString(), line);
}

TEST(LogModel, LoweringTheCapacityDropsTheOldestInOneRemoval)
{
    Watched w(100);
    w.model.appendLines(numbered(0, 80));
    w.model.setCapacity(30);
    ASSERT_EQ(w.removed.count(), 1);
    EXPECT_EQ(w.removed[0][2].toInt(), 49);
    EXPECT_EQ(rows(w.model), numbered(50, 30));
    w.model.setCapacity(0);  // at least one line is always kept
    // A capacity of 0 is raised to 1, so the newest line, 79, is the one kept.
    EXPECT_EQ(w.model.capacity(), 1);
    EXPECT_EQ(rows(w.model), numbered(79, 1));
}

TEST(LogModel, ClearForgetsEverythingInOneReset)
{
    Watched w(100);
    // 120 lines into capacity 100 leave 20 dropped, so the zero checked after clear shows that
    // clear resets that count as well.
    w.model.appendLines(numbered(0, 120));
    w.model.clear();
    EXPECT_EQ(w.reset.count(), 1);
    EXPECT_EQ(w.model.rowCount(), 0);
    EXPECT_EQ(w.model.droppedLines(), 0);
    // After clear the model takes lines again from row 0.
    w.model.appendLines(numbered(7, 3));
    EXPECT_EQ(rows(w.model), numbered(7, 3));
}

namespace {

struct FindCase {
    const char* name;
    const char* needle;
    int from;
    Direction direction;
    int expected;
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class LogModelFind : public ::testing::TestWithParam<FindCase> {
protected:
    // Rows 1 and 4 differ only in letter case, and only rows 0 and 3 contain "Packet#"; the
    // direction and wrap cases depend on this.
    LogModelFind() : model(100)
    {
        model.appendLines({QStringLiteral("Packet# 1 Lumera COM 3"),   // 0
                           QStringLiteral("Command name: POLL"),       // 1
                           QStringLiteral("Plain Transmit data: 07 "),  // 2
                           QStringLiteral("Packet# 2 Coriva COM 3"),   // 3
                           QStringLiteral("command name: payout"),     // 4
                           QStringLiteral("Ev 3 at 10:00:00 Grüße")});  // 5
    }
    LogModel model;
};

TEST_P(LogModelFind, FindsIgnoringCaseAndWrapsRoundTheEnds)
{
    const FindCase& c = GetParam();
    // find returns the matching row or -1. The search starts at from itself, and when it reaches
    // one end it continues from the other.
    EXPECT_EQ(model.find(QString::fromUtf8(c.needle), c.from, c.direction), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogModelFind,
    ::testing::Values(FindCase{"ForwardFromStart", "COMMAND name", 0, Direction::Forward, 1},
                      FindCase{"ForwardIncludesFrom", "command", 1, Direction::Forward, 1},
                      FindCase{"ForwardSkipsToNext", "command", 2, Direction::Forward, 4},
                      FindCase{"ForwardWraps", "command", 5, Direction::Forward, 1},
                      FindCase{"BackwardFindsEarlier", "packet#", 2, Direction::Backward, 0},
                      FindCase{"BackwardWraps", "command", 0, Direction::Backward, 4},
                      FindCase{"PastTheEndWrapsToFirst", "packet#", 6, Direction::Forward, 0},
                      FindCase{"BeforeTheStartWrapsToLast", "packet#", -1, Direction::Backward,
                               3},
                      FindCase{"NonAsciiLetterCase", "grÜße", 0, Direction::Forward, 5},
                      FindCase{"AsciiNeedleInNonAsciiLine", "10:00:00 gr", 0, Direction::Forward,
                               5},
                      FindCase{"NotThere", "RESET", 0, Direction::Forward, -1},
                      FindCase{"EmptyNeedle", "", 0, Direction::Forward, -1},
                      FindCase{"NeedleLongerThanAnyLine", "Packet# 1 Lumera COM 3 and more", 0,
                               Direction::Forward, -1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LogModel, FindInAnEmptyModelFindsNothing)
{
    LogModel model(10);
    // With no rows, even from 0 gives -1 instead of a wrap.
    EXPECT_EQ(model.find(QStringLiteral("x"), 0, Direction::Forward), -1);
}

TEST(LogModel, TextAndWriteGiveARangeWithTheLineEndAfterEachLine)
{
    LogModel model(100);
    model.appendLines(
        {QStringLiteral("a"), QString(), QStringLiteral("Grüße"), QStringLiteral("d")});
    // A line end follows each line, so the empty row 1 gives a leading "\r\n" and the range also
    // ends with one.
    EXPECT_EQ(model.text(1, 2, u"\r\n"), QStringLiteral("\r\nGrüße\r\n"));
    EXPECT_EQ(model.text(-5, 99, u"\n"), QStringLiteral("a\n\nGrüße\nd\n"));  // clamped
    // A first row after the last gives an empty string.
    EXPECT_EQ(model.text(3, 2, u"\n"), QString());

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // write takes the same inclusive row range with a byte line end and puts the text out as
    // UTF-8.
    ASSERT_TRUE(model.write(buffer, 0, model.rowCount() - 1, "\r\n"));
    EXPECT_EQ(buffer.data(), QByteArray("a\r\n\r\nGr\xC3\xBC\xC3\x9F" "e\r\nd\r\n"));
}

TEST(LogModel, WriteCarriesALargeLogWholeAndReportsAFailedWrite)
{
    // More than one write piece, so the pieces must join without loss.
    LogModel model(50'000);
    // 20,000 lines stay under capacity 50,000, so nothing is dropped and the buffer must hold all
    // of them.
    model.appendLines(numbered(0, 20'000));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(model.write(buffer, 0, model.rowCount() - 1, "\n"));
    EXPECT_EQ(QString::fromUtf8(buffer.data()), model.text(0, model.rowCount() - 1, u"\n"));

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    // A device opened only for reading refuses the writes, and write reports this with false.
    EXPECT_FALSE(model.write(readOnly, 0, model.rowCount() - 1, "\n"));
}
