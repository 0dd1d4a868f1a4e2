// Payouts, floats and empties carried out over the polls: which items leave
// the levels, the events in the host's layouts, refusals that change
// nothing, retries, acknowledged events and payouts that run short.
#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

namespace kestrova::sim::test {
namespace {

// Currency bytes for EUR, built once and appended to value-mode requests and entries.
const Bytes kEur = cur("EUR");

// Builds a payout request: 0x33, the amount as 32-bit little endian, the currency and an option
// byte. With 0x58 the device pays; TestOptionOnlyAnswers shows that with 0x19 it only answers.
Bytes payout(uint32_t amount, uint8_t option = 0x58)
{
    return Bytes{0x33} + le32(amount) + kEur + Bytes{option};
}

// A value-mode list entry: 32-bit value and currency.
Bytes entry(uint32_t value, const std::string& currency = "EUR")
{
    return le32(value) + cur(currency);
}

TEST(PayoutOverPolls, NotesLeaveOnePerPollHighestFirstThenDispensed)
{
    // The second argument is the protocol version the device runs at. At version 6 events carry a
    // currency count and value-currency entries.
    StockHost host(lumera(), 6);
    host.enable();
    ASSERT_EQ(host.reply(payout(8500)), Bytes{0xF0});
    // Accepted, nothing has left yet.
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{3, 2, 2, 1, 0, 0, 0}));

    // Each poll moves one note, highest value first, and each 0xDA event reports the running
    // total. 8500 is 50 + 20 + 10 + 5, giving 5000, 7000, 8000 and 8500, then 0xD2 with the total.
    EXPECT_EQ(host.pollUntilQuiet(), (std::vector<Bytes>{
                                         Bytes{0xF0, 0xDA, 0x01} + entry(5000),
                                         Bytes{0xF0, 0xDA, 0x01} + entry(7000),
                                         Bytes{0xF0, 0xDA, 0x01} + entry(8000),
                                         Bytes{0xF0, 0xDA, 0x01} + entry(8500),
                                         Bytes{0xF0, 0xD2, 0x01} + entry(8500),
                                     }));
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{2, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(host.paid("EUR"), 8500u);
    // A payout takes items from the levels only; none reach the cash box.
    EXPECT_EQ(host.device.state().stock.cashbox(), 0u);
}

TEST(PayoutOverPolls, BelowVersion6EventsCarryTheValueAlone)
{
    StockHost host(lumera(), 4);
    host.enable();
    // At version 4 the request is the amount alone, with no currency or option byte.
    ASSERT_EQ(host.reply(Bytes{0x33} + le32(1500)), Bytes{0xF0});
    // 1500 is paid as a 10 then a 5, and each event is its code and the running total, with no
    // count or currency.
    EXPECT_EQ(host.pollUntilQuiet(), (std::vector<Bytes>{
                                         Bytes{0xF0, 0xDA} + le32(1000),
                                         Bytes{0xF0, 0xDA} + le32(1500),
                                         Bytes{0xF0, 0xD2} + le32(1500),
                                     }));
    EXPECT_EQ(host.paid("EUR"), 1500u);
}

TEST(PayoutOverPolls, CoinsLeaveFourPerPoll)
{
    StockHost host(coriva(), 6);
    host.enable();
    // 3.88: one of each coin, 2.00 down to 0.01.
    ASSERT_EQ(host.reply(payout(388)), Bytes{0xF0});
    // Coins move four at a time: 200 + 100 + 50 + 20 = 370 on the first poll, then 10 + 5 + 2 + 1
    // bring it to 388.
    EXPECT_EQ(host.pollUntilQuiet(), (std::vector<Bytes>{
                                         Bytes{0xF0, 0xDA, 0x01} + entry(370),  // 2.00 1.00 0.50 0.20
                                         Bytes{0xF0, 0xDA, 0x01} + entry(388),  // 0.10 0.05 0.02 0.01
                                         Bytes{0xF0, 0xD2, 0x01} + entry(388),
                                     }));
    // Every coin level started at 10 and lost exactly one.
    EXPECT_EQ(host.levels(), std::vector<uint32_t>(8, 9));
}

TEST(PayoutOverPolls, OnlyPayoutRoutedDenominationsArePlanned)
{
    DeviceConfig c = lumera();
    // A route is set for every channel, so only the 50.00 channel (index 3) is kept out of
    // payouts.
    c.stock.routes.assign(c.channels.size(), Route::Payout);
    c.stock.routes[3] = Route::Cashbox;  // the 50 stays
    StockHost host(c, 6);
    host.enable();
    ASSERT_EQ(host.reply(payout(5000)), Bytes{0xF0});
    host.pollUntilQuiet();
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{3, 1, 0, 1, 0, 0, 0}));  // 20 20 10
    // 75.00 is stored, but only 25.00 of it is routed to payout.
    EXPECT_EQ(host.reply(payout(3000)), (Bytes{0xF5, 0x01}));
}

