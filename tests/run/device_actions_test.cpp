// The device window's operations and its dialogs' requests over a table
// device: routes, error status, levels, float and the by-denomination
// requests, and how typed numbers are read.
#include "run/device_actions.h"

#include "devices/status_texts.h"
#include "platform/settings_keys.h"
#include "run/payout_panel.h"
#include "tests/support/run_device.h"
#include "tests/support/table_device.h"
#include "tests/support/table_system.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kestrova;
using test::Bytes;
using test::le32;
using test::operator+;

namespace {

// Currency bytes that end the route and level commands, a plain OK reply, and a refusal carrying a
// reason byte for the failure tests.
const Bytes kEur{'E', 'U', 'R'};
const Bytes kOk{0xF0};
const Bytes kBusy{0xF5, 0x03};

// Route command for the channel of value `value`, least significant byte first, then the currency.
// In these tests code 1 goes with Cashbox and 0 with Payout.
Bytes routeCommand(uint8_t code, int32_t value)
{
    return Bytes{0x3B, code} + le32(uint32_t(value)) + kEur;
}

// Level command: a 16-bit count low byte first, then the channel value and the currency. The level
// tests send count 0 first and then the wanted count.
Bytes levelCommand(uint16_t count, int32_t value)
{
    return Bytes{0x34, uint8_t(count), uint8_t(count >> 8)} + le32(uint32_t(value)) + kEur;
}

// Minimum payout read for EUR; its reply is the OK code followed by a 32-bit amount.
const Bytes kMinPayout = Bytes{0x3E} + kEur;

// One device on the rig's port, the only device of the system.
class DeviceActionsTest : public ::testing::Test, protected test::TableSystem {};

}  // namespace

// ---- Reading typed numbers -------------------------------------------------

TEST(TypedNumbers, LeadingNumberRoundedHalfToEvenWithinItsRange)
{
    // ReadWholeNumber reads the leading number after any blanks and rounds half to even. It gives
    // nullopt when the rounded value lies outside [min, max]; text with no number reads as 0.
    struct Case {
        const char* text;
        int64_t min, max;
        std::optional<int64_t> read;
    };
    constexpr int64_t i16min = std::numeric_limits<int16_t>::min();
    constexpr int64_t i16max = std::numeric_limits<int16_t>::max();
    constexpr int64_t i32max = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {"12", i16min, i16max, 12},
        {" 7 coins", i16min, i16max, 7},
        {"2.5", i16min, i16max, 2},  // ties to even
        {"3.5", i16min, i16max, 4},
        {"-3", i16min, i16max, -3},
        {"abc", i16min, i16max, 0},  // no number reads as 0
        {"", i16min, i16max, 0},
        {"1e9", i16min, i16max, 1},  // no exponent: the number ends at "e"
        {"32767", i16min, i16max, 32767},
        {"32767.4", i16min, i16max, 32767},
        {"32767.5", i16min, i16max, std::nullopt},  // rounds to 32768
        {"32768", i16min, i16max, std::nullopt},
        {"-32769", i16min, i16max, std::nullopt},
        {"2147483647", 0, i32max, i32max},
        {"2147483648", 0, i32max, std::nullopt},
        {"99999999999999999999999999", 0, i32max, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadWholeNumber(c.text, c.min, c.max), c.read) << '"' << c.text << '"';
    // Every comma becomes a point and none is dropped, so "1,234,5" becomes "1.234.5".
    EXPECT_EQ(WithDecimalPoint("1,234,5"), "1.234.5");
}

// Each payout count must fit 16 bits. One box over 32767 rejects the whole set, leaves values
// empty, and the error names that box and the limit; a box with no number counts as 0.
TEST(TypedNumbers, DenominationBoxesAreRejectedWholeWhenOneDoesNotFit)
{
    const std::vector<std::string> names{"EUR 5.00", "EUR 10.00"};
    const auto counts = ReadPayoutCounts({"2", "x"}, names);
    ASSERT_TRUE(counts.ok()) << counts.error;
    EXPECT_EQ(counts.values, (std::vector<int32_t>{2, 0}));

    const auto tooMany = ReadPayoutCounts({"2", "40000"}, names);
    EXPECT_FALSE(tooMany.ok());
    EXPECT_TRUE(tooMany.values.empty());
    EXPECT_NE(tooMany.error.find("EUR 10.00"), std::string::npos) << tooMany.error;
    EXPECT_NE(tooMany.error.find("32767"), std::string::npos) << tooMany.error;

    // The same 40000 is a valid level to keep; beyond 32 bits it is not.
    EXPECT_TRUE(ReadFloatLevels({"2", "40000"}, names).ok());
    // Float levels are checked against the 32-bit limit instead, so only 2147483648 fails.
    EXPECT_FALSE(ReadFloatLevels({"2", "2147483648"}, names).ok());
}

