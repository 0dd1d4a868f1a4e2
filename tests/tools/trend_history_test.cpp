// The trend plot's logic without the widget: the ring of samples over the
// span, the value axis, and the lines drawn from the samples.
#include "tools/trend_history.h"

#include <gtest/gtest.h>

using namespace kestrova::tools;

namespace {

// Collects the stored timestamps by index; index 0 is the oldest sample kept.
std::vector<int64_t> times(const TrendHistory& h)
{
    std::vector<int64_t> out;
    for (std::size_t i = 0; i < h.size(); ++i) out.push_back(h.time(i));
    return out;
}

TEST(TrendHistory, KeepsTheSpanBeforeTheNewestSampleAndNoMoreThanItsCapacity)
{
    // With a 1000 ms span, once 1600 arrives only samples from 600 on remain, so 0 and 500 go. The
    // lines test below shows that a sample exactly one span old is kept.
    TrendHistory bySpan(1, 1000);
    for (int64_t t : {0, 500, 1000, 1600}) bySpan.add(t, {double(t)});
    EXPECT_EQ(times(bySpan), (std::vector<int64_t>{1000, 1600}));
    EXPECT_EQ(bySpan.value(0, 0), 1000);

    // Capacity 4: six samples push out the two oldest, leaving times 2 to 5 with values ten times
    // the time.
    TrendHistory bySize(1, 1'000'000, 4);
    for (int64_t t = 0; t < 6; ++t) bySize.add(t, {double(t * 10)});
    EXPECT_EQ(times(bySize), (std::vector<int64_t>{2, 3, 4, 5}));
    EXPECT_EQ(bySize.value(0, 0), 20);
    EXPECT_EQ(bySize.value(3, 0), 50);

    // After clear, the ring starts over with the next sample alone.
    bySize.clear();
    EXPECT_TRUE(bySize.empty());
    bySize.add(7, {1});
    EXPECT_EQ(times(bySize), std::vector<int64_t>{7});
}

TEST(TrendHistory, TakesAClockThatGoesBackAsStandingStillAndFillsMissingValues)
{
    TrendHistory h(3);
    h.add(1000, {1, 2, 3});
    // 900 is stored as 1000, and its one value fills series 0, so series 1 and 2 read 0.
    h.add(900, {4});
    EXPECT_EQ(times(h), (std::vector<int64_t>{1000, 1000}));
    EXPECT_EQ(h.value(1, 0), 4);
    EXPECT_EQ(h.value(1, 1), 0);
    EXPECT_EQ(h.value(1, 2), 0);
    EXPECT_EQ(h.value(1, 7), 0) << "a series the plot does not have";
}

TEST(TrendAxis, EndsAtTheNextOneTwoOrFiveAndNeverBelowTen)
{
    // Each top is the smallest 1, 2 or 5 times a power of ten not below the maximum, and at least
    // 10: 1500 and 1800 give 2000, 2001 gives 5000.
    const std::pair<double, double> cases[] = {
        {0, 10},   {-5, 10},  {9, 10},      {10, 10},     {11, 20},     {20, 20},
        {21, 50},  {51, 100}, {1500, 2000}, {1800, 2000}, {2001, 5000}, {65535, 100000},
    };
    for (const auto& [maximum, top] : cases) EXPECT_EQ(TrendAxisTop(maximum), top) << maximum;

    TrendHistory h(2);
    h.add(0, {3, 40});
    h.add(1, {1500, 390});
    // Only the listed series count: series 1 alone peaks at 390, and an empty history gives 0.
    EXPECT_EQ(TrendMaximum(h, {0, 1}), 1500);
    EXPECT_EQ(TrendMaximum(h, {1}), 390);
    EXPECT_EQ(TrendMaximum(TrendHistory(1), {0}), 0);
}

TEST(TrendLines, PutTheNewestAtTheRightEdgeAndZeroAtTheBottom)
{
    TrendHistory h(1, 1000);
    h.add(0, {0});
    h.add(500, {5});
    h.add(1000, {10});
    // Traced: t 500 sits halfway across the 1000 ms span, so x is 50 of 100, and value 5 of top 10
    // gives y = 50 - 5 * 50 / 10 = 25.
    const auto lines = TrendLines(h, 0, 100, 50, 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (std::vector<TrendPoint>{{0, 50}, {50, 25}, {100, 0}}));

    // Above the top: drawn at the top edge; below zero: at the bottom edge.
    TrendHistory outside(1, 1000);
    outside.add(0, {25});
    outside.add(1000, {-3});
    EXPECT_EQ(TrendLines(outside, 0, 100, 50, 10)[0],
              (std::vector<TrendPoint>{{0, 0}, {100, 50}}));
}

TEST(TrendLines, BreakAtAPauseLongerThanTheGap)
{
    TrendHistory h(1, 10000);
    for (int64_t t : {0, 200, 400, 2400, 2600}) h.add(t, {1});
    // With a gap of 1000, the 2000 ms pause between 400 and 2400 splits the line into 3 and 2
    // points. A gap of 5000 keeps it whole.
    const auto lines = TrendLines(h, 0, 1000, 100, 10, 1000);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 3u);
    EXPECT_EQ(lines[1].size(), 2u);
    EXPECT_EQ(TrendLines(h, 0, 1000, 100, 10, 5000).size(), 1u);
}

TEST(TrendLines, KeepASpikeThatSharesItsPixelColumnWithManySamples)
{
    // 100 samples in one 100 ms column; one of them far above the others.
    TrendHistory h(1, 1000);
    for (int64_t t = 0; t <= 100; ++t) h.add(t, {t == 37 ? 9.0 : 1.0 + double(t % 2)});
    // Ten pixels over the 1000 ms span make 100 ms columns, so t 0 to 99 share one column and t
    // 100 takes the next. With height 90 and top 10, y is 90 - 9 * value.
    const auto lines = TrendLines(h, 0, 10, 90, 10);
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0];
    EXPECT_LE(line.size(), 4u + 4u) << "two columns, at most four points each";
    const bool spike =
        std::any_of(line.begin(), line.end(), [](const TrendPoint& p) { return p.y < 10; });
    EXPECT_TRUE(spike) << "the value 9 (y about 9; the others 72 or 81) is drawn";
    EXPECT_TRUE(std::is_sorted(line.begin(), line.end(),
                               [](const TrendPoint& a, const TrendPoint& b) { return a.x < b.x; }))
        << "in the order taken";
}

TEST(TrendLines, NothingToDrawWithoutSamplesOrRoom)
{
    TrendHistory h(1);
    EXPECT_TRUE(TrendLines(h, 0, 100, 100, 10).empty());
    h.add(0, {1});
    // A zero width or zero height leaves no room, even with a sample.
    EXPECT_TRUE(TrendLines(h, 0, 0, 100, 10).empty());
    EXPECT_TRUE(TrendLines(h, 0, 100, 100, 0).empty());
    EXPECT_EQ(TrendLines(h, 0, 100, 100, 10).size(), 1u);
}

}  // namespace
