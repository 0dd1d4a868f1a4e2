/*
 * Shows a LogModel in a list view that places each row by itself at a fixed height, with the
 * vertical scroll bar's value as the top row. Lines handed to appendLines are held in pending_ and
 * reach the model in batches from a single-shot timer. The view follows the newest lines while
 * scrolled to the bottom. When the model drops old lines above a scrolled-up view, removed()
 * shifts the view up by the same count so it keeps showing the same lines. LogPane puts the view
 * above a hidden find bar and adds Copy, Select All, Find and Save actions that work both as
 * shortcuts and in the view's context menu.
 */
#include "console/log_view.h"

#include "console/message_box.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kestrova::console {

namespace {

// Only the newest lines of a large batch are measured for the column width,
// so one huge append does not measure every line.
constexpr int kMeasuredRowsPerBatch = 4096;

// A function-local static, so the chooser exists on first use. While it is empty, save() falls
// back to QFileDialog.
LogPane::SaveFileChooser& saveFileChooser()
{
    static LogPane::SaveFileChooser chooser;
    return chooser;
}

}  // namespace

// ---- LogView -------------------------------------------------------------

LogView::LogView(LogModel* model, QWidget* parent) : QListView(parent), model_(model)
{
    // With ScrollPerItem the vertical scroll bar counts rows rather than pixels, which topRow and
    // every geometry method below depend on.
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setMovement(QListView::Static);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    setModel(model_);

    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &LogView::flush);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &LogView::removed);
    // After a clear or reset no line has been measured, and the empty view starts following again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        widest_ = 0;
        following_ = true;
        updateGeometries();
    });
    // scrolled() records whether the view is at the bottom. rangeChanged() then keeps a following
    // view at the end as rows arrive.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::scrolled);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &LogView::rangeChanged);
    applyFont();
}

void LogView::appendLines(const QStringList& lines)
{
    if (lines.isEmpty()) return;
    pending_ += lines;
    if (flushTimer_.isActive()) return;
    // The first lines after a quiet spell go out on the next turn of the
    // event loop; later ones wait until kFlushIntervalMs after the last batch.
    qint64 wait = 0;
    if (sinceFlush_.isValid()) wait = std::max<qint64>(0, kFlushIntervalMs - sinceFlush_.elapsed());
    flushTimer_.start(int(wait));
}

void LogView::flush()
{
    // Stopping the timer here lets save and find call flush directly without a second flush firing
    // later. Swapping pending_ out leaves it empty before the model signals.
    flushTimer_.stop();
    sinceFlush_.start();
    if (pending_.isEmpty()) return;
    QStringList lines;
    lines.swap(pending_);
    model_->appendLines(lines);
}

void LogView::clear()
{
    // Pending lines are discarded as well, or they would reappear right after the clear.
    flushTimer_.stop();
    pending_.clear();
    model_->clear();
}

// ---- Geometry: row r is at (r - top row) * row height in the viewport ----

int LogView::topRow() const
{
    return verticalScrollBar()->value();
}

int LogView::fullRows() const
{
    // At least 1, so page steps and the scroll range never work with zero rows.
    return std::max(1, viewport()->height() / rowHeight_);
}

int LogView::rowAtY(int y) const
{
    if (y < 0) return -1;
    const int row = topRow() + y / rowHeight_;
    // Returns -1 for a point above the viewport or below the last row.
    return row < model_->rowCount() ? row : -1;
}

QRect LogView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model_) return {};
    // Every row is lineWidth_ wide and is shifted left by the sideways scroll.
    return {-horizontalOffset(), (index.row() - topRow()) * rowHeight_, lineWidth_, rowHeight_};
}

QModelIndex LogView::indexAt(const QPoint& point) const
{
    const int row = rowAtY(point.y());
    return row < 0 ? QModelIndex() : model_->index(row);
}

int LogView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int LogView::verticalOffset() const
{
    return topRow() * rowHeight_;
}

