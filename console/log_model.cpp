/*
 * Stores log lines as UTF-8 in a deque of chunks and shows them as a one-column list model. Each
 * chunk holds up to kLinesPerChunk lines as one byte string plus the end offset of each line.
 * appendLines first drops the oldest rows as one removal, then inserts the batch as one insertion.
 * dropOldest frees whole chunks from the front and counts the dropped part of the first chunk in
 * skipped_, which lineBytes adds to every row number. find, text and write read the bytes directly
 * and decode to QString only where they must.
 */
#include "console/log_model.h"

#include <QIODevice>

#include <algorithm>

namespace kestrova::console {

namespace {

// Folds only A to Z. Bytes of 0x80 and above come back unchanged, so UTF-8 continuation bytes
// never match a folded letter.
char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// `hay` holds `lowerNeedle` (ASCII, already lower case), ignoring ASCII case.
// Bytes of multi-byte UTF-8 characters are never ASCII, so they only ever
// match themselves and a match cannot start or end inside a character.
bool containsAsciiFolded(std::string_view hay, std::string_view lowerNeedle)
{
    // A needle longer than the line cannot match, so the search is skipped.
    if (lowerNeedle.size() > hay.size()) return false;
    const auto it = std::search(hay.begin(), hay.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                [](char h, char n) { return asciiLower(h) == n; });
    return it != hay.end();
}

bool isAscii(const QString& s)
{
    // Chooses the search in find: an all-ASCII needle is matched on raw bytes, and any other
    // needle is matched on decoded QStrings.
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

// A capacity of zero or less becomes 1, so the model always has room for at least one row.
LogModel::LogModel(int capacity, QObject* parent)
    : QAbstractListModel(parent), capacity_(std::max(1, capacity))
{
}

void LogModel::setCapacity(int lines)
{
    capacity_ = std::max(1, lines);
    // For example, 500 rows cut to a capacity of 300 remove rows 0..199 in one removal.
    if (rows_ > capacity_) {
        const int excess = rows_ - capacity_;
        beginRemoveRows(QModelIndex(), 0, excess - 1);
        dropOldest(excess);
        endRemoveRows();
    }
}

int LogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

QVariant LogModel::data(const QModelIndex& index, int role) const
{
    // Rows past rows_ and any column but 0 give an empty QVariant, so a stale index never reaches
    // lineBytes.
    if (!index.isValid() || index.row() >= rows_ || index.column() != 0) return {};
    if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && toolTips_))
        return line(index.row());
    return {};
}

Qt::ItemFlags LogModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void LogModel::appendLines(const QStringList& lines)
{
    const int n = int(lines.size());
    if (n == 0) return;
    // A batch longer than the capacity keeps only its newest lines.
    const int firstKept = std::max(0, n - capacity_);
    const int incoming = n - firstKept;
    dropped_ += firstKept;

    // With 8 rows held, a capacity of 10 and 5 incoming lines, excess is 3: rows 0..2 go first,
    // then the batch is inserted as rows 5..9.
    const int excess = rows_ + incoming - capacity_;
    if (excess > 0) {
        beginRemoveRows(QModelIndex(), 0, excess - 1);
        dropOldest(excess);
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), rows_, rows_ + incoming - 1);
    for (int i = firstKept; i < n; ++i) push(lines[i]);
    rows_ += incoming;
    endInsertRows();
}

void LogModel::clear()
{
    beginResetModel();
    chunks_.clear();
    skipped_ = 0;
    rows_ = 0;
    dropped_ = 0;
    endResetModel();
}

void LogModel::push(const QString& line)
{
    // A new chunk starts when there is none or the last one already holds kLinesPerChunk lines,
    // which keeps every chunk but the last full.
    if (chunks_.empty() || chunks_.back().ends.size() == std::size_t(kLinesPerChunk)) {
        // The full chunk gives back its spare room; the new one starts the
        // size of the last, so it rarely grows again.
        std::size_t expect = 0;
        if (!chunks_.empty()) {
            chunks_.back().bytes.shrink_to_fit();
            expect = chunks_.back().bytes.size();
        }
        chunks_.emplace_back();
        chunks_.back().bytes.reserve(expect);
        chunks_.back().ends.reserve(kLinesPerChunk);
    }
    Chunk& chunk = chunks_.back();
    const QByteArray utf8 = line.toUtf8();
    chunk.bytes.append(utf8.constData(), std::size_t(utf8.size()));
    chunk.ends.push_back(uint32_t(chunk.bytes.size()));
}

