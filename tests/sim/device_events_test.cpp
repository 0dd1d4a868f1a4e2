// Events the devices raise from their own state: notes and coins paid in, the
// hopper lid and calibration, a KORD unit's cash box, bag bar code and
// transaction log, resets and jams. Each is driven through the control
// commands and read back as the host's poll replies, byte for byte, with the
// stock afterwards.
#include "sim/config_file.h"
#include "sim/control_commands.h"
#include "sim/simulator.h"
#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace kestrova::sim::test {
namespace {

// Tests each device event by building a one-device simulator from configuration text, driving it
// with host frames and console control lines, and comparing the poll replies byte for byte with
// the expected event sequence and then the `stock` report. Rig owns the Simulator and the sequence
// flag, so every frame a test sends goes through Rig::send in order. Parameterised suites cover
// the routes of notes, coin layouts, rejects, resets, jams and refused control lines. Plain tests
// cover the lid, calibration, the KORD bag, its log and credit holding. kEur follows amounts in
// the version 6 layouts below.
const Bytes kEur = cur("EUR");
// In these tests, F0 alone is the answer to every accepted command and to every poll with nothing
// to report; event replies are F0 followed by the events.
const Bytes kOk{0xF0};

// One device at COM1 address 0, its configuration lines after the device
// line; the host has set the protocol version.
class Rig {
public:
    // The text lists one port, one device of the given type at address 0, a fixed version line,
    // and then the caller's lines, which therefore configure that single device.
    Rig(const std::string& type, uint8_t version, const std::string& lines = "")
        : sim(config("port COM1\ndevice COM1 0 " + type + "\nversion 8\n" + lines))
    {
        // Sending 06 with the version first matters because many replies below change with it; for
        // example, payout() and the coin events add the currency only at 6.
        EXPECT_EQ(send({0x06, version}), kOk);
    }

    // A parse failure throws with the parser's error text, so a bad test configuration ends the
    // test with that message.
    static SimConfig config(const std::string& text)
    {
        std::string error;
        auto ports = parseConfig(text, "rig.conf", error);
        if (!ports) throw std::runtime_error(error);
        SimConfig c;
        c.ports = std::move(*ports);
        return c;
    }

    // Dereferences without a check, so it relies on the configuration having built a device at
    // COM1 address 0.
    Device& device() { return *sim.bus(1)->device(0); }
    // A new command (the flag toggled); the reply's DATA.
    Bytes send(const Bytes& data)
    {
        // flag_ starts at 0x80, so the first frame goes out with 0x00 and the next with 0x80; each
        // frame therefore differs from the one before and counts as a new command.
        flag_ ^= 0x80;
        return device().handle({flag_, data}).reply.data;
    }
    void sendAll(const std::vector<Bytes>& commands)
    {
        // Every setup command must be answered F0 alone; a failure names the command's first byte,
        // so the failing step of a setup list can be found.
        for (const Bytes& c : commands) EXPECT_EQ(send(c), kOk) << "command " << int(c.front());
    }
    // Sends n identical one-byte commands and keeps every reply in order, so a test compares a
    // whole event sequence at once. The code is 07 by default; the credit-hold test passes 56.
    std::vector<Bytes> polls(std::size_t n, uint8_t code = 0x07)
    {
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(send({code}));
        return out;
    }
    // The control command's reply lines joined by '\n'.
    std::string run(const std::string& line)
    {
        std::string out;
        // Joins without a trailing newline, so the two lines "EUR 3.00" and "OK" become "EUR
        // 3.00\nOK", the form the paid checks compare against.
        for (const std::string& l : runControlCommand(sim, line).lines) out += (out.empty() ? "" : "\n") + l;
        return out;
    }
    std::string stock() { return run("stock COM1 0"); }
    // Wrapping both the report and the line in newlines makes this a whole-line match: "cashbox 1"
    // matches only that exact line, not "cashbox 10".
    bool stockHas(const std::string& line) { return ("\n" + stock() + "\n").find("\n" + line + "\n") != std::string::npos; }

