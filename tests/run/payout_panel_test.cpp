// The payout split and Pay, over a Lumera on one memory port and a Coriva on
// another.
#include "platform/settings_keys.h"
#include "run/payout_panel.h"
#include "run/poll.h"
#include "tests/support/run_device.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

using namespace kestrova;
using test::Bytes;

namespace {

// `rig` is declared first because `coinPort` and `run` are built from its members. `coinDevice`
// answers on memory port 4, apart from the Lumera's table device.
class PayoutPanelTest : public ::testing::Test {
protected:
    PayoutPanelTest() : coinPort(rig.ports.add(4)), coinDevice(coinPort), run{rig.link, system, {}}
    {
        // Port 4 is opened through the library's multi-port open, which lets the Coriva's commands
        // reach `coinPort`.
        vxp::VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = 4;
        rig.library.openMultiple(list);

        // The Lumera has 5.00 and 20.00 channels holding 10 and 3 notes, and pays at least 5.00.
        PayDeviceRecord lumera = test::RunDevice(kTypeLumera, {500, 2000}, {10, 3});
        lumera.MinimumPayouts = {500};
        rig.prepare(lumera.Command);

        PayDeviceRecord coriva = test::RunDevice(kTypeCoriva, {10, 50, 100}, {100, 100, 100});
        coriva.ChannelRoutes.clear();
        coriva.MinimumPayouts = {10};
        rig.prepare(coriva.Command);
        // The port number is set after `rig.prepare`, and the commands seen on `coinDevice` show
        // that it holds.
        coriva.Command.PortNumber = 4;
        coinDevice.answers[{0x0A}] = {0xF0};

        system.Devices = {lumera, coriva};
        system.DeviceCount = 2;
    }

    PayDeviceRecord& lumera() { return system.Devices[0]; }
    PayDeviceRecord& coriva() { return system.Devices[1]; }

    // Pressing Enter with the pay text set is what starts the split and the coin test.
    void enter(const std::string& text)
    {
        rig.ui.setPayText(text);
        panel.KeyDown(run, kKeyEnter, 0);
    }

    test::TableRig rig;
    test::MemoryTransport& coinPort;
    test::TableDevice coinDevice;
    SystemDevices system;
    RunContext run;
    PayoutPanel panel;
};

// The coin recycler's test payout of `cents` EUR at protocol 6.
Bytes testPayout(int32_t cents)
{
    // The amount is sent as four little-endian bytes, so 230 cents is 0xE6 0x00 0x00 0x00,
    // followed by "EUR" and 0x19.
    return {0x33, uint8_t(cents), uint8_t(cents >> 8), uint8_t(cents >> 16), uint8_t(cents >> 24),
            'E', 'U', 'R', 0x19};
}

}  // namespace

// Worked example for 67.30: 3 x 20.00 = 60.00 from the highest channel, leaving 7.30. Then 1 x
// 5.00 leaves 2.30, which goes to the Coriva as a 230-cent test payout. The comma in the entry is
// shown back as a decimal point.
TEST_F(PayoutPanelTest, NotesFirstFromTheHighestChannelAndTheRestToTheCoinRecycler)
{
    coinDevice.answers[testPayout(230)] = {0xF0};
    enter("67,30");
    EXPECT_EQ(rig.ui.mainWindow().payText, "67.30");
    EXPECT_EQ(panel.remaining(), 0);
    EXPECT_EQ(panel.split()[0], 6500);  // 3 x 20.00 + 1 x 5.00
    EXPECT_EQ(panel.split()[1], 230);
    EXPECT_TRUE(rig.ui.mainWindow().payEnabled);
    EXPECT_EQ(coinDevice.commands(), (std::vector<Bytes>{{0x0A}, testPayout(230)}));
    EXPECT_NE(rig.ui.eventsText().find("PAYOUT AMOUNT SPLIT Lumera EUR 65.00"), std::string::npos);
    EXPECT_NE(rig.ui.eventsText().find("PAYOUT AMOUNT SPLIT Coriva EUR 2.30"), std::string::npos);

    // Pay turns each device's split share into one payout request in the given currency and
    // disables Pay until the payout finishes.
    panel.Pay(run, "EUR");
    EXPECT_FALSE(rig.ui.mainWindow().payEnabled);
    EXPECT_EQ(lumera().Run.PayoutAmountRequest, 1);
    EXPECT_EQ(lumera().PayoutRequests[0].Amount, 6500);
    EXPECT_EQ(lumera().PayoutRequests[0].Currency, "EUR");
    EXPECT_EQ(coriva().Run.PayoutAmountRequest, 1);
    EXPECT_EQ(coriva().PayoutRequests[0].Amount, 230);
    EXPECT_NE(rig.ui.eventsText().find("PAYOUT AMOUNT Lumera EUR 65.00"), std::string::npos);
}