void LogModel::dropOldest(int count)
{
    dropped_ += count;
    // Dropping every row resets skipped_ as well, so the next push starts a fresh first chunk.
    if (count >= rows_) {
        chunks_.clear();
        skipped_ = 0;
        rows_ = 0;
        return;
    }
    rows_ -= count;
    skipped_ += count;
    // With skipped_ at 4000, dropping 200 lines gives 4200, which frees the first chunk and leaves
    // skipped_ at 104.
    while (skipped_ >= kLinesPerChunk) {
        chunks_.pop_front();
        skipped_ -= kLinesPerChunk;
    }
}

std::string_view LogModel::lineBytes(int row) const
{
    if (row < 0 || row >= rows_) return {};
    const int at = row + skipped_;
    const Chunk& chunk = chunks_[std::size_t(at / kLinesPerChunk)];
    const std::size_t i = std::size_t(at % kLinesPerChunk);
    const std::size_t begin = i == 0 ? 0 : chunk.ends[i - 1];
    return std::string_view(chunk.bytes).substr(begin, chunk.ends[i] - begin);
}

QString LogModel::line(int row) const
{
    const std::string_view bytes = lineBytes(row);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

int LogModel::find(const QString& needle, int from, Direction direction) const
{
    if (needle.isEmpty() || rows_ == 0) return -1;
    const bool ascii = isAscii(needle);
    // ToLower on an ASCII needle stays ASCII, so its UTF-8 bytes are the same as its characters.
    const std::string lowerNeedle = ascii ? needle.toLower().toStdString() : std::string();
    auto holds = [&](int row) {
        if (ascii) return containsAsciiFolded(lineBytes(row), lowerNeedle);
        return line(row).contains(needle, Qt::CaseInsensitive);
    };
    // Any from is folded into the rows: with 10 rows, from 12 starts at row 2 and from -1 starts
    // at row 9.
    const int start = ((from % rows_) + rows_) % rows_;
    const int step = direction == Direction::Forward ? 1 : -1;
    for (int k = 0, row = start; k < rows_; ++k) {
        if (holds(row)) return row;
        row += step;
        if (row == rows_) row = 0;
        if (row < 0) row = rows_ - 1;
    }
    return -1;
}

QString LogModel::text(int first, int last, QStringView lineEnd) const
{
    first = std::max(first, 0);
    // With no rows, last becomes -1, so the range is empty and the result is an empty string.
    last = std::min(last, rows_ - 1);
    if (first > last) return {};
    const QByteArray end = lineEnd.toUtf8();
    QByteArray bytes;
    for (int row = first; row <= last; ++row) {
        const std::string_view l = lineBytes(row);
        bytes.append(l.data(), qsizetype(l.size()));
        bytes.append(end);
    }
    return QString::fromUtf8(bytes);
}

bool LogModel::write(QIODevice& out, int first, int last, std::string_view lineEnd) const
{
    first = std::max(first, 0);
    last = std::min(last, rows_ - 1);
    // Output goes to the device in pieces of about 64 KiB. The reserve leaves room for one long
    // line to push the buffer past a piece before it is flushed.
    constexpr std::size_t kPiece = 1 << 16;
    std::string buffer;
    buffer.reserve(kPiece * 2);
    auto flush = [&] {
        const qint64 written = out.write(buffer.data(), qint64(buffer.size()));
        const bool ok = written == qint64(buffer.size());
        buffer.clear();
        return ok;
    };
    for (int row = first; row <= last; ++row) {
        buffer += lineBytes(row);
        buffer += lineEnd;
        if (buffer.size() >= kPiece && !flush()) return false;
    }
    // An empty range writes nothing and counts as success.
    return buffer.empty() || flush();
}

std::size_t LogModel::bytesHeld() const
{
    // Counts allocated capacity rather than the bytes in use, which is why push shrinks each chunk
    // once it is full.
    std::size_t total = sizeof(*this);
    for (const Chunk& chunk : chunks_)
        total += sizeof(Chunk) + chunk.bytes.capacity() + chunk.ends.capacity() * sizeof(uint32_t);
    return total;
}

}  // namespace kestrova::console
