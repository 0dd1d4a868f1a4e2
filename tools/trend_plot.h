// A small painted plot of one or more values over the last minutes, newest
// at the right, with a legend that gives each series' latest value. What it
// draws comes from TrendHistory (trend_history.h); this widget only paints
// it in the palette's colours. Each sample asks for one repaint, and Qt
// merges the repaints asked for before the next paint, so a plot fed at the
// test window's rate (at most five samples a second) stays far below the
// console's limit of 25 repaints a second.
#pragma once

#include "tools/trend_history.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

namespace kestrova::tools {

// The colour of series `index` (0, 1, 2, ...) on this palette: dark shades
// on a light window, light ones on a dark window.
QColor trendColour(std::size_t index, const QPalette& palette);

class TrendPlot : public QWidget {
    Q_OBJECT
public:
    // One series per name, in the legend's order, drawn in the colours
    // trendColour() gives from `firstColour` on (so that plots side by side
    // never show two values in one colour).
    explicit TrendPlot(const QStringList& series, std::size_t firstColour = 0,
                       QWidget* parent = nullptr);

    // A sample taken at `ms` (a monotonic clock) with one value per series.
    void addSample(int64_t ms, const std::vector<double>& values);
    void clear();
    const TrendHistory& history() const { return history_; }

    // What the plot shows, for its accessible description: the series, the
    // span, and the latest values.
    QString describe() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList series_;
    std::size_t firstColour_;
    TrendHistory history_;
};

}  // namespace kestrova::tools
