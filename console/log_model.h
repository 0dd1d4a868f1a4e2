// The lines of a log window (the comms log, the events window), held
// compactly: UTF-8 bytes in chunks of a fixed number of lines, each chunk one
// byte buffer plus the end offset of each of its lines. A comms log of
// 100,000 exchanges (900,000 lines) takes about 46 MB this way, about a third
// of what one QString per line would take.
//
// Lines arrive in batches, one insertion per batch, and the model holds at
// most capacity() lines: a batch that would pass it first drops the oldest
// lines, in one removal. Rows are never reset line by line, so a view over
// the model lays out once per batch.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace kestrova::console {

class LogModel : public QAbstractListModel {
    Q_OBJECT

public:
    // The comms log holds the nine lines of 100,000 exchanges: at six devices
    // a tick and one tick a second, that is most of five hours of traffic.
    static constexpr int kCommsLogCapacity = 900'000;
    // The events window holds a million lines (250,000 four-line event blocks;
    // a busy system writes a few blocks a minute), far beyond any run.
    static constexpr int kEventsCapacity = 1'000'000;

    explicit LogModel(int capacity, QObject* parent = nullptr);

    int capacity() const { return capacity_; }
    // Sets the most lines held (at least 1); drops the oldest lines at once
    // when more are held.
    void setCapacity(int lines);

    // Lines dropped at capacity since the model was made or cleared.
    qint64 droppedLines() const { return dropped_; }

    // Display and tool-tip roles both give the whole line; the tool tip only
    // when tool tips are on (off by default).
    void setToolTips(bool on) { toolTips_ = on; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends the lines as one insertion; when the total would pass the
    // capacity the oldest lines go first, as one removal. A batch longer than
    // the capacity keeps only its own newest lines. A line should carry no
    // line break; one that does is kept whole as one row.
    void appendLines(const QStringList& lines);
    // Forgets every line (one model reset).
    void clear();

    QString line(int row) const;
    // The UTF-8 bytes of a row, valid until the model next changes.
    std::string_view lineBytes(int row) const;

    enum class Direction { Forward, Backward };
    // The first row at or after `from` (Forward) or at or before it
    // (Backward) whose text holds `needle`, ignoring case; the search wraps
    // round the ends once. -1 when no row holds it or the needle is empty.
    // `from` outside the rows starts at the nearer end.
    int find(const QString& needle, int from, Direction direction) const;

    // Rows first..last (inclusive, clamped to the rows held), each followed
    // by `lineEnd`.
    QString text(int first, int last, QStringView lineEnd) const;
    // Writes rows first..last as UTF-8, each followed by `lineEnd`, in
    // pieces (no copy of the whole log in memory). False when a write failed.
    bool write(QIODevice& out, int first, int last, std::string_view lineEnd) const;

    // Bytes the model holds for its lines (buffers and offsets, as allocated).
    std::size_t bytesHeld() const;

private:
    static constexpr int kLinesPerChunk = 4096;
    struct Chunk {
        std::string bytes;
        std::vector<uint32_t> ends;  // end offset of each line in `bytes`
    };

    void push(const QString& line);
    void dropOldest(int count);

    int capacity_;
    std::deque<Chunk> chunks_;  // every chunk but the last is full
    int skipped_ = 0;           // lines of the first chunk already dropped
    int rows_ = 0;
    qint64 dropped_ = 0;
    bool toolTips_ = false;
};

}  // namespace kestrova::console
