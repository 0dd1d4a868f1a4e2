// Polling a device and walking the events of its reply: the status line and
// what is logged, the end of a walk, the steps after it, and the refresh
// that events ask for.
#include "tests/run/decoder_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// A value entry is a 32-bit amount in cents followed by a three-letter currency code. The events
// below take these entries as their operands.
const Bytes kEur500 = cat({v32(500), cc("EUR")});
const Bytes kGbp1000 = cat({v32(1000), cc("GBP")});

bool startsWith(const std::vector<uint8_t>& all, const std::vector<uint8_t>& prefix)
{
    // Sizes are compared first so that std::equal never reads past the end of `all`.
    return all.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), all.begin());
}

class WalkTest : public ::testing::Test {
protected:
    // Every walk test starts with one Lumera at protocol 6, device 0, named "Lumera".
    WalkTest() { rig.add(makeDevice(kTypeLumera, 6, "Lumera")); }
    PayDeviceRecord& lumera() { return rig.device(0); }
    // Gives back only the text of each logged event, in log order, without its source.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const LoggedEvent& e : rig.logged()) out.push_back(e.text);
        return out;
    }
    DecoderRig rig;
};

TEST_F(WalkTest, AnEmptyPollShowsEnabledAndLogsNothing)
{
    lumera().Run.EventLabel = "STACKED ";
    // An empty reply sets the label to "ENABLED ", shows device 0's label once, and logs nothing.
    rig.decode({});
    EXPECT_EQ(lumera().Run.EventLabel, "ENABLED ");
    EXPECT_EQ(rig.ui.labelsShown, std::vector<int>{0});
    EXPECT_TRUE(rig.ui.eventsText().empty());
}

TEST_F(WalkTest, EventsAreDecodedOneAfterTheOther)
{
    // 0xEF and 0xEE each take a channel byte, 0xDA takes a count and that many value entries, and
    // 0xCC has no operand. The label ends as the last event's text.
    rig.decode(cat({{0xEF, 1, 0xEE, 1, 0xDA, 2}, kEur500, kGbp1000, {0xCC}}));
    EXPECT_EQ(lumera().Run.EventLabel, "STACKING ");
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "VALID NOTE EUR 5.00", "CREDIT EUR 5.00",
                           "DISPENSING 5.00 of 20.00 EUR,10.00 of 15.00 GBP", "STACKING "}));
    EXPECT_EQ(rig.logged().front().source, "Lumera");
}

TEST_F(WalkTest, ALineIsLoggedOnlyWhenItDiffersFromTheLastOne)
{
    // A repeated RESET is logged only once, within one reply and across replies alike. After INT
    // DATA comes between, RESET differs from the last line and is logged again.
    rig.decode({0xF1, 0xF1});
    rig.decode({0xF1});
    EXPECT_EQ(texts(), std::vector<std::string>{"RESET "});
    rig.decode({0xD0, 0xF1});
    EXPECT_EQ(texts(), (std::vector<std::string>{"RESET ", "INT DATA ", "RESET "}));

    // The last line is shared by every device, and names the device.
    rig.add(makeDevice(kTypeCoriva, 6, "Coriva"));
    // The last line is kept as "source:text", so the Coriva's RESET and then the Lumera's RESET
    // each differ from it and each is logged.
    rig.decode({0xF1}, 1);
    rig.decode({0xF1}, 0);
    EXPECT_EQ(rig.logged().back(), (LoggedEvent{"Lumera", "RESET "}));
    EXPECT_EQ(rig.logged().size(), 5u);
    EXPECT_EQ(rig.run.lastEventLine, "Lumera:RESET ");
}

