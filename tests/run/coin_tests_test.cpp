// The coin recycler test cycle over a table device: the readings it takes
// from the real-time data reply, the test payout it sends first when asked,
// and how it ends when a step fails.
#include "run/coin_tests.h"

#include "tests/support/run_device.h"
#include "tests/support/table_system.h"

#include <gtest/gtest.h>

using namespace kestrova;
using test::Bytes;
using test::le32;
using test::operator+;

namespace {

// Commands the table device answers, matched byte for byte against what the cycle sends.
const Bytes kPoll{0x07};
const Bytes kEnable{0x0A};
const Bytes kRead{0x30, 0x05, 0x81, 0x12, 0x00};
// The test payout: amount 1000, shown as 10.00 in the texts below, least significant byte first,
// then the currency.
const Bytes kPay = Bytes{0x33} + le32(1000) + Bytes{'E', 'U', 'R', 0x58};
// An OK reply code and then the readings: 0x0A 0x00 reads as 10, 0x0B 0x00 as 11 and the last byte
// 0x05 as 5.
const Bytes kReadings{0xF0, 0x0A, 0x00, 0x0B, 0x00, 0x05};

// Builds the record an exchange leaves after a command: its status, the reply length and the reply
// bytes.
vxp::VxpCommand replyRecord(uint8_t status, const Bytes& reply)
{
    vxp::VxpCommand c;
    // Bytes of an earlier, longer reply stay behind the new one.
    std::fill(std::begin(c.ResponseBytes), std::end(c.ResponseBytes), uint8_t(0x77));
    c.ResponseStatus = status;
    // The parser has to go by this length. In the "one byte short" case the sixth byte would
    // otherwise be the 0x77 filler and pass as a reading.
    c.ResponseLength = uint8_t(reply.size());
    std::copy(reply.begin(), reply.end(), c.ResponseBytes);
    return c;
}

// Readings come only from a reply-received status with at least six bytes. A failure status or a
// timeout gives none, even when the bytes would fit.
TEST(CoinReadings, ComeFromTheFiveBytesAfterAnOkCodeOnly)
{
    struct Case {
        const char* name;
        uint8_t status;
        Bytes reply;
        std::optional<CoinReadings> readings;
    };
    // In "high bytes", FF FF reads as 65535 and 34 12 as 0x1234, so the low byte comes first; the
    // single last byte is unsigned, up to 255.
    const Case cases[] = {
        {"little-endian", vxp::kStatusReplyReceived, kReadings, CoinReadings{10, 11, 5}},
        {"high bytes", vxp::kStatusReplyReceived, {0xF0, 0xFF, 0xFF, 0x34, 0x12, 0xFF},
         CoinReadings{65535, 0x1234, 255}},
        {"extra bytes ignored", vxp::kStatusReplyReceived, kReadings + Bytes{0x99},
         CoinReadings{10, 11, 5}},
        {"one byte short", vxp::kStatusReplyReceived, {0xF0, 0x0A, 0x00, 0x0B, 0x00}, {}},
        {"OK alone", vxp::kStatusReplyReceived, {0xF0}, {}},
        {"failure reply", vxp::kStatusFailureReply, {0xF4, 0x0A, 0x00, 0x0B, 0x00, 0x05}, {}},
        {"no reply", vxp::kStatusTimeout, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCoinReadings(replyRecord(c.status, c.reply)), c.readings) << c.name;
}

// Each reading gets its own labelled line in plain decimal, and the list always ends with a "-"
// line.
TEST(CoinReadings, AreListedAsTheWindowShowsThem)
{
    EXPECT_EQ(CoinReadingLines({10, 11, 5}),
              (std::vector<std::string>{"AVS: 10", "AVC: 11", "AVCT: 5", "-"}));
    EXPECT_EQ(CoinReadingLines({65535, 0, 255}),
              (std::vector<std::string>{"AVS: 65535", "AVC: 0", "AVCT: 255", "-"}));
}

// A Coriva (or another device) as the only device of the system, on the
// rig's table device, which answers the cycle's commands.
struct CycleRig : test::TableSystem {
    // Every command of the cycle gets a success reply by default; tests replace single answers to
    // make a step refuse or fail.
    explicit CycleRig(test::TableRig::Mode mode = test::TableRig::Mode::Plain)
        : TableSystem(mode)
    {
        rig.device.answers = {{kPoll, {0xF0}}, {kRead, kReadings}, {kEnable, {0xF0}},
                              {kPay, {0xF0}}};
        // Later tests call use again to put a device of another type in this one's place.
        use(kTypeCoriva);
    }

    PayDeviceRecord& use(uint8_t type)
    {
        // Two channels of values 100 and 200 with ten coins each; the firmware string is what the
        // caption test reads back.
        PayDeviceRecord d = test::RunDevice(type, {100, 200}, {10, 10});
        d.Firmware = "CORV00610SIM";
        return TableSystem::use(std::move(d));
    }
};

// Each test gets a fresh rig through the fixture, so answers changed in one test do not reach
// another.
class CoinCycleTest : public ::testing::Test, protected CycleRig {};

// Without the pay flag only the poll and the real-time read are sent. The result's pay stays
// empty, RT_DATA is recorded as the last command name and no message is shown.
TEST_F(CoinCycleTest, PollsThenReadsTheThreeValues)
{
    const CoinCycleResult r = RunCoinTestCycle(run, 0, false);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.readings, (CoinReadings{10, 11, 5}));
    EXPECT_FALSE(r.pay);
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{kPoll, kRead}));
    EXPECT_EQ(system.Devices[0].CommandInfo.CommandName, "RT_DATA");
    EXPECT_TRUE(rig.ui.messages().empty());
}