// One refused request: whether the device is enabled first, whether a payout is already running,
// the bytes sent and the refusal expected.
struct RefusalCase {
    const char* name;
    bool enable;
    bool busy;  // a payout is running when the request comes
    Bytes request;
    Bytes reply;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedRequests : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRequests, LeaveTheStockUntouched)
{
    const RefusalCase& c = GetParam();
    StockHost host(lumera(), 6);
    if (c.enable) host.enable();
    if (c.busy) {
        ASSERT_EQ(host.reply(payout(500)), Bytes{0xF0});
    }
    // Taken after the busy payout was accepted; an accepted payout moves nothing until it is
    // polled.
    const auto levels = host.levels();

    EXPECT_EQ(host.reply(c.request), c.reply);
    EXPECT_EQ(host.levels(), levels);
    const auto events = host.pollUntilQuiet();
    // Only the payout that was running pays: 5.00.
    EXPECT_EQ(host.paid("EUR"), c.busy ? 500u : 0u);
    EXPECT_EQ(host.device.state().stock.cashbox(), 0u);
    // The running 5.00 payout gives one 0xDA and one 0xD2 event; the refused request adds none.
    EXPECT_EQ(events.size(), c.busy ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedRequests,
    ::testing::Values(
        RefusalCase{"LevelNotSufficient", true, false, payout(12600), {0xF5, 0x01}},
        RefusalCase{"NotExactAmount", true, false, payout(1300), {0xF5, 0x02}},
        RefusalCase{"Busy", true, true, payout(1000), {0xF5, 0x03}},
        RefusalCase{"Disabled", false, false, payout(1000), {0xF5, 0x04}},
        RefusalCase{"FloatBusy", true, true, Bytes{0x3D} + le32(0) + le32(0) + kEur + Bytes{0x58}, {0xF5, 0x03}},
        RefusalCase{"FloatDisabled", false, false, Bytes{0x3D} + le32(0) + le32(0) + kEur + Bytes{0x58},
                    {0xF5, 0x04}},
        RefusalCase{"DenominationsShort", true, false, Bytes{0x46, 0x01} + le16(2) + le32(5000) + kEur + Bytes{0x58},
                    {0xF5, 0x01}},
        RefusalCase{"EmptyBusy", true, true, {0x3F}, {0xF5, 0x03}},
        RefusalCase{"LevelSetBusy", true, true, Bytes{0x34} + le16(9) + le32(500) + kEur, {0xF5, 0x03}}),
    [](const ::testing::TestParamInfo<RefusalCase>& c) { return std::string(c.param.name); });

// Option 0x19 gets the same acceptance as a real request but moves nothing and leaves the device
// free.
TEST(PayoutOverPolls, TestOptionOnlyAnswers)
{
    StockHost host(lumera(), 6);
    host.enable();
    EXPECT_EQ(host.reply(payout(8500, 0x19)), Bytes{0xF0});
    EXPECT_EQ(host.reply(Bytes{0x3D} + le32(0) + le32(2500) + kEur + Bytes{0x19}), Bytes{0xF0});
    EXPECT_TRUE(host.pollUntilQuiet().empty());
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{3, 2, 2, 1, 0, 0, 0}));
    EXPECT_EQ(host.paid("EUR"), 0u);
    // Not busy afterwards: a real payout goes ahead.
    EXPECT_EQ(host.reply(payout(8500)), Bytes{0xF0});
}