bool LogView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void LogView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid()) return;
    const int row = index.row();
    const int top = topRow();
    const int rows = fullRows();
    int wanted = top;
    switch (hint) {
    // With top row 100 and 20 full rows, row 130 gives 111, which makes it the last full row. Row
    // 90 gives 90.
    case EnsureVisible:
        if (row < top)
            wanted = row;
        else if (row >= top + rows)
            wanted = row - rows + 1;
        break;
    case PositionAtTop: wanted = row; break;
    case PositionAtBottom: wanted = row - rows + 1; break;
    // Row 130 with 20 full rows puts row 120 at the top.
    case PositionAtCenter: wanted = row - rows / 2; break;
    }
    verticalScrollBar()->setValue(wanted);  // the scroll bar keeps it in range
}

QModelIndex LogView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int rows = model_->rowCount();
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    // Before any row was made current, moves start at the top of the view.
    const int from = current.isValid() ? current.row() : topRow();
    int row = from;
    switch (action) {
    case MoveUp:
    // With no current row, Up and Down select the top visible row instead of stepping away from
    // it.
    case MovePrevious: row = current.isValid() ? from - 1 : from; break;
    case MoveDown:
    case MoveNext: row = current.isValid() ? from + 1 : from; break;
    case MovePageUp: row = from - fullRows(); break;
    case MovePageDown: row = from + fullRows(); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = rows - 1; break;
    // Left and Right scroll sideways by one step and keep the current row.
    case MoveLeft:
    case MoveRight: {
        QScrollBar* sideways = horizontalScrollBar();
        sideways->setValue(sideways->value() +
                           (action == MoveLeft ? -1 : 1) * sideways->singleStep());
        return current;
    }
    }
    return model_->index(std::clamp(row, 0, rows - 1));
}

void LogView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const int rows = model_->rowCount();
    if (rows == 0) return;
    const QRect r = rect.normalized();
    auto rowAt = [&](int y) {
        // Negative y rounds down: with rows 16 pixels high, y = -1 is one row above the top, where
        // plain division would give the top row itself. The result is clamped into the rows.
        const int row = topRow() + (y < 0 ? -((-y + rowHeight_ - 1) / rowHeight_) : y / rowHeight_);
        return std::clamp(row, 0, rows - 1);
    };
    selectionModel()->select(QItemSelection(model_->index(rowAt(r.top())),
                                            model_->index(rowAt(r.bottom()))),
                             command);
}

QRegion LogView::visualRegionForSelection(const QItemSelection& selection) const
{
    const int top = topRow();
    // Includes the partly visible row under the last full one. The region spans the viewport's
    // width, not the line width.
    const int last = top + viewport()->height() / rowHeight_;
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        const int from = std::max(range.top(), top);
        const int to = std::min(range.bottom(), last);
        if (from <= to)
            region += QRect(0, (from - top) * rowHeight_, viewport()->width(),
                            (to - from + 1) * rowHeight_);
    }
    return region;
}

void LogView::doItemsLayout()
{
    // Nothing to lay out: rows sit at fixed places.
    QAbstractItemView::doItemsLayout();
}

void LogView::updateGeometries()
{
    const QFontMetrics fm(font());
    const int viewWidth = viewport()->width();
    // Every row as wide as the widest line with the cell's margins, and
    // never narrower than the view, so a click anywhere on a row selects it.
    const int margin =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) +
        fm.averageCharWidth();
    lineWidth_ = std::max(widest_ + margin, viewWidth);

    const int rows = fullRows();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(rows);
    // With 1000 rows and 20 full rows the maximum is 980, which puts the last row at the bottom of
    // the view.
    vertical->setRange(0, std::max(0, model_->rowCount() - rows));
    QScrollBar* sideways = horizontalScrollBar();
    // A sideways step is two average characters.
    sideways->setSingleStep(std::max(1, 2 * fm.averageCharWidth()));
    sideways->setPageStep(std::max(1, viewWidth));
    sideways->setRange(0, std::max(0, lineWidth_ - viewWidth));
    QAbstractItemView::updateGeometries();
}

QSize LogView::viewportSizeHint() const
{
    // Room for the widest line and up to 30 rows; a log is scrolled, not
    // grown to its length.
    return {lineWidth_, std::clamp(model_->rowCount(), 1, 30) * rowHeight_};
}

