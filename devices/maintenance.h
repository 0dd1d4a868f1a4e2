// Commands that service a device rather than move money: reset, empty and
// smart empty with its report, calibration, error status, reject reason, the
// interface data, the option table, the user options and the user key.
//
// Each command builds its bytes in the device's command record and sends them
// one of two ways:
// - through the checking exchange (Link::TransmitCommand), which reports a
//   link failure itself; the result is then false only when the exchange
//   failed, and a refusal by the device leaves ResponseStatus at 0xFF;
// - straight through the library, logged to the comms log when it is shown;
//   the command then judges the reply on its own.
#pragma once

#include "devices/device_record.h"
#include "link/exchange.h"
#include "vxp/crypto.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// The option table as read from the device; only its first 64 bytes are
// written back.
using OptionTable = std::array<uint8_t, 256>;
inline constexpr std::size_t kOptionTableWriteBytes = 64;
inline constexpr std::size_t kOptionTableAddressByte = 6;
inline constexpr std::size_t kOptionTableFlagByte = 35;
inline constexpr uint8_t kOptionTableFlagOn = 0xEE;

// The interface data are this many bytes after the generic code.
inline constexpr std::size_t kInterfaceDataBytes = 128;
// Entries lie 16 bytes apart from offset 112 downwards, so the data hold at
// most 8 of them.
inline constexpr std::size_t kMaxInterfaceEntriesInData = 8;

// The options after the four command bytes and the mode byte: as many as a
// plain command holds, or as the encrypted wrapper holds.
inline constexpr std::size_t kMaxUserOptions = vxp::kMaxData - 5;
inline constexpr std::size_t kMaxUserOptionsEncrypted = vxp::kMaxEncryptedPlain - 5;

// SET_VXP_USER_KEY's bytes before the eight key bytes.
inline constexpr std::array<uint8_t, 4> kSetUserKeyCommand{0x30, 0x05, 0x81, 0x02};

enum class UserOptionsMode : uint8_t { Read = 0, Write = 1 };

// DEVICE_RESET (01), plain, checking exchange.
bool Reset(Link& link, PayDeviceRecord& device);
// DEVICE_REJECT_REASON (17), plain, checking exchange; the reason is
// ReplyDataByte() afterwards.
bool RejectReason(Link& link, PayDeviceRecord& device);

// EMPTY_DEVICE (3F) and SMART_EMPTY (52), direct, encrypted unless eVXP is
// switched off. False only when the device answered exactly F5 nn (it cannot
// empty now; nn is the reason); true for every other outcome, a time-out
// included.
bool Empty(Link& link, PayDeviceRecord& device);
bool SmartEmpty(Link& link, PayDeviceRecord& device);

// GET_SMART_EMPTY_DATA (53), encrypted, checking exchange. On an OK reply the
// report is read and written to the events window as plain lines; true then.
// False when the exchange failed, the device refused (no report, no message)
// or the report is shorter than the entries it states (a message, and no
// line of the report is written).
bool GetSmartEmptyData(Link& link, PayDeviceRecord& device);

// RUN_DEVICE_CALIBRATION (48), direct, encrypted unless eVXP is switched
// off; always true.
bool RunCalibration(Link& link, PayDeviceRecord& device);
// GET_ERROR_STATUS (30 05 60), direct, encrypted unless eVXP is switched off;
// always true. The status is ReplyDataByte() afterwards.
bool GetErrorStatus(Link& link, PayDeviceRecord& device);

// The interface data read (30 05 15 01 00 37 FF 80), direct, with the
// encryption flag the record already holds. On success the interface code
// table of the record is replaced. False with a message when no reply came
// ("Error getting interface data"), when the reply holds fewer than 128 data
// bytes or when it states more entries than those bytes hold; the record is
// then left as it was.
bool GetInterfaceData(Link& link, PayDeviceRecord& device);

// READ OPTION TABLE (30 05 72 01), plain, checking exchange. `table` becomes
// the reply's data bytes followed by zeros. False when the exchange failed or
// the device refused (a refusal carries no table); `table` is then untouched.
bool ReadOptionTable(Link& link, PayDeviceRecord& device, OptionTable& table);
// Reads the option table, sets byte 6 to the record's OptionTableByte and
// byte 35 from OptionTableFlag (EE when set; EE becomes 00 when clear; else
// kept), and writes the first 64 bytes back (30 05 72 11 + 64 bytes, with the
// encryption flag the read left). False when the read fails or is refused
// (nothing is written then), otherwise the result of the write's exchange.
bool UpdateOptionTable(Link& link, PayDeviceRecord& device);

// The most user options one write can carry: kMaxUserOptionsEncrypted while
// eVXP is on (the command travels in the wrapper), kMaxUserOptions when it
// is switched off.
std::size_t MaxUserOptions(const Link& link);

// SET_USER_OPTIONS (30 05 81 08 mode [options]), encrypted, checking
// exchange. Write mode sends the record's first UserOptionCount option bytes.
// Read mode replaces UserOptionCount and UserOptions with the reply's data,
// and only on an OK reply. The result is the exchange's; false with a
// message, and nothing sent, when the count to write is more than the record
// holds or than MaxUserOptions().
bool SetUserOptions(Link& link, PayDeviceRecord& device, UserOptionsMode mode);

// SET_VXP_USER_KEY (30 05 81 02 + the 8 bytes of UserKey), encrypted,
// checking exchange. The key bytes are secret for the exchange: the comms log
// masks them, and they are wiped from the command and information records
// afterwards. With eVXP switched off the key would go plain, so the command
// is refused with a message and nothing is sent (false). Either way the
// record's UserKey is all zeros afterwards.
bool SetUserKey(Link& link, PayDeviceRecord& device);

// The first data byte after the generic code of the last reply, when the last
// exchange got an OK (F0) reply that carries one.
std::optional<uint8_t> ReplyDataByte(const PayDeviceRecord& device);

struct SmartEmptyEntry {
    std::string Country;  // 3 ASCII characters
    uint32_t Value = 0;   // smallest currency unit
    uint16_t Count = 0;
};

struct SmartEmptyReport {
    std::vector<SmartEmptyEntry> Entries;
    uint32_t UnknownCount = 0;
};

struct SmartEmptyRead {
    bool ok = false;
    std::string error;  // the message to show when !ok
    SmartEmptyReport report;
};

// Reads a smart-empty report from the reply data after the generic code: the
// entry count n, n entries of count (2 bytes), value (4 bytes) and country
// code (3 characters), then the count of unrecognised items (4 bytes); all
// little-endian. Never reads past `data`: data shorter than n entries need
// give an error naming `deviceName`. Bytes after the report are ignored.
SmartEmptyRead ReadSmartEmptyReport(std::span<const uint8_t> data, const std::string& deviceName);

// The events-window lines of a report, in order.
std::vector<std::string> SmartEmptyReportLines(const SmartEmptyReport& report);

struct InterfaceRead {
    bool ok = false;
    std::string error;  // the message to show when !ok
    std::vector<std::string> codes;  // one 3-character code per entry
};

// Reads the interface codes from the interface data after the generic code:
// byte 125 is the entry count c, entry k the three characters at 112 - 16k.
// Fewer than 128 bytes, or a count the data cannot hold, give an error
// naming `deviceName`.
InterfaceRead ReadInterfaceData(std::span<const uint8_t> data, const std::string& deviceName);

}  // namespace kestrova