TEST_F(WalkTest, CoinEventsAreLoggedEveryTime)
{
    const Bytes coin = cat({{0xDF}, v32(100), cc("EUR")});
    // Each coin event is logged every time and clears the last line, so the RESET after the coins
    // is logged again and the last line ends empty.
    rig.decode(cat({{0xF1}, coin, coin, {0xF1}}));
    rig.decode(coin);
    rig.decode({0xC5, 0xC5});
    EXPECT_EQ(texts(), (std::vector<std::string>{"RESET ", "COIN ADDED 1.00 EUR",
                                                 "COIN ADDED 1.00 EUR", "RESET ",
                                                 "COIN ADDED 1.00 EUR", "COIN MECH RETURN ACTIVE ",
                                                 "COIN MECH RETURN ACTIVE "}));
    EXPECT_EQ(rig.run.lastEventLine, "");
}

TEST_F(WalkTest, DisabledIsNeverLoggedAndLeavesTheLastLine)
{
    // DISABLED is shown on the label but leaves the last line as RESET, so the second RESET is not
    // logged.
    rig.decode({0xF1, 0xE8, 0xF1, 0xE8});
    EXPECT_EQ(texts(), std::vector<std::string>{"RESET "});
    EXPECT_EQ(lumera().Run.EventLabel, "DISABLED ");
}

TEST_F(WalkTest, CodesOutsideTheTableAreSkippedOneByteAtATime)
{
    lumera().Run.EventLabel = "STACKED ";
    rig.decode({0x42});
    EXPECT_EQ(lumera().Run.EventLabel, "STACKED ");
    EXPECT_TRUE(rig.ui.eventsText().empty());

    // 0x01 and 0x02 are no events; the walk goes on with the next byte.
    rig.decode({0x01, 0x02, 0xEF, 0x02});
    EXPECT_EQ(lumera().Run.EventLabel, "VALID NOTE EUR 10.00");
    EXPECT_EQ(texts(), std::vector<std::string>{"VALID NOTE EUR 10.00"});
}

TEST_F(WalkTest, ATruncatedEventEndsTheWalkAndTakesNoEffect)
{
    // Stacked, a note read, then a payout report whose second entry is cut.
    rig.decode(cat({{0xEB, 0xEF, 0x02, 0xD2, 2}, kEur500, {0xE8, 0x03}}));
    EXPECT_EQ(lumera().Run.EventLabel, "VALID NOTE EUR 10.00");
    EXPECT_EQ(texts(), (std::vector<std::string>{"STACKED ", "VALID NOTE EUR 10.00"}));
    EXPECT_TRUE(lumera().Run.RefreshNeeded);  // from STACKED
    EXPECT_EQ(lumera().CurrencyRequests3[0].Amount, 0);
    EXPECT_EQ(rig.ui.mainWindow().paidText, "0.00");
    EXPECT_TRUE(rig.table.commands().empty());  // DISPENSED is not acknowledged
}

TEST_F(WalkTest, ATruncatedEventIsNotAcknowledged)
{
    // In ack mode one 0x57 follows the walk even though it ended on a 0xEE with no channel byte;
    // the label comes from the complete CREDIT before it.
    lumera().EventAckMode = 1;
    rig.table.answers[{0x57}] = {0xF0};
    rig.decode(cat({{0xEE, 1, 0xEE}}));
    EXPECT_EQ(rig.codesSent(), std::vector<uint8_t>{0x57});
    EXPECT_EQ(lumera().Run.EventLabel, "CREDIT EUR 5.00");
}

TEST_F(WalkTest, SmartEmptiedAsksForTheReportAfterTheWalk)
{
    rig.table.answers[{0x17}] = {0xF0, 0x01};
    rig.table.answers[{0x53}] = cat({{0xF0, 1, 3, 0}, v32(200), cc("EUR"), v32(4)});
    // The smart-empty event (0xB4) makes the walk send 0x17 and then 0x53 once it ends. The report
    // is logged after the REJECTED entry, which is the last event's.
    rig.decode(cat({{0xB4, 1}, kEur500, {0xEC}}));
    EXPECT_EQ(rig.codesSent(), (std::vector<uint8_t>{0x17, 0x53}));
    const std::vector<std::string> lines = eventsLines(rig.ui.eventsText());
    const auto report =
        std::find(lines.begin(), lines.end(), "Smart Empty data--------------------------");
    ASSERT_NE(report, lines.end());
    // The report follows the last event's entry.
    const auto rejected = std::find(lines.begin(), lines.end(), "     REJECTED ");
    EXPECT_LT(rejected, report);
}