    Simulator sim;

private:
    uint8_t flag_ = 0x80;
};

// payout(1500, 4) is 33 followed by the le32 amount only; payout(1500, 6) appends kEur and a final
// 58 byte.
Bytes payout(uint32_t amount, uint8_t version)
{
    return version >= 6 ? Bytes{0x33} + le32(amount) + kEur + Bytes{0x58} : Bytes{0x33} + le32(amount);
}

// ---- notes ------------------------------------------------------------------

struct NoteCase {
    const char* name;
    const char* type;
    // Rig sends this version with 06. It decides which form the settled event takes, as the Pellis
    // version 4 and version 6 cases show.
    uint8_t version;
    // Extra configuration lines. For the Pellis cases, the notes line gives what the device
    // already holds, which is why the stock line lists a 5.00 beside the new note.
    const char* config;
    std::vector<Bytes> setup;  // after HOST_PROTOCOL
    // The channel inserted; the expected replies echo it in the second EF and in the EE event.
    uint8_t channel;
    Bytes settled;          // the fourth step: STACKED or NOTE STORED
    const char* stockLine;  // a line of `stock` once it has settled
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class InsertedNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(InsertedNote, IsReadStackedOrStoredAndCreditedOverFivePolls)
{
    const NoteCase& c = GetParam();
    Rig rig(c.type, c.version, c.config);
    rig.sendAll(c.setup);
    ASSERT_EQ(rig.run("insert COM1 0 note " + std::to_string(c.channel)), "OK");

    // The first three polls give EF 00, then EF with the channel, then CC, with the note still in
    // the path.
    const std::vector<Bytes> first = rig.polls(3);
    EXPECT_EQ(first, (std::vector<Bytes>{{0xF0, 0xEF, 0x00}, {0xF0, 0xEF, c.channel}, {0xF0, 0xCC}}));
    // Checked between the two halves, so a device that credits its stock before the fourth poll
    // fails here.
    EXPECT_FALSE(rig.stockHas(c.stockLine)) << "settled before STACKED / NOTE STORED\n" << rig.stock();
    EXPECT_EQ(rig.stockHas("state accepting"), true) << rig.stock();

    // The fourth poll carries this case's settled event and the fifth carries EE with the channel;
    // the sixth is quiet. Only then may the stock line appear and the state return to idle.
    EXPECT_EQ(rig.polls(3), (std::vector<Bytes>{kOk + c.settled, {0xF0, 0xEE, c.channel}, kOk}));
    EXPECT_TRUE(rig.stockHas(c.stockLine)) << rig.stock();
    EXPECT_TRUE(rig.stockHas("state idle")) << rig.stock();
}

// Thirty 5.00 notes already held leave a Pellis with no room, which is why
// FullPellisSendsItToTheCashbox expects EB and cashbox 1 rather than DB.
std::string thirtyFives()
{
    std::string out = "notes EUR";
    for (int i = 0; i < 30; ++i) out += " 5";
    return out + "\n";
}
// Built once at namespace scope, so the c_str() pointer handed to the NoteCase stays valid while
// the suite runs.
const std::string kFullPellis = thirtyFives();

const std::vector<Bytes> kEnable{{0x0A}};
// The Pellis cases send 5C with an argument byte instead. With 01 the DB event carries a value, or
// the channel if 45 01 came first; with 00 it is a bare DB.
const std::vector<Bytes> kEnableRecycler{{0x0A}, {0x5C}};

// Cashbox cases end with EB and a cashbox count one above the configured one, so KORD goes from 7
// to 8. Stored cases end with DB and a level one higher, so kord-payout goes from 4 to 5. Pellis
// channel 2 is worth 10.00, so its version 6 event carries le32(1000) and EUR. At version 4 the DB
// stays bare, even with 5C 01.
INSTANTIATE_TEST_SUITE_P(
    Routes, InsertedNote,
    ::testing::Values(
        NoteCase{"ValidatorV4ToTheCashbox", "validator", 4, "", kEnable, 2, {0xEB}, "cashbox 1"},
        NoteCase{"KordV6ToTheCashbox", "kord", 6, "cashbox 7\n", kEnable, 3, {0xEB}, "cashbox 8"},
        NoteCase{"LumeraV6Stored", "lumera", 6, "", kEnableRecycler, 2, {0xDB},
                 "channel 2 10.00 EUR level 1 route payout"},
        NoteCase{"LumeraV4RoutedToTheCashbox", "lumera", 4, "routes cashbox\n", kEnableRecycler, 2, {0xEB},
                 "cashbox 1"},
        NoteCase{"KordPayoutV8Stored", "kord-payout", 8, "levels 4 0 0 0 0 0 0\n", kEnableRecycler, 1, {0xDB},
                 "channel 1 5.00 EUR level 5 route payout"},
        NoteCase{"PellisV6StoredWithItsValue", "pellis", 6, "notes EUR 5\n", {{0x5C, 1}, {0x0A}}, 2,
                 Bytes{0xDB, 0x01} + le32(1000) + kEur, "notes 2 5.00 10.00"},
        NoteCase{"PellisV6StoredWithItsChannel", "pellis", 6, "notes EUR 5\n", {{0x45, 1}, {0x5C, 1}, {0x0A}}, 2,
                 Bytes{0xDB, 0x01, 0x02} + kEur, "notes 2 5.00 10.00"},
        NoteCase{"PellisV4StoredCarriesNoValue", "pellis", 4, "notes EUR 5\n", {{0x5C, 1}, {0x0A}}, 2, {0xDB},
                 "notes 2 5.00 10.00"},
        NoteCase{"PellisV6StoredWithoutValues", "pellis", 6, "notes EUR 5\n", {{0x5C, 0}, {0x0A}}, 4, {0xDB},
                 "notes 2 5.00 50.00"},
        NoteCase{"FullPellisSendsItToTheCashbox", "pellis", 6, kFullPellis.c_str(), {{0x5C, 1}, {0x0A}}, 2,
                 {0xEB}, "cashbox 1"},
        NoteCase{"PellisRoutedToTheCashbox", "pellis", 6, "routes cashbox\n", {{0x5C, 1}, {0x0A}}, 1, {0xEB},
                 "cashbox 1"}),
    [](const ::testing::TestParamInfo<NoteCase>& c) { return std::string(c.param.name); });

// polls lists the replies expected between the insert and the first quiet poll; reason is the byte
// expected after F0 in the reply to 17.
struct RejectCase {
    const char* name;
    std::vector<Bytes> setup;
    std::vector<Bytes> polls;
    uint8_t reason;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class RejectedNote : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedNote, IsGivenBackWithItsReason)
{
    const RejectCase& c = GetParam();
    Rig rig("lumera", 6);
    rig.sendAll(c.setup);
    ASSERT_EQ(rig.run("insert COM1 0 note 2"), "OK");
    // A quiet F0 is appended, so the rejection must be complete within exactly these polls.
    std::vector<Bytes> expected = c.polls;
    expected.push_back(kOk);
    EXPECT_EQ(rig.polls(expected.size()), expected);
    // Asked after the polls, so the reason must outlast the rejection events.
    EXPECT_EQ(rig.send({0x17}), (Bytes{0xF0, c.reason}));
    // Neither the channel level nor the cash box may change for a note given back.
    EXPECT_TRUE(rig.stockHas("channel 2 10.00 EUR level 0 route payout")) << rig.stock();
    EXPECT_TRUE(rig.stockHas("cashbox 0")) << rig.stock();
}

// Disabled sends no enable, so the note never enters and gives ED and EC only. ChannelInhibited
// enables the device but masks the channel, so the note first gives EF 00 and then comes back.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RejectedNote,
    ::testing::Values(RejectCase{"Disabled", {}, {{0xF0, 0xED}, {0xF0, 0xEC}}, 0x0C},
                      // The mask shuts channel 2 (bit 1 of the first byte).
                      RejectCase{"ChannelInhibited",
                                 {{0x02, 0xFD, 0xFF}, {0x0A}, {0x5C}},
                                 {{0xF0, 0xEF, 0x00}, {0xF0, 0xED}, {0xF0, 0xEC}},
                                 0x06}),
    [](const ::testing::TestParamInfo<RejectCase>& c) { return std::string(c.param.name); });

TEST(InsertedNotes, WaitForARunningPayoutAndMakeTheDeviceBusy)
{
    Rig rig("lumera", 6, "levels 3 2 2 1 0 0 0\n");
    rig.sendAll(kEnableRecycler);
    // The 15.00 is paid as a 10.00 and a 5.00 note, so DA reports 1000 and then 1500, and D2 the
    // total. Both inserts wait for that payout to end.
    ASSERT_EQ(rig.send(payout(1500, 6)), kOk);
    ASSERT_EQ(rig.run("insert COM1 0 note 2"), "OK");
    ASSERT_EQ(rig.run("insert COM1 0 note 1"), "OK");
    EXPECT_EQ(rig.polls(3), (std::vector<Bytes>{
                                Bytes{0xF0, 0xDA, 0x01} + le32(1000) + kEur,
                                Bytes{0xF0, 0xDA, 0x01} + le32(1500) + kEur,
                                // The payout ends, then the first note enters.
                                Bytes{0xF0, 0xD2, 0x01} + le32(1500) + kEur + Bytes{0xEF, 0x00},
                            }));
    // A note in the path keeps the device busy.
    EXPECT_EQ(rig.send(payout(500, 6)), (Bytes{0xF5, 0x03}));
    // 3F is refused with the same F5 03 while the note is in the path.
    EXPECT_EQ(rig.send({0x3F}), (Bytes{0xF5, 0x03}));
    // The first note, channel 2, completes in four polls; the fifth already shows the second note
    // entering with EF 00.
    EXPECT_EQ(rig.polls(5), (std::vector<Bytes>{{0xF0, 0xEF, 0x02}, {0xF0, 0xCC}, {0xF0, 0xDB}, {0xF0, 0xEE, 0x02},
                                               // and the second one follows
                                               {0xF0, 0xEF, 0x00}}));
    EXPECT_EQ(rig.polls(5), (std::vector<Bytes>{{0xF0, 0xEF, 0x01}, {0xF0, 0xCC}, {0xF0, 0xDB}, {0xF0, 0xEE, 0x01}, kOk}));
    // Channel 1 went from 3 to 2 and channel 2 from 2 to 1 during the payout; each inserted note
    // added one back, giving 3 and 2.
    EXPECT_TRUE(rig.stockHas("channel 1 5.00 EUR level 3 route payout")) << rig.stock();
    EXPECT_TRUE(rig.stockHas("channel 2 10.00 EUR level 2 route payout")) << rig.stock();
}

TEST(InsertedNotes, CreditIsHeldUntilTheHostAcknowledgesIt)
{
    Rig rig("kord-payout", 8);
    rig.sendAll(kEnableRecycler);
    ASSERT_EQ(rig.run("insert COM1 0 note 1"), "OK");
    // Polling with 56 repeats EE 01 instead of going quiet, so the credit stays reported until the
    // host acknowledges it.
    EXPECT_EQ(rig.polls(6, 0x56), (std::vector<Bytes>{{0xF0, 0xEF, 0x00},
                                                      {0xF0, 0xEF, 0x01},
                                                      {0xF0, 0xCC},
                                                      {0xF0, 0xDB},
                                                      {0xF0, 0xEE, 0x01},
                                                      {0xF0, 0xEE, 0x01}}));
    // After 57 the next 56 is quiet, so one acknowledgement clears the held credit.
    EXPECT_EQ(rig.send({0x57}), kOk);
    EXPECT_EQ(rig.send({0x56}), kOk);
}

// ---- coins ------------------------------------------------------------------

struct CoinCase {
    const char* name;
    const char* type;
    uint8_t version;
    const char* config;
    // The whole control line, so cases can use either coin or coins.
    const char* line;
    Bytes poll;
    // Each line must appear whole in the stock report after the event.
    std::vector<const char*> stockLines;
};

void PrintTo(const CoinCase& c, std::ostream* os) { *os << c.name; }

class InsertedCoins : public ::testing::TestWithParam<CoinCase> {};

TEST_P(InsertedCoins, AreCountedAndReportedOnTheNextPoll)
{
    const CoinCase& c = GetParam();
    Rig rig(c.type, c.version, c.config);
    rig.sendAll(kEnable);
    ASSERT_EQ(rig.run(c.line), "OK");
    // One poll carries the event and the next must be quiet.
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{c.poll, kOk}));
    for (const char* line : c.stockLines) EXPECT_TRUE(rig.stockHas(line)) << line << "\n" << rig.stock();
}