TEST(PayoutOverPolls, ARetriedPayoutFrameIsNotPaidTwice)
{
    StockHost host(lumera(), 6);
    host.enable();
    // An Answer carries the reply, whether the device saw a retry, whether it executed the
    // command, and the bytes on the wire.
    const Answer first = host.send(payout(5000));
    ASSERT_EQ(first.reply.data, Bytes{0xF0});
    // The host lost the reply and sends the same frame again.
    const Answer again = host.resend();
    EXPECT_TRUE(again.retry);
    EXPECT_FALSE(again.executed);
    EXPECT_EQ(again.wire, first.wire);

    // A retried poll does not move the payout on either.
    const Answer poll = host.send({0x07});
    // A repeated poll gets the same reply as the first, so no extra item leaves for it.
    EXPECT_EQ(host.resend().reply.data, poll.reply.data);
    host.pollUntilQuiet();
    EXPECT_EQ(host.paid("EUR"), 5000u);
    // Only the 50 (channel 3) has left: one payout of 5000.
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{3, 2, 2, 0, 0, 0, 0}));
}

TEST(EventAcknowledgement, AcknowledgedEventsAreHeldUntilEventAck)
{
    // At version 8, 0x56 polls with acknowledgement and 0x57 is EVENT_ACK. The 0xDA event is sent
    // once, but 0xD2 repeats on every 0x56 until it is acknowledged.
    StockHost host(lumera(), 8);
    host.enable();
    ASSERT_EQ(host.reply(payout(5000)), Bytes{0xF0});
    const Bytes dispensed = Bytes{0xF0, 0xD2, 0x01} + entry(5000);
    EXPECT_EQ(host.reply({0x56}), (Bytes{0xF0, 0xDA, 0x01} + entry(5000)));
    EXPECT_EQ(host.reply({0x56}), dispensed);
    EXPECT_EQ(host.reply({0x56}), dispensed);  // held

    // The next payout's events wait behind the held one.
    ASSERT_EQ(host.reply(payout(2000)), Bytes{0xF0});
    EXPECT_EQ(host.reply({0x56}), dispensed);
    EXPECT_EQ(host.reply({0x57}), Bytes{0xF0});
    // The 20 left while DISPENSED was held; its events follow in order, up
    // to the next one to acknowledge.
    const Bytes dispensed20 = Bytes{0xD2, 0x01} + entry(2000);
    // After the ack, the 20's 0xDA and 0xD2 events arrive together in one reply. The reply stops
    // at 0xD2 because that event in turn waits for acknowledgement.
    EXPECT_EQ(host.reply({0x56}), (Bytes{0xF0, 0xDA, 0x01} + entry(2000) + dispensed20));
    EXPECT_EQ(host.reply({0x56}), Bytes{0xF0} + dispensed20);
    EXPECT_EQ(host.reply({0x57}), Bytes{0xF0});
    EXPECT_EQ(host.reply({0x56}), Bytes{0xF0});
    // EVENT_ACK with nothing held changes nothing.
    EXPECT_EQ(host.reply({0x57}), Bytes{0xF0});
    // 5000 from the first payout plus 2000 from the second.
    EXPECT_EQ(host.paid("EUR"), 7000u);
}

TEST(EventAcknowledgement, PlainPollHoldsNothing)
{
    StockHost host(lumera(), 8);
    host.enable();
    ASSERT_EQ(host.reply(payout(5000)), Bytes{0xF0});
    // With plain 0x07 polls nothing is held, so the payout ends after its two events even at
    // version 8.
    EXPECT_EQ(host.pollUntilQuiet().size(), 2u);
}