TEST_F(WalkTest, ValueAddedRefreshesLevelsAndEveryOpenDeviceWindow)
{
    // The Coriva's window is closed, so only devices 0 and 2 are refreshed.
    rig.add(makeDevice(kTypeCoriva, 6, "Coriva")).Run.WindowOpen = false;
    rig.add(makeDevice(kTypeValidator, 6, "Validator"));
    rig.decode(cat({{0xBF, 1}, kEur500, {0xF1}}));
    // The first level read of channel 1 (5.00 EUR); the device refuses it,
    // which ends the refresh successfully.
    ASSERT_FALSE(rig.table.commands().empty());
    EXPECT_EQ(rig.table.commands()[0], cat({{0x35}, kEur500}));
    EXPECT_EQ(rig.ui.refreshed, (std::vector<int>{0, 2}));

    // A refresh that fails refreshes no window.
    rig.ui.refreshed.clear();
    // The next level read goes unanswered, and then no window is refreshed.
    rig.table.overrideNext(cat({{0x35}, kEur500}), std::nullopt);
    rig.decode(cat({{0xBF, 0}}));
    EXPECT_TRUE(rig.ui.refreshed.empty());
}

TEST_F(WalkTest, PayButtonComesOnWhenThePaidAmountReachesTheAmountToPay)
{
    struct Case {
        const char* pay;
        Bytes events;
        bool enabled;
    };
    // Pay comes on only when the paid amount reaches an amount above zero. "20" counts the same as
    // "20.00", and text that reads as 0 never enables it.
    const Case cases[] = {
        {"20.00", cat({{0xD2, 1}, v32(2000), cc("EUR")}), true},
        {"20", cat({{0xD2, 1}, v32(2000), cc("EUR")}), true},
        {"20.00", cat({{0xD2, 1}, v32(1000), cc("EUR")}), false},
        {"0.00", {}, false},  // nothing to pay
        {"abc", {}, false},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case keeps the pay and paid texts from carrying over.
        DecoderRig one;
        one.add(makeDevice(kTypeLumera, 6, "Lumera"));
        one.ui.setPayText(c.pay);
        one.decode(c.events);
        EXPECT_EQ(one.ui.mainWindow().payEnabled, c.enabled) << c.pay;
    }
    // Also after a poll without events, once the fields agree.
    rig.ui.setPayText("5.00");
    rig.ui.setPaidText("5.00");
    rig.decode({});
    EXPECT_TRUE(rig.ui.mainWindow().payEnabled);
}

// ---- PollDevice -------------------------------------------------------------

class PollTest : public ::testing::Test {
protected:
    PayDeviceRecord& add(uint8_t type, uint8_t version = 6)
    {
        // The device name is the type's own name.
        return rig.add(makeDevice(type, version, DeviceTypeName(type)));
    }
    DecoderRig rig;
};

TEST_F(PollTest, PollsAndDecodesTheReply)
{
    PayDeviceRecord& d = add(kTypeValidator);
    // The reply's first byte, 0xF0, is not kept: EventBuffer holds only the events after it. The
    // VALID NOTE for channel 1 also sets the escrow text.
    rig.table.answers[{0x07}] = {0xF0, 0xEF, 0x01, 0xCC};
    ASSERT_TRUE(PollDevice(rig.run, 0));
    EXPECT_EQ(rig.table.commands(), std::vector<Bytes>{{0x07}});
    EXPECT_EQ(d.CommandInfo.CommandName, "POLL_CMD");
    EXPECT_EQ(rig.ui.flashes, (std::vector<DecoderUi::Flash>{{0, 0x8000, 400}}));
    EXPECT_EQ(d.Run.EventBuffer, (Bytes{0xEF, 0x01, 0xCC}));
    EXPECT_EQ(d.Run.EventLabel, "STACKING ");
    EXPECT_EQ(d.Run.EscrowText, "EUR 5.00");

    // A reply with no events.
    rig.table.answers[{0x07}] = {0xF0};
    ASSERT_TRUE(PollDevice(rig.run, 0));
    EXPECT_TRUE(d.Run.EventBuffer.empty());
    EXPECT_EQ(d.Run.EventLabel, "ENABLED ");
}