// One route per channel in order, so only channel 8 goes to the cash box and its level does not
// move.
const char* kRoute8ToCashbox = "routes payout payout payout payout payout payout payout cashbox\n";

// CoinV4 adds a 2.00 coin to level 1, giving level 2, and DF carries 200 with no currency. The
// coins cases report BF with a currency count. 1=5,8=2,1=1 is 6 × 0.01 + 2 × 2.00 = 4.06, so the
// event carries 406, channel 1 reaches level 6 and the cash box 2. With EUR 1 2 and GBP 1, the
// insert 3=1,1=2,2=1 gives EUR 2 × 1.00 + 2.00 = 4.00 and GBP 1.00.
INSTANTIATE_TEST_SUITE_P(
    Layouts, InsertedCoins,
    ::testing::Values(
        CoinCase{"CoinV4", "coriva", 4, "levels 1 1 1 1 1 1 1 1\n", "insert COM1 0 coin 8",
                 Bytes{0xF0, 0xDF} + le32(200), {"channel 8 2.00 EUR level 2 route payout", "cashbox 0"}},
        CoinCase{"CoinV6", "coriva", 6, "levels 1 1 1 1 1 1 1 1\n", "insert COM1 0 coin 8",
                 Bytes{0xF0, 0xDF} + le32(200) + kEur, {"channel 8 2.00 EUR level 2 route payout"}},
        CoinCase{"CoinRoutedToTheCashbox", "coriva", 6, kRoute8ToCashbox, "insert COM1 0 coin 8",
                 Bytes{0xF0, 0xDF} + le32(200) + kEur, {"channel 8 2.00 EUR level 0 route cashbox", "cashbox 1"}},
        CoinCase{"ArvenisCoinV6", "arvenis", 6, "", "insert COM1 0 coin 1", Bytes{0xF0, 0xDF} + le32(5) + kEur,
                 {"channel 1 0.05 EUR level 1 route payout"}},
        CoinCase{"CoinsV4", "coriva", 4, kRoute8ToCashbox, "insert COM1 0 coins 1=5,8=2,1=1",
                 Bytes{0xF0, 0xBF, 0x01} + le32(406) + kEur,
                 {"channel 1 0.01 EUR level 6 route payout", "channel 8 2.00 EUR level 0 route cashbox",
                  "cashbox 2"}},
        CoinCase{"CoinsOfTwoCurrenciesV6", "coriva", 6, "channels EUR 1 2\nchannels GBP 1\n",
                 "insert COM1 0 coins 3=1,1=2,2=1", Bytes{0xF0, 0xBF, 0x02} + le32(400) + kEur + le32(100) + cur("GBP"),
                 {"channel 1 1.00 EUR level 2 route payout", "channel 3 1.00 GBP level 1 route payout"}}),
    [](const ::testing::TestParamInfo<CoinCase>& c) { return std::string(c.param.name); });

