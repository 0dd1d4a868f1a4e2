/*
 * Keeps a fixed ring of timestamped samples, each with one value per series, and turns it into an
 * axis top and pixel-space lines for a plot. add clamps the time, trims samples older than the
 * span, frees a slot when the ring is full and writes after the newest. time and value read
 * through slot, so index 0 is the oldest. TrendMaximum and TrendAxisTop pick the vertical scale,
 * and TrendLines splits the ring at gaps and reduces each pixel column to at most four points.
 */
#include "tools/trend_history.h"

#include <algorithm>
#include <cmath>

namespace kestrova::tools {

// Each size is raised to at least 1, so the modulo in slot never divides by zero and neither does
// xOf in TrendLines. values_ is one flat block of capacity_ rows of series_ values.
TrendHistory::TrendHistory(std::size_t series, int64_t spanMs, std::size_t capacity)
    : series_(std::max<std::size_t>(series, 1)),
      spanMs_(std::max<int64_t>(spanMs, 1)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      times_(capacity_),
      values_(capacity_ * series_)
{
}

void TrendHistory::dropOldest()
{
    // Moving head_ forgets the oldest sample without moving any data; callers only do this on a
    // non-empty ring.
    head_ = (head_ + 1) % capacity_;
    --size_;
}

void TrendHistory::add(int64_t ms, const std::vector<double>& values)
{
    // Clamping keeps the times in ascending order, which the trimming loop below and the gap test
    // in TrendLines rely on.
    if (!empty()) ms = std::max(ms, newestMs());
    while (!empty() && time(0) < ms - spanMs_) dropOldest();
    // Without this, slot(size_) would equal head_ and overwrite the oldest sample while size_ grew
    // past capacity_.
    if (size_ == capacity_) dropOldest();
    // The slot just after the newest: with capacity 4, head 3 and size 2 it is (3 + 2) % 4 = 1.
    const std::size_t at = slot(size_);
    times_[at] = ms;
    for (std::size_t s = 0; s < series_; ++s)
        values_[at * series_ + s] = s < values.size() ? values[s] : 0.0;
    ++size_;
}

void TrendHistory::clear()
{
    // Only the indices are reset; the old values stay in the vectors but can no longer be reached.
    head_ = 0;
    size_ = 0;
}

int64_t TrendHistory::time(std::size_t i) const { return times_[slot(i)]; }

double TrendHistory::value(std::size_t i, std::size_t series) const
{
    // A series past the count reads as 0; `i` itself is not checked.
    return series < series_ ? values_[slot(i) * series_ + series] : 0.0;
}

double TrendMaximum(const TrendHistory& history, const std::vector<std::size_t>& series)
{
    // Starting at 0 means negative values never lower the result, and an empty history or empty
    // series list gives 0.
    double top = 0;
    for (std::size_t i = 0; i < history.size(); ++i)
        for (std::size_t s : series) top = std::max(top, history.value(i, s));
    return top;
}

double TrendAxisTop(double maximum)
{
    // The negated test also sends NaN to the minimum. For 37 the power is 10 and 50 is the first
    // step at or above it; for 95 the steps 10, 20, 50 fail and the result is 100.
    if (!(maximum > kTrendMinimumTop)) return kTrendMinimumTop;
    double power = std::pow(10.0, std::floor(std::log10(maximum)));
    for (;;) {
        for (double step : {1.0, 2.0, 5.0})
            if (step * power >= maximum) return step * power;
        power *= 10;
    }
}

namespace {

// The samples of one pixel column, by index.
struct Column {
    // `x` is the pixel column; the four indices are samples inside it.
    long x = 0;
    std::size_t first = 0, low = 0, high = 0, last = 0;
};

}  // namespace

std::vector<std::vector<TrendPoint>> TrendLines(const TrendHistory& history, std::size_t series,
                                                double width, double height, double top,
                                                int64_t gapMs)
{
    std::vector<std::vector<TrendPoint>> lines;
    // Any of these would leave no plot area or make the value scale divide by zero, so no lines
    // are made.
    if (history.empty() || width <= 0 || height <= 0 || top <= 0) return lines;
    const int64_t newest = history.newestMs();
    const double span = double(history.spanMs());
    // With width 300 and a 120000 ms span, a sample 60000 ms older than the newest lands at 300 -
    // 0.5 * 300 = 150.
    auto xOf = [&](std::size_t i) { return width - double(newest - history.time(i)) / span * width; };
    auto yOf = [&](std::size_t i) {
        // Clamping keeps y between 0 and height, so out-of-range values are drawn on the edge.
        const double v = std::clamp(history.value(i, series), 0.0, top);
        return height - v / top * height;
    };
    auto point = [&](std::size_t i) { return TrendPoint{xOf(i), yOf(i)}; };

    std::vector<TrendPoint>* line = nullptr;
    Column column;
    bool open = false;  // `column` holds samples not yet written
    // Sorting the indices puts the points back in time order, and unique drops repeats, so a
    // column with one sample writes one point.
    auto flush = [&] {
        if (!open) return;
        std::vector<std::size_t> order{column.first, column.low, column.high, column.last};
        std::sort(order.begin(), order.end());
        order.erase(std::unique(order.begin(), order.end()), order.end());
        for (std::size_t i : order) line->push_back(point(i));
        open = false;
    };

    for (std::size_t i = 0; i < history.size(); ++i) {
        const double x = xOf(i);
        if (x < 0) continue;  // older than the span (a ring not yet trimmed)
        // The previous sample may be one skipped above for lying outside the span.
        const bool gap = i > 0 && history.time(i) - history.time(i - 1) > gapMs;
        if (!line || gap) {
            flush();
            lines.emplace_back();
            line = &lines.back();
        }
        // 149.7 and 149.2 both floor to column 149 and share one column.
        const long px = std::lround(std::floor(x));
        if (open && px == column.x) {
            const double v = history.value(i, series);
            // Only the extremes and the last index change; `first` stays the sample that opened
            // the column.
            if (v < history.value(column.low, series)) column.low = i;
            if (v > history.value(column.high, series)) column.high = i;
            column.last = i;
            continue;
        }
        flush();
        // A new column starts with all four indices on this sample.
        column = {px, i, i, i, i};
        open = true;
    }
    // The last column is still open after the loop and would be lost without this.
    flush();
    return lines;
}

}  // namespace kestrova::tools