TEST(IncompletePayout, ItemsTakenDuringAPayoutEndItWithWhatWasPaid)
{
    StockHost host(lumera(), 6);
    host.enable();
    ASSERT_EQ(host.reply(payout(8500)), Bytes{0xF0});  // 50 20 10 5
    EXPECT_EQ(host.reply({0x07}), (Bytes{0xF0, 0xDA, 0x01} + entry(5000)));
    // With both 20s (channel 2) gone, the next note the plan needs is missing.
    ASSERT_TRUE(host.device.state().stock.removeOne(2));  // both 20s taken by hand
    ASSERT_TRUE(host.device.state().stock.removeOne(2));

    // The incomplete payout event (0xDC) gives the amount paid, 5000, and the amount asked, 8500,
    // then the currency and a final byte. The 10 and 5 stay in stock.
    EXPECT_EQ(host.reply({0x07}), (Bytes{0xF0, 0xDC, 0x01} + le32(5000) + le32(8500) + kEur + Bytes{0x00}));
    // The event is sent once; the next poll is empty.
    EXPECT_EQ(host.reply({0x07}), Bytes{0xF0});
    EXPECT_EQ(host.paid("EUR"), 5000u);
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{3, 2, 0, 0, 0, 0, 0}));
    // The device is free again.
    EXPECT_EQ(host.reply(payout(1500)), Bytes{0xF0});
}

TEST(IncompletePayout, BelowVersion6PaidAndRequestedAlone)
{
    StockHost host(lumera(), 5);
    host.enable();
    ASSERT_EQ(host.reply(Bytes{0x33} + le32(1500)), Bytes{0xF0});  // 10 then 5
    host.device.state().stock.setLevel(0, 0);                      // no 5 left
    EXPECT_EQ(host.reply({0x07}), (Bytes{0xF0, 0xDA} + le32(1000)));
    // At version 5 the incomplete event carries only the paid 1000 and the requested 1500.
    EXPECT_EQ(host.reply({0x07}), (Bytes{0xF0, 0xDC} + le32(1000) + le32(1500)));
}

TEST(FloatOverPolls, HighestValuesGoToTheCashboxUntilTheAmountIsLeft)
{
    StockHost host(lumera(), 6);
    host.enable();
    // Keep 25.00 of 125.00: 50, 20, 20, 10 go to the cash box.
    ASSERT_EQ(host.reply(Bytes{0x3D} + le32(500) + le32(2500) + kEur + Bytes{0x58}), Bytes{0xF0});
    // Floating moves the highest values to the cash box one per poll. The 0xD7 events give the
    // running total moved, and 0xD8 ends the float at 100.00.
    EXPECT_EQ(host.pollUntilQuiet(), (std::vector<Bytes>{
                                         Bytes{0xF0, 0xD7, 0x01} + entry(5000),
                                         Bytes{0xF0, 0xD7, 0x01} + entry(7000),
                                         Bytes{0xF0, 0xD7, 0x01} + entry(9000),
                                         Bytes{0xF0, 0xD7, 0x01} + entry(10000),
                                         Bytes{0xF0, 0xD8, 0x01} + entry(10000),
                                     }));
    // 3 x 5 + 1 x 10 = 25.00 remains, which is the amount asked to be kept.
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{3, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(host.device.state().stock.cashbox(), 4u);
    EXPECT_EQ(host.paid("EUR"), 0u);
}

TEST(FloatOverPolls, ByDenominationKeepsWhatIsNamedAndNothingElse)
{
    StockHost host(coriva(), 6);
    host.enable();
    // Keep six 2.00 coins; every other coin goes.
    ASSERT_EQ(host.reply(Bytes{0x44, 0x01} + le16(6) + le32(200) + kEur + Bytes{0x58}), Bytes{0xF0});
    const auto events = host.pollUntilQuiet();
    ASSERT_FALSE(events.empty());
    // 3880 - 6 x 200 = 2680 leaves.
    EXPECT_EQ(events.back(), (Bytes{0xF0, 0xD8, 0x01} + entry(2680)));
    // Only channel 7, the 2.00 coin, keeps anything. 80 coins less the 6 kept leaves 74 in the
    // cash box.
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 6}));
    EXPECT_EQ(host.device.state().stock.cashbox(), 74u);
}