// ---- Request flags ---------------------------------------------------------

TEST_F(DeviceActionsTest, EachRequestSetsItsOwnFlag)
{
    // Each request sets its own run flag on a fresh device and leaves the other five clear. The
    // member pointers let one loop check every flag.
    struct Case {
        DeviceRequest request;
        bool DeviceRunFields::*flag;
    };
    const Case cases[] = {
        {DeviceRequest::Empty, &DeviceRunFields::EmptyRequest},
        {DeviceRequest::SmartEmpty, &DeviceRunFields::SmartEmptyRequest},
        {DeviceRequest::Reset, &DeviceRunFields::ResetRequest},
        {DeviceRequest::EmptyTest, &DeviceRunFields::EmptyTestRequest},
        {DeviceRequest::CashboxTest, &DeviceRunFields::CashboxTestRequest},
        {DeviceRequest::PayoutTest, &DeviceRunFields::PayoutTestRequest},
    };
    for (const auto& c : cases) {
        // A fresh device per request, so the flag set in the previous case does not carry over.
        PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {100}));
        ASSERT_TRUE(SetDeviceRequest(run, 0, c.request));
        for (const auto& other : cases)
            EXPECT_EQ(d.Run.*other.flag, other.flag == c.flag) << int(c.request);
    }
    // A device the list no longer holds is left alone.
    EXPECT_FALSE(SetDeviceRequest(run, 1, DeviceRequest::Reset));
    // A negative index is turned away just like one past the end.
    EXPECT_FALSE(SetDeviceRequest(run, -1, DeviceRequest::Reset));
}

// ---- Routes ----------------------------------------------------------------

TEST_F(DeviceActionsTest, RouteIsSentOnlyToChannelsNotOnItAlready)
{
    // Rows 0 and 2 are on Payout and rows 1 and 3 already on Cashbox. Only values 10 and 100 get
    // an answer, since only those are expected to be sent.
    PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {10, 50, 100, 200}, {},
                                             {"Payout", "Cashbox", "Payout", "Cashbox"}));
    for (const int32_t v : {10, 100}) rig.device.answers[routeCommand(1, v)] = kOk;

    // All four rows are selected, but commands go only to channels whose route differs, in row
    // order. Afterwards every row's stored route reads Cashbox.
    EXPECT_TRUE(UpdateDeviceRoute(run, 0, "Cashbox", {0, 1, 2, 3}));
    EXPECT_EQ(rig.device.commands(),
              (std::vector<Bytes>{routeCommand(1, 10), routeCommand(1, 100)}));
    EXPECT_EQ(d.ChannelRoutes,
              (std::vector<std::string>{"Cashbox", "Cashbox", "Cashbox", "Cashbox"}));
    // The window shows the new routes.
    ASSERT_NE(rig.ui.snapshot(0), nullptr);
    // Row 2, the channel of value 100, is one of the two that changed.
    EXPECT_EQ(rig.ui.snapshot(0)->rows[2].route, "Cashbox");

    // Every selected row already on the route: nothing is sent at all.
    rig.device.clearReceived();
    EXPECT_TRUE(UpdateDeviceRoute(run, 0, "Cashbox", {1, 3}));
    EXPECT_TRUE(rig.device.commands().empty());
}