void LogView::scrollContentsBy(int dx, int dy)
{
    // keepPicture_ is set by removed() when the lines on screen have not changed, so the vertical
    // value change neither scrolls nor repaints. A sideways move smaller than the viewport shifts
    // the pixels already painted, and anything else repaints the whole view.
    if (keepPicture_ && dx == 0) return;
    if (dy == 0 && std::abs(dx) < viewport()->width())
        viewport()->scroll(dx, 0);
    else
        viewport()->update();
}

void LogView::paintEvent(QPaintEvent* event)
{
    const int rows = model_->rowCount();
    if (rows == 0) return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QItemSelectionModel* selection = selectionModel();
    const QRect area = event->rect();
    // Only rows that meet the exposed rect are painted. The state is reset from the view's base
    // state for each row so selection and focus do not carry over.
    const int first = topRow() + std::max(0, area.top()) / rowHeight_;
    const int last = std::min(rows - 1, topRow() + area.bottom() / rowHeight_);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model_->index(row);
        option.rect = visualRect(index);
        option.state = state;
        if (selection && selection->isSelected(index)) option.state |= QStyle::State_Selected;
        if (focus && index == current) option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void LogView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                          const QList<int>& roles)
{
    // Forwards to QAbstractItemView only, bypassing QListView's own handling.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void LogView::rowsInserted(const QModelIndex& parent, int first, int last)
{
    QAbstractItemView::rowsInserted(parent, first, last);
    // Measuring before updateGeometries lets the new width reach lineWidth_ and the scroll range
    // in the same pass.
    measureRows(first, last);
    updateGeometries();  // following: the range change scrolls to the end
    // Lines added below a scrolled-up view change only the scroll bar.
    if (first <= topRow() + fullRows()) viewport()->update();
}

void LogView::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    // A current line about to be dropped is let go first: left to itself the
    // view would make the next line current and scroll to it, jumping to the
    // oldest lines and no longer following.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() >= first && current.row() <= last)
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    QAbstractItemView::rowsAboutToBeRemoved(parent, first, last);
    // The model removes only from row 0, so when the view is not following, the count of removed
    // rows is kept for removed() to shift the view.
    if (!following_ && first == 0) removingAbove_ = last - first + 1;
}

void LogView::removed()
{
    // Rows dropped above a scrolled-up view: move up by as many, so the view
    // keeps showing the same lines instead of sliding on to newer ones. This
    // comes before the range shrinks, which would otherwise clamp the view to
    // the bottom and make it follow.
    bool sameLines = false;
    if (removingAbove_ > 0) {
        QScrollBar* bar = verticalScrollBar();
        // When the dropped rows were all above the view, it shows the very
        // same lines and need not be painted again.
        sameLines = removingAbove_ <= bar->value();
        keepPicture_ = sameLines;
        bar->setValue(std::max(0, bar->value() - removingAbove_));
        keepPicture_ = false;
        removingAbove_ = 0;
    }
    updateGeometries();
    if (!sameLines) viewport()->update();
}

void LogView::scrolled(int value)
{
    // An empty model has a maximum of 0, so it counts as following.
    following_ = value >= verticalScrollBar()->maximum();
}

void LogView::rangeChanged(int, int max)
{
    if (following_) verticalScrollBar()->setValue(max);
}

void LogView::applyFont()
{
    const QFontMetrics fm(font());
    // Rows are the font's height plus 2 pixels, and at least 1, so divisions by rowHeight_ are
    // safe. A new font makes every measured width stale, so all rows are measured again.
    rowHeight_ = std::max(1, fm.height() + 2);
    widest_ = 0;
    if (model_->rowCount() > 0) measureRows(0, model_->rowCount() - 1);
    updateGeometries();
    viewport()->update();
}

void LogView::measureRows(int first, int last)
{
    const QFontMetrics fm(font());
    // Only the newest rows of the range are measured: inserting rows 0..9999 measures rows
    // 5904..9999. Wider lines outside them can be cut off by the scroll range.
    for (int row = std::max(first, last - kMeasuredRowsPerBatch + 1); row <= last; ++row)
        widest_ = std::max(widest_, fm.horizontalAdvance(model_->line(row)));
}

void LogView::resizeEvent(QResizeEvent* event)
{
    // The list view's own handling would lay the rows out again.
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
}

void LogView::changeEvent(QEvent* event)
{
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange) applyFont();
}