TEST_F(CoinCycleTest, ThePollsEventsAreDecodedLikeTheSystemsOwn)
{
    // DISPENSED 10.00 EUR: a poll that swallowed it would lose the payout's end.
    rig.device.answers[kPoll] = Bytes{0xF0, 0xD2, 0x01} + le32(1000) + Bytes{'E', 'U', 'R'};
    // The poll's event bytes go through the system's own decoder, so the dispense event reaches
    // the events window.
    ASSERT_TRUE(RunCoinTestCycle(run, 0, false).ok);
    EXPECT_TRUE(logged("DISPENSED 10.00")) << rig.ui.eventsText();
}

// The test payout borrows payout slot 0 and its pending flag. The 550 request queued there must be
// back unchanged after the cycle.
TEST_F(CoinCycleTest, PayLendsThePayoutSlotAndGivesItBack)
{
    // A payout the system has pending for its next tick.
    system.Devices[0].PayoutRequests[0] = {550, 5, "EUR"};
    system.Devices[0].Run.PayoutAmountRequest = 1;

    const CoinCycleResult r = RunCoinTestCycle(run, 0, true);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.pay);
    EXPECT_EQ(r.pay->outcome, CoinPayOutcome::Accepted);
    EXPECT_EQ(r.pay->text, "Pay 10.00 EUR: accepted");
    // With pay, enable and the payout go first, and the poll and the read follow them.
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{kEnable, kPay, kPoll, kRead}));
    EXPECT_TRUE(logged("PAYOUT AMOUNT Coriva EUR 10.00"));

    const CurrencyAmount& slot = system.Devices[0].PayoutRequests[0];
    EXPECT_EQ(slot.Amount, 550);
    EXPECT_EQ(slot.MinPayout, 5);
    EXPECT_EQ(slot.Currency, "EUR");
    EXPECT_EQ(system.Devices[0].Run.PayoutAmountRequest, 1);
}