// Channels are updated in order and the loop stops at the first failure, whatever its kind.
// Channel 0 keeps its new Payout route, channels 1 and 2 stay Cashbox, and the window is still
// refreshed once.
TEST_F(DeviceActionsTest, AFailedRouteCommandEndsTheLoopAndTheEarlierChannelsKeepTheirRoute)
{
    struct Case {
        const char* what;
        std::optional<Bytes> reply;  // of the second channel's command
    };
    const Case cases[] = {
        {"refused", kBusy},
        {"failure reply", Bytes{0xF4}},
        {"no reply", std::nullopt},
    };
    for (const auto& c : cases) {
        // Its own rig and system for each case, so the no-reply setting stays within that case.
        test::TableRig rig2;
        SystemDevices sys;
        RunContext run2{rig2.link, sys, {}};
        PayDeviceRecord d = test::RunDevice(kTypeCoriva, {10, 50, 100}, {}, {"Cashbox", "Cashbox",
                                                                             "Cashbox"});
        rig2.prepare(d.Command);
        sys.Devices = {d};
        rig2.device.answers[routeCommand(0, 10)] = kOk;
        rig2.device.answers[routeCommand(0, 100)] = kOk;
        if (c.reply)
            rig2.device.answers[routeCommand(0, 50)] = *c.reply;
        else
            rig2.device.unknownReply = std::nullopt;

        EXPECT_FALSE(UpdateDeviceRoute(run2, 0, "Payout", {0, 1, 2})) << c.what;
        EXPECT_EQ(sys.Devices[0].ChannelRoutes,
                  (std::vector<std::string>{"Payout", "Cashbox", "Cashbox"}))
            << c.what;
        for (const Bytes& sent : rig2.device.commands())
            EXPECT_NE(sent, routeCommand(0, 100)) << c.what << ": the loop went on";
        EXPECT_EQ(rig2.ui.refreshed(), std::vector<int>{0}) << c.what;
    }
}

// Route text is matched exactly, so lowercase "payout" is rejected, and index 3 holds no device;
// neither call sends anything.
TEST_F(DeviceActionsTest, AnUnknownRouteTextOrDeviceSendsNothing)
{
    use(test::RunDevice(kTypeCoriva, {10}, {}, {"Cashbox"}));
    EXPECT_FALSE(UpdateDeviceRoute(run, 0, "payout", {0}));
    EXPECT_FALSE(UpdateDeviceRoute(run, 3, "Payout", {0}));
    EXPECT_TRUE(rig.device.commands().empty());
}

TEST_F(DeviceActionsTest, ANoteRecyclersRouteIsStoredSoTheNextRefreshSendsItAgain)
{
    PayDeviceRecord& d = use(test::RunDevice(kTypeLumera, {500, 1000}, {}, {"Cashbox", "Cashbox"}));
    rig.device.answers[routeCommand(0, 500)] = kOk;
    rig.device.answers[routeCommand(0, 1000)] = kOk;
    // For a Lumera the route chosen for channel 1 is also written to settings under its channel
    // and type name.
    ASSERT_TRUE(UpdateDeviceRoute(run, 0, "Payout", {1}));
    EXPECT_EQ(readText(rig.settings, keys::noteRoute(1, "Lumera")), "Payout");
    EXPECT_EQ(readText(rig.settings, keys::noteRoute(0, "Lumera")), "Cashbox");  // default

    // While a production test holds the routing, the operator's stored
    // choice stays what it was.
    d.Run.TestRoute = 1;
    ASSERT_TRUE(UpdateDeviceRoute(run, 0, "Payout", {0}));
    // Channel 0's route command is still sent, but its stored choice stays Cashbox.
    EXPECT_EQ(readText(rig.settings, keys::noteRoute(0, "Lumera")), "Cashbox");
}

// ---- Error status ----------------------------------------------------------

TEST(ErrorStatusEntry, SourceNamesTheCodeInHexWithoutLeadingZeros)
{
    // The code is printed in uppercase hex without padding, so 0x05 reads "0x5" and zero reads
    // "0x0".
    EXPECT_EQ(ErrorStatusSource("Lumera", 0x38), "ERROR STATUS Lumera code 0x38");
    EXPECT_EQ(ErrorStatusSource("Coriva", 0x05), "ERROR STATUS Coriva code 0x5");
    EXPECT_EQ(ErrorStatusSource("Coriva", 0x00), "ERROR STATUS Coriva code 0x0");
    EXPECT_EQ(ErrorStatusSource("Pellis", 0xAB), "ERROR STATUS Pellis code 0xAB");
}

