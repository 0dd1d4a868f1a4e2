// The soak run's judge reads the payout endings from the events window as
// the console writes it: each case is written through the console's own
// events log, so a change of its layout shows here and not as a soak run
// that silently sees nothing paid.
#include "bench/soak_oracle.h"
#include "link/events_log.h"
#include "tests/support/recording_ui.h"

#include <gtest/gtest.h>

namespace kestrova::bench::soak {
namespace {

struct Entry {
    const char* source;
    const char* text;
};

struct WindowCase {
    const char* name;
    std::vector<Entry> entries;
    const char* device;
    uint64_t dispensed;
    uint64_t incomplete;
    std::vector<int64_t> endings;
};

class EventsWindowRead : public ::testing::TestWithParam<WindowCase> {};

TEST_P(EventsWindowRead, CountsEachPayoutEndingOnceWithWhatItPaid)
{
    const WindowCase& c = GetParam();
    test::RecordingUi ui;
    EventsLog log(ui);
    log.setClock([] { return std::string("10:00:00"); });
    for (const Entry& e : c.entries) log.AppendEvent(e.source, e.text);

    EventsWindow window;
    window.read(ui.eventsText());
    const auto it = window.shown().find(c.device);
    const Shown shown = it == window.shown().end() ? Shown{} : it->second;
    EXPECT_EQ(shown.dispensed, c.dispensed);
    EXPECT_EQ(shown.incomplete, c.incomplete);
    EXPECT_EQ(shown.endings, c.endings);
    int64_t paid = 0;
    for (int64_t e : c.endings) paid += e;
    EXPECT_EQ(shown.paid, paid);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EventsWindowRead,
    ::testing::Values(
        // Progress is not an ending; the request lines are not the device's.
        WindowCase{"ModernDispensed",
                   {{"System Request", "PAYOUT AMOUNT Lumera EUR 85.00"},
                    {"Lumera", "DISPENSING 50.00 of 85.00 EUR"},
                    {"Lumera", "DISPENSED 85.00 of 85.00 EUR"}},
                   "Lumera", 1, 0, {8500}},
        WindowCase{"LegacyDispensedTwice",
                   {{"Coriva", "DISPENSED 3.88 of 3.88"}, {"Coriva", "DISPENSED 0.05 of 0.05"}},
                   "Coriva", 2, 0, {388, 5}},
        WindowCase{"TwoCurrencies",
                   {{"Lumera", "DISPENSED 10.00 of 10.00 EUR,5.00 of 5.00 GBP"}},
                   "Lumera", 1, 0, {1500}},
        WindowCase{"LegacyIncomplete", {{"Coriva", "INCOMPLETE PAYOUT 2.00 of 6.00"}}, "Coriva", 0, 1, {200}},
        WindowCase{"ModernIncomplete",
                   {{"Coriva", "INCOMPLETE_PAYOUT Paid: 2.00 Req: 6.00 Country: EURPaid: 1.00 Req: 1.00 Country: GBP"}},
                   "Coriva", 0, 1, {300}},
        // Another device's ending and a float's end are not this device's payouts.
        WindowCase{"OtherDeviceAndFloat",
                   {{"Pellis", "DISPENSED 20.00 of 20.00 EUR"}, {"Lumera", "FLOATED 15.00 of 15.00 EUR"}},
                   "Lumera", 0, 0, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// The events window is read in pieces (the soak clears it after each
// operation): nothing is counted twice or lost between reads.
TEST(EventsWindowRead, AddsUpOverSeveralReads)
{
    test::RecordingUi ui;
    EventsLog log(ui);
    EventsWindow window;
    log.AppendEvent("Lumera", "DISPENSED 5.00 of 5.00 EUR");
    window.read(ui.eventsText());
    ui.clearRecords();
    log.AppendEvent("Lumera", "DISPENSED 20.00 of 20.00 EUR");
    window.read(ui.eventsText());
    EXPECT_EQ(window.shown().at("Lumera").endings, (std::vector<int64_t>{500, 2000}));
}

}  // namespace
}  // namespace kestrova::bench::soak
