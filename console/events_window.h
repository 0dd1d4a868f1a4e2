// STUB
#pragma once
#include <QWidget>
namespace kestrova::console {
class EventsWindow : public QWidget {
public:
    using QWidget::QWidget;
    void appendText(const QString&) {}
};
}