TEST(InsertedCoins, MoreThanAnEventCarriesIsRefusedWhole)
{
    Rig rig("coriva", 6, "channels EUR 655.35 1\n");
    rig.sendAll(kEnable);
    // Channel 1 is 655.35 and channel 2 is 1.00. 32769 × 65535 = 2147516415, plus 100, exceeds
    // 2147483647, so the whole line is refused.
    EXPECT_EQ(rig.run("insert COM1 0 coins 2=1,1=32769"), "ERR too much at once: at most 21474836.47 in one go");
    // The refused insert leaves no event and no change in stock.
    EXPECT_EQ(rig.send({0x07}), kOk);
    EXPECT_TRUE(rig.stockHas("channel 1 655.35 EUR level 0 route payout")) << rig.stock();
    // Up to the limit it goes in; a full level sends the rest to the cash box.
    EXPECT_EQ(rig.run("insert COM1 0 coins 1=32767"), "OK");
    // 32767 × 65535 = 2147385345, just under the limit, so all of it arrives in one BF event.
    EXPECT_EQ(rig.send({0x07}), (Bytes{0xF0, 0xBF, 0x01} + le32(2147385345) + kEur));
    EXPECT_EQ(rig.run("insert COM1 0 coins 1=32768"), "OK");
    // 32767 + 32768 fills the level to 65535, so this further coin goes to the cash box.
    EXPECT_EQ(rig.run("insert COM1 0 coin 1"), "OK");
    EXPECT_TRUE(rig.stockHas("channel 1 655.35 EUR level 65535 route payout")) << rig.stock();
    EXPECT_TRUE(rig.stockHas("cashbox 1")) << rig.stock();
}

TEST(InsertedCoins, ComeBackFromADeviceThatDoesNotTakeThem)
{
    Rig coriva("coriva", 6);
    // The device was never enabled, so both forms are refused and no event is raised.
    EXPECT_EQ(coriva.run("insert COM1 0 coin 1"), "ERR the device is disabled: the coin comes back");
    EXPECT_EQ(coriva.run("insert COM1 0 coins 1=3"), "ERR the device is disabled: the coin comes back");
    EXPECT_EQ(coriva.send({0x07}), kOk);
    EXPECT_TRUE(coriva.stockHas("channel 1 0.01 EUR level 0 route payout")) << coriva.stock();

    // The console switches an Arvenis's acceptor off for a run.
    Rig arvenis("arvenis", 6);
    // 0A enables the device and 49 01 then switches the acceptor off; 49 00 below switches it back
    // on.
    arvenis.sendAll({{0x0A}, {0x49, 0x01}});
    EXPECT_EQ(arvenis.run("insert COM1 0 coin 1"), "ERR the coin acceptor is disabled: the coin comes back");
    arvenis.sendAll({{0x49, 0x00}});
    EXPECT_EQ(arvenis.run("insert COM1 0 coin 1"), "OK");
}