// At protocol 5 no command at all is sent, yet the 2.30 is still given to the Coriva and Pay stays
// enabled.
TEST_F(PayoutPanelTest, ACoinRecyclerBelowProtocolSixIsNotSentATestThatWouldPay)
{
    coriva().ProtocolVersion = 5;
    enter("67.30");
    EXPECT_EQ(panel.remaining(), 0);
    EXPECT_EQ(panel.split()[1], 230);
    EXPECT_TRUE(rig.ui.mainWindow().payEnabled);
    EXPECT_TRUE(coinDevice.commands().empty()) << "a 0x33 to it would be a real payout";
}

// With the setting at "0" the split ignores stored levels: 100.30 becomes 5 x 20.00 and 30 cents
// of coins.
TEST_F(PayoutPanelTest, TheLevelCapFollowsTheSetting)
{
    writeText(rig.settings, keys::kPayoutLevelTest, "0");
    coinDevice.answers[testPayout(30)] = {0xF0};
    enter("100.30");
    EXPECT_EQ(panel.split()[0], 10000);  // 5 x 20.00 although only 3 are stored
    EXPECT_EQ(panel.split()[1], 30);
}

// Round 0 has stock but a minimum of 0; round 1 has a minimum of 5.00 but no notes. In both the
// whole 25.00 goes to the coins.
TEST_F(PayoutPanelTest, ANoteRecyclerWithoutMinimumOrStockTakesNoPart)
{
    for (int which = 0; which < 2; ++which) {
        lumera().MinimumPayouts = {which == 0 ? 0 : 500};
        lumera().ChannelLevels = {which == 1 ? 0 : 10, which == 1 ? 0 : 3};
        coinDevice.answers[testPayout(2500)] = {0xF0};
        enter("25.00");
        EXPECT_EQ(panel.split()[0], 0) << which;
        EXPECT_EQ(panel.split()[1], 2500) << which;
    }
}

TEST_F(PayoutPanelTest, ACoinRefusalIsExplainedAndPayStaysDisabled)
{
    struct Case {
        Bytes reply;
        std::string reason;
    };
    // Only 0x02 and 0x01 after 0xF5 give a reason. Any other refusal leaves the reason empty, so
    // the message ends in the space before it.
    const Case cases[] = {
        {{0xF5, 0x02}, "Can't pay exact amount"},
        {{0xF5, 0x01}, "Not enough coins in Coriva"},
        {{0xF5, 0x09}, ""},
        {{0xF2}, ""},
    };
    for (const auto& c : cases) {
        rig.ui.clearRecords();
        coinDevice.answers[testPayout(230)] = c.reply;
        enter("67.30");
        // After a refusal the coins' 230 stays unassigned, Pay stays off, and exactly one message
        // explains it.
        EXPECT_EQ(panel.remaining(), 230);
        EXPECT_FALSE(rig.ui.mainWindow().payEnabled);
        ASSERT_EQ(rig.ui.messages().size(), 1u);
        EXPECT_EQ(rig.ui.messages()[0].text,
                  "The requested value cannot be paid by this system. " + c.reason);
    }
}