TEST(EmptyOverPolls, ADenominationPerPollThenEmptied)
{
    StockHost host(lumera(), 6);
    // Empty is accepted without enabling the device.
    ASSERT_EQ(host.reply({0x3F}), Bytes{0xF0});
    // One 0xC2 event for each of the four stocked denominations, then 0xC3. The 3 + 2 + 2 + 1 = 8
    // notes all reach the cash box.
    EXPECT_EQ(host.pollUntilQuiet(), (std::vector<Bytes>{{0xF0, 0xC2}, {0xF0, 0xC2}, {0xF0, 0xC2}, {0xF0, 0xC2},
                                                         {0xF0, 0xC3}}));
    EXPECT_EQ(host.levels(), std::vector<uint32_t>(7, 0));
    EXPECT_EQ(host.device.state().stock.cashbox(), 8u);
}

TEST(EmptyOverPolls, SmartEmptyReportsWhatWentToTheCashbox)
{
    StockHost host(lumera(), 6);
    ASSERT_EQ(host.reply({0x52}), Bytes{0xF0});
    const auto events = host.pollUntilQuiet();
    ASSERT_EQ(events.size(), 5u);
    // Smart empty events carry the running value: 3 x 5.00 = 1500 first, and the full 12500 at the
    // end.
    EXPECT_EQ(events[0], (Bytes{0xF0, 0xB3, 0x01} + entry(1500)));
    EXPECT_EQ(events[4], (Bytes{0xF0, 0xB4, 0x01} + entry(12500)));
    // 0x53 reports four entries, each a 16-bit count followed by a value and currency, and ends
    // with a 32-bit zero.
    EXPECT_EQ(host.reply({0x53}), (Bytes{0xF0, 0x04} + le16(3) + entry(500) + le16(2) + entry(1000) + le16(2) +
                                   entry(2000) + le16(1) + entry(5000) + le32(0)));
}

TEST(PellisNotes, TheNewestNoteIsPaidOrStacked)
{
    StockHost host(pellis(), 6);
    host.enable();
    // 0x42 pays the newest note, 0x43 stacks it and 0x41 lists the stored notes. While the 20.00
    // payout runs, stacking is refused as busy.
    ASSERT_EQ(host.reply({0x42}), Bytes{0xF0});
    EXPECT_EQ(host.reply({0x43}), (Bytes{0xF5, 0x03}));
    EXPECT_EQ(host.pollUntilQuiet(), (std::vector<Bytes>{Bytes{0xF0, 0xDA, 0x01} + entry(2000),
                                                         Bytes{0xF0, 0xD2, 0x01} + entry(2000)}));
    // The list is a count followed by each value: two notes remain, 5.00 and 10.00.
    EXPECT_EQ(host.reply({0x41}), (Bytes{0xF0, 0x02} + le32(500) + le32(1000)));

    ASSERT_EQ(host.reply({0x43}), Bytes{0xF0});
    // Stacking takes the newest note, the 10.00, with 0xCC then 0xC9, and sends it to the cash
    // box.
    EXPECT_EQ(host.pollUntilQuiet(), (std::vector<Bytes>{{0xF0, 0xCC}, {0xF0, 0xC9}}));
    EXPECT_EQ(host.reply({0x41}), (Bytes{0xF0, 0x01} + le32(500)));
    EXPECT_EQ(host.device.state().stock.cashbox(), 1u);
    EXPECT_EQ(host.paid("EUR"), 2000u);

    ASSERT_EQ(host.reply({0x42}), Bytes{0xF0});
    host.pollUntilQuiet();
    // After the 5.00 is paid the store is empty, so another payout is refused with 0x01.
    EXPECT_EQ(host.reply({0x42}), (Bytes{0xF5, 0x01}));  // nothing left
}