// ---- the hopper lid and calibration -------------------------------------------

TEST(HopperLid, OpenDisablesTheDeviceUntilTheHostEnablesItAfterClosing)
{
    Rig rig("coriva", 6, "levels 10 10 10 10 10 10 10 10\n");
    rig.sendAll(kEnable);
    ASSERT_EQ(rig.run("lid COM1 0 open"), "OK");
    // Opening gives 81 once and disables the device; the stock shows both.
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0x81}, kOk}));
    EXPECT_TRUE(rig.stockHas("lid open")) << rig.stock();
    EXPECT_TRUE(rig.stockHas("enabled no")) << rig.stock();
    // While the lid is open a payout is refused with F5 04.
    EXPECT_EQ(rig.send(payout(100, 6)), (Bytes{0xF5, 0x04}));
    EXPECT_EQ(rig.run("insert COM1 0 coin 1"), "ERR the lid is open: the coin comes back");
    // Enabling with the lid open does not let it pay.
    EXPECT_EQ(rig.send({0x0A}), kOk);
    EXPECT_EQ(rig.send(payout(100, 6)), (Bytes{0xF5, 0x04}));

    ASSERT_EQ(rig.run("lid COM1 0 close"), "OK");
    // Closing gives 82. The 0A sent while the lid was open still counts, so the payout below is
    // accepted without a new enable, unlike in the next test.
    EXPECT_EQ(rig.send({0x07}), (Bytes{0xF0, 0x82}));
    EXPECT_TRUE(rig.stockHas("lid closed")) << rig.stock();
    EXPECT_EQ(rig.send(payout(100, 6)), kOk);
}

TEST(HopperLid, ClosingWithoutEnablingLeavesTheDeviceDisabled)
{
    Rig rig("arvenis", 4, "levels 10 10 10 10 10 10\n");
    rig.sendAll(kEnable);
    ASSERT_EQ(rig.run("lid COM1 0 open"), "OK");
    ASSERT_EQ(rig.run("lid COM1 0 close"), "OK");
    // At version 4 the open and close events arrive in one reply, 81 then 82.
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0x81, 0x82}, kOk}));
    EXPECT_EQ(rig.send(payout(100, 4)), (Bytes{0xF5, 0x04}));
    // Only an enable after closing lets the payout through.
    rig.sendAll(kEnable);
    EXPECT_EQ(rig.send(payout(100, 4)), kOk);
}

TEST(HopperLid, NothingLeavesWhileTheLidIsOpen)
{
    Rig rig("coriva", 6, "levels 10 10 10 10 10 10 10 10\n");
    rig.sendAll(kEnable);
    ASSERT_EQ(rig.send(payout(300, 6)), kOk);  // 2.00 and 1.00
    ASSERT_EQ(rig.run("lid COM1 0 open"), "OK");
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0x81}, kOk}));
    // The payout was accepted before the lid opened, yet channel 8 is still at 10 while the lid is
    // open.
    EXPECT_TRUE(rig.stockHas("channel 8 2.00 EUR level 10 route payout")) << rig.stock();
    ASSERT_EQ(rig.run("lid COM1 0 close"), "OK");
    // After closing, 82 and the payout's DA 300 share one reply, and D2 follows in the next poll.
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{Bytes{0xF0, 0x82, 0xDA, 0x01} + le32(300) + kEur,
                                                Bytes{0xF0, 0xD2, 0x01} + le32(300) + kEur}));
    EXPECT_EQ(rig.run("paid COM1 0"), "EUR 3.00\nOK");
}

TEST(HopperCalibration, IsAskedForOnceAndClearedByCalibrating)
{
    // Repeated at versions 4 and 6, since both give the same 83 07 event.
    for (const uint8_t version : {uint8_t(4), uint8_t(6)}) {
        SCOPED_TRACE(version);
        Rig rig("arvenis", version);
        ASSERT_EQ(rig.run("calibration-required COM1 0"), "OK");
        EXPECT_TRUE(rig.stockHas("calibration required yes")) << rig.stock();
        // The request is reported once; the next poll is quiet even though calibration is still
        // required.
        EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0x83, 0x07}, kOk}));
        EXPECT_EQ(rig.send({0x48}), kOk);
        EXPECT_TRUE(rig.stockHas("calibration required no")) << rig.stock();
    }
}

// ---- KORD units -----------------------------------------------------------------

