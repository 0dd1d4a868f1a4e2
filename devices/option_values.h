// The values the device options dialog and its key and address dialogs work
// with, without any exchange: a coin recycler's four user options and their
// bytes, the pay-mode cycle by firmware, the eight key boxes and their key,
// and the bus addresses the address dialog offers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// ---- User options --------------------------------------------------------

enum class PayMode : uint8_t { Auto, HighestValue, AllRoutesAuto, AllRoutesSplit };
enum class MotorSpeed : uint8_t { High, Low };

struct UserOptionValues {
    PayMode payMode = PayMode::Auto;
    MotorSpeed motorSpeed = MotorSpeed::High;
    uint8_t exitLevel = 2;  // exit security level, 0 to 2
    bool levelCheck = true;
    bool operator==(const UserOptionValues&) const = default;
};

// The user options travel as four bytes: pay mode, motor speed, exit
// security level, level check.
inline constexpr std::size_t kUserOptionBytes = 4;
using UserOptionBytes = std::array<uint8_t, kUserOptionBytes>;

// Firmware from this version number on knows the two "All Routes" pay modes.
inline constexpr int32_t kAllRoutesFirmware = 607;

// "Auto", "Highest Value", "All Routes Auto", "All Routes Split".
std::string PayModeText(PayMode mode);
// "High", "Low".
std::string MotorSpeedText(MotorSpeed speed);
// "On", "Off".
std::string OnOffText(bool on);

// Reads the option bytes as a device of `firmware` means them. A byte outside
// its column of the table (or missing) reads as the column's 0xFF value:
// "Auto", "High", 2, "On". The "All Routes" modes read as "Auto" below
// firmware 607.
UserOptionValues DecodeUserOptions(std::span<const uint8_t> bytes, int32_t firmware);
UserOptionBytes EncodeUserOptions(const UserOptionValues& values);

// The next value a double click gives. Pay mode: Auto, Highest Value, All
// Routes Auto, All Routes Split and round again; below firmware 607 Auto and
// Highest Value only. Exit security level: 0, 1, 2 and round again.
PayMode NextPayMode(PayMode mode, int32_t firmware);
uint8_t NextExitLevel(uint8_t level);

// ---- Keys ------------------------------------------------------------------

// A key as the eight boxes hold it, box 0 first: boxes 0 to 3 are the low
// half (box 0 its least significant byte), boxes 4 to 7 the high half. This
// is also the order SET_VXP_USER_KEY sends them in.
using KeyBytes = std::array<uint8_t, 8>;

// The largest byte a key box takes, and what the dialogs say of a larger one.
inline constexpr uint8_t kMaxKeyByte = 0x7F;
inline constexpr const char* kKeyByteTooLarge = "Enter value here <= 7F";

// The first box whose byte is above 0x7F; nullopt when every box fits. An
// empty box (nullopt) counts as 0.
std::optional<std::size_t> FirstKeyByteTooLarge(std::span<const std::optional<uint8_t>> boxes);
std::optional<std::size_t> FirstKeyByteTooLarge(const KeyBytes& key);
// The key of the boxes, empty ones as 0. Boxes past the eighth are ignored.
KeyBytes KeyFromBoxes(std::span<const std::optional<uint8_t>> boxes);

uint32_t KeyLow(const KeyBytes& key);
uint32_t KeyHigh(const KeyBytes& key);
// The boxes of a 64-bit key made of `low` and `high`.
KeyBytes KeyBytesOf(uint32_t low, uint32_t high);

// A key on its way to or from a dialog; wiped when it goes.
struct SecretKey {
    KeyBytes bytes{};
    SecretKey() = default;
    explicit SecretKey(const KeyBytes& key) : bytes(key) {}
    SecretKey(const SecretKey& other) = default;
    SecretKey& operator=(const SecretKey& other) = default;
    ~SecretKey();
};

// ---- Bus addresses --------------------------------------------------------

// The address dialog offers 0 to 0x7F.
inline constexpr uint8_t kMaxBusAddress = 0x7F;
// Two upper-case hexadecimal digits ("0F", "10").
std::string AddressText(uint8_t address);

}  // namespace kestrova