TEST(PellisNotes, ChannelReportModeNamesChannels)
{
    DeviceConfig c = pellis();
    c.channels = {{500, "EUR"}, {1000, "EUR"}, {1000, "EUR"}, {2000, "EUR"}};
    StockHost host(c, 6);
    host.enable();
    // 0x45 0x01 switches to channel reports, so 0x41 returns channel numbers 1, 2 and 4 instead of
    // values.
    ASSERT_EQ(host.reply({0x45, 0x01}), Bytes{0xF0});
    // The second 10.00 channel is the same denomination as the first.
    EXPECT_EQ(host.reply({0x41}), (Bytes{0xF0, 0x03, 0x01, 0x02, 0x04}));
    // The value set for channel 2 reads back as 1 from channel 3, which holds the same
    // denomination, while channel 4 reads 0.
    EXPECT_EQ(host.reply({0x3B, 0x01, 0x02}), Bytes{0xF0});
    EXPECT_EQ(host.reply({0x3C, 0x03}), (Bytes{0xF0, 0x01}));
    EXPECT_EQ(host.reply({0x3C, 0x04}), (Bytes{0xF0, 0x00}));
    EXPECT_EQ(host.reply(Bytes{0x3C} + le32(1000) + kEur), Bytes{0xF3});  // a value address in channel mode

    ASSERT_EQ(host.reply({0x42}), Bytes{0xF0});
    // In channel mode the events name channel 4 and the currency instead of a value.
    EXPECT_EQ(host.pollUntilQuiet(), (std::vector<Bytes>{Bytes{0xF0, 0xDA, 0x01, 0x04} + kEur,
                                                         Bytes{0xF0, 0xD2, 0x01, 0x04} + kEur}));
}

TEST(PayoutOverPolls, TwoCurrenciesAreReportedPerCurrency)
{
    DeviceConfig c = defaultDevice(DeviceType::Lumera, 1, 0, 6);
    c.channels = {{500, "EUR"}, {1000, "EUR"}, {500, "GBP"}, {1000, "GBP"}};
    c.stock.levels = {2, 2, 2, 2};
    StockHost host(c, 6);
    host.enable();
    // A by-denomination payout with two entries: one 10.00 EUR and two 5.00 GBP.
    ASSERT_EQ(host.reply(Bytes{0x46, 0x02} + le16(1) + le32(1000) + kEur + le16(2) + le32(500) + cur("GBP") +
                         Bytes{0x58}),
              Bytes{0xF0});
    const auto events = host.pollUntilQuiet();
    ASSERT_EQ(events.size(), 4u);
    // The final event carries one running total per currency: 1000 EUR and 1000 GBP.
    EXPECT_EQ(events.back(), (Bytes{0xF0, 0xD2, 0x02} + entry(1000) + entry(1000, "GBP")));
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{2, 1, 0, 2}));
    EXPECT_EQ(host.paid("GBP"), 1000u);
}

TEST(DeviceResetCommand, PowersTheDeviceOffAndOnKeepingTheStock)
{
    StockHost host(lumera(), 6);
    host.enable();
    ASSERT_EQ(host.reply(payout(5000)), Bytes{0xF0});
    ASSERT_EQ(host.reply({0x07}).size(), 10u);  // the 50 has left
    // The new fixed key is sent as two 32-bit halves, low half first, and is not used until the
    // reset: 0x11223344 and 0x55667788 become 0x5566778811223344.
    ASSERT_EQ(host.reply(Bytes{0x30, 0x05, 0x81, 0x02} + le32(0x11223344) + le32(0x55667788)), Bytes{0xF0});
    EXPECT_EQ(host.device.fixedKey(), kDefaultFixedKey);

    EXPECT_EQ(host.reply({0x01}), Bytes{0xF0});
    // After 0x01 the device runs at protocol version 4 again but keeps its levels, so the 50 that
    // left stays gone.
    EXPECT_EQ(host.device.protocolVersion(), 4);
    EXPECT_EQ(host.device.fixedKey(), 0x5566778811223344ull);
    EXPECT_EQ(host.levels(), (std::vector<uint32_t>{3, 2, 2, 0, 0, 0, 0}));
    // The payout and its events are gone; the device says it was reset and
    // is disabled.
    EXPECT_EQ(host.reply({0x07}), (Bytes{0xF0, 0xE8, 0xF1}));
    // The request is the amount alone, as version 4 expects, and is refused with 0x04 because the
    // reset left the device disabled.
    EXPECT_EQ(host.reply(Bytes{0x33} + le32(500)), (Bytes{0xF5, 0x04}));
}

}  // namespace
}  // namespace kestrova::sim::test