TEST(KordBag, TheBarcodeRequestAnswersTheBagsBytes)
{
    // A default KORD bag answers eight bytes 1 to 8. The configured barcode 12345678 answers two
    // decimal digits per byte, 12 34 56 78. Devices that are not KORD units answer F2 to both 65
    // and 66.
    EXPECT_EQ(Rig("kord", 6).send({0x65}), (Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Rig("kord-payout", 4, "barcode 12345678\n").send({0x65}), (Bytes{0xF0, 12, 34, 56, 78}));
    EXPECT_EQ(Rig("coriva", 6).send({0x65}), (Bytes{0xF2}));
    EXPECT_EQ(Rig("validator", 6).send({0x66, 0x00}), (Bytes{0xF2}));
}

// The parameter is the protocol version; the cash box events must be the same at 4, 6 and 8.
class KordCashbox : public ::testing::TestWithParam<uint8_t> {};

TEST_P(KordCashbox, GoesOutOfServiceAndComesBack)
{
    Rig rig("kord", GetParam());
    // The named reason removed is reported as 04, both in the 90 event and in the stock line.
    ASSERT_EQ(rig.run("cashbox COM1 0 out removed"), "OK");
    // While the cash box is out of service, a second out is refused and the first reason stays.
    EXPECT_EQ(rig.run("cashbox COM1 0 out 2"), "ERR the cash box is already out of service");
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0x90, 0x04}, kOk}));
    EXPECT_TRUE(rig.stockHas("cashbox out of service 4")) << rig.stock();

    // The same bag goes back.
    ASSERT_EQ(rig.run("cashbox COM1 0 back"), "OK");
    EXPECT_EQ(rig.send({0x07}), (Bytes{0xF0, 0x92}));
    EXPECT_TRUE(rig.stockHas("cashbox in service")) << rig.stock();
    EXPECT_EQ(rig.send({0x65}), (Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8}));

    // A new bag.
    ASSERT_EQ(rig.run("cashbox COM1 0 out 200"), "OK");
    ASSERT_EQ(rig.run("cashbox COM1 0 back 99887766"), "OK");
    // Both events queued since the last poll share one reply: 90 with reason 200, then 92.
    EXPECT_EQ(rig.send({0x07}), (Bytes{0xF0, 0x90, 200, 0x92}));
    EXPECT_EQ(rig.send({0x65}), (Bytes{0xF0, 99, 88, 77, 66}));
    EXPECT_TRUE(rig.stockHas("barcode 99887766")) << rig.stock();
}

INSTANTIATE_TEST_SUITE_P(Versions, KordCashbox, ::testing::Values(uint8_t(4), uint8_t(6), uint8_t(8)));

// A log entry as the console reads it: F0, the checksum (the low byte of the
// sum of what follows), the table number, four bar-code bytes, the currency,
// five unused bytes, the unknown count and eight channel counts.
Bytes logEntry(uint8_t table, const Bytes& barcode, uint16_t unknown, const std::array<uint16_t, 8>& counts)
{
    // The body is 1 table byte, 4 barcode bytes, 3 currency bytes, 5 zeros, 2 unknown bytes and 16
    // count bytes, 31 in all. F0 and the checksum make 33, as the log test asserts.
    Bytes body = Bytes{table} + barcode + kEur + Bytes(5, 0) + le16(unknown);
    for (uint16_t n : counts) body = body + le16(n);
    unsigned sum = 0;
    for (uint8_t b : body) sum += b;
    // uint8_t(sum) keeps only the low byte; for example, a sum of 300 gives 44.
    return Bytes{0xF0, uint8_t(sum)} + body;
}

void insertAndSettle(Rig& rig, int channel)
{
    ASSERT_EQ(rig.run("insert COM1 0 note " + std::to_string(channel)), "OK");
    // Five polls take the note from entry to EE. The helper checks only the last reply.
    const auto replies = rig.polls(5);
    // ASSERT in a void helper returns from the helper only, so the calling test runs on after a
    // failure here.
    ASSERT_EQ(replies.back(), (Bytes{0xF0, 0xEE, uint8_t(channel)}));
}

