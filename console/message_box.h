// Every message box and question of the console goes through here, so a test
// can queue the operator's answers before the action that asks.
#pragma once

#include "link/ui.h"

#include <QString>

class QWidget;

namespace kestrova::console {

class MessageBox {
public:
    // Shows a modal box and returns the button pressed. With an answer queued
    // by a test, no box is shown: the answer is taken and the box is recorded.
    static MessageAnswer show(QWidget* parent, MessageIcon icon, const QString& title,
                              const QString& text, MessageButtons buttons = MessageButtons::Ok);

    // Test hooks: the next boxes are answered from this queue, in order.
    static void queueAnswer(MessageAnswer answer);
    static int pendingAnswers();
    struct Shown {
        MessageIcon icon;
        QString title;
        QString text;
        MessageButtons buttons;
    };
    // The boxes answered from the queue, oldest first; taken and cleared.
    static QList<Shown> takeShown();
    // Forgets the queue and what was shown.
    static void reset();
};

}  // namespace kestrova::console
