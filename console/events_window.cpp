/*
 * Shows the events log. appendText() splits incoming text with splitEventLines(), holding an
 * unfinished line in carry_, and passes only whole lines to the pane's view. The constructor turns
 * the twip sizes from the settings into pixels at the screen's DPI. It clamps them between the
 * content minimum and the screen, and keeps the result as settingsSize_, which sizeHint() also
 * returns.
 */
#include "console/events_window.h"

#include "platform/settings_keys.h"

#include <QGroupBox>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace kestrova::console {

int twipsToPixels(int twips, qreal dpi)
{
    // At 96 dpi, 4000 twips gives 4000 × 96 / 1440 = 266.67, rounded to 267 pixels.
    return int(std::lround(double(twips) * double(dpi) / 1440.0));
}

QStringList splitEventLines(QString& carry, const QString& text)
{
    // For carry "ab\r" and text "\ncd\r\n\r\nef", the lines are "ab", "cd" and "", and carry
    // becomes "ef".
    const QString all = carry + text;
    QStringList lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = all.indexOf(u'\n', start);
        if (lf < 0) break;
        qsizetype end = lf;
        // The end > start test keeps an empty line from looking back at the previous line's LF;
        // only a CR directly before the LF is dropped.
        if (end > start && all[end - 1] == u'\r') --end;
        lines.append(all.mid(start, end - start));
        start = lf + 1;
    }
    carry = all.mid(start);
    return lines;
}

EventsWindow::EventsWindow(QWidget* parent) : EventsWindow(SettingsStore(), parent) {}

EventsWindow::EventsWindow(const SettingsStore& settings, QWidget* parent)
    : QWidget(parent), model_(LogModel::kEventsCapacity)
{
    setObjectName(QStringLiteral("frmEvents"));
    setWindowTitle(tr("System Events"));

    frame_ = new QGroupBox(tr("Events"), this);
    frame_->setObjectName(QStringLiteral("Frame6"));
    pane_ = new LogPane(&model_, QStringLiteral("events.txt"), frame_);
    pane_->view()->setObjectName(QStringLiteral("rtb1"));
    pane_->view()->setAccessibleName(tr("System Events"));
    auto* inFrame = new QVBoxLayout(frame_);
    inFrame->addWidget(pane_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame_);

    // The frame keeps at least 4000 x 4000 twips: smaller windows do not
    // squeeze the log any further.
    const QScreen* s = screen();
    // With no screen yet, 96 dpi is assumed on both axes.
    const qreal dpiX = s ? s->logicalDotsPerInchX() : 96.0;
    const qreal dpiY = s ? s->logicalDotsPerInchY() : 96.0;
    frame_->setMinimumSize(twipsToPixels(kMinimumContentTwips, dpiX),
                           twipsToPixels(kMinimumContentTwips, dpiY));

    const std::string application = eventsWindowApplication();
    const int heightTwips = readInt(settings, keys::kEventWinHeight, application);
    const int widthTwips = readInt(settings, keys::kEventWinWidth, application);
    // The frame's minimum is already set, so the minimumSizeHint() below includes it, and a stored
    // size of zero grows to that minimum.
    QSize size(twipsToPixels(widthTwips, dpiX), twipsToPixels(heightTwips, dpiY));
    // A stored size below the content's minimum or beyond the screen would
    // leave a window that cannot show the log: keep it between the two.
    size = size.expandedTo(minimumSizeHint());
    // Bounding comes after expanding, so on a screen smaller than the minimum the screen's size
    // wins.
    if (s) size = size.boundedTo(s->availableGeometry().size());
    settingsSize_ = size;
    resize(size);
}

void EventsWindow::appendText(const QString& text)
{
    const QStringList lines = splitEventLines(carry_, text);
    // Text with no LF yet gives an empty list and leaves the view untouched.
    if (!lines.isEmpty()) pane_->view()->appendLines(lines);
}

void EventsWindow::flush()
{
    pane_->view()->flush();
}

}  // namespace kestrova::console
