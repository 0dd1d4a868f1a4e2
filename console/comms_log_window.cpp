/*
 * Wraps a LogModel capped at kCommsLogCapacity, with tool tips on, in a LogPane given the name
 * coms-log.txt. appendLines(), flush() and clear() pass straight to the pane's view.
 */
#include "console/comms_log_window.h"

#include <QFontDatabase>
#include <QVBoxLayout>

namespace kestrova::console {

CommsLogWindow::CommsLogWindow(QWidget* parent)
    : QWidget(parent), model_(LogModel::kCommsLogCapacity)
{
    setObjectName(QStringLiteral("frmLog1"));
    setWindowTitle(tr("eVXP coms"));
    model_.setToolTips(true);

    pane_ = new LogPane(&model_, QStringLiteral("coms-log.txt"), this);
    LogView* list = pane_->view();
    list->setObjectName(QStringLiteral("List1"));
    list->setAccessibleName(tr("eVXP coms"));
    list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pane_);
}

void CommsLogWindow::appendLines(const QStringList& lines)
{
    pane_->view()->appendLines(lines);
}

void CommsLogWindow::flush()
{
    pane_->view()->flush();
}

void CommsLogWindow::clear()
{
    pane_->view()->clear();
}

QSize CommsLogWindow::sizeHint() const
{
    const QFontMetrics fm(pane_->view()->font());
    const QMargins m = layout()->contentsMargins();
    // The width is 110 '0' characters of the view's font plus the side margins, and the height is
    // 30 font lines plus the top and bottom margins. It reads layout(), which the constructor
    // sets.
    return {fm.horizontalAdvance(QString(110, u'0')) + m.left() + m.right(),
            fm.height() * 30 + m.top() + m.bottom()};
}

}  // namespace kestrova::console