TEST_F(PollTest, AckModeDevicesArePolledWithAcknowledgement)
{
    PayDeviceRecord& d = add(kTypeKord, 8);
    d.EventAckMode = 1;
    // In ack mode the poll is 0x56, and its events are acknowledged with 0x57 after the walk.
    rig.table.answers[{0x56}] = {0xF0, 0xEE, 0x02};
    rig.table.answers[{0x57}] = {0xF0};
    ASSERT_TRUE(PollDevice(rig.run, 0));
    EXPECT_EQ(rig.table.commands(), (std::vector<Bytes>{{0x56}, {0x57}}));
    EXPECT_EQ(d.Run.EventLabel, "CREDIT EUR 10.00");
}

TEST(PollEncryption, ThePollIsEncrypted)
{
    // In encrypted mode the poll's single exchange goes out encrypted.
    DecoderRig rig(DecoderRig::Mode::Encrypted);
    rig.add(makeDevice(kTypeCoriva, 6, "Coriva"));
    rig.table.answers[{0x07}] = {0xF0, 0xD0};
    ASSERT_TRUE(PollDevice(rig.run, 0));
    ASSERT_EQ(rig.table.received().size(), 1u);
    EXPECT_TRUE(rig.table.received()[0].encrypted);
    EXPECT_EQ(rig.device().Run.EventLabel, "INT DATA ");
}

TEST_F(PollTest, AFailedPollKeepsThePreviousEvents)
{
    PayDeviceRecord& d = add(kTypeCoriva);
    d.Run.EventBuffer = {0xF1};
    d.Run.EventLabel = "RESET ";
    // The poll gets no reply: it returns false and leaves the earlier buffer and label, with
    // nothing logged or shown.
    rig.table.overrideNext({0x07}, std::nullopt);
    EXPECT_FALSE(PollDevice(rig.run, 0));
    EXPECT_EQ(d.Run.EventBuffer, Bytes{0xF1});
    EXPECT_EQ(d.Run.EventLabel, "RESET ");
    EXPECT_TRUE(rig.logged().empty());
    EXPECT_TRUE(rig.ui.labelsShown.empty());
}

TEST_F(PollTest, AnEventCutShortNeverReadsBytesOfAnEarlierPoll)
{
    PayDeviceRecord& d = add(kTypeLumera);
    rig.table.overrideNext({0x07}, cat({{0xF0, 0xDA, 2}, kEur500, kGbp1000}));
    // The next reply holds the same event cut after its first entry; the
    // second entry is still in the record's reply bytes from the first poll.
    rig.table.overrideNext({0x07}, cat({{0xF0, 0xDA, 2}, cat({v32(700), cc("EUR")})}));
    ASSERT_TRUE(PollDevice(rig.run, 0));
    ASSERT_EQ(d.Run.EventLabel, "DISPENSING 5.00 of 20.00 EUR,10.00 of 15.00 GBP");
    ASSERT_TRUE(PollDevice(rig.run, 0));
    // The second reply without its 0xF0 is 9 bytes (0xDA, 2, four amount bytes, three code bytes).
    // The cut event changes neither the label nor the 500 from the first poll, and adds no log
    // line.
    EXPECT_EQ(d.Run.EventBuffer.size(), 9u);
    EXPECT_EQ(d.Run.EventLabel, "DISPENSING 5.00 of 20.00 EUR,10.00 of 15.00 GBP");
    EXPECT_EQ(d.CurrencyRequests3[0].Amount, 500);
    EXPECT_EQ(rig.logged().size(), 1u);
}