QString LogView::selectedText() const
{
    std::vector<std::pair<int, int>> spans;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        spans.emplace_back(range.top(), range.bottom());
    // Sorting and skipping rows up to done merges overlapping ranges: spans 5..10 and 8..12 give
    // rows 5..10, then 11..12, each row once.
    std::sort(spans.begin(), spans.end());
    QString text;
    int done = -1;  // rows up to here are already in `text`
    for (const auto& [top, bottom] : spans) {
        const int from = std::max(top, done + 1);
        if (from > bottom) continue;
        text += model_->text(from, bottom, u"\n");
        done = bottom;
    }
    // Removes only the final line break, so the text has no trailing newline.
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}

void LogView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

bool LogView::saveTo(const QString& path, QString* error)
{
    // Lines still waiting in pending_ are flushed first so the file holds them. QSaveFile replaces
    // the target only on commit, so a failed write leaves any existing file as it was.
    flush();
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    model_->write(file, 0, model_->rowCount() - 1, "\r\n") && file.commit();
    if (!ok && error) *error = file.errorString();
    return ok;
}

LogView::FindResult LogView::find(const QString& text, LogModel::Direction direction)
{
    flush();
    const int rows = model_->rowCount();
    if (rows == 0 || text.isEmpty()) return FindResult::NotFound;
    // Forward searching starts just after the current row and backward just before it. With no
    // current row, forward starts at row 0 and backward at the last row.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const bool forward = direction == LogModel::Direction::Forward;
    int from = forward ? current + 1 : current - 1;
    if (current < 0 && !forward) from = rows - 1;
    const int row = model_->find(text, from, direction);
    if (row < 0) return FindResult::NotFound;
    const QModelIndex index = model_->index(row);
    setCurrentIndex(index);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
    // With the current row at 50, a forward match at row 10, or at row 50 itself when it is the
    // only match, reports Wrapped.
    const bool wrapped = current >= 0 && (forward ? row <= current : row >= current);
    return wrapped ? FindResult::Wrapped : FindResult::Found;
}

// ---- LogPane -------------------------------------------------------------

void LogPane::setSaveFileChooser(SaveFileChooser chooser)
{
    // An empty chooser makes save() use QFileDialog again.
    saveFileChooser() = std::move(chooser);
}

LogPane::LogPane(LogModel* model, const QString& saveName, QWidget* parent)
    : QWidget(parent), view_(new LogView(model, this)), saveName_(saveName)
{
    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("findBar"));
    auto* label = new QLabel(tr("Find:"), findBar_);
    findText_ = new QLineEdit(findBar_);
    findText_->setObjectName(QStringLiteral("findText"));
    findText_->setAccessibleName(tr("Find text"));
    findText_->setClearButtonEnabled(true);
    label->setBuddy(findText_);
    previous_ = new QToolButton(findBar_);
    previous_->setObjectName(QStringLiteral("findPrevious"));
    previous_->setText(tr("Previous"));
    previous_->setToolTip(tr("Find the previous line (Shift+F3)"));
    next_ = new QToolButton(findBar_);
    next_->setObjectName(QStringLiteral("findNextButton"));
    next_->setText(tr("Next"));
    next_->setToolTip(tr("Find the next line (F3)"));
    findStatus_ = new QLabel(findBar_);
    findStatus_->setObjectName(QStringLiteral("findStatus"));
    close_ = new QToolButton(findBar_);
    close_->setObjectName(QStringLiteral("findClose"));
    close_->setText(tr("Close"));
    close_->setToolTip(tr("Close the find bar (Escape)"));

    auto* bar = new QHBoxLayout(findBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(label);
    bar->addWidget(findText_, 1);
    bar->addWidget(previous_);
    bar->addWidget(next_);
    bar->addWidget(findStatus_);
    bar->addWidget(close_);
    // The find bar stays hidden until showFind.
    findBar_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(view_, 1);
    layout->addWidget(findBar_);

    copy_ = addPaneAction(tr("&Copy"), QKeySequence::Copy, QKeySequence(Qt::CTRL | Qt::Key_C),
                          &LogPane::copy);
    selectAll_ = addPaneAction(tr("Select &All"), QKeySequence::SelectAll,
                               QKeySequence(Qt::CTRL | Qt::Key_A), &LogPane::selectAllLines);
    addSeparatorToMenu();
    find_ = addPaneAction(tr("&Find..."), QKeySequence::Find, QKeySequence(Qt::CTRL | Qt::Key_F),
                          &LogPane::showFind);
    findNext_ = addPaneAction(tr("Find &Next"), QKeySequence::FindNext, QKeySequence(Qt::Key_F3),
                              &LogPane::findNext);
    findPrevious_ =
        addPaneAction(tr("Find &Previous"), QKeySequence::FindPrevious,
                      QKeySequence(Qt::SHIFT | Qt::Key_F3), &LogPane::findPrevious);
    addSeparatorToMenu();
    save_ = addPaneAction(tr("&Save..."), QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S),
                          &LogPane::saveFromAction);
    // Actions added to the view form its context menu. The same actions on the pane give the
    // shortcuts, and separators exist only in the menu.
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(next_, &QToolButton::clicked, this, &LogPane::findNext);
    connect(previous_, &QToolButton::clicked, this, &LogPane::findPrevious);
    connect(close_, &QToolButton::clicked, this, &LogPane::hideFind);
    findText_->installEventFilter(this);
}

