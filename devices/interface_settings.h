// The interface a device talks to its host machine over besides VXP
// (parallel, pulse, multi-drop bus, simple serial, ccTalk): the names of the
// interface codes, whether a device reports one, and switching a device to
// one.
//
// Coin devices (Coriva, Arvenis) and note devices (Lumera, KORD, KORD Payout,
// Pellis) keep the setting in different places:
// - a coin device is read with the interface data request and then told the
//   new code with one expansion command (30 05 81 0D + code);
// - a note device's setting lives in a 128-byte interface table: after the
//   interface data request the table is read (30 05 68 01), bytes 9 to 11 get
//   the code and byte 127 the mark 55, the table is written back
//   (30 05 68 11 + 128 bytes) and the device is reset, which is when it
//   takes the new table.
// Each step goes straight through the library, logged to the comms log when
// it is shown. A failure shows its message and ends the sequence: nothing
// after the failing step is sent.
#pragma once

#include "devices/device_record.h"
#include "link/exchange.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// Every interface code the console names, and its name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kInterfaceNames{{
    {"VXP", "VXP"},
    {"PAR", "Parallel"},
    {"PL1", "Pulse"},
    {"MDB", "Multi-Drop Bus"},
    {"SIO", "Simple Serial"},
    {"CCT", "ccTalk"},
    {"CC1", "ccTalk 1"},
    {"CC2", "ccTalk 2"},
    {"SP4", "Enabled Pulse"},
}};

// The name of an interface code; empty for a code the table does not list.
std::string InterfaceName(std::string_view code);

// The device's interface list (the first InterfaceCodeCount codes) holds
// `code`, compared exactly.
bool HasInterface(const PayDeviceRecord& device, std::string_view code);
bool HasInterface(const std::vector<std::string>& codes, std::string_view code);

// Where a device type keeps its interface setting.
enum class InterfaceSetting { None, Coin, Note };
InterfaceSetting InterfaceSettingOf(uint8_t deviceType);

// The note devices' interface table.
inline constexpr std::size_t kNoteInterfaceTableBytes = 128;
using NoteInterfaceTable = std::array<uint8_t, kNoteInterfaceTableBytes>;
inline constexpr std::size_t kNoteTableInterfaceAt = 9;  // bytes 9, 10, 11
inline constexpr std::size_t kNoteTableMarkAt = 127;
inline constexpr uint8_t kNoteTableMark = 0x55;

// The messages of the sequences.
inline constexpr const char* kInterfaceNotSupportedByType = "Not Supported";
inline constexpr const char* kErrorGettingInterfaceData = "Error getting interface data";
inline constexpr const char* kErrorInterfaceNotSupported = "Error interface not supported";
inline constexpr const char* kErrorSendingSync = "Error sending Sync";
inline constexpr const char* kErrorSettingNoteTable = "Error setting QX data";
inline constexpr const char* kErrorSettingCoinInterface = "Error setting interface";
inline constexpr const char* kNoResetResponse = "No reset response";

// The interface data request (it refreshes the record's interface list),
// then whether the list holds `code`. False with "Error getting interface
// data" (or the reader's message for data it cannot read) or "Error
// interface not supported".
bool ReadCoinInterface(Link& link, PayDeviceRecord& device, std::string_view code);

// As ReadCoinInterface, then the note interface table into `table`. The
// table counts as read only from an OK reply carrying all 128 bytes: a
// shorter one written back would overwrite the rest of the device's table
// with zeros. False, with "Error getting interface data", otherwise.
bool ReadNoteInterface(Link& link, PayDeviceRecord& device, std::string_view code,
                       NoteInterfaceTable& table);

// The note interface table alone (30 05 68 01); false, with "Error getting
// interface data", unless an OK reply carried all 128 bytes.
bool ReadNoteInterfaceTable(Link& link, PayDeviceRecord& device, NoteInterfaceTable& table);

// SYNC, then 30 05 81 0D + the code. False with "Error sending Sync" or
// "Error setting interface" unless each got an OK reply.
bool WriteCoinInterface(Link& link, PayDeviceRecord& device, std::string_view code);

// SYNC; the code into bytes 9 to 11 of `table` and 55 into byte 127; the
// table written (30 05 68 11 + 128 bytes); the device reset. False with
// "Error sending Sync", "Error setting QX data" or "No reset response"
// unless each step got an OK reply.
bool WriteNoteInterface(Link& link, PayDeviceRecord& device, std::string_view code,
                        NoteInterfaceTable& table);

// Switches the device to interface `code`: the read and then the write of
// its type's sequence. Any other type than a coin or note device gets "Not
// Supported" and no command. True when every step went through.
bool SetInterface(Link& link, PayDeviceRecord& device, std::string_view code);

// The interface code a note interface table sets (bytes 9 to 11).
std::string NoteTableInterface(const NoteInterfaceTable& table);

}  // namespace kestrova
