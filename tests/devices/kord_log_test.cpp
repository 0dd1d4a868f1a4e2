// The KORD transaction log: reading an entry from its reply, the five log
// requests against an in-memory unit, and the page the viewer shows.
#include "devices/kord_log.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace kestrova;
using test::Bytes;
using test::operator+;
using test::TableRig;

namespace {

// Low byte first: le16(300) gives {0x2C, 0x01}, the order in which the reader takes the unknown
// and channel counts.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

// A 33-byte log reply: F0, checksum, table number, four bar-code bytes, the
// currency, five unused bytes, the unknown count and eight channel counts.
Bytes logReply(uint8_t checksum, uint8_t table, const Bytes& barcode, const std::string& country,
               uint16_t unknown, const std::array<uint16_t, 8>& counts)
{
    // The reply is 33 bytes only with a four-byte barcode and a three-character currency: 3 + 4 +
    // 3 + 5 + 2 + 16. The unused bytes are 0x77, a value that appears in no expected field.
    Bytes r = Bytes{0xF0, checksum, table} + barcode + Bytes(country.begin(), country.end()) +
              Bytes(5, 0x77) + le16(unknown);
    // One le16 per count in channel order; an initializer such as {i} or {} leaves the remaining
    // channels zero.
    for (uint16_t n : counts) r = r + le16(n);
    return r;
}

// Traced through the page tests: checksum 0x9C shows as "156", table 3 as "4", bytes 20 24 12 12
// as barcode "20241212", and the total is 7 + (1 + ... + 7) + 300 = 335.
const Bytes kGoodEntry = logReply(0x9C, 3, {20, 24, 12, 12}, "GBP", 7, {1, 2, 3, 4, 5, 6, 7, 300});

// Fills Entries from index 0 in the given order and leaves later entries default. Retrieved is set
// by reply length alone, so a full-length reply with a zero barcode still sets it while a short
// reply does not. The list must not outgrow Entries.
KordLog logOf(std::initializer_list<Bytes> replies)
{
    KordLog log;
    std::size_t i = 0;
    for (const Bytes& r : replies) {
        log.Entries[i++] = ReadKordLogEntry(r);
        if (r.size() == kKordLogReplyBytes) log.Retrieved = true;
    }
    return log;
}

}  // namespace

// ---- One entry --------------------------------------------------------------

TEST(KordLogEntry, IsReadFromTheBytesOfItsReply)
{
    // Guards the helper: a wrong length would make every field check below test an invalid entry.
    ASSERT_EQ(kGoodEntry.size(), kKordLogReplyBytes);
    const KordLogEntry e = ReadKordLogEntry(kGoodEntry);
    EXPECT_TRUE(e.Valid);
    EXPECT_EQ(e.Checksum, 0x9C);
    EXPECT_EQ(e.TableNumber, 3);
    EXPECT_EQ(e.Barcode, "20241212");
    EXPECT_EQ(e.Country, "GBP");
    EXPECT_EQ(e.UnknownCount, 7);
    EXPECT_EQ(e.ChannelCounts, (std::array<uint16_t, 8>{1, 2, 3, 4, 5, 6, 7, 300}));
}

// Each byte becomes its decimal digits, padded to two, and the four are joined; Valid turns false
// only when all four bytes are zero.
TEST(KordLogEntry, BarcodeBytesAreTwoDigitsEachAndOnlyAZeroBarcodeIsInvalid)
{
    struct Case {
        Bytes barcode;
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, "00000000", false},
        {{0, 0, 0, 1}, "00000001", true},
        {{1, 2, 3, 4}, "01020304", true},
        // A byte above 99 keeps its three digits.
        {{150, 0, 0, 0}, "150000000", true},
        {{255, 255, 255, 255}, "255255255255", true},
    };
    for (const Case& c : cases) {
        // Checksum, table and counts are all zero here, so only the barcode can decide Valid.
        const KordLogEntry e = ReadKordLogEntry(logReply(0, 0, c.barcode, "EUR", 0, {}));
        EXPECT_EQ(e.Barcode, c.text);
        EXPECT_EQ(e.Valid, c.valid) << c.text;
    }
}

TEST(KordLogEntry, AReplyOfAnotherLengthOrNotOkIsInvalid)
{
    Bytes notOk = kGoodEntry;
    notOk[0] = 0xF2;
    // Lengths 0, 1, 32 and 34, and a 33-byte reply whose first byte is not F0.
    const Bytes cases[] = {
        {},
        {0xF0},
        Bytes(kGoodEntry.begin(), kGoodEntry.end() - 1),  // 32 bytes
        kGoodEntry + Bytes{0x00},                         // 34 bytes
        notOk,
    };
    for (const Bytes& reply : cases) {
        const KordLogEntry e = ReadKordLogEntry(reply);
        EXPECT_FALSE(e.Valid) << reply.size();
        // An empty barcode shows the reader stopped before parsing any field.
        EXPECT_TRUE(e.Barcode.empty()) << "nothing is filled in from a reply that is not an entry";
    }
}

