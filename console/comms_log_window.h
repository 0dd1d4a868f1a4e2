// STUB
#pragma once
#include <QWidget>
namespace kestrova::console {
class CommsLogWindow : public QWidget {
public:
    using QWidget::QWidget;
    void appendLines(const QStringList&) {}
};
}