// The reply must carry a byte after the OK code; that byte names the code in the source and
// chooses the text. A refusal, a bare OK or no reply logs nothing and returns false.
TEST_F(DeviceActionsTest, ErrorStatusIsLoggedOnlyWhenTheReplyCarriesAStatus)
{
    const Bytes command{0x30, 0x05, 0x60};
    use(test::RunDevice(kTypeLumera, {500}));
    rig.device.answers[command] = {0xF0, 0x38};
    EXPECT_TRUE(ReportDeviceErrorStatus(run, 0));
    EXPECT_TRUE(logged("ERROR STATUS Lumera code 0x38:\r\n     " + ErrorStatusText(0x38)))
        << rig.ui.eventsText();

    struct Case {
        const char* what;
        std::optional<Bytes> reply;
    };
    const Case cases[] = {{"refused", kBusy}, {"no status byte", kOk}, {"no reply", std::nullopt}};
    for (const auto& c : cases) {
        // Clearing the UI records lets each case check the events window from empty.
        rig.ui.clearRecords();
        // The override covers the next time this command is sent.
        rig.device.overrideNext(command, c.reply);
        EXPECT_FALSE(ReportDeviceErrorStatus(run, 0)) << c.what;
        EXPECT_EQ(rig.ui.eventsText().find("ERROR STATUS"), std::string::npos) << c.what;
    }
}

// ---- Levels ----------------------------------------------------------------

TEST_F(DeviceActionsTest, LevelsAreSetChannelByChannelWithTheMinimumPayoutReadAfterEach)
{
    // Channels of values 10, 50 and 100 hold 1, 2 and 3 coins; channels 0 and 2 are given level
    // 25.
    PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {10, 50, 100}, {1, 2, 3}));
    for (const int32_t v : {10, 100}) {
        rig.device.answers[levelCommand(0, v)] = kOk;
        rig.device.answers[levelCommand(25, v)] = kOk;
    }
    rig.device.answers[kMinPayout] = Bytes{0xF0} + le32(70);

    EXPECT_TRUE(SetChannelLevels(run, 0, {0, 2}, 25));
    // For each channel in the order given: level 0, then the wanted level, then the minimum payout
    // read.
    EXPECT_EQ(rig.device.commands(),
              (std::vector<Bytes>{levelCommand(0, 10), levelCommand(25, 10), kMinPayout,
                                  levelCommand(0, 100), levelCommand(25, 100), kMinPayout}));
    EXPECT_EQ(d.ChannelLevels, (std::vector<int32_t>{25, 2, 25}));
    // MinimumPayouts holds the last read: 70, taken from the reply's 32-bit amount.
    EXPECT_EQ(d.MinimumPayouts, std::vector<int32_t>{70});
    ASSERT_NE(rig.ui.snapshot(0), nullptr);
    EXPECT_EQ(rig.ui.snapshot(0)->rows[2].level, "25");
    // The window's total is recomputed from levels and values: 25*10 + 2*50 + 25*100 = 2850.
    EXPECT_EQ(rig.ui.snapshot(0)->currencyTotals,
              std::vector<int32_t>{25 * 10 + 2 * 50 + 25 * 100});
}

TEST_F(DeviceActionsTest, AFailedLevelOrMinimumPayoutEndsTheLevelLoop)
{
    // The second channel's level is refused: the first keeps its new level.
    PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {10, 50, 100}, {1, 2, 3}));
    rig.device.answers[levelCommand(0, 10)] = kOk;
    rig.device.answers[levelCommand(9, 10)] = kOk;
    rig.device.answers[levelCommand(0, 50)] = kBusy;
    rig.device.answers[kMinPayout] = Bytes{0xF0} + le32(10);
    EXPECT_FALSE(SetChannelLevels(run, 0, {0, 1, 2}, 9));
    // Channel 0 got level 9, while channel 1 was refused at its first command. So channels 1 and 2
    // keep 2 and 3, and nothing goes to channel 2.
    EXPECT_EQ(d.ChannelLevels, (std::vector<int32_t>{9, 2, 3}));
    for (const Bytes& sent : rig.device.commands()) EXPECT_NE(sent, levelCommand(0, 100));

    // The minimum payout read fails (too short a reply): the loop ends
    // after the first channel, whose level was set.
    rig.device.clearReceived();
    rig.device.answers[kMinPayout] = Bytes{0xF0, 0x01};
    rig.device.answers[levelCommand(0, 100)] = kOk;
    rig.device.answers[levelCommand(9, 100)] = kOk;
    // The queued Ok answers the message that the failed read shows.
    rig.ui.queueAnswer(MessageAnswer::Ok);
    // Channel 2 goes first and gets 9. The failed read after it is the last command sent, so
    // channel 0 is not sent anything.
    EXPECT_FALSE(SetChannelLevels(run, 0, {2, 0}, 9));
    EXPECT_EQ(d.ChannelLevels, (std::vector<int32_t>{9, 2, 9}));
    EXPECT_EQ(rig.device.commands().back(), kMinPayout);
}

