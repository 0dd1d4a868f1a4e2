// The values of the device options dialog: the user option bytes both ways,
// the pay-mode cycle by firmware, and the key boxes.
#include "devices/option_values.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrova;

namespace {

using Bytes = std::vector<uint8_t>;

// Fills the four user option fields in one call, so each table row and loop below can state its
// expected values in a single expression.
UserOptionValues values(PayMode pay, MotorSpeed speed, uint8_t exit, bool check)
{
    UserOptionValues v;
    v.payMode = pay;
    v.motorSpeed = speed;
    v.exitLevel = exit;
    v.levelCheck = check;
    return v;
}

}  // namespace

TEST(UserOptionBytes, DecodeByTableAndFirmware)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t firmware;
        UserOptionValues read;
    };
    using P = PayMode;
    using M = MotorSpeed;
    // The rows fix the column layout. Byte 0 is the pay mode (FF Auto, FE Highest Value, FD All
    // Routes Auto, FC All Routes Split). Byte 1 is the motor speed (FF High, FE Low). Byte 2 is
    // the exit level (FF 2, FE 1, FD 0). Byte 3 is the level check (FF on, FE off). FD and FC
    // count as pay modes only from firmware 607; on 606 or lower they read as Auto, while FE stays
    // Highest Value at any firmware.
    const Case cases[] = {
        {"all FF", {0xFF, 0xFF, 0xFF, 0xFF}, 610, values(P::Auto, M::High, 2, true)},
        {"all FE", {0xFE, 0xFE, 0xFE, 0xFE}, 610, values(P::HighestValue, M::Low, 1, false)},
        {"FD: all routes auto, exit 0", {0xFD, 0xFF, 0xFD, 0xFF}, 607, values(P::AllRoutesAuto, M::High, 0, true)},
        {"FC: all routes split", {0xFC, 0xFF, 0xFF, 0xFF}, 607, values(P::AllRoutesSplit, M::High, 2, true)},
        {"FD below 607 reads Auto", {0xFD, 0xFF, 0xFF, 0xFF}, 606, values(P::Auto, M::High, 2, true)},
        {"FC below 607 reads Auto", {0xFC, 0xFF, 0xFF, 0xFF}, 606, values(P::Auto, M::High, 2, true)},
        {"FE stays Highest Value below 607", {0xFE, 0xFF, 0xFF, 0xFF}, 100, values(P::HighestValue, M::High, 2, true)},
        // Anything outside a column reads as its FF value.
        {"zeros", {0x00, 0x00, 0x00, 0x00}, 610, values(P::Auto, M::High, 2, true)},
        {"FD in the on/off columns", {0xFB, 0xFD, 0xFC, 0xFD}, 610, values(P::Auto, M::High, 2, true)},
        {"short reply", {0xFE}, 610, values(P::HighestValue, M::High, 2, true)},
        {"no bytes", {}, 610, values(P::Auto, M::High, 2, true)},
        {"bytes after the fourth ignored", {0xFF, 0xFE, 0xFF, 0xFF, 0xFE}, 610, values(P::Auto, M::Low, 2, true)},
    };
    // Each row's name is streamed into the failure message, so a failing row identifies itself.
    for (const Case& c : cases) EXPECT_EQ(DecodeUserOptions(c.bytes, c.firmware), c.read) << c.name;
}