TEST(KordBag, TheTransactionLogHoldsTheBagAndTheFourBefore)
{
    Rig rig("kord", 6, "cashbox 3\n");
    rig.sendAll(kEnable);
    insertAndSettle(rig, 2);
    insertAndSettle(rig, 7);
    insertAndSettle(rig, 2);
    // The configured cashbox 3 shows as the unknown count, and the two channel 2 notes and one
    // channel 7 note fill counts 2 and 7. The barcode bytes are the first four of the default bag.
    const Bytes first = logEntry(0, {1, 2, 3, 4}, 3, {0, 2, 0, 0, 0, 0, 1, 0});
    ASSERT_EQ(first.size(), 33u);
    EXPECT_EQ(rig.send({0x66, 0x00}), first);
    // Index 01 is the bag before the current one; with none, it answers F0 and 32 zero bytes.
    EXPECT_EQ(rig.send({0x66, 0x01}), kOk + Bytes(32, 0));  // no bag before it

    ASSERT_EQ(rig.run("cashbox COM1 0 out 4"), "OK");
    ASSERT_EQ(rig.run("cashbox COM1 0 back 11223344"), "OK");
    // A new bag starts with an empty cash box and becomes table 1; the earlier bag moves to index
    // 01.
    EXPECT_TRUE(rig.stockHas("cashbox 0")) << rig.stock();
    insertAndSettle(rig, 1);
    EXPECT_EQ(rig.send({0x66, 0x00}), logEntry(1, {11, 22, 33, 44}, 0, {1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rig.send({0x66, 0x01}), first);

    // Five more bags: the first one has left the log.
    for (int bag = 0; bag < 4; ++bag) {
        ASSERT_EQ(rig.run("cashbox COM1 0 out 4"), "OK");
        ASSERT_EQ(rig.run("cashbox COM1 0 back 5" + std::to_string(bag) + "000000"), "OK");
    }
    EXPECT_EQ(rig.send({0x66, 0x00}), logEntry(5, {53, 0, 0, 0}, 0, {}));
    EXPECT_EQ(rig.send({0x66, 0x04}), logEntry(1, {11, 22, 33, 44}, 0, {1, 0, 0, 0, 0, 0, 0, 0}));
    // Index 05 is past what the log holds and gets F4; 66 with no index byte gets F3.
    EXPECT_EQ(rig.send({0x66, 0x05}), (Bytes{0xF4}));
    EXPECT_EQ(rig.send({0x66}), (Bytes{0xF3}));
}

TEST(KordBag, NotesOfChannelsAboveEightCountAsUnknown)
{
    // channels makes channel 9 a 10.00 beside eight 5.00 channels, and routes cashbox sends both
    // notes to the bag. barcode 0001 gives the bytes 00 01, and the entry pads them with zeros to
    // four.
    Rig rig("kord-payout", 6, "channels EUR 5 5 5 5 5 5 5 5 10\nroutes cashbox\nbarcode 0001\n");
    rig.sendAll(kEnableRecycler);
    insertAndSettle(rig, 9);
    insertAndSettle(rig, 8);
    // The channel 9 note counts as unknown 1, and the channel 8 note fills the eighth count.
    EXPECT_EQ(rig.send({0x66, 0x00}), logEntry(0, {0, 1, 0, 0}, 1, {0, 0, 0, 0, 0, 0, 0, 1}));
}

// ---- resets ---------------------------------------------------------------------

struct ResetCase {
    const char* name;
    bool byCommand;  // 0x01, else the control command
    uint8_t version;  // what the host sets again afterwards
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetDevice : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetDevice, ComesBackDisabledAndSaysSoUntilEnabled)
{
    const ResetCase& c = GetParam();
    Rig rig("lumera", 6, "levels 2 0 0 0 0 0 0\n");
    rig.sendAll(kEnableRecycler);
    // Checks that the poll is quiet before the reset, so the E8 events below can only come from
    // the reset.
    EXPECT_EQ(rig.send({0x07}), kOk);  // a fresh device polls quietly
    // The payout is accepted but never polled, so the reset comes while it is running.
    ASSERT_EQ(rig.send(payout(500, 6)), kOk);
    if (c.byCommand)
        ASSERT_EQ(rig.send({0x01}), kOk);
    else
        ASSERT_EQ(rig.run("reset COM1 0"), "OK");

    // Whatever the host had set, the protocol returns to 4, which is why the host sends 06 again.
    EXPECT_EQ(rig.device().protocolVersion(), 4);
    EXPECT_FALSE(rig.device().keys().negotiatedKey);
    EXPECT_TRUE(rig.stockHas("enabled no, payout enabled no")) << rig.stock();
    EXPECT_TRUE(rig.stockHas("state idle")) << rig.stock();
    EXPECT_EQ(rig.send({0x06, c.version}), kOk);
    // RESET once, DISABLED on every poll.
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0xE8, 0xF1}, {0xF0, 0xE8}}));
    EXPECT_EQ(rig.send(payout(500, c.version)), (Bytes{0xF5, 0x04}));
    // Events raised meanwhile follow it.
    ASSERT_EQ(rig.run("insert COM1 0 note 1"), "OK");
    // The note inserted while the device is disabled is given back, and its ED and EC events
    // follow E8 in each reply.
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0xE8, 0xED}, {0xF0, 0xE8, 0xEC}}));

    EXPECT_EQ(rig.send({0x0A}), kOk);
    EXPECT_EQ(rig.send({0x07}), kOk);
    // The level stays at the configured 2: the interrupted 5.00 payout took no note, and the
    // inserted note was given back.
    EXPECT_TRUE(rig.stockHas("channel 1 5.00 EUR level 2 route payout")) << rig.stock();
}

INSTANTIATE_TEST_SUITE_P(Ways, ResetDevice,
                         ::testing::Values(ResetCase{"ControlAtV4", false, 4}, ResetCase{"ControlAtV6", false, 6},
                                           ResetCase{"CommandAtV4", true, 4}, ResetCase{"CommandAtV6", true, 6}),
                         [](const ::testing::TestParamInfo<ResetCase>& c) { return std::string(c.param.name); });

// ---- jams -----------------------------------------------------------------------

struct JamCase {
    const char* name;
    uint8_t version;
    const char* line;
    Bytes poll;
};

void PrintTo(const JamCase& c, std::ostream* os) { *os << c.name; }

class JammedPayout : public ::testing::TestWithParam<JamCase> {};

TEST_P(JammedPayout, StopsWithTheJamAndWhatWasPaid)
{
    const JamCase& c = GetParam();
    Rig rig("lumera", c.version, "levels 3 2 2 1 0 0 0\n");
    rig.sendAll(kEnableRecycler);
    ASSERT_EQ(rig.send(payout(8500, c.version)), kOk);
    // Levels 3 2 2 1 hold 5.00, 10.00, 20.00 and 50.00 notes, so 85.00 pays 50 + 20 + 10 + 5. The
    // first DA means the 50 is out.
    ASSERT_EQ(rig.polls(1).front().at(1), 0xDA);  // the 50 has left
    ASSERT_EQ(rig.run(c.line), "OK");
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{c.poll, kOk}));
    EXPECT_TRUE(rig.stockHas("state idle")) << rig.stock();
    // The 20.00 notes of channel 3 stay at 2 and paid shows 50.00. The jam ended the payout, so a
    // second jam finds nothing running.
    EXPECT_TRUE(rig.stockHas("channel 3 20.00 EUR level 2 route payout")) << rig.stock();
    EXPECT_EQ(rig.run("paid COM1 0"), "EUR 50.00\nOK");
    EXPECT_EQ(rig.run(c.line), "ERR nothing is being paid or floated");
}