// A Pellis level ends after its two level commands, with no minimum payout read.
TEST_F(DeviceActionsTest, APellisLevelIsNotFollowedByAMinimumPayoutRead)
{
    PayDeviceRecord& d = use(test::RunDevice(kTypePellis, {500, 1000}));
    rig.device.answers[levelCommand(0, 1000)] = kOk;
    rig.device.answers[levelCommand(4, 1000)] = kOk;
    EXPECT_TRUE(SetChannelLevels(run, 0, {1}, 4));
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{levelCommand(0, 1000),
                                                         levelCommand(4, 1000)}));
    EXPECT_EQ(d.ChannelLevels[1], 4);
}

// ---- Float -----------------------------------------------------------------

TEST_F(DeviceActionsTest, TheFloatRequestFillsSlotZeroAndIsPendingUntilTheDialogOpensAgain)
{
    // SetFloatRequest only fills slot 0 and raises the pending flag, and ClearFloatRequest lowers
    // it again.
    PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {100}));
    ASSERT_TRUE(SetFloatRequest(run, 0, 5000, 20, "EUR"));
    EXPECT_EQ(d.FloatRequests[0].Amount, 5000);
    EXPECT_EQ(d.FloatRequests[0].MinPayout, 20);
    EXPECT_EQ(d.FloatRequests[0].Currency, "EUR");
    EXPECT_EQ(d.Run.FloatAmountRequest, 1);
    ASSERT_TRUE(ClearFloatRequest(run, 0));
    EXPECT_EQ(d.Run.FloatAmountRequest, 0);
    EXPECT_TRUE(rig.device.commands().empty()) << "the tick sends it, not the dialog";
}

TEST(FloatAmountKept, StoredValueLessWhatTheWantedLevelsRemove)
{
    // Kept value = total less, per channel, value × (stored − wanted). Wanting more than is held
    // adds value: 13000 − 500 × (10 − 12) = 14000. Overflow at any step, or a result past 32 bits,
    // gives nullopt.
    struct Case {
        const char* what;
        int32_t total;
        std::vector<int32_t> values, stored, wanted;
        std::optional<int32_t> kept;
    };
    constexpr int32_t big = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        // 10 x 5.00 and 4 x 20.00 held, keep 6 and 4: 130.00 - 20.00.
        {"example", 13000, {500, 2000}, {10, 4}, {6, 4}, 11000},
        {"keep all", 13000, {500, 2000}, {10, 4}, {10, 4}, 13000},
        {"keep none", 13000, {500, 2000}, {10, 4}, {0, 0}, 0},
        {"want more than held", 13000, {500, 2000}, {10, 4}, {12, 4}, 14000},
        {"zero-value channel", 13000, {500, 0, 2000}, {10, 3, 4}, {6, 0, 4}, 11000},
        {"overflow", 0, {big, big}, {0, 0}, {big, big}, std::nullopt},
        {"beyond 32 bits", big, {2}, {0}, {1}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatAmountKept(c.total, c.values, c.stored, c.wanted), c.kept) << c.what;
}

// Only enable is sent. The wanted counts go into FloatDenominations, and the kept value, worked
// from the stored 10 and 4, goes into float slot 0 with the first channel's currency.
TEST_F(DeviceActionsTest, FloatByDenominationEnablesThenRequestsTheLevelsAndTheKeptValue)
{
    PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {500, 2000}, {10, 4}));
    rig.device.answers[{0x0A}] = kOk;
    // Whatever float amount slot 0 held before, the sum starts from 0; a
    // payout amount request still pending is left as it is.
    d.FloatRequests[0].Amount = 99999;
    d.PayoutRequests[0].Amount = 700;
    d.Run.PayoutAmountRequest = 1;

    ASSERT_TRUE(FloatByDenomination(run, 0, {6, 4}));
    EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{{0x0A}});
    EXPECT_EQ(d.FloatRequests[0].Amount, 11000);  // 110.00 stays in the device
    EXPECT_EQ(d.FloatRequests[0].Currency, "EUR");
    // One float denomination is stored for each count given.
    EXPECT_EQ(d.FloatDenominationCount, 2);
    ASSERT_EQ(d.FloatDenominations.size(), 2u);
    EXPECT_EQ(d.FloatDenominations[0].Amount, 6);
    EXPECT_EQ(d.FloatDenominations[1].Amount, 4);
    EXPECT_EQ(d.PayoutRequests[0].Amount, 700);
    EXPECT_EQ(d.Run.PayoutAmountRequest, 1);
}

