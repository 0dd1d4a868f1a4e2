/*
 * Converts user-option bytes to and from readable values, and steps each value to the next one in
 * its cycle. Further helpers check, pack and unpack the eight key bytes and format an address.
 * Decoding and encoding share the byte constants, so decoding a byte and encoding it again gives
 * FF, FE or FD back. The exception is an all-routes pay mode on firmware below kAllRoutesFirmware,
 * which decodes as Auto.
 */
#include "devices/option_values.h"

#include "vxp/crypto.h"

#include <cstdio>

namespace kestrova {

namespace {

// The bytes of each option's values, in the order of the enums.
constexpr uint8_t kPayModeBytes[] = {0xFF, 0xFE, 0xFD, 0xFC};
constexpr uint8_t kByteFirst = 0xFF;   // High, On, exit level 2
constexpr uint8_t kByteSecond = 0xFE;  // Low, Off, exit level 1
constexpr uint8_t kByteThird = 0xFD;   // exit level 0

uint8_t byteAt(std::span<const uint8_t> bytes, std::size_t i)
{
    // A missing byte reads as FF, so an empty span decodes as Auto, High, exit level 2 and level
    // check on.
    return i < bytes.size() ? bytes[i] : kByteFirst;
}

bool allRoutes(int32_t firmware)
{
    return firmware >= kAllRoutesFirmware;
}

}  // namespace

std::string PayModeText(PayMode mode)
{
    switch (mode) {
    case PayMode::Auto: return "Auto";
    case PayMode::HighestValue: return "Highest Value";
    case PayMode::AllRoutesAuto: return "All Routes Auto";
    case PayMode::AllRoutesSplit: return "All Routes Split";
    }
    return "Auto";
}

std::string MotorSpeedText(MotorSpeed speed)
{
    return speed == MotorSpeed::Low ? "Low" : "High";
}

std::string OnOffText(bool on)
{
    return on ? "On" : "Off";
}

UserOptionValues DecodeUserOptions(std::span<const uint8_t> bytes, int32_t firmware)
{
    UserOptionValues v;
    switch (byteAt(bytes, 0)) {
    case 0xFE: v.payMode = PayMode::HighestValue; break;
    // On firmware below kAllRoutesFirmware, the all-routes bytes FD and FC fall back to Auto.
    case 0xFD: v.payMode = allRoutes(firmware) ? PayMode::AllRoutesAuto : PayMode::Auto; break;
    case 0xFC: v.payMode = allRoutes(firmware) ? PayMode::AllRoutesSplit : PayMode::Auto; break;
    default: v.payMode = PayMode::Auto; break;
    }
    // Only FE means Low; any other byte gives High.
    v.motorSpeed = byteAt(bytes, 1) == kByteSecond ? MotorSpeed::Low : MotorSpeed::High;
    switch (byteAt(bytes, 2)) {
    case kByteSecond: v.exitLevel = 1; break;
    case kByteThird: v.exitLevel = 0; break;
    default: v.exitLevel = 2; break;
    }
    // Only FE turns the level check off.
    v.levelCheck = byteAt(bytes, 3) != kByteSecond;
    return v;
}

UserOptionBytes EncodeUserOptions(const UserOptionValues& v)
{
    // Level 0 gives FD and level 1 gives FE; level 2 or any higher level gives FF.
    const uint8_t exit = v.exitLevel == 0 ? kByteThird : v.exitLevel == 1 ? kByteSecond : kByteFirst;
    // kPayModeBytes is indexed by the pay mode's enum value, so HighestValue encodes as FE.
    return {kPayModeBytes[std::size_t(v.payMode)],
            v.motorSpeed == MotorSpeed::Low ? kByteSecond : kByteFirst, exit,
            v.levelCheck ? kByteFirst : kByteSecond};
}

PayMode NextPayMode(PayMode mode, int32_t firmware)
{
    switch (mode) {
    case PayMode::Auto: return PayMode::HighestValue;
    case PayMode::HighestValue:
        // Below kAllRoutesFirmware the cycle is Auto, Highest Value, Auto. From that firmware on,
        // all four modes come in turn.
        return allRoutes(firmware) ? PayMode::AllRoutesAuto : PayMode::Auto;
    case PayMode::AllRoutesAuto: return PayMode::AllRoutesSplit;
    case PayMode::AllRoutesSplit: return PayMode::Auto;
    }
    return PayMode::Auto;
}

uint8_t NextExitLevel(uint8_t level)
{
    // Steps 0 to 1 to 2 and back to 0; any level above 2 also goes to 0.
    return level < 2 ? uint8_t(level + 1) : 0;
}

std::optional<std::size_t> FirstKeyByteTooLarge(std::span<const std::optional<uint8_t>> boxes)
{
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].value_or(0) > kMaxKeyByte) return i;
    return std::nullopt;
}

std::optional<std::size_t> FirstKeyByteTooLarge(const KeyBytes& key)
{
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] > kMaxKeyByte) return i;
    return std::nullopt;
}

KeyBytes KeyFromBoxes(std::span<const std::optional<uint8_t>> boxes)
{
    KeyBytes key{};
    // Missing boxes give 0 bytes, and boxes past the key's length are ignored.
    for (std::size_t i = 0; i < key.size() && i < boxes.size(); ++i) key[i] = boxes[i].value_or(0);
    return key;
}

uint32_t KeyLow(const KeyBytes& key)
{
    // Bytes 0 to 3 form the low word, least significant first.
    return uint32_t(key[0]) | uint32_t(key[1]) << 8 | uint32_t(key[2]) << 16 |
           uint32_t(key[3]) << 24;
}

uint32_t KeyHigh(const KeyBytes& key)
{
    return uint32_t(key[4]) | uint32_t(key[5]) << 8 | uint32_t(key[6]) << 16 |
           uint32_t(key[7]) << 24;
}

KeyBytes KeyBytesOf(uint32_t low, uint32_t high)
{
    KeyBytes key{};
    // Reverses KeyLow and KeyHigh: a low word of 0x04030201 gives key bytes 01 02 03 04.
    for (std::size_t i = 0; i < 4; ++i) {
        key[i] = uint8_t(low >> (8 * i));
        key[4 + i] = uint8_t(high >> (8 * i));
    }
    return key;
}

SecretKey::~SecretKey()
{
    // The key bytes are wiped whenever a SecretKey is destroyed.
    vxp::wipe(bytes.data(), bytes.size());
}

std::string AddressText(uint8_t address)
{
    char text[4];
    // Two upper-case hex digits: 10 gives "0A" and 255 gives "FF".
    std::snprintf(text, sizeof text, "%02X", unsigned(address));
    return text;
}

}  // namespace kestrova
