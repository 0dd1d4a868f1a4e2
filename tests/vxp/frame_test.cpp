/*
 * Tests the frame layer. crc16 is checked against the check value for "123456789" and against
 * empty input. encodeFrame lays out the 0xA5 start byte, the address, the length, the data and the
 * CRC low byte first, and accepts 1 to 255 data bytes. FrameDecoder is fed one byte at a time with
 * a millisecond timestamp and returns a Frame when one completes. The tests stuff 0xA5 at every
 * position of a frame and drop bad prefixes without losing the next good frame. They also check
 * that the drop counter counts a bad CRC, that the inter-byte gap limit is inclusive, and that
 * back-to-back frames are all delivered.
 */
#include "vxp/crc.h"
#include "vxp/frame.h"

#include <gtest/gtest.h>

#include <string>

using namespace vxp;

namespace {

// Feeds every byte at the same time `at`, so the inter-byte gap never expires. It collects each
// completed frame in order.
std::vector<Frame> feedAll(FrameDecoder& decoder, const std::vector<uint8_t>& bytes,
                           int64_t at = 0)
{
    std::vector<Frame> out;
    for (uint8_t b : bytes)
        if (auto f = decoder.feed(b, at)) out.push_back(*f);
    return out;
}

// Joins byte streams, so that a bad prefix and a good frame can be written as one expression.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(Crc, MatchesTheCatalogueCheckValue)
{
    const std::string check = "123456789";
    EXPECT_EQ(crc16({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0x29B1);
    // Empty input returns the register's starting value, 0xFFFF.
    EXPECT_EQ(crc16({}), 0xFFFF);
}

TEST(FrameEncode, LaysOutAddrLenDataAndCrcLowByteFirst)
{
    const std::vector<uint8_t> data{0x11};
    // Address 0x80 has the sequence flag bit set and is sent as it is.
    const auto wire = encodeFrame(0x80, data);
    const std::vector<uint8_t> body{0x80, 0x01, 0x11};
    // The CRC covers the address, length and data, but not the 0xA5 start byte.
    const uint16_t crc = crc16(body);
    EXPECT_EQ(wire, (std::vector<uint8_t>{0xA5, 0x80, 0x01, 0x11, uint8_t(crc), uint8_t(crc >> 8)}));
}

TEST(FrameEncode, RefusesEmptyAndOversizedData)
{
    // A refusal shows as an empty result. 0 and 256 data bytes are refused, and 255 is the largest
    // size accepted.
    EXPECT_TRUE(encodeFrame(0, {}).empty());
    EXPECT_TRUE(encodeFrame(0, std::vector<uint8_t>(256, 1)).empty());
    EXPECT_FALSE(encodeFrame(0, std::vector<uint8_t>(255, 1)).empty());
}

TEST(FrameCodec, RoundTripsWithA5StuffedAtEveryPosition)
{
    // 0xA5 as the address byte (address 0x25 with the flag), as the length
    // (165 data bytes), at each data position and, by search, inside the CRC.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> cases;
    cases.push_back({0xA5, {0x01}});
    // A length byte of 0xA5 means 165 data bytes.
    cases.push_back({0x00, std::vector<uint8_t>(0xA5, 0x33)});
    for (std::size_t pos = 0; pos < 4; ++pos) {
        std::vector<uint8_t> data{1, 2, 3, 4};
        data[pos] = 0xA5;
        cases.push_back({0x05, data});
    }
    cases.push_back({0x05, std::vector<uint8_t>(255, 0xA5)});
    // Searches two-byte payloads for one whose CRC contains 0xA5. The body starts 0x01, 0x02
    // because that is the address and length encodeFrame(0x01, data) will use.
    for (int v = 0; v < 65536; ++v) {
        const std::vector<uint8_t> data{uint8_t(v), uint8_t(v >> 8)};
        std::vector<uint8_t> body{0x01, 0x02};
        body.insert(body.end(), data.begin(), data.end());
        const uint16_t crc = crc16(body);
        if ((crc & 0xFF) == 0xA5 || (crc >> 8) == 0xA5) {
            cases.push_back({0x01, data});
            // Seven fixed cases come first, so the search adds at most six CRC cases.
            if (cases.size() > 12) break;
        }
    }
    for (const auto& [addr, data] : cases) {
        FrameDecoder decoder;
        const auto frames = feedAll(decoder, encodeFrame(addr, data));
        ASSERT_EQ(frames.size(), 1u) << "addr " << int(addr) << " size " << data.size();
        EXPECT_EQ(frames[0].addr, addr);
        EXPECT_EQ(frames[0].data, data);
    }
}

TEST(FrameDecode, DropsBadFramesAndRecoversOnTheNextGoodOne)
{
    const auto good = encodeFrame(0x81, std::vector<uint8_t>{0xF0, 0x42});
    auto badCrc = good;
    badCrc.back() ^= 0x01;
    // A start byte, an address, length 0 and two stray bytes.
    const std::vector<uint8_t> lenZero{0xA5, 0x01, 0x00, 0x12, 0x34};
    // The good frame without its CRC, so the next good frame's start byte arrives mid-frame.
    const std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
    const std::vector<uint8_t> garbage{0x00, 0xFF, 0x13, 0x37, 0x42};

    struct Case {
        const char* name;
        std::vector<uint8_t> before;
    };
    const Case cases[] = {
        {"bad crc", badCrc},
        {"length zero", lenZero},
        {"truncated by a new frame", truncated},
        {"garbage between frames", garbage},
        {"garbage and a stray escape", garbage + std::vector<uint8_t>{0xA5}},
    };
    for (const auto& c : cases) {
        FrameDecoder decoder;
        // Whatever the bad prefix, only the good frame comes out, intact.
        const auto frames = feedAll(decoder, c.before + good);
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0xF0, 0x42})) << c.name;
    }
}

