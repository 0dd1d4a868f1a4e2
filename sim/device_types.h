// The device types the simulator knows, as data: each type's code, name,
// setup-data layout and defaults. A device's whole configuration is a
// DeviceConfig; the console reads most of it back through the setup commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::sim {

// The type codes a device reports in byte 1 of its setup data.
enum class DeviceType : uint8_t {
    Validator = 0,
    Coriva = 3,
    Lumera = 6,
    Pellis = 7,
    Arvenis = 9,
    Kord = 13,
    KordPayout = 14,
};

// Layout A: value bytes x multiplier x scale, with an optional multi-currency
// part. Layout B: 16-bit values and the device's version in use.
enum class SetupLayout { A, B };

// One value channel: its value in the smallest currency unit (5.00 EUR = 500).
struct Channel {
    uint32_t value = 0;
    std::string currency;  // three letters
    bool operator==(const Channel&) const = default;
};

// Where a denomination goes when it is accepted: kept for paying out, or the
// cash box. The values are the route codes on the wire.
enum class Route : uint8_t { Payout = 0, Cashbox = 1 };

// What a type can hold.
enum class Storage {
    None,       // everything goes to the cash box (validator, KORD)
    Levels,     // a count per denomination (Coriva, Lumera, Arvenis, KORD Payout)
    NoteStore,  // single notes in order, the newest leaves first (Pellis)
};

struct DeviceTypeInfo {
    DeviceType type;
    std::string_view name;        // as `list` and `info` show it
    std::string_view configName;  // as a configuration file names it
    SetupLayout layout;
    uint8_t defaultUnitByte;
    std::string_view firmwarePrefix;  // four characters
    std::vector<Channel> defaultChannels;
    Storage storage;
    // Notes or coins that leave the device per poll during a payout or float.
    unsigned itemsPerPoll;
    std::vector<std::string> defaultInterfaces;
};

// Note recyclers pay out only once their payout side is enabled as well
// (ENABLE_PAYOUT_DEVICE); coin recyclers need ENABLE alone.
inline bool needsPayoutEnable(DeviceType type)
{
    return type == DeviceType::Lumera || type == DeviceType::KordPayout || type == DeviceType::Pellis;
}

// Every type, in type-code order.
const std::vector<DeviceTypeInfo>& deviceTypes();
const DeviceTypeInfo& typeInfo(DeviceType type);
// By configuration name (case-insensitive) or decimal type code.
const DeviceTypeInfo* findType(std::string_view text);

inline constexpr uint64_t kDefaultFixedKey = 0x3A7C15E93A7C15E9ull;
inline constexpr std::size_t kMaxChannels = 24;
inline constexpr uint8_t kLowestVersion = 4;
inline constexpr uint8_t kHighestVersion = 8;
// A level travels as 16 bits.
inline constexpr uint32_t kMaxLevel = 0xFFFF;
// The notes a Pellis holds at most.
inline constexpr std::size_t kNoteStoreCapacity = 30;
// The interface entries the interface data reply has room for.
inline constexpr std::size_t kMaxInterfaces = 8;

// The stock a device starts with. Empty tables take the defaults: level 0,
// and route payout on a type with storage (cash box without).
struct StockConfig {
    std::vector<uint32_t> levels;  // one per channel (not for a Pellis: its notes give them)
    std::vector<Route> routes;     // one per channel
    uint32_t cashbox = 0;          // items in the cash box
    // Per currency; a currency without an entry has the smallest value of its channels.
    std::map<std::string, uint32_t> minPayouts;
    std::vector<Channel> notes;  // Pellis: the stored notes, oldest first
};

// A device as configured: everything about it that does not change while it runs.
struct DeviceConfig {
    uint8_t address = 0;
    DeviceType type = DeviceType::Validator;
    uint8_t maxVersion = kHighestVersion;
    std::string firmware;  // up to 16 characters; 7 to 9 the firmware number
    uint32_t serial = 0;
    std::optional<std::string> dataset;  // 8 characters; none: the reply starts below '0'
    std::vector<Channel> channels;
    uint8_t unitByte = 0;        // byte 1 of the setup data (0x30 0x05 0x39)
    bool eventAck = true;        // answers EVENT_ACK at version 8
    bool multiCurrency = false;  // layout A: always M = 0 with the multi-currency part
    uint64_t fixedKey = kDefaultFixedKey;
    StockConfig stock;
    std::vector<std::string> interfaces;  // three-letter interface codes, at most 8
    // KORD and KORD Payout: the bar code of the bag in the cash box, one byte
    // per two decimal digits (0 to 99 each), as 0x65 answers it.
    std::vector<uint8_t> barcode;
    // Firmware downloads (docs/download.md): whether the device takes one
    // at all, whether it takes a file marked protected, and how long it is
    // silent while it restarts at the end of one.
    bool downloads = true;
    bool protectedFiles = false;
    uint32_t restartMs = 500;
};

// The longest restart time a configuration may give.
inline constexpr uint32_t kMaxRestartMs = 60'000;

// Whether the type holds a cash bag with a bar code and a transaction log.
inline bool hasBag(DeviceType type)
{
    return type == DeviceType::Kord || type == DeviceType::KordPayout;
}

// Coin recyclers have a hopper lid and a calibration.
inline bool isCoinRecycler(DeviceType type)
{
    return type == DeviceType::Coriva || type == DeviceType::Arvenis;
}

// The most bytes a bag bar code has.
inline constexpr std::size_t kMaxBarcodeBytes = 16;

// A bag bar code from its decimal digits, two per byte ("0102030405060708");
// nothing for an odd count, a non-digit, or more than kMaxBarcodeBytes bytes.
std::optional<std::vector<uint8_t>> parseBarcode(std::string_view digits);
// The bar code as the console writes it: each byte as two decimal digits.
std::string barcodeText(const std::vector<uint8_t>& barcode);

// A device of `type` with the type's defaults: serial number
// port * 1000000 + address, firmware number 610, a dataset named after the
// first channel's currency, the type's channels and unit byte; a KORD unit's
// bag has the bar code 01 02 03 04 05 06 07 08.
DeviceConfig defaultDevice(DeviceType type, uint8_t port, uint8_t address,
                           uint8_t maxVersion = kHighestVersion);

// What is wrong with a configuration (the console could not read it back
// exactly, or the device could not send it), or nothing.
std::optional<std::string> checkDevice(const DeviceConfig& config);

// An amount in the smallest unit as text with two decimals ("0.05", "500.00").
std::string amountText(uint32_t value);

}  // namespace kestrova::sim
