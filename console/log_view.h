// The view of a log window and the pane around it.
//
// LogView shows a LogModel one line a row. It is a list view whose rows all
// have one height, and it places them itself: row r lies at r times the row
// height, so a batch of lines costs the same whether the model holds a
// hundred lines or 900,000. (A list view left to its own layout lays out
// every row again on each insertion, over 30 ms a batch at 860,000 lines; a
// table view keeps a record per row in its header and walks it on every
// insertion, removal and paint.)
//
// New lines are followed only while the view is scrolled to the bottom; a
// view scrolled up keeps showing the same lines while lines arrive and while
// the oldest lines are dropped at capacity. Lines given to appendLines() are
// held and handed to the model at most 25 times a second, so a burst of small
// appends lays out and repaints once.
//
// LogPane puts a find bar under the view and gives both their keys: Copy
// (Ctrl+C), Select All (Ctrl+A), Save (Ctrl+S), Find (Ctrl+F), Find Next (F3,
// or Enter in the find field), Find Previous (Shift+F3, or Shift+Enter), and
// Escape to close the find bar. The same actions are on the view's context
// menu.
#pragma once

#include "console/log_model.h"

#include <QElapsedTimer>
#include <QKeySequence>
#include <QListView>
#include <QTimer>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

namespace kestrova::console {

class LogView : public QListView {
    Q_OBJECT

public:
    // At most this often (25 a second) pending lines go to the model.
    static constexpr int kFlushIntervalMs = 40;

    // `model` is not owned; it must outlive the view.
    explicit LogView(LogModel* model, QWidget* parent = nullptr);

    LogModel* logModel() const { return model_; }

    // Queues lines for the model; they are appended as one batch on the next
    // turn of the event loop, or up to kFlushIntervalMs after the last batch.
    void appendLines(const QStringList& lines);
    // Hands the queued lines to the model now.
    void flush();
    int pendingLines() const { return int(pending_.size()); }
    // Forgets every line, held and queued.
    void clear();

    // True while the view shows the last line and follows new ones.
    bool following() const { return following_; }

    // The selected lines in row order, joined by LF (no line end after the
    // last), as the clipboard carries text on this desktop.
    QString selectedText() const;
    void copySelection() const;

    // Every line, each ending with CR LF (the line end of the comms log file,
    // so a saved window reads like the log the system writes). False with a
    // reason in `error` when the file could not be written; an existing file
    // is then left as it was.
    bool saveTo(const QString& path, QString* error = nullptr);

    enum class FindResult { Found, Wrapped, NotFound };
    // Moves the current row to the next (or previous) line holding `text`,
    // ignoring case, starting after (before) the current row and wrapping
    // round the ends. Wrapped: found only after passing an end.
    FindResult find(const QString& text, LogModel::Direction direction);

    // The row at `y` in the viewport; -1 below the last row or above the view.
    int rowAtY(int y) const;
    int rowHeight() const { return rowHeight_; }
    // The width of every row: the widest line with its margins, and never
    // narrower than the viewport.
    int lineWidth() const { return lineWidth_; }

    // The geometry of uniform rows, in place of the list view's own layout.
    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Brings a row into view vertically only: scrolling sideways to a row
    // would show the end of a long line instead of its start.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    QSize viewportSizeHint() const override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) override;

private:
    int topRow() const;
    int fullRows() const;
    void applyFont();
    void measureRows(int first, int last);
    void removed();
    void scrolled(int value);
    void rangeChanged(int min, int max);

    LogModel* model_;
    QStringList pending_;
    QTimer flushTimer_;
    QElapsedTimer sinceFlush_;
    bool following_ = true;
    int removingAbove_ = 0;  // rows being dropped above a scrolled-up view
    bool keepPicture_ = false;  // a scroll that leaves the same lines in view
    int widest_ = 0;         // widest line seen, in pixels
    int rowHeight_ = 1;
    int lineWidth_ = 0;
};

// The view with its find bar and keyboard actions.
class LogPane : public QWidget {
    Q_OBJECT

public:
    // Asks for the file to save to; an empty result cancels. Tests replace
    // it; by default a file dialog asks.
    using SaveFileChooser =
        std::function<QString(QWidget* parent, const QString& caption, const QString& suggested)>;
    static void setSaveFileChooser(SaveFileChooser chooser);

    // `model` is not owned. `saveName` is the file name the save dialog
    // suggests.
    LogPane(LogModel* model, const QString& saveName, QWidget* parent = nullptr);

    LogView* view() const { return view_; }
    QLineEdit* findField() const { return findText_; }
    QWidget* findBar() const { return findBar_; }
    // What the find bar last reported ("Not found", "Wrapped", or empty).
    QString findStatus() const;

    // Shows the find bar and puts the cursor in its field.
    void showFind();
    void findNext();
    void findPrevious();
    // Asks for a file and saves every line to it; a failure is reported in a
    // message box. False when cancelled or failed.
    bool save();

    QAction* copyAction() const { return copy_; }
    QAction* selectAllAction() const { return selectAll_; }
    QAction* saveAction() const { return save_; }
    QAction* findAction() const { return find_; }
    QAction* findNextAction() const { return findNext_; }
    QAction* findPreviousAction() const { return findPrevious_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* addPaneAction(const QString& text, QKeySequence::StandardKey standard,
                           const QKeySequence& usual, void (LogPane::*slot)());
    void addSeparatorToMenu();
    void copy();
    void selectAllLines();
    void saveFromAction();
    void findIn(LogModel::Direction direction);
    void hideFind();

    LogView* view_;
    QString saveName_;
    QWidget* findBar_;
    QLineEdit* findText_;
    QLabel* findStatus_;
    QToolButton* next_;
    QToolButton* previous_;
    QToolButton* close_;
    QAction* copy_;
    QAction* selectAll_;
    QAction* save_;
    QAction* find_;
    QAction* findNext_;
    QAction* findPrevious_;
};

}  // namespace kestrova::console