TEST(FrameDecode, ABadCrcIsCountedAsDropped)
{
    auto wire = encodeFrame(0x01, std::vector<uint8_t>{0xF0});
    // Inverts the CRC's high byte.
    wire.back() ^= 0xFF;
    FrameDecoder decoder;
    EXPECT_TRUE(feedAll(decoder, wire).empty());
    EXPECT_EQ(decoder.dropped(), 1u);
}

TEST(FrameDecode, AFrameThatStallsLongerThanTheGapIsDropped)
{
    const auto wire = encodeFrame(0x01, std::vector<uint8_t>{0xF0, 1, 2});
    FrameDecoder decoder;
    int64_t t = 0;
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        // A pause of one millisecond over the limit before byte 3, the first data byte.
        if (i == 3) t += kInterByteGapMs + 1;
        if (auto f = decoder.feed(wire[i], t)) frames.push_back(*f);
    }
    EXPECT_TRUE(frames.empty());

    // The same pause exactly at the limit is still one frame.
    FrameDecoder patient;
    t = 0;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        // Every byte arrives exactly kInterByteGapMs after the one before, so the limit itself is
        // allowed.
        t += kInterByteGapMs;
        if (auto f = patient.feed(wire[i], t)) frames.push_back(*f);
    }
    // frames was empty after the first decoder, so this counts only the patient decoder's frame.
    EXPECT_EQ(frames.size(), 1u);
}

TEST(FrameDecode, BackToBackFramesAreAllDelivered)
{
    const auto a = encodeFrame(0x01, std::vector<uint8_t>{0xF0});
    const auto b = encodeFrame(0x81, std::vector<uint8_t>{0xF2});
    FrameDecoder decoder;
    // Three frames with no separator between them are all decoded.
    const auto frames = feedAll(decoder, a + b + a);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].addr, 0x81);
    EXPECT_EQ(frames[1].data[0], 0xF2);
}
