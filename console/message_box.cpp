/*
 * Routes every console message box through one function. That function either shows a modal
 * QMessageBox or, when answers are queued, pops the oldest answer and records the box instead. The
 * queue and the record are function-local statics shared by every call; the static hooks fill and
 * drain them, and reset empties both.
 */
#include "console/message_box.h"

#include <QMessageBox>
#include <QQueue>

namespace kestrova::console {

namespace {

QQueue<MessageAnswer>& queued()
{
    static QQueue<MessageAnswer> answers;
    return answers;
}

QList<MessageBox::Shown>& shown()
{
    static QList<MessageBox::Shown> boxes;
    return boxes;
}

QMessageBox::Icon qtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    case MessageIcon::Critical: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    // MessageIcon::None, and any value outside the enum, give NoIcon.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qtButtons(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return QMessageBox::Ok;
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// What closing the box without a button means: the "no" of its buttons.
MessageAnswer dismissed(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::YesNo: return MessageAnswer::No;
    case MessageButtons::OkCancel:
    case MessageButtons::YesNoCancel: return MessageAnswer::Cancel;
    }
    return MessageAnswer::Cancel;
}

}  // namespace

MessageAnswer MessageBox::show(QWidget* parent, MessageIcon icon, const QString& title,
                               const QString& text, MessageButtons buttons)
{
    // A queued answer is returned as it is, even when it is not one of this box's buttons; parent
    // is not used in that case.
    if (!queued().isEmpty()) {
        shown().append({icon, title, text, buttons});
        return queued().dequeue();
    }
    QMessageBox box(qtIcon(icon), title, text, qtButtons(buttons), parent);
    // Device texts are shown as they came, never as markup.
    box.setTextFormat(Qt::PlainText);
    switch (box.exec()) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    // Any other result of exec goes to dismissed, which picks the box's declining answer: Ok for
    // an Ok-only box, No for Yes/No, and Cancel otherwise.
    default: return dismissed(buttons);
    }
}

void MessageBox::queueAnswer(MessageAnswer answer)
{
    queued().enqueue(answer);
}

int MessageBox::pendingAnswers()
{
    return int(queued().size());
}

QList<MessageBox::Shown> MessageBox::takeShown()
{
    // std::exchange returns the record and leaves an empty list in the static in one step.
    return std::exchange(shown(), {});
}

void MessageBox::reset()
{
    queued().clear();
    shown().clear();
}

}  // namespace kestrova::console