QAction* LogPane::addPaneAction(const QString& text, QKeySequence::StandardKey standard,
                                const QKeySequence& usual, void (LogPane::*slot)())
{
    auto* action = new QAction(text, this);
    // The desktop's keys for the action, and always the usual one.
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    // Putting the usual key first makes it the primary shortcut when the desktop's bindings lack
    // it.
    if (!keys.contains(usual)) keys.prepend(usual);
    action->setShortcuts(keys);
    // Active while the focus is anywhere in the pane: the view or the find
    // field (where the field's own Copy and Select All take precedence).
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    view_->addAction(action);
    return action;
}

void LogPane::addSeparatorToMenu()
{
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    view_->addAction(separator);
}

void LogPane::copy()
{
    view_->copySelection();
}

void LogPane::selectAllLines()
{
    // Flushing first lets Select All take in lines still waiting in pending_.
    view_->flush();
    view_->selectAll();
}

void LogPane::saveFromAction()
{
    save();
}

QString LogPane::findStatus() const
{
    return findStatus_->text();
}

void LogPane::showFind()
{
    findBar_->show();
    findText_->setFocus(Qt::ShortcutFocusReason);
    findText_->selectAll();
}

void LogPane::hideFind()
{
    findBar_->hide();
    view_->setFocus(Qt::OtherFocusReason);
}

void LogPane::findNext()
{
    findIn(LogModel::Direction::Forward);
}

void LogPane::findPrevious()
{
    findIn(LogModel::Direction::Backward);
}

void LogPane::findIn(LogModel::Direction direction)
{
    // With an empty find field, Next and Previous open the find bar instead of searching.
    if (findText_->text().isEmpty()) {
        showFind();
        return;
    }
    switch (view_->find(findText_->text(), direction)) {
    case LogView::FindResult::Found: findStatus_->clear(); break;
    case LogView::FindResult::Wrapped: findStatus_->setText(tr("Search wrapped")); break;
    case LogView::FindResult::NotFound: findStatus_->setText(tr("Not found")); break;
    }
}

bool LogPane::save()
{
    view_->flush();
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // If the system has no Documents folder, the suggested file goes in the home folder.
    if (folder.isEmpty()) folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(saveName_);
    const QString caption = tr("Save %1").arg(window()->windowTitle());
    const SaveFileChooser& chooser = saveFileChooser();
    const QString path =
        chooser ? chooser(this, caption, suggested)
                : QFileDialog::getSaveFileName(this, caption, suggested,
                                               tr("Text files (*.txt);;All files (*)"));
    // An empty path means the user cancelled, which is not reported as an error.
    if (path.isEmpty()) return false;
    QString error;
    if (view_->saveTo(path, &error)) return true;
    MessageBox::show(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName),
                     tr("The log could not be saved to %1: %2").arg(path, error));
    return false;
}

bool LogPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == findText_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape closes the find bar. Return or Enter searches, and Shift searches backwards. Both
        // keys are consumed so the field does not handle them too.
        if (key->key() == Qt::Key_Escape) {
            hideFind();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrova::console