// Both replies carry le32(5000), what was paid, before le32(8500); the version 6 form adds the
// currency and a 00 byte.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JammedPayout,
    ::testing::Values(JamCase{"SafeV6", 6, "jam COM1 0",
                              Bytes{0xF0, 0xEA, 0xDC, 0x01} + le32(5000) + le32(8500) + kEur + Bytes{0x00}},
                      JamCase{"UnsafeV4", 4, "jam COM1 0 unsafe", Bytes{0xF0, 0xE9, 0xDC} + le32(5000) + le32(8500)}),
    [](const ::testing::TestParamInfo<JamCase>& c) { return std::string(c.param.name); });

// ---- control errors ---------------------------------------------------------------

struct BadAction {
    const char* type;
    const char* line;
    const char* reply;
};

// Prints the control line and the device type, the two things that tell the cases apart.
void PrintTo(const BadAction& c, std::ostream* os) { *os << c.line << " (" << c.type << ")"; }

class BadActions : public ::testing::TestWithParam<BadAction> {};

TEST_P(BadActions, AreRefusedAndChangeNothing)
{
    Rig rig(GetParam().type, 6);
    rig.sendAll(kEnable);
    const std::string before = rig.stock();
    EXPECT_EQ(rig.run(GetParam().line), GetParam().reply);
    // Comparing the whole report catches any change at all, and the quiet poll below shows that no
    // event was queued either.
    EXPECT_EQ(rig.stock(), before);
    EXPECT_EQ(rig.send({0x07}), kOk);
}

// Channel limits depend on the type: a validator has channels 1 to 7 and a Coriva channels 1 to 8.
// The lid close case fails only because the lid starts closed.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadActions,
    ::testing::Values(
        BadAction{"lumera", "insert COM1 0 coin 1", "ERR a Lumera takes notes, not coins"},
        BadAction{"coriva", "insert COM1 0 note 1", "ERR a Coriva takes coins, not notes"},
        BadAction{"validator", "insert COM1 0 note 8", "ERR no channel 8: the device has channels 1 to 7"},
        BadAction{"coriva", "insert COM1 0 coins 1=0", "ERR bad coin count (1 to 65535): 0"},
        BadAction{"coriva", "insert COM1 0 coins 1=5,", "ERR bad coins: 1=5, (CHANNEL=COUNT,..., e.g. 1=5,8=2)"},
        BadAction{"coriva", "insert COM1 0 coins 9=1", "ERR no channel 9: the device has channels 1 to 8"},
        BadAction{"coriva", "insert COM1 0 bill 1",
                  "ERR usage: insert COMn ADDR note|coin CHANNEL, insert COMn ADDR coins CHANNEL=COUNT,..., or "
                  "insert COMn ADDR ticket"},
        BadAction{"validator", "insert COM1 0 ticket 1",
                  "ERR usage: insert COMn ADDR note|coin CHANNEL, insert COMn ADDR coins CHANNEL=COUNT,..., or "
                  "insert COMn ADDR ticket"},
        BadAction{"coriva", "insert COM1 0 ticket", "ERR a Coriva takes coins, not tickets"},
        BadAction{"lumera", "lid COM1 0 open", "ERR a Lumera has no hopper (Coriva and Arvenis have)"},
        BadAction{"coriva", "lid COM1 0 ajar", "ERR usage: lid COMn ADDR open|close"},
        BadAction{"coriva", "lid COM1 0 close", "ERR the lid is already closed"},
        BadAction{"pellis", "calibration-required COM1 0", "ERR a Pellis has no hopper (Coriva and Arvenis have)"},
        BadAction{"coriva", "cashbox COM1 0 out 4",
                  "ERR a Coriva's cash box is removed, replaced or full (remove, replace, full)"},
        BadAction{"kord", "cashbox COM1 0 back", "ERR the cash box is in service"},
        BadAction{"kord", "cashbox COM1 0 out lost",
                  "ERR bad reason (0 to 255, or no-device, cannot-read-barcode, out-of-position, removed, "
                  "unlocked): lost"},
        BadAction{"kord", "cashbox COM1 0 out",
                  "ERR usage: cashbox COMn ADDR remove|replace|full, or (KORD units) cashbox COMn ADDR out "
                  "REASON|back [BARCODE]|tamper|unlock"},
        BadAction{"lumera", "jam COM1 0", "ERR nothing is being paid or floated"},
        BadAction{"lumera", "jam COM1 0 sideways", "ERR usage: jam COMn ADDR [safe|unsafe]"}));

TEST(BadActions, ABadBarcodeLeavesTheCashboxOut)
{
    Rig rig("kord", 6);
    ASSERT_EQ(rig.run("cashbox COM1 0 out 1"), "OK");
    // 123 has an odd digit count, so it cannot be split into two digits per byte and is refused.
    EXPECT_EQ(rig.run("cashbox COM1 0 back 123"), "ERR bad bar code: 123 (2 to 32 decimal digits, two per byte)");
    EXPECT_TRUE(rig.stockHas("cashbox out of service 1")) << rig.stock();
    // The refused back leaves the reason 1 and the old default barcode in place.
    EXPECT_TRUE(rig.stockHas("barcode 0102030405060708")) << rig.stock();
}

}  // namespace
}  // namespace kestrova::sim::test