// ---- The page ---------------------------------------------------------------

TEST(KordLogPage, CaptionPositionAndPagingFollowThePage)
{
    // Five entries give pages 0 to 4. The cases clamp the asked page into that range: -1 shows 0,
    // and 5 and 1000 show 4. First and Previous are off only on page 0, and Next and Last only on
    // page 4.
    const KordLog log = logOf({kGoodEntry, kGoodEntry, kGoodEntry, kGoodEntry, kGoodEntry});
    struct Case {
        int asked;
        int shown;
        bool first, previous, next, last;
    };
    const Case cases[] = {
        {0, 0, false, false, true, true},  {1, 1, true, true, true, true},
        {3, 3, true, true, true, true},    {4, 4, true, true, false, false},
        {-1, 0, false, false, true, true}, {5, 4, true, true, false, false},
        {1000, 4, true, true, false, false},
    };
    for (const Case& c : cases) {
        const KordLogPage p = KordLogPageView(log, c.asked);
        EXPECT_EQ(p.Page, c.shown) << c.asked;
        // Position counts from one, so page 3 shows "4/5".
        const std::string position = std::to_string(c.shown + 1) + "/5";
        EXPECT_EQ(p.Position, position);
        EXPECT_EQ(p.Caption, "KORD - Transaction Log (" + position + ")");
        EXPECT_EQ(p.FirstEnabled, c.first) << c.asked;
        EXPECT_EQ(p.PreviousEnabled, c.previous) << c.asked;
        EXPECT_EQ(p.NextEnabled, c.next) << c.asked;
        EXPECT_EQ(p.LastEnabled, c.last) << c.asked;
    }
}

TEST(KordLogPage, AValidEntryShowsItsFieldsAndTheTotalOfItsNineCounts)
{
    const KordLogPage p = KordLogPageView(logOf({kGoodEntry}), 0);
    ASSERT_TRUE(p.Valid);
    EXPECT_TRUE(p.Information.empty());
    EXPECT_EQ(p.TableNumber, "4") << "the unit counts its tables from 0";
    // The checksum is shown in decimal: 0x9C is 156.
    EXPECT_EQ(p.Checksum, "156");
    EXPECT_EQ(p.Barcode, "20241212");
    EXPECT_EQ(p.Country, "GBP");
    EXPECT_EQ(p.Channels, (std::array<std::string, 8>{"1", "2", "3", "4", "5", "6", "7", "300"}));
    EXPECT_EQ(p.Unknown, "7");
    EXPECT_EQ(p.Total, "335");
    // Adds the shown strings again to prove Total covers all nine counts and not only the eight
    // channels: 7 + 28 + 300 = 335.
    int shown = std::stoi(p.Unknown);
    for (const std::string& c : p.Channels) shown += std::stoi(c);
    EXPECT_EQ(std::to_string(shown), p.Total);
}

TEST(KordLogPage, FullCountsAddUpBeyondSixteenBits)
{
    std::array<uint16_t, 8> full;
    full.fill(65535);
    // The barcode {1,0,0,0} keeps the entry valid. Nine counts of 65535 add to 589815, past 16
    // bits, so the total must be summed in a wider type.
    const KordLogPage p = KordLogPageView(logOf({logReply(0, 0, {1, 0, 0, 0}, "EUR", 65535, full)}), 0);
    EXPECT_EQ(p.Total, std::to_string(9 * 65535));
}

TEST(KordLogPage, AnInvalidEntryShowsNoDataAndHidesTheFrames)
{
    // Entry 1 is full length but has a zero barcode, entry 2 is a one-byte refusal, and entry 4
    // was never filled; each of these pages shows as invalid.
    const KordLog log = logOf({kGoodEntry, logReply(0, 1, {0, 0, 0, 0}, "EUR", 5, {1}), Bytes{0xF2}});
    for (int page : {1, 2, 4}) {
        const KordLogPage p = KordLogPageView(log, page);
        EXPECT_FALSE(p.Valid) << page;
        EXPECT_EQ(p.Information, "No data found for this log");
        EXPECT_TRUE(p.Total.empty());
    }
}

TEST(KordLogPage, CountryBytesOutsidePrintableAsciiAreShownEscaped)
{
    const KordLogPage p = KordLogPageView(logOf({logReply(0, 0, {1, 1, 1, 1}, "\x1b[J", 0, {})}), 0);
    // Only the ESC byte 0x1B falls outside printable ASCII and is written as a four-character
    // escape; "[" and "J" pass through unchanged.
    EXPECT_EQ(p.Country, "\\x1b[J");
}

// ---- The requests -------------------------------------------------------------