// The payout's currency comes from the device's first channel, GBP here, not from the EUR held in
// payout slot 0.
TEST_F(CoinCycleTest, PayTakesTheCurrencyOfTheFirstChannel)
{
    PayDeviceRecord& d = system.Devices[0];
    d.ChannelCurrencies = {"GBP", "EUR"};
    d.PayoutRequests[0].Currency = "EUR";
    const Bytes payGbp = Bytes{0x33} + le32(1000) + Bytes{'G', 'B', 'P', 0x58};
    rig.device.answers[payGbp] = {0xF0};
    const CoinCycleResult r = RunCoinTestCycle(run, 0, true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(rig.device.commands()[1], payGbp);
    EXPECT_EQ(r.pay->text, "Pay 10.00 GBP: accepted");
}

// A refused or not accepted payout is kept in the result's pay with its text. The cycle still
// polls, reads and reports ok.
TEST_F(CoinCycleTest, ARefusedPayoutIsReportedAndTheCycleGoesOn)
{
    struct Case {
        Bytes reply;
        CoinPayOutcome outcome;
        const char* text;
    };
    const Case cases[] = {
        {{0xF5, 0x01}, CoinPayOutcome::Refused,
         "Pay 10.00 EUR refused: LEVEL STORED IN PAYOUT NOT SUFFICIENT"},
        {{0xF4}, CoinPayOutcome::NotAccepted, "Pay 10.00 EUR not accepted: PARAMETER OUT OF RANGE (F4)"},
    };
    for (const Case& c : cases) {
        rig.device.answers[kPay] = c.reply;
        // The fixture stays the same across cases, so only the received list is cleared between
        // them.
        rig.device.clearReceived();
        const CoinCycleResult r = RunCoinTestCycle(run, 0, true);
        EXPECT_TRUE(r.ok) << c.text;
        ASSERT_TRUE(r.pay) << c.text;
        EXPECT_EQ(r.pay->outcome, c.outcome);
        EXPECT_EQ(r.pay->text, c.text);
        EXPECT_EQ(r.readings, (CoinReadings{10, 11, 5})) << c.text;
        // Each refusal is also written to the events window as "Request Failed".
        EXPECT_TRUE(logged("Request Failed")) << c.text;
    }
}

// A failing step gives ok false, no readings and an error naming the step. The sent list shows
// that no command after the failing one goes out.
TEST_F(CoinCycleTest, AFailedStepEndsTheCycleWithoutReadings)
{
    struct Case {
        const char* name;
        bool pay;
        Bytes command;        // the step made to fail
        std::optional<Bytes> reply;  // nothing: no reply at all
        std::vector<Bytes> sent;     // the commands the device received
        const char* error;           // part of the cycle's error
    };
    // In "read too short" the OK code comes with two bytes, and the error counts those two against
    // the five needed.
    const Case cases[] = {
        {"read not answered", false, kRead, std::nullopt, {kPoll, kRead}, "read failed"},
        {"read failure reply", false, kRead, Bytes{0xF4}, {kPoll, kRead},
         "did not give its real-time data: PARAMETER OUT OF RANGE (F4)"},
        {"read too short", false, kRead, Bytes{0xF0, 0x0A, 0x00}, {kPoll, kRead},
         "sent 2 bytes of real-time data; 5 are needed"},
        {"read refused", false, kRead, Bytes{0xF5, 0x04}, {kPoll, kRead},
         "refused the real-time data read: DEVICE_DISABLED"},
        {"poll not answered", false, kPoll, std::nullopt, {kPoll}, "the poll failed"},
        {"enable not answered", true, kEnable, std::nullopt, {kEnable}, "ENABLE CMD failed"},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, so the overrides of one case do not linger into the next.
        CycleRig t;
        // Every attempt of the failing step gets the same answer.
        for (int attempt = 0; attempt < 4; ++attempt) t.rig.device.overrideNext(c.command, c.reply);
        const CoinCycleResult r = RunCoinTestCycle(t.run, 0, c.pay);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.readings) << c.name;
        // Only part of the error is matched, so the text around the step's reason can change
        // without breaking the test.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(t.rig.device.commands(), c.sent) << c.name;
        // Every failure is said where it happens, by the exchange or the cycle.
        EXPECT_FALSE(t.rig.ui.messages().empty()) << c.name;
    }
}

// A device that is not a coin recycler, or an index outside the one-device list (1 or -1), fails
// before anything is sent. The error is also the last message shown.
TEST_F(CoinCycleTest, OnlyACorivaOfTheListIsTested)
{
    struct Case {
        uint8_t type;
        int index;
        const char* error;
    };
    const Case cases[] = {
        {kTypeLumera, 0, "Lumera is not a coin recycler"},
        {kTypeArvenis, 0, "Arvenis is not a coin recycler"},
        {kTypeCoriva, 1, "There is no device 1"},
        {kTypeCoriva, -1, "There is no device -1"},
    };
    for (const Case& c : cases) {
        // Puts a device of the case's type in place of the previous one.
        use(c.type);
        rig.device.clearReceived();
        const CoinCycleResult r = RunCoinTestCycle(run, c.index, true);
        EXPECT_FALSE(r.ok) << c.error;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_TRUE(rig.device.commands().empty()) << c.error << ": nothing is sent, no payout";
        ASSERT_FALSE(rig.ui.messages().empty());
        EXPECT_EQ(rig.ui.messages().back().text, r.error);
    }
}

// DescribeCoinTestDevice tells the window whether the index holds a device and whether that device
// is a coin recycler. Index 1 of a one-device list is not present.
TEST_F(CoinCycleTest, TheWindowLearnsItsCaptionAndWhetherItCanRun)
{
    const CoinTestDevice coriva = DescribeCoinTestDevice(run, 0);
    EXPECT_TRUE(coriva.present && coriva.coinRecycler);
    // The caption built from the described firmware reads "Coriva" followed by the firmware
    // string.
    EXPECT_EQ(CoinTestCaption(coriva.firmware), "Coriva CORV00610SIM");
    EXPECT_FALSE(DescribeCoinTestDevice(run, 1).present);
    use(kTypeLumera);
    EXPECT_FALSE(DescribeCoinTestDevice(run, 0).coinRecycler);
}

// In encrypted mode enable is the only command received unencrypted. The payout, the poll and the
// read, four commands in all, arrive encrypted.
TEST(EncryptedCoinCycle, EnableGoesPlainAndEverythingElseEncrypted)
{
    CycleRig t(test::TableRig::Mode::Encrypted);
    ASSERT_TRUE(RunCoinTestCycle(t.run, 0, true).ok);
    const auto& received = t.rig.device.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].command, kEnable);
    EXPECT_FALSE(received[0].encrypted);
    for (std::size_t i = 1; i < received.size(); ++i) EXPECT_TRUE(received[i].encrypted) << i;
}

}  // namespace