// Covers 4 × 2 × 3 × 2 = 48 combinations. Decoding uses kAllRoutesFirmware because the table above
// shows the two all-routes bytes reading back as Auto on older firmware.
TEST(UserOptionBytes, EveryValueEncodesToItsByteAndReadsBack)
{
    for (PayMode pay : {PayMode::Auto, PayMode::HighestValue, PayMode::AllRoutesAuto, PayMode::AllRoutesSplit})
        for (MotorSpeed speed : {MotorSpeed::High, MotorSpeed::Low})
            for (uint8_t exit : {uint8_t(0), uint8_t(1), uint8_t(2)})
                for (bool check : {true, false}) {
                    const UserOptionValues v = values(pay, speed, exit, check);
                    const UserOptionBytes b = EncodeUserOptions(v);
                    EXPECT_EQ(DecodeUserOptions(b, kAllRoutesFirmware), v);
                }
    // Two whole encodings fix every column at both ends: exit 0 gives FD in byte 2, level check
    // off gives FE in byte 3, and the all-default values give four FF bytes.
    EXPECT_EQ(EncodeUserOptions(values(PayMode::AllRoutesSplit, MotorSpeed::Low, 0, false)),
              (UserOptionBytes{0xFC, 0xFE, 0xFD, 0xFE}));
    EXPECT_EQ(EncodeUserOptions(values(PayMode::Auto, MotorSpeed::High, 2, true)),
              (UserOptionBytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // Each single-byte check shows one non-default value touching only its own column, for example
    // exit level 1 alone setting byte 2 to FE.
    EXPECT_EQ(EncodeUserOptions(values(PayMode::HighestValue, MotorSpeed::High, 1, true))[0], 0xFE);
    EXPECT_EQ(EncodeUserOptions(values(PayMode::AllRoutesAuto, MotorSpeed::High, 1, true))[2], 0xFE);
}

TEST(PayModeCycle, FourStatesFrom607TwoBelow)
{
    // Starts at Auto and records the text of five successive modes, so a four-state cycle shows
    // its wrap back to Auto in the fifth entry.
    const auto cycle = [](int32_t firmware) {
        std::vector<std::string> seen;
        PayMode m = PayMode::Auto;
        for (int i = 0; i < 5; ++i) {
            seen.push_back(PayModeText(m));
            m = NextPayMode(m, firmware);
        }
        return seen;
    };
    EXPECT_EQ(cycle(607), (std::vector<std::string>{"Auto", "Highest Value", "All Routes Auto",
                                                    "All Routes Split", "Auto"}));
    // Below 607 only Auto and Highest Value alternate.
    EXPECT_EQ(cycle(606), (std::vector<std::string>{"Auto", "Highest Value", "Auto", "Highest Value", "Auto"}));
    // A mode read on newer firmware still leads back to Auto.
    EXPECT_EQ(NextPayMode(PayMode::AllRoutesSplit, 606), PayMode::Auto);
}

TEST(ExitLevelCycle, CountsUpToTwoThenZero)
{
    EXPECT_EQ(NextExitLevel(0), 1);
    EXPECT_EQ(NextExitLevel(1), 2);
    EXPECT_EQ(NextExitLevel(2), 0);
    // Any level above 2 restarts at 0 rather than counting on.
    EXPECT_EQ(NextExitLevel(200), 0);
}

TEST(KeyBoxes, TheKeyIsComposedLeastSignificantByteFirst)
{
    // Boxes 0–3 form the low 32-bit word and boxes 4–7 the high word, first box least significant:
    // 01 23 45 67 gives 0x67452301.
    const std::vector<std::optional<uint8_t>> boxes{0x01, 0x23, 0x45, 0x67, 0x09, 0x2B, 0x4D, 0x6F};
    const KeyBytes key = KeyFromBoxes(boxes);
    EXPECT_EQ(KeyLow(key), 0x67452301u);
    EXPECT_EQ(KeyHigh(key), 0x6F4D2B09u);
    // KeyBytesOf rebuilds the same key from the two words, so it is the inverse of KeyLow and
    // KeyHigh.
    EXPECT_EQ(KeyBytesOf(0x67452301u, 0x6F4D2B09u), key);
    // Empty boxes are 0.
    const std::vector<std::optional<uint8_t>> sparse{std::nullopt, 0x11, std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, 0x7F};
    // Box 1 holding 0x11 lands in bits 8–15 of the low word (0x1100). Box 7 holding 0x7F is the
    // top byte of the high word (0x7F000000).
    EXPECT_EQ(KeyLow(KeyFromBoxes(sparse)), 0x1100u);
    EXPECT_EQ(KeyHigh(KeyFromBoxes(sparse)), 0x7F000000u);
}

TEST(KeyBoxes, TheFirstByteAbove7FIsFound)
{
    struct Case {
        std::vector<std::optional<uint8_t>> boxes;
        std::optional<std::size_t> found;
    };
    // The result is the index of the first box above 0x7F, or nullopt when there is none. 0x7F
    // itself passes, empty boxes never count, and a later large byte (0xFF at index 3) does not
    // change the answer.
    const Case cases[] = {
        {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, std::nullopt},
        {{0x00, 0x80, 0x00, 0xFF, 0, 0, 0, 0}, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0x80}, 7},
        {{std::nullopt, std::nullopt, 0x9A, 0, 0, 0, 0, 0}, 2},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt},
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstKeyByteTooLarge(c.boxes), c.found);
}

TEST(BusAddresses, TwoUpperCaseDigits)
{
    // The text is always two upper-case hex digits, zero-padded, so 0x0F gives "0F".
    EXPECT_EQ(AddressText(0), "00");
    EXPECT_EQ(AddressText(0x0F), "0F");
    EXPECT_EQ(AddressText(0x10), "10");
    EXPECT_EQ(AddressText(0x7F), "7F");
}