class KordLogRead : public ::testing::TestWithParam<TableRig::Mode> {
protected:
    KordLogRead() : rig(GetParam())
    {
        unit.DeviceType = kTypeKord;
        unit.DeviceName = "KORD";
        rig.prepare(unit.Command);
        rig.device.answers[{0x11}] = {0xF0};  // the SYNC after a request without a reply
        // Entry i carries table number i, a barcode starting with i + 1 so that none is zero, and
        // i as its first channel count.
        for (uint8_t i = 0; i < 5; ++i)
            rig.device.answers[{0x66, i}] = logReply(0, i, {uint8_t(i + 1), 0, 0, 0}, "EUR", 0, {i});
    }
    TableRig rig;
    PayDeviceRecord unit;
};

TEST_P(KordLogRead, AsksForEachOfTheFiveEntriesInTurn)
{
    // Non-default values are set before the read so that the check after it shows the read
    // restores them.
    unit.Command.TimeoutMs = 300;
    unit.Command.OptionFlag = 0;
    const auto log = ReadKordLog(rig.link, unit);
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->Retrieved);
    // Five 0x66 requests, one per entry index, sent in order 0 to 4.
    EXPECT_EQ(rig.device.commands(),
              (std::vector<Bytes>{{0x66, 0}, {0x66, 1}, {0x66, 2}, {0x66, 3}, {0x66, 4}}));
    const bool encrypted = GetParam() == TableRig::Mode::Encrypted;
    // Every frame the device received follows the rig's mode.
    for (const auto& r : rig.device.received()) EXPECT_EQ(r.encrypted, encrypted);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(log->Entries[i].Valid) << i;
        EXPECT_EQ(log->Entries[i].TableNumber, i);
        EXPECT_EQ(log->Entries[i].ChannelCounts[0], i);
    }
    EXPECT_EQ(unit.CommandInfo.CommandName, "REQUEST LOG");
    // The record's own time-out comes back: a poll after the log waits 300 ms
    // for an answer again, not ten seconds.
    // A copy: the record is packed, and the test must not bind to the field.
    const uint32_t timeout = unit.Command.TimeoutMs;
    EXPECT_EQ(timeout, 300u);
    EXPECT_EQ(unit.Command.OptionFlag, 0);
    // The message is streamed only on failure, when the list is not empty.
    EXPECT_TRUE(rig.ui.messages().empty()) << rig.ui.messages().front().text;
}

TEST_P(KordLogRead, AFailedRequestMakesItsEntryInvalidAndTheOthersAreStillRead)
{
    // Entry 1 times out: the record still holds entry 0's good reply, which
    // must not be taken for it. Entry 3 is refused.
    rig.device.overrideNext({0x66, 1}, std::nullopt);
    // overrideNext replaces only the next answer: entry 1 gets no reply and entry 3 gets F5 04.
    rig.device.overrideNext({0x66, 3}, Bytes{0xF5, 0x04});
    const auto log = ReadKordLog(rig.link, unit);
    ASSERT_TRUE(log);
    // Three good entries are enough for Retrieved.
    EXPECT_TRUE(log->Retrieved);
    const bool valid[] = {true, false, true, false, true};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(log->Entries[i].Valid, valid[i]) << i;
    EXPECT_EQ(rig.ui.messages().size(), 1u) << "the exchange reports the time-out itself";
}

TEST_P(KordLogRead, WithNoEntryReadNothingIsRetrieved)
{
    // Two-byte OK replies are not 33 bytes long, so no entry is read, yet all five entries are
    // still asked for.
    for (uint8_t i = 0; i < 5; ++i) rig.device.answers[{0x66, i}] = Bytes{0xF0, 0x01};
    const auto log = ReadKordLog(rig.link, unit);
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->Retrieved);
    EXPECT_EQ(rig.device.commands().size(), 5u);
}

TEST_P(KordLogRead, AZeroBarcodeIsRetrievedButInvalid)
{
    // A zero barcode still makes a 33-byte reply, so the entry is read but is not valid.
    rig.device.answers[{0x66, 0}] = logReply(0, 0, {0, 0, 0, 0}, "EUR", 0, {});
    const auto log = ReadKordLog(rig.link, unit);
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->Entries[0].Valid);
    EXPECT_TRUE(log->Entries[1].Valid);
}

TEST_P(KordLogRead, OnlyKordUnitsAreAsked)
{
    // Each non-KORD type gets an empty result and sends nothing; the count of five after the
    // Payout proves it.
    for (uint8_t type : {kTypeValidator, kTypeCoriva, kTypeLumera, kTypePellis, kTypeArvenis}) {
        unit.DeviceType = type;
        EXPECT_FALSE(ReadKordLog(rig.link, unit)) << int(type);
    }
    unit.DeviceType = kTypeKordPayout;
    EXPECT_TRUE(ReadKordLog(rig.link, unit));
    EXPECT_EQ(rig.device.commands().size(), 5u) << "only the KORD Payout was asked";
}

// Every KordLogRead test runs once plain and once encrypted.
INSTANTIATE_TEST_SUITE_P(Modes, KordLogRead,
                         ::testing::Values(TableRig::Mode::Plain, TableRig::Mode::Encrypted));