TEST_F(PollTest, RefreshNeededRunsEnableAndRefreshForItsTypes)
{
    struct Case {
        uint8_t type;
        std::vector<uint8_t> codes;  // the first commands after the poll
    };
    // STACKED (0xEB) asks for a refresh. The commands after the poll depend on the type: Lumera
    // and KORD Payout share one sequence, KORD leaves out 0x5C and 0x35, Coriva sends only 0x35,
    // and Pellis sends 0x45.
    const Case cases[] = {
        {kTypeLumera, {0x07, 0x19, 0x5C, 0x02, 0x0A, 0x35}},
        {kTypeKordPayout, {0x07, 0x19, 0x5C, 0x02, 0x0A, 0x35}},
        {kTypeKord, {0x07, 0x19, 0x02, 0x0A}},
        {kTypeCoriva, {0x07, 0x35}},
        {kTypePellis, {0x07, 0x45}},
    };
    for (const Case& c : cases) {
        DecoderRig one;
        one.add(makeDevice(c.type, 6, "Unit"));
        one.table.answers[{0x07}] = {0xF0, 0xEB};
        ASSERT_TRUE(PollDevice(one.run, 0)) << int(c.type);
        // Only a prefix is checked because more commands may follow those listed.
        EXPECT_TRUE(startsWith(one.codesSent(), c.codes)) << int(c.type);
        EXPECT_FALSE(one.device().Run.RefreshNeeded);
        EXPECT_EQ(one.ui.refreshed, std::vector<int>{0});
    }
}

// CurrencyTotals hold one total per currency, EUR then GBP, from the level reads of the last
// refresh.
TEST_F(PollTest, FloatProgressReadsTheTotalsTheLastRefreshLeft)
{
    // Nobody has set the stored totals: the refresh an event asks for does.
    PayDeviceRecord& d = add(kTypeCoriva);
    d.CurrencyTotals = {0, 0};
    auto& a = rig.table.answers;
    a[Bytes{0x35} + kEur500] = {0xF0, 0x03, 0x00};  // 3 x 5.00
    a[cat({{0x35}, v32(1000), cc("EUR")})] = {0xF0, 0x01, 0x00};  // 1 x 10.00
    a[Bytes{0x35} + cat({v32(2000), cc("GBP")})] = {0xF0, 0x02, 0x00};  // 2 x 20.00
    for (const Bytes& value : {kEur500, cat({v32(1000), cc("EUR")}), cat({v32(2000), cc("GBP")})})
        a[Bytes{0x3C} + value] = {0xF0, 0x00};
    a[cat({{0x3E}, cc("EUR")})] = {0xF0, 0x0A, 0, 0, 0};
    a[cat({{0x3E}, cc("GBP")})] = {0xF0, 0x0A, 0, 0, 0};

    rig.table.overrideNext({0x07}, cat({{0xF0, 0xDF}, kEur500}));  // COIN ADDED: refresh
    ASSERT_TRUE(PollDevice(rig.run, 0));
    // The level reads give 3 x 5.00 + 1 x 10.00 = 25.00 EUR and 2 x 20.00 = 40.00 GBP.
    EXPECT_EQ(d.CurrencyTotals, (std::vector<int32_t>{2500, 4000}));

    // Holding 25.00 EUR and reporting 5.00 left: 20.00 floated.
    rig.table.overrideNext({0x07}, cat({{0xF0, 0xD7, 2}, kEur500, cat({v32(4000), cc("GBP")})}));
    ASSERT_TRUE(PollDevice(rig.run, 0));
    // 25.00 held less 5.00 reported left gives 20.00 floated, which is recorded as the EUR amount.
    EXPECT_EQ(d.Run.EventLabel, "FLOATING 20.00 of 7.00 EUR,0.00 of 3.00 GBP");
    EXPECT_EQ(d.CurrencyRequests3[0].Amount, 2000);

    // The float stops part way (a coin was taken out): 2 x 5.00 have left.
    a[Bytes{0x35} + kEur500] = {0xF0, 0x01, 0x00};
    rig.table.overrideNext({0x07}, cat({{0xF0, 0xDD, 1}, v32(1000), v32(2000), cc("EUR"), {0}}));
    ASSERT_TRUE(PollDevice(rig.run, 0));
    // The refresh after the stopped float finds 1 x 5.00 + 1 x 10.00 = 15.00 EUR.
    EXPECT_EQ(d.CurrencyTotals, (std::vector<int32_t>{1500, 4000}));
}