TEST_F(PayoutPanelTest, AmountsThatCannotBeSplit)
{
    struct Case {
        const char* text;
        bool payEnabled;
        bool message;
    };
    const Case cases[] = {
        {"abc", true, false},           // reads as 0: nothing to split, nothing requested
        {"-5.00", false, false},        // a remainder that never goes
        {"99999999999", false, true},   // beyond a 32-bit amount
    };
    for (const auto& c : cases) {
        rig.ui.clearRecords();
        // Received commands are cleared so that each case proves it sends nothing itself.
        coinDevice.clearReceived();
        enter(c.text);
        EXPECT_EQ(rig.ui.mainWindow().payEnabled, c.payEnabled) << c.text;
        EXPECT_EQ(!rig.ui.messages().empty(), c.message) << c.text;
        EXPECT_TRUE(coinDevice.commands().empty()) << c.text;
    }
    // Too many notes of one channel for one request.
    writeText(rig.settings, keys::kPayoutLevelTest, "0");
    rig.ui.clearRecords();
    enter("700000.00");
    EXPECT_NE(panel.remaining(), 0);
    ASSERT_EQ(rig.ui.messages().size(), 1u);
    EXPECT_NE(rig.ui.messages()[0].text.find("32767"), std::string::npos);
}

// Any key other than Enter disables Pay and resets the paid text to 0.00.
TEST_F(PayoutPanelTest, AnyOtherKeyDisablesPay)
{
    rig.ui.setPayEnabled(true);
    rig.ui.setPaidText("5.00");
    panel.KeyDown(run, '5', 0);
    EXPECT_FALSE(rig.ui.mainWindow().payEnabled);
    EXPECT_EQ(rig.ui.mainWindow().paidText, "0.00");
}

// ChannelWords {2, 0} asks for 2 notes of channel 0 (5.00). Pay turns this into one denomination
// request of quantity 2, shows 10.00 as the amount, clears the word, and makes no amount request.
TEST_F(PayoutPanelTest, APendingPayoutByDenominationTakesPrecedence)
{
    lumera().ChannelWords = {2, 0};
    panel.Pay(run, "EUR");
    EXPECT_EQ(rig.ui.mainWindow().payText, "10.00");
    EXPECT_EQ(lumera().PayoutDenominationCount, 1);
    EXPECT_EQ(lumera().PayoutDenominations[0].Amount, 2);
    EXPECT_EQ(lumera().ChannelWords[0], 0);
    EXPECT_EQ(lumera().Run.PayoutAmountRequest, 0);
    EXPECT_NE(rig.ui.eventsText().find("PAYOUT AMOUNT By DENOMINATION Lumera 10.00"),
              std::string::npos);
    EXPECT_NE(rig.ui.eventsText().find("Requested:\r\n     EUR 500 qty 2 "), std::string::npos);
}

