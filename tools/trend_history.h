// What a trend plot shows, apart from the widget that paints it: the ring of
// the latest samples over the last minutes, the top of the value axis, and
// the lines drawn for a series in a plot of a given size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova::tools {

// The time a plot covers, newest sample at the right edge.
inline constexpr int64_t kTrendSpanMs = 2 * 60 * 1000;
// A pause between two samples longer than this (several missed cycles: a
// Stop, a failed cycle, a busy system) breaks the line, so the plot never
// draws values that were not measured.
inline constexpr int64_t kTrendGapMs = 1000;
// The ring holds at most this many samples whatever the rate (a sample every
// 200 ms fills 600 of them in the span).
inline constexpr std::size_t kTrendCapacity = 2048;
// The value axis never ends below this, so a flat zero line is drawn at the
// bottom rather than scaled up.
inline constexpr double kTrendMinimumTop = 10;

class TrendHistory {
public:
    explicit TrendHistory(std::size_t series, int64_t spanMs = kTrendSpanMs,
                          std::size_t capacity = kTrendCapacity);

    std::size_t series() const { return series_; }
    int64_t spanMs() const { return spanMs_; }

    // A sample at `ms` with one value per series (missing ones are 0, extra
    // ones ignored). A time before the newest sample's is taken as the
    // newest's: the clock never goes back. Samples more than the span older
    // than the new one are dropped, and the oldest one when the ring is full.
    void add(int64_t ms, const std::vector<double>& values);
    void clear();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Sample `i`, the oldest first.
    int64_t time(std::size_t i) const;
    double value(std::size_t i, std::size_t series) const;
    int64_t newestMs() const { return empty() ? 0 : time(size_ - 1); }

private:
    std::size_t slot(std::size_t i) const { return (head_ + i) % capacity_; }
    void dropOldest();

    std::size_t series_;
    int64_t spanMs_;
    std::size_t capacity_;
    std::vector<int64_t> times_;
    std::vector<double> values_;  // capacity_ x series_
    std::size_t head_ = 0;        // slot of the oldest sample
    std::size_t size_ = 0;
};

// The largest value of the given series in the history (0 when empty).
double TrendMaximum(const TrendHistory& history, const std::vector<std::size_t>& series);

// The top of the value axis: the smallest 1, 2 or 5 times a power of ten at
// or above `maximum`, and at least kTrendMinimumTop.
double TrendAxisTop(double maximum);

struct TrendPoint {
    double x = 0;
    double y = 0;
    bool operator==(const TrendPoint&) const = default;
};

// The lines that draw series `series` in a plot `width` x `height`: time
// maps to x with the newest sample at the right edge and the span before it
// across the width, the value to y with 0 at the bottom and `top` at the top
// (values outside are drawn at the edge). A pause longer than `gapMs` ends
// one line and starts the next. Within one pixel column the samples are
// reduced to the first, the lowest, the highest and the last, in the order
// they were taken: the line looks the same, and a short spike stays visible
// however many samples share the column.
std::vector<std::vector<TrendPoint>> TrendLines(const TrendHistory& history, std::size_t series,
                                                double width, double height, double top,
                                                int64_t gapMs = kTrendGapMs);

}  // namespace kestrova::tools
