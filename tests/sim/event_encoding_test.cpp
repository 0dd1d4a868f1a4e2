// Events written in the host's layouts (by protocol version and value or
// channel-report mode), and the queue a poll empties.
#include "sim/events.h"
#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

namespace kestrova::sim::test {
namespace {

// bytes holds what encodeEvent must return for that event in that format, compared as an optional
// so an unexpected nullopt fails too.
struct EncodingCase {
    const char* name;
    Event event;
    EventFormat format;
    std::optional<Bytes> bytes;  // nothing: not an event at that version
};

// Lets gtest print the case name instead of dumping the structure's bytes when a case fails.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class EventEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EventEncoding, MatchesTheHostsLayout)
{
    EXPECT_EQ(encodeEvent(GetParam().event, GetParam().format), GetParam().bytes);
}

// The last field is the channel the by-channel layouts write: kEur10 reports as 0x02. The second
// field carries the second value of the incomplete events, which IncompleteV6 encodes as le32(800)
// followed by le32(1500).
const EventEntry kEur10{1000, 0, "EUR", 2};
const EventEntry kGbp5{500, 0, "GBP", 5};
// The currency bytes that follow each value in the layouts from version 6.
const Bytes kEur = cur("EUR");
const Bytes kGbp = cur("GBP");

// Field order is version, channel-report mode, then the mode in which 0xDB carries its values.
EventFormat v(uint8_t version, bool channels = false, bool stored = false)
{
    return {version, channels, stored};
}

// From version 6 a list is a count byte followed by a value and currency for each entry. Below 6
// it is the first value alone. In channel mode each entry becomes its channel byte plus currency,
// or below 6 the channel byte padded with three zeros to the width of a value. 0xCA appears only
// from version 8 and 0xCD from version 6.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EventEncoding,
    ::testing::Values(
        EncodingCase{"NoData", {0xC2, {}, 0}, v(6), Bytes{0xC2}},
        EncodingCase{"OneByte", {0xEE, {}, 3}, v(4), Bytes{0xEE, 0x03}},
        EncodingCase{"ListTwoCurrencies", {0xDA, {kEur10, kGbp5}, 0}, v(6),
                     Bytes{0xDA, 0x02} + le32(1000) + kEur + le32(500) + kGbp},
        EncodingCase{"ListBelow6IsTheFirstValue", {0xDA, {kEur10, kGbp5}, 0}, v(5), Bytes{0xDA} + le32(1000)},
        EncodingCase{"ListByChannel", {0xD2, {kEur10}, 0}, v(6, true), Bytes{0xD2, 0x01, 0x02} + kEur},
        EncodingCase{"ValueByChannelBelow6", {0xDA, {kEur10}, 0}, v(5, true), Bytes{0xDA, 0x02, 0x00, 0x00, 0x00}},
        // Only the events marked for it report channels.
        EncodingCase{"FloatingKeepsValues", {0xD7, {kEur10}, 0}, v(6, true), Bytes{0xD7, 0x01} + le32(1000) + kEur},
        EncodingCase{"EmptyList", {0xE6, {}, 0}, v(8), Bytes{0xE6, 0x00}},
        EncodingCase{"SmartEmptyingListAtEveryVersion", {0xB3, {kEur10}, 0}, v(4),
                     Bytes{0xB3, 0x01} + le32(1000) + kEur},
        EncodingCase{"PayoutErrorListAndByte", {0xB1, {kEur10}, 9}, v(4),
                     Bytes{0xB1, 0x01} + le32(1000) + kEur + Bytes{0x09}},
        EncodingCase{"TimedOutV6", {0xD9, {kEur10}, 0}, v(6), Bytes{0xD9, 0x01} + le32(1000) + kEur + Bytes{0x00}},
        EncodingCase{"TimedOutBelow6", {0xD9, {kEur10}, 0}, v(5), Bytes{0xD9} + le32(1000)},
        EncodingCase{"IncompleteV6", {0xDC, {{800, 1500, "EUR", 0}}, 0}, v(6),
                     Bytes{0xDC, 0x01} + le32(800) + le32(1500) + kEur + Bytes{0x00}},
        EncodingCase{"IncompleteBelow6", {0xDD, {{800, 1500, "EUR", 0}}, 0}, v(4),
                     Bytes{0xDD} + le32(800) + le32(1500)},
        EncodingCase{"CoinAddedV6", {0xDF, {{50, 0, "EUR", 0}}, 0}, v(6), Bytes{0xDF} + le32(50) + kEur},
        EncodingCase{"CoinAddedBelow6", {0xDF, {{50, 0, "EUR", 0}}, 0}, v(5), Bytes{0xDF} + le32(50)},
        EncodingCase{"PaidToStackerV8", {0xCA, {kEur10}, 0}, v(8), Bytes{0xCA} + le32(1000) + kEur},
        EncodingCase{"PaidToStackerByChannel", {0xCA, {kEur10}, 0}, v(8, true), Bytes{0xCA, 0x02} + kEur},
        EncodingCase{"PaidToStackerBelow8", {0xCA, {kEur10}, 0}, v(7), std::nullopt},
        EncodingCase{"PaidToDispensedV6", {0xCD, {kEur10}, 0}, v(6), Bytes{0xCD} + le32(1000) + kEur},
        EncodingCase{"PaidToDispensedBelow6", {0xCD, {kEur10}, 0}, v(5), std::nullopt},
        EncodingCase{"HeldInBezelBelow6ByChannel", {0xCE, {kEur10}, 0}, v(4, true), Bytes{0xCE, 0x02, 0, 0, 0}},
        EncodingCase{"NoteStoredWithoutValues", {0xDB, {kEur10}, 0}, v(8), Bytes{0xDB}},
        EncodingCase{"NoteStoredWithValues", {0xDB, {kEur10}, 0}, v(6, false, true),
                     Bytes{0xDB, 0x01} + le32(1000) + kEur},
        EncodingCase{"NoteStoredWithValuesByChannel", {0xDB, {kEur10}, 0}, v(6, true, true),
                     Bytes{0xDB, 0x01, 0x02} + kEur},
        EncodingCase{"NoteStoredBelow6HasNoValues", {0xDB, {kEur10}, 0}, v(5, false, true), Bytes{0xDB}},
        EncodingCase{"UnknownCode", {0x55, {}, 0}, v(8), std::nullopt}),
    [](const ::testing::TestParamInfo<EncodingCase>& c) { return std::string(c.param.name); });

// Each event takes 9 bytes at version 6: code, count, 4 value bytes and 3 currency bytes. With the
// 234-byte limit and one status byte, a reply holds at most 25 events (1 + 225 = 226, while 26
// events would need 235). So 40 events take 25, then 15, then an empty third reply.
TEST(EventQueueTest, AReplyHoldsWhatFitsAndTheRestFollowsInOrder)
{
    EventQueue queue;
    for (uint32_t i = 1; i <= 40; ++i) queue.push({0xDA, {{i, 0, "EUR", 0}}, 0});  // 9 bytes each
    std::vector<uint32_t> seen;
    for (int poll = 0; poll < 3; ++poll) {
        // false: plain polling, so nothing is held back for an acknowledgement.
        const Reply r = queue.poll(v(6), false, 234);
        ASSERT_LE(r.size(), 234u);
        ASSERT_EQ((r.size() - 1) % 9, 0u);
        // at points at an event's code, at + 1 at its count and at + 2 at the low byte of the
        // little-endian value. The values 1 to 40 each fit in that one byte.
        for (std::size_t at = 1; at < r.size(); at += 9) seen.push_back(r[at + 2]);
    }
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(seen.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(seen[i], i + 1);
}

// An event that has no layout at the polled version is dropped from the queue, not kept for a
// later version.
TEST(EventQueueTest, EventsThatAreNoneAtThisVersionAreLeftOut)
{
    EventQueue queue;
    queue.push({0xCA, {kEur10}, 0});  // from version 8
    queue.push({0xC3, {}, 0});
    EXPECT_EQ(queue.poll(v(6), false, 234), (Bytes{0xF0, 0xC3}));
    EXPECT_TRUE(queue.empty());
}

// With acknowledged polling the event with data 1 ends the reply and is repeated alone until
// acknowledge(). Only then does the event behind it go out.
TEST(EventQueueTest, AcknowledgedEventEndsTheReplyAndStaysUntilAcknowledged)
{
    EventQueue queue;
    queue.push({0xC2, {}, 0});
    queue.push({0xEE, {}, 1});  // CREDIT: acknowledged
    queue.push({0xC3, {}, 0});
    EXPECT_EQ(queue.poll(v(8), true, 234), (Bytes{0xF0, 0xC2, 0xEE, 0x01}));
    EXPECT_EQ(queue.poll(v(8), true, 234), (Bytes{0xF0, 0xEE, 0x01}));
    queue.acknowledge();
    EXPECT_EQ(queue.poll(v(8), true, 234), (Bytes{0xF0, 0xC3}));
    queue.acknowledge();  // nothing held: nothing lost
    EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace kestrova::sim::test
