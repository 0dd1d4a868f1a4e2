// The stock model: planning payouts and floats, the Pellis note store,
// denominations shared by channels, and the stock lines of the
// configuration file.
#include "sim/config_file.h"
#include "sim/stock.h"
#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

namespace kestrova::sim::test {
namespace {

using Plan = std::variant<Items, Refusal>;

// Renders a plan as one string to compare: a refusal as "refused" and its numeric reason, a list
// of items as "items" and each channel in leaving order; an empty list gives just "items". In the
// cases below, reason 1 comes with amounts above the whole stock and reason 2 with amounts the
// stock cannot make exactly.
std::string describe(const Plan& plan)
{
    if (const auto* r = std::get_if<Refusal>(&plan)) return "refused " + std::to_string(r->reason);
    std::string out = "items";
    // Items hold 0-based channel indices, shown 1-based to match the channel numbers of the stock
    // command and the configuration.
    for (std::size_t ch : std::get<Items>(plan)) out += " " + std::to_string(ch + 1);
    return out;
}

struct PlanCase {
    const char* name;
    uint32_t amount;
    std::string expected;  // channels (1-based) in leaving order, or the refusal
};

// GoogleTest prints a parameter through this overload; printing only the name keeps failure
// messages short.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PayoutPlans : public ::testing::TestWithParam<PlanCase> {};

// Lumera: 5 x3, 10 x2, 20 x2, 50 x1 (125.00).
TEST_P(PayoutPlans, HighestValueFirstFromWhatIsStored)
{
    const Stock stock(lumera());
    EXPECT_EQ(describe(planAmount(stock, GetParam().amount, "EUR")), GetParam().expected);
}

// Traced on the Lumera stock: 85.00 takes 50, 20, 10 and 5 (channels 4 3 2 1); 90.00 takes 50 and
// then both 20s, as only two are held; 126.00 is above the 125.00 stored; 5.01 is no sum of notes.
// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Amounts, PayoutPlans,
                         ::testing::Values(PlanCase{"OneNote", 5000, "items 4"},
                                           PlanCase{"Mixed", 8500, "items 4 3 2 1"},
                                           PlanCase{"LevelsCapTheHighest", 9000, "items 4 3 3"},
                                           PlanCase{"Everything", 12500, "items 4 3 3 2 2 1 1 1"},
                                           PlanCase{"MoreThanStored", 12600, "refused 1"},
                                           PlanCase{"NotAMultiple", 501, "refused 2"}),
                         [](const ::testing::TestParamInfo<PlanCase>& c) { return std::string(c.param.name); });

// Two channels of 0.30 and 0.40 holding two and one.
TEST(PayoutPlanTest, GreedyRefusesWhatOnlyAnotherSplitCouldPay)
{
    DeviceConfig c = defaultDevice(DeviceType::Coriva, 1, 0);
    c.channels = {{30, "EUR"}, {40, "EUR"}};
    c.stock.levels = {2, 1};
    // 60 = 30 + 30, but highest first takes the 40 and leaves 20.
    EXPECT_EQ(describe(planAmount(Stock(c), 60, "EUR")), "refused 2");
    // 70 works highest first: the 40 (channel 2), then a 30 (channel 1).
    EXPECT_EQ(describe(planAmount(Stock(c), 70, "EUR")), "items 2 1");
}

// The amount is what stays: for 25.00 of 125.00 the 100.00 above it leaves as 50, 20, 20, 10.
// 125.00 keeps all and moves nothing, 126.00 is more than stored, and 122.00 would mean sending
// 3.00, which no notes make.
TEST(PayoutPlanTest, FloatsSendTheHighestValuesToTheCashbox)
{
    const Stock stock(lumera());
    EXPECT_EQ(describe(planFloat(stock, 2500, "EUR")), "items 4 3 3 2");
    EXPECT_EQ(describe(planFloat(stock, 12500, "EUR")), "items");
    EXPECT_EQ(describe(planFloat(stock, 12600, "EUR")), "refused 1");
    EXPECT_EQ(describe(planFloat(stock, 12200, "EUR")), "refused 2");
}

// Each pair is a 0-based index and a count, and pairs naming one index add up; the plan still
// leaves highest value first.
TEST(PayoutPlanTest, DenominationsPayExactlyWhatIsNamed)
{
    const Stock stock(lumera());
    EXPECT_EQ(describe(planDenominations(stock, {{0, 2}, {3, 1}, {0, 1}})), "items 4 1 1 1");
    // Two and two of the 5.00 ask for four where three are held.
    EXPECT_EQ(describe(planDenominations(stock, {{0, 2}, {0, 2}})), "refused 1");
    // Keeping three 5.00 and one 10.00 keeps 25.00, so the same notes leave as for planFloat of
    // 25.00.
    EXPECT_EQ(describe(planFloatDenominations(stock, {{0, 3}, {1, 1}})), "items 4 3 3 2");
}

TEST(NoteStoreTest, NewestNoteLeavesFirstAndLevelsCountTheNotes)
{
    // The Pellis starts with 5, 10 and 20 in that order, bottom first, so notes() lists channel
    // indices with the newest last.
    Stock stock(pellis());
    EXPECT_EQ(stock.level(0), 1u);
    ASSERT_TRUE(stock.setLevel(0, 3));  // two more 5.00 notes on top
    EXPECT_EQ(stock.notes(), (std::vector<std::size_t>{0, 1, 2, 0, 0}));
    ASSERT_TRUE(stock.setLevel(1, 0));
    EXPECT_EQ(stock.notes(), (std::vector<std::size_t>{0, 2, 0, 0}));
    ASSERT_TRUE(stock.removeOne(0));  // the newest 5.00
    EXPECT_EQ(stock.notes(), (std::vector<std::size_t>{0, 2, 0}));
    // Index 3 is the 50.00, of which none are held.
    EXPECT_FALSE(stock.removeOne(3));
    EXPECT_FALSE(stock.setLevel(4, 28));  // 3 + 28 > 30
    EXPECT_TRUE(stock.setLevel(4, 27));
    EXPECT_EQ(stock.notes().size(), kNoteStoreCapacity);
}

// The first and third channels share value and currency, so both read the joint level 4 + 3 and
// share one route.
TEST(NoteStoreTest, ChannelsOfOneValueAreOneDenomination)
{
    DeviceConfig c = defaultDevice(DeviceType::Coriva, 1, 0);
    c.channels = {{100, "EUR"}, {200, "EUR"}, {100, "EUR"}, {100, "GBP"}};
    c.stock.levels = {4, 1, 3, 2};
    Stock stock(c);
    EXPECT_EQ(stock.level(0), 7u);
    EXPECT_EQ(stock.level(2), 7u);
    EXPECT_EQ(stock.level(3), 2u);  // another currency, another denomination
    stock.setRoute(2, Route::Cashbox);
    EXPECT_EQ(stock.route(0), Route::Cashbox);
    EXPECT_EQ(stock.find(100, "EUR"), 0u);
    EXPECT_EQ(stock.find(100, "GBP"), 3u);
    // With the 100 EUR routed to the cashbox only the one 2.00 on payout counts: 1 x 200.
    EXPECT_EQ(stock.payoutValue("EUR"), 200u);
}

// ---- the configuration file ---------------------------------------------

std::vector<PortConfig> parse(const std::string& text, std::string& error)
{
    // A failed parse yields no ports and leaves the message in error, prefixed with the file name
    // given here.
    return parseConfig(text, "stock.conf", error).value_or(std::vector<PortConfig>{});
}

// Levels take hex (0x10 is 16), route words ignore case, and amounts are whole units stored in
// hundredths.
TEST(StockConfigTest, LevelsRoutesCashboxMinimumAndInterfaces)
{
    std::string error;
    const auto ports = parse("port COM5\n"
                             "device COM5 0 lumera\n"
                             "  channels EUR 5 10 20\n"
                             "  levels 4 3 0x10\n"
                             "  routes payout Cashbox payout\n"
                             "  cashbox 12\n"
                             "  min-payout EUR 10\n"
                             "  interfaces VXP CC1\n"
                             "device COM5 1 pellis\n"
                             "  channels EUR 5 10\n"
                             "  routes cashbox\n"
                             "  notes EUR 10 5\n"
                             "  notes EUR 10\n",
                             error);
    // Stops before indexing devices when the parse failed, and prints why.
    ASSERT_EQ(ports.size(), 1u) << error;
    const DeviceConfig& l = ports[0].devices[0];
    EXPECT_EQ(l.stock.levels, (std::vector<uint32_t>{4, 3, 16}));
    EXPECT_EQ(l.stock.routes, (std::vector<Route>{Route::Payout, Route::Cashbox, Route::Payout}));
    EXPECT_EQ(l.stock.cashbox, 12u);
    EXPECT_EQ(Stock(l).minPayout("EUR"), 1000u);
    EXPECT_EQ(l.interfaces, (std::vector<std::string>{"VXP", "CC1"}));

    const DeviceConfig& p = ports[0].devices[1];
    // A single route word applies to every channel.
    EXPECT_EQ(p.stock.routes, (std::vector<Route>{Route::Cashbox, Route::Cashbox}));  // one for all
    // Each notes line appends its notes in the order written, bottom first: 10, 5 and then 10
    // again.
    EXPECT_EQ(Stock(p).notes(), (std::vector<std::size_t>{1, 0, 1}));
    EXPECT_EQ(Stock(p).minPayout("EUR"), 500u);  // the smallest value by default
}

struct BadStockCase {
    const char* name;
    std::string block;  // after "device COM5 0 ..."
    std::string message;
};

void PrintTo(const BadStockCase& c, std::ostream* os) { *os << c.name; }

class BadStockLines : public ::testing::TestWithParam<BadStockCase> {};

TEST_P(BadStockLines, AreRefusedWithTheLine)
{
    std::string error;
    EXPECT_TRUE(parse("port COM5\n" + GetParam().block, error).empty());
    EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStockLines,
    ::testing::Values(
        BadStockCase{"LevelPerChannel", "device COM5 0 coriva\nchannels EUR 1 2\nlevels 1 2 3\n",
                     "stock.conf:2: COM5 address 0 (coriva): 3 levels for 2 channels: give one per channel"},
        BadStockCase{"LevelAbove16Bits", "device COM5 0 coriva\nlevels 65536\n",
                     "stock.conf:3: bad level (0 to 65535): 65536"},
        BadStockCase{"UnknownRoute", "device COM5 0 coriva\nroutes payout stacker\n",
                     "stock.conf:3: a route is payout or cashbox, not stacker"},
        BadStockCase{"ValidatorStoresNothing", "device COM5 0 validator\nroutes payout\n",
                     "stock.conf:2: COM5 address 0 (validator): a Banknote Validator stores nothing for paying "
                     "out: it has no levels, notes or payout routes"},
        BadStockCase{"PellisLevelsAreNotes", "device COM5 0 pellis\nchannels EUR 5\nlevels 3\n",
                     "stock.conf:2: COM5 address 0 (pellis): a Pellis's levels are the notes it holds: give them "
                     "with \"notes\""},
        BadStockCase{"NoteWithoutChannel", "device COM5 0 pellis\nchannels EUR 5 10\nnotes EUR 20\n",
                     "stock.conf:2: COM5 address 0 (pellis): note 20.00 EUR is not a channel of the device"},
        BadStockCase{"NotesOnlyInAPellis", "device COM5 0 lumera\nnotes EUR 5\n",
                     "stock.conf:2: COM5 address 0 (lumera): only a Pellis holds single notes; give a Lumera "
                     "levels"},
        BadStockCase{"MinimumForAnotherCurrency", "device COM5 0 lumera\nmin-payout GBP 5\n",
                     "stock.conf:2: COM5 address 0 (lumera): minimum payout for GBP, which no channel has"},
        BadStockCase{"TooManyInterfaces", "device COM5 0 lumera\ninterfaces A1 B2 C3 D4 E5 F6 G7 H8 I9\n",
                     "stock.conf:3: more than 8 interfaces"},
        BadStockCase{"InterfaceOfTwoLetters", "device COM5 0 lumera\ninterfaces VX\n",
                     "stock.conf:3: bad interface: VX (three characters, e.g. VXP)"}),
    [](const ::testing::TestParamInfo<BadStockCase>& c) { return std::string(c.param.name); });

// Every device of the demo passes checkDevice, and each one that stores something has a positive
// EUR payout value with every channel routed to payout.
TEST(StockConfigTest, DemoRecyclersHoldAFloatRoutedToPayout)
{
    for (const PortConfig& port : demoSystem()) {
        for (const DeviceConfig& d : port.devices) {
            SCOPED_TRACE(std::string(typeInfo(d.type).name));
            ASSERT_FALSE(checkDevice(d).has_value()) << *checkDevice(d);
            const Stock stock(d);
            // Devices with no storage, such as validators, have nothing to check here.
            if (stock.storage() == Storage::None) continue;
            EXPECT_GT(stock.payoutValue("EUR"), 0u);
            for (std::size_t i = 0; i < stock.channelCount(); ++i) EXPECT_EQ(stock.route(i), Route::Payout);
        }
    }
}

}  // namespace
}  // namespace kestrova::sim::test
