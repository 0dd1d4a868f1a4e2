/*
 * Paints a TrendPlot: fills the background, draws a dotted grid with value labels and 30 second
 * ticks, draws each series' lines from TrendLines inside a clipped area, then a legend with the
 * latest values. addSample and clear change the history, refresh the accessible description
 * through describe and ask for a repaint. The axis top is worked out again on every paint from all
 * series, so the scale follows what is in the ring. Colours come from trendColour, offset by
 * firstColour so numbering carries on across plots.
 */
#include "tools/trend_plot.h"

#include "tools/window_support.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>
#include <numeric>

namespace kestrova::tools {

namespace {

struct Shades {
    QColor light;
    QColor dark;
};

// Blue, orange and purple: told apart by most people with a colour vision
// deficiency, and each readable on its own theme.
const Shades kSeries[] = {
    {QColor(0, 90, 200), QColor(110, 170, 255)},
    {QColor(200, 90, 0), QColor(255, 170, 80)},
    {QColor(130, 40, 160), QColor(215, 145, 235)},
};

// Rounds to the nearest whole number; used for axis labels, the description and the legend.
QString number(double value) { return QString::number(std::llround(value)); }

}  // namespace

QColor trendColour(std::size_t index, const QPalette& palette)
{
    // The index wraps, so series 3 gets the first pair of shades again.
    const Shades& s = kSeries[index % std::size(kSeries)];
    return isDarkPalette(palette) ? s.dark : s.light;
}

// With no names, the history still holds one series, since TrendHistory raises a zero count to 1.
TrendPlot::TrendPlot(const QStringList& series, std::size_t firstColour, QWidget* parent)
    : QWidget(parent),
      series_(series),
      firstColour_(firstColour),
      history_(std::size_t(series.size()))
{
    // paintEvent fills the whole rectangle itself, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Set at once, so the description says "no readings yet" before the first sample.
    setAccessibleDescription(describe());
}

void TrendPlot::addSample(int64_t ms, const std::vector<double>& values)
{
    history_.add(ms, values);
    setAccessibleDescription(describe());
    // update only schedules a repaint, letting several samples share one paint.
    update();
}

void TrendPlot::clear()
{
    history_.clear();
    setAccessibleDescription(describe());
    update();
}

QString TrendPlot::describe() const
{
    const QString names = series_.join(QStringLiteral(" and "));
    QString text = tr("%1 over the last %2 minutes, the newest at the right")
                       .arg(names)
                       .arg(history_.spanMs() / 60000);
    if (history_.empty()) return text + tr("; no readings yet");
    QStringList latest;
    for (int s = 0; s < series_.size(); ++s)
        latest << series_[s] + QLatin1Char(' ') +
                      number(history_.value(history_.size() - 1, std::size_t(s)));
    return text + tr("; latest ") + latest.join(QStringLiteral(", "));
}

QSize TrendPlot::sizeHint() const { return {360, 150}; }

QSize TrendPlot::minimumSizeHint() const { return {160, 80}; }

void TrendPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    p.setRenderHint(QPainter::Antialiasing);

    std::vector<std::size_t> all(std::size_t(series_.size()));
    std::iota(all.begin(), all.end(), std::size_t(0));
    // One top for all series, so every line in the plot shares a scale.
    const double top = TrendAxisTop(TrendMaximum(history_, all));

    const QFontMetrics fm = fontMetrics();
    // The left margin fits the widest label, which is the top's, plus 8 pixels.
    const int left = fm.horizontalAdvance(number(top)) + 8;
    const int bottom = fm.height() + 4;
    const int legend = fm.height() + 4;
    // The floor of 1 keeps the area positive on a tiny widget, so TrendLines still gets a usable
    // size.
    const QRectF area(left, legend, std::max(1, width() - left - 6),
                      std::max(1, height() - legend - bottom));

    // Grid: the value axis at 0, half and top; a line every 30 seconds.
    const QColor grid = pal.color(QPalette::Mid);
    const QColor text = pal.color(QPalette::Text);
    p.setPen(QPen(grid, 1, Qt::DotLine));
    for (int k = 0; k <= 2; ++k) {
        // k of 0, 1 and 2 gives the bottom, middle and top lines; with a top of 50 the labels read
        // 0, 25 and 50.
        const double y = area.bottom() - area.height() * k / 2;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        // The pen switches to the text colour for the label and back to the dotted grid pen for
        // the next line.
        p.setPen(text);
        p.drawText(QRectF(0, y - fm.height() / 2.0, left - 4, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, number(top * k / 2));
        p.setPen(QPen(grid, 1, Qt::DotLine));
    }
    const int64_t span = history_.spanMs();
    constexpr int64_t kTickMs = 30000;
    // Ticks are counted from the right edge: a 120000 ms span gives five lines, at now and every
    // 30 seconds back.
    for (int64_t t = 0; t <= span; t += kTickMs) {
        const double x = area.right() - area.width() * double(t) / double(span);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    p.setPen(text);
    p.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), fm.height()),
               Qt::AlignLeft | Qt::AlignTop, tr("-%1 min").arg(span / 60000));
    p.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), fm.height()),
               Qt::AlignRight | Qt::AlignTop, tr("now"));

    // The series, clipped to the plot area.
    p.save();
    // Widened by one pixel so lines on the edges, where clamped values sit, are not cut in half.
    p.setClipRect(area.adjusted(-1, -1, 1, 1));
    for (std::size_t s = 0; s < all.size(); ++s) {
        p.setPen(QPen(trendColour(firstColour_ + s, pal), 1.6));
        // TrendLines gives points relative to the area, hence the shift by its left and top below.
        for (const auto& line : TrendLines(history_, s, area.width(), area.height(), top)) {
            if (line.size() == 1) {
                // A lone sample between two gaps: a dot, so it is not lost.
                p.drawPoint(QPointF(area.left() + line[0].x, area.top() + line[0].y));
                continue;
            }
            QPainterPath path;
            path.moveTo(area.left() + line[0].x, area.top() + line[0].y);
            for (std::size_t i = 1; i < line.size(); ++i)
                path.lineTo(area.left() + line[i].x, area.top() + line[i].y);
            p.drawPath(path);
        }
    }
    p.restore();

    // Legend: a swatch and the latest value of each series.
    int x = left;
    // Entries run left to right, each moving on by the swatch, a gap, the label's width and 16
    // pixels.
    for (int s = 0; s < series_.size(); ++s) {
        QString label = series_[s];
        if (!history_.empty())
            label += QLatin1Char(' ') + number(history_.value(history_.size() - 1, std::size_t(s)));
        p.fillRect(QRectF(x, 2 + fm.height() / 2.0 - 4, 10, 8), trendColour(firstColour_ + std::size_t(s), pal));
        p.setPen(text);
        p.drawText(QPointF(x + 14, 2 + fm.ascent()), label);
        x += 14 + fm.horizontalAdvance(label) + 16;
    }
}

}  // namespace kestrova::tools