TEST_F(DeviceActionsTest, AFloatByDenominationWhoseKeptValueDoesNotFitRequestsNothing)
{
    constexpr int32_t big = std::numeric_limits<int32_t>::max();
    // Two channels at the 32-bit maximum make the kept value overflow. No float is requested, the
    // count stays 0, and one message says so.
    PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {big, big}, {0, 0}));
    rig.device.answers[{0x0A}] = kOk;
    rig.ui.queueAnswer(MessageAnswer::Ok);
    EXPECT_FALSE(FloatByDenomination(run, 0, {big, big}));
    EXPECT_EQ(d.FloatDenominationCount, 0);
    ASSERT_EQ(rig.ui.messages().size(), 1u);
    EXPECT_NE(rig.ui.messages()[0].text.find("nothing was requested"), std::string::npos);
}

// ---- Payout by denomination ------------------------------------------------

TEST_F(DeviceActionsTest, PayoutByDenominationEnablesThenPaysTheCountsThroughPay)
{
    // Channels worth 50, 100 and 200 with ten coins each; counts 2, 0, 1 make 2*50 + 1*200 = 300,
    // shown as 3.00.
    PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {50, 100, 200}, {10, 10, 10}));
    rig.device.answers[{0x0A}] = kOk;
    PayoutPanel panel;
    ASSERT_TRUE(PayByDenomination(run, panel, 0, {2, 0, 1}, "EUR"));
    EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{{0x0A}});
    EXPECT_EQ(d.PayoutDenominationCount, 2);
    EXPECT_EQ(d.PayoutDenominations[0].Amount, 2);
    EXPECT_EQ(d.PayoutDenominations[1].Amount, 0);
    EXPECT_EQ(d.PayoutDenominations[2].Amount, 1);
    EXPECT_EQ(d.ChannelWords, (std::vector<int16_t>{0, 0, 0})) << "Pay uses the counts up";
    EXPECT_TRUE(logged("PAYOUT AMOUNT By DENOMINATION Coriva 3.00")) << rig.ui.eventsText();
    EXPECT_EQ(rig.ui.mainWindow().payText, "3.00");
    // The main window's pay field shows the total and is left disabled once the payout goes
    // through Pay.
    EXPECT_FALSE(rig.ui.mainWindow().payEnabled);
}

TEST_F(DeviceActionsTest, APayoutByDenominationOfNothingDoesNotPayTheLastSplit)
{
    // With all counts 0, the split the panel already holds stays unpaid. No payout request is
    // raised, no denomination count is stored and nothing is logged.
    PayDeviceRecord& d = use(test::RunDevice(kTypeCoriva, {50, 100}, {10, 10}));
    d.MinimumPayouts = {50};
    rig.device.answers[{0x0A}] = kOk;
    // A split of 1.00 is ready (the coin recycler confirmed it), not paid.
    rig.device.answers[Bytes{0x33} + le32(100) + kEur + Bytes{0x19}] = kOk;
    PayoutPanel panel;
    rig.ui.setPayText("1.00");
    // Enter on the pay text 1.00 makes the panel prepare the split, which the device accepts
    // through the payout command answered above.
    panel.KeyDown(run, kKeyEnter, 0);
    // Before the empty request, nothing is left unsplit and the pay button is enabled.
    ASSERT_EQ(panel.remaining(), 0);
    ASSERT_TRUE(rig.ui.mainWindow().payEnabled);

    EXPECT_FALSE(PayByDenomination(run, panel, 0, {0, 0}, "EUR"));
    EXPECT_EQ(d.Run.PayoutAmountRequest, 0);
    EXPECT_EQ(d.PayoutDenominationCount, 0);
    EXPECT_EQ(rig.ui.eventsText().find("PAYOUT AMOUNT Coriva"), std::string::npos);
}
