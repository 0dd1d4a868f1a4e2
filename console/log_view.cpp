#include "console/log_view.h"

#include "console/message_box.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrova::console {

namespace {

// Only the newest lines of a large batch are measured for the column width,
// so one huge append does not measure every line.
constexpr int kMeasuredRowsPerBatch = 4096;

LogPane::SaveFileChooser& saveFileChooser()
{
    static LogPane::SaveFileChooser chooser;
    return chooser;
}

}  // namespace

// ---- LogView -------------------------------------------------------------

LogView::LogView(LogModel* model, QWidget* parent) : QTableView(parent), model_(model)
{
    setModel(model_);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    horizontalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    applyFont();

    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &LogView::flush);
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { measureRows(first, last); });
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &LogView::aboutToRemove);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &LogView::removed);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        widest_ = 0;
        following_ = true;
        fitColumn();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::scrolled);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &LogView::rangeChanged);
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
    flushTimer_.stop();
    sinceFlush_.start();
    if (pending_.isEmpty()) return;
    QStringList lines;
    lines.swap(pending_);
    model_->appendLines(lines);
    if (following_) scrollToBottom();
}

void LogView::clear()
{
    flushTimer_.stop();
    pending_.clear();
    model_->clear();
}

void LogView::scrolled(int value)
{
    following_ = value >= verticalScrollBar()->maximum();
}

void LogView::rangeChanged(int, int max)
{
    if (following_) verticalScrollBar()->setValue(max);
}

void LogView::aboutToRemove(const QModelIndex&, int first, int last)
{
    if (!following_ && first == 0) removingAbove_ = last - first + 1;
}

void LogView::removed()
{
    // Rows dropped above a scrolled-up view: move up by as many, so the view
    // keeps showing the same lines instead of sliding on to newer ones.
    if (removingAbove_ == 0) return;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::max(0, bar->value() - removingAbove_));
    removingAbove_ = 0;
}

void LogView::applyFont()
{
    const QFontMetrics fm(font());
    verticalHeader()->setDefaultSectionSize(fm.height() + 2);
    widest_ = 0;
    if (model_->rowCount() > 0) measureRows(0, model_->rowCount() - 1);
    fitColumn();
}

void LogView::measureRows(int first, int last)
{
    const QFontMetrics fm(font());
    for (int row = std::max(first, last - kMeasuredRowsPerBatch + 1); row <= last; ++row)
        widest_ = std::max(widest_, fm.horizontalAdvance(model_->line(row)));
    fitColumn();
}

void LogView::fitColumn()
{
    // One column as wide as the widest line (with the cell's margins), and
    // never narrower than the view, so a click anywhere on a row selects it.
    const QFontMetrics fm(font());
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) +
                       fm.averageCharWidth();
    const int want = std::max(widest_ + margin, viewport()->width());
    if (columnWidth(0) != want) setColumnWidth(0, want);
}

void LogView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    QScrollBar* sideways = horizontalScrollBar();
    const int x = sideways->value();
    QTableView::scrollTo(index, hint);
    sideways->setValue(x);
}

QModelIndex LogView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Home and End go to the oldest and the newest line, with or without
    // Ctrl (in a one-column table they would otherwise stay on the row).
    // Before any row was made current, a table view sends every move to the
    // first row; here Page Down and the arrows start where the operator is
    // looking instead.
    const int rows = model_->rowCount();
    if (rows > 0 && action == MoveEnd) return model_->index(rows - 1);
    if (rows > 0 && action == MoveHome) return model_->index(0);
    if (!currentIndex().isValid() && rows > 0) {
        const int top = std::max(0, rowAt(0));
        if (action == MovePageDown) return model_->index(std::max(top, bottomVisibleRow()));
        return model_->index(top);
    }
    return QTableView::moveCursor(action, modifiers);
}

int LogView::bottomVisibleRow() const
{
    const int row = rowAt(viewport()->height() - 1);
    return row < 0 ? model_->rowCount() - 1 : row;
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fitColumn();
}

void LogView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) applyFont();
}

QString LogView::selectedText() const
{
    std::vector<std::pair<int, int>> spans;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        spans.emplace_back(range.top(), range.bottom());
    std::sort(spans.begin(), spans.end());
    QString text;
    int done = -1;  // rows up to here are already in `text`
    for (const auto& [top, bottom] : spans) {
        const int from = std::max(top, done + 1);
        if (from > bottom) continue;
        text += model_->text(from, bottom, u"\n");
        done = bottom;
    }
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
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const bool forward = direction == LogModel::Direction::Forward;
    int from = forward ? current + 1 : current - 1;
    if (current < 0 && !forward) from = rows - 1;
    const int row = model_->find(text, from, direction);
    if (row < 0) return FindResult::NotFound;
    const QModelIndex index = model_->index(row);
    setCurrentIndex(index);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
    const bool wrapped = current >= 0 && (forward ? row <= current : row >= current);
    return wrapped ? FindResult::Wrapped : FindResult::Found;
}

// ---- LogPane -------------------------------------------------------------

void LogPane::setSaveFileChooser(SaveFileChooser chooser)
{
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
    if (folder.isEmpty()) folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(saveName_);
    const QString caption = tr("Save %1").arg(window()->windowTitle());
    const SaveFileChooser& chooser = saveFileChooser();
    const QString path =
        chooser ? chooser(this, caption, suggested)
                : QFileDialog::getSaveFileName(this, caption, suggested,
                                               tr("Text files (*.txt);;All files (*)"));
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
