// Finds the controls of a window that a screen reader could not name: an
// input control that is neither the buddy of a label nor given an accessible
// name, or a button without a caption or name. Header-only: only the window
// tests include it.
#pragma once

#include <QAbstractButton>
#include <algorithm>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <string>
#include <vector>

namespace kestrova::test {

inline bool isControl(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractButton*>(w);
}

// A part of another control (a combo box's line edit, a view's scroll bars).
inline bool insideControl(const QWidget* w, const QWidget* root)
{
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (isControl(p)) return true;
    return false;
}

inline std::vector<std::string> UnnamedControls(QWidget* root)
{
    std::vector<const QWidget*> buddies;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->buddy() && !label->text().isEmpty()) buddies.push_back(label->buddy());
    std::vector<std::string> unnamed;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!isControl(w) || insideControl(w, root)) continue;
        // Qt's own helpers (a tool bar's overflow button) name themselves.
        if (w->objectName().startsWith("qt_")) continue;
        // Scroll bars of a scroll area belong to the area.
        if (qobject_cast<const QAbstractSlider*>(w) && w->parentWidget() &&
            w->parentWidget()->objectName().startsWith("qt_scrollarea"))
            continue;
        if (!w->accessibleName().isEmpty()) continue;
        if (std::find(buddies.begin(), buddies.end(), w) != buddies.end()) continue;
        if (const auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
            continue;
        unnamed.push_back(std::string(w->metaObject()->className()) + " '" +
                          w->objectName().toStdString() + "'");
    }
    return unnamed;
}

}  // namespace kestrova::test
