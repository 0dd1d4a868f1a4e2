// The events window (frmEvents, "System Events"): the running log of the cash
// system. The core writes whole entry blocks and plain lines, each line ending
// with CR LF; the window shows them one line a row in the frame "Events".
//
// Its first size comes from EVENT_WIN_HEIGHT and EVENT_WIN_WIDTH (twips,
// section "Startup", under the program folder's path as application name).
// The frame and the log never shrink below 4000 x 4000 twips (about 267 x
// 267 pixels at 96 dpi): a window made smaller than that keeps the content at
// that size.
//
// The window's icon is the main window's, given with setWindowIcon().
#pragma once

#include "console/log_model.h"
#include "console/log_view.h"
#include "platform/settings.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QGroupBox;
class QScreen;

namespace kestrova::console {

// Pixels for a length in twips (1440 a logical inch) at `dpi` logical dots
// per inch; 15 twips make one pixel at 96 dpi.
int twipsToPixels(int twips, qreal dpi);

// Splits text written for the events window into lines. A line ends at CR LF
// (or a bare LF); an empty line stays an empty line. Text after the last line
// end is not a line yet: it is kept in `carry` and completes with the next
// text, so a chunk may end anywhere, even between CR and LF.
QStringList splitEventLines(QString& carry, const QString& text);

class EventsWindow : public QWidget {
    Q_OBJECT

public:
    // The smallest content size, in twips, on both sides.
    static constexpr int kMinimumContentTwips = 4000;

    // Reads the size from the user's settings.
    explicit EventsWindow(QWidget* parent = nullptr);
    EventsWindow(const SettingsStore& settings, QWidget* parent = nullptr);

    // Appends the text the core wrote for the window; complete lines show on
    // the next repaint.
    void appendText(const QString& text);
    // Shows every complete line now (tests, and before reading the lines).
    void flush();

    LogModel* model() { return &model_; }
    LogPane* pane() const { return pane_; }
    LogView* view() const { return pane_->view(); }
    QGroupBox* frame() const { return frame_; }
    // The size read from the settings, in pixels at this screen's DPI.
    QSize settingsSize() const { return settingsSize_; }
    QSize sizeHint() const override { return settingsSize_; }

private:
    LogModel model_;
    QGroupBox* frame_;
    LogPane* pane_;
    QString carry_;
    QSize settingsSize_;
};

}  // namespace kestrova::console