TEST_F(PollTest, AFailedEnableOrRefreshFailsThePoll)
{
    PayDeviceRecord& lumera = add(kTypeLumera);
    rig.table.answers[{0x07}] = {0xF0, 0xC9};
    rig.table.overrideNext({0x19}, std::nullopt);
    // The enable step 0x19 goes unanswered: the poll fails, nothing after 0x19 is sent,
    // RefreshNeeded is cleared anyway, and no window is refreshed.
    EXPECT_FALSE(PollDevice(rig.run, 0));
    EXPECT_EQ(rig.codesSent(), (std::vector<uint8_t>{0x07, 0x19}));
    EXPECT_FALSE(lumera.Run.RefreshNeeded);
    EXPECT_TRUE(rig.ui.refreshed.empty());

    rig.table.clearReceived();
    lumera.DeviceType = kTypeCoriva;
    rig.table.overrideNext(cat({{0x35}, kEur500}), std::nullopt);
    // Each poll follows an exchange that got no reply, so a SYNC goes first.
    EXPECT_FALSE(PollDevice(rig.run, 0));
    EXPECT_EQ(rig.codesSent(), (std::vector<uint8_t>{0x11, 0x07, 0x35}));
    EXPECT_TRUE(rig.ui.refreshed.empty());

    // Without an event that asks for it, nothing follows the poll.
    rig.table.clearReceived();
    rig.table.answers[{0x07}] = {0xF0, 0xCC};
    EXPECT_TRUE(PollDevice(rig.run, 0));
    // 0xCC asks for no refresh, so only the SYNC and the poll are sent.
    EXPECT_EQ(rig.codesSent(), (std::vector<uint8_t>{0x11, 0x07}));
}

TEST_F(PollTest, ADeviceOutsideTheListIsNotPolled)
{
    add(kTypeCoriva);
    // Indexes 1 and -1 are outside the one-device list: PollDevice returns false and DecodeEvents
    // returns true, and neither sends a command or flashes.
    EXPECT_FALSE(PollDevice(rig.run, 1));
    EXPECT_FALSE(PollDevice(rig.run, -1));
    EXPECT_TRUE(DecodeEvents(rig.run, 3));
    EXPECT_TRUE(rig.table.commands().empty());
    EXPECT_TRUE(rig.ui.flashes.empty());
}

}  // namespace

TEST_F(PollTest, APollTheDeviceCannotDecryptStopsTheTick)
{
    add(kTypeLumera);
    // A 0xFA reply fails the poll and shows a message saying the device lost its key. Other
    // refusals such as 0xF2 still count as a successful poll with no message.
    rig.table.answers[{0x07}] = {0xFA};
    EXPECT_FALSE(PollDevice(rig.run, 0));
    ASSERT_EQ(rig.ui.messages().size(), 1u);
    EXPECT_NE(rig.ui.messages()[0].text.find("lost its key"), std::string::npos);

    // Any other refusal is decoded as before.
    rig.ui.clearRecords();
    rig.table.answers[{0x07}] = {0xF2};
    EXPECT_TRUE(PollDevice(rig.run, 0));
    EXPECT_TRUE(rig.ui.messages().empty());
}