// After a payout, Pay splits again against the levels as they are now, not the split from before.
TEST_F(PayoutPanelTest, PayAfterAFinishedPayoutSplitsAgainAgainstTheNewLevels)
{
    coinDevice.answers[testPayout(230)] = {0xF0};
    enter("67.30");
    panel.Pay(run, "EUR");
    ASSERT_EQ(lumera().Run.PayoutAmountRequest, 1);

    // The tick sent the requests and the payout was paid: the 20.00 notes
    // are gone, and Pay came on again (the paid amount reached the amount).
    for (auto& d : system.Devices) d.Run.PayoutAmountRequest = 0;
    lumera().ChannelLevels = {10, 0};
    rig.ui.setPayEnabled(true);
    coinDevice.clearReceived();

    // 67.30 now needs 10 x 5.00 and 17.30 of coins, which the coin recycler
    // cannot pay: nothing is requested.
    coinDevice.answers[testPayout(1730)] = {0xF5, 0x01};
    rig.ui.setPaidText("-12.50");  // left by a float's progress since
    panel.Pay(run, "EUR");
    EXPECT_EQ(coinDevice.commands(), (std::vector<Bytes>{{0x0A}, testPayout(1730)}))
        << "the coin recycler is asked again";
    EXPECT_EQ(lumera().Run.PayoutAmountRequest, 0);
    EXPECT_EQ(coriva().Run.PayoutAmountRequest, 0);
    EXPECT_FALSE(rig.ui.mainWindow().payEnabled);
    // A refused split leaves both requests unset and resets the paid text, whatever it held
    // before.
    EXPECT_EQ(rig.ui.mainWindow().paidText, "0.00") << "nothing was paid by this Pay";
    ASSERT_FALSE(rig.ui.messages().empty());
    EXPECT_EQ(rig.ui.messages().back().text,
              "The requested value cannot be paid by this system. Not enough coins in Coriva");

    // Once the coins are there, the new split is what Pay requests.
    coinDevice.answers[testPayout(1730)] = {0xF0};
    panel.Pay(run, "EUR");
    EXPECT_EQ(lumera().Run.PayoutAmountRequest, 1);
    EXPECT_EQ(lumera().PayoutRequests[0].Amount, 5000);
    EXPECT_EQ(coriva().Run.PayoutAmountRequest, 1);
    EXPECT_EQ(coriva().PayoutRequests[0].Amount, 1730);
    EXPECT_NE(rig.ui.eventsText().find("PAYOUT AMOUNT SPLIT Lumera EUR 50.00"), std::string::npos);
}

// Only amounts reported for the payout the latest Pay started count toward the paid text.
TEST_F(PayoutPanelTest, ThePaidAmountCountsOnlyThePayoutThatPayStarted)
{
    coinDevice.answers[testPayout(230)] = {0xF0};
    enter("67.30");
    panel.Pay(run, "EUR");
    // What the devices reported for that payout.
    lumera().CurrencyRequests3[0].Amount = 6500;
    coriva().CurrencyRequests3[0].Amount = 230;
    rig.ui.setPaidText("67.30");

    // Then 2 x 5.00 by denomination from the Lumera, which reports 10.00.
    lumera().ChannelWords = {2, 0};
    // This Pay resets the paid text and the Coriva's reported amount from the previous payout
    // before the denomination payout begins.
    panel.Pay(run, "EUR");
    EXPECT_EQ(rig.ui.mainWindow().paidText, "0.00");
    EXPECT_EQ(coriva().CurrencyRequests3[0].Amount, 0);
    // The event is 0xD2 with one entry: 1000 as four little-endian bytes (0xE8 0x03 0 0) and
    // "EUR", the 10.00 that the Lumera dispensed.
    lumera().Run.EventBuffer = {0xD2, 1, 0xE8, 0x03, 0, 0, 'E', 'U', 'R'};
    DecodeEvents(run, 0);
    EXPECT_EQ(lumera().Run.EventLabel, "DISPENSED 10.00 of 10.00 EUR");
    EXPECT_EQ(rig.ui.mainWindow().paidText, "10.00");
}

TEST(PayAmount, ParsesTheLeadingNumber)
{
    // Amounts are in major units and become cents with ties rounded to even (0.125 to 12, 0.375 to
    // 38). Text that is not a number reads as 0, parsing stops at a second point ("1.2.3" gives
    // 120), and anything past 2147483647 cents gives no value.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"12.50", 1250}, {"67.3", 6730}, {" 5", 500}, {"abc", 0}, {"", 0},
        {"0.125", 12},   // ties to even
        {"0.375", 38}, {"1.2.3", 120}, {"21474836.47", 2147483647}, {"21474836.48", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ParsePayAmount(text), want) << text;
}
