/*
 * Reads and switches a device's host interface. Every step goes through sendStep, which forces
 * plain sends when eVXP is off, and is judged by okReply; stepDone adds the warning. SetInterface
 * picks the coin or note sequence from the device type and runs the read sequence. Only if that
 * succeeds does it run the write sequence, which starts with a SYNC that keeps the record's
 * encryption flag for the steps after it.
 */
#include "devices/interface_settings.h"

#include "devices/maintenance.h"

#include <algorithm>

namespace kestrova {

using namespace vxp;

namespace {

// Every interface code is 3 characters, for example "MDB".
constexpr std::size_t kCodeLength = 3;

// One step of a sequence, straight through the library. The encryption flag
// is the one the record holds, as for the interface data request, except
// that nothing goes encrypted while eVXP is switched off.
void sendStep(Link& link, PayDeviceRecord& device, const char* name)
{
    // This clears the record's own flag, so it stays 0 for later sends too.
    if (link.encryptionDisabled()) device.Command.Encrypted = 0;
    device.CommandInfo.CommandName = name;
    link.sendDirect(device.Command, device.CommandInfo, device.DeviceName);
}

bool okReply(const VxpCommand& c)
{
    return c.ResponseStatus == kStatusReplyReceived && c.ResponseLength >= 1 &&
           c.ResponseBytes[0] == kReplyOk;
}

// The step's reply was OK; otherwise its message is shown.
bool stepDone(Link& link, const PayDeviceRecord& device, const char* failure)
{
    if (okReply(device.Command)) return true;
    link.warn(failure);
    return false;
}

// SYNC, always plain; the record keeps its encryption flag for the steps
// after it.
bool sync(Link& link, PayDeviceRecord& device)
{
    VxpCommand& c = device.Command;
    const uint8_t encrypted = c.Encrypted;
    c.Encrypted = 0;
    c.setCommand({kCommandSync});
    sendStep(link, device, "SYNC");
    c.Encrypted = encrypted;
    return stepDone(link, device, kErrorSendingSync);
}

// Only the length is checked, so a 3-character code missing from kInterfaceNames still passes.
bool validCode(std::string_view code) { return code.size() == kCodeLength; }

}  // namespace

std::string InterfaceName(std::string_view code)
{
    // A linear search of the 9-entry table; for example, "PL1" gives Pulse.
    for (const auto& [c, name] : kInterfaceNames)
        if (c == code) return std::string(name);
    return {};
}

bool HasInterface(const std::vector<std::string>& codes, std::string_view code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool HasInterface(const PayDeviceRecord& device, std::string_view code)
{
    // Only the first InterfaceCodeCount codes count, capped at the vector's size, so stale entries
    // past the count never match.
    const std::size_t count = std::min<std::size_t>(device.InterfaceCodeCount, device.InterfaceCodes.size());
    return std::find(device.InterfaceCodes.begin(), device.InterfaceCodes.begin() + long(count), code) !=
           device.InterfaceCodes.begin() + long(count);
}

InterfaceSetting InterfaceSettingOf(uint8_t deviceType)
{
    // Kord Incompatible (15), the validator and unknown types fall to None.
    switch (deviceType) {
    case kTypeCoriva:
    case kTypeArvenis: return InterfaceSetting::Coin;
    case kTypeLumera:
    case kTypeKord:
    case kTypeKordPayout:
    case kTypePellis: return InterfaceSetting::Note;
    default: return InterfaceSetting::None;
    }
}

bool ReadCoinInterface(Link& link, PayDeviceRecord& device, std::string_view code)
{
    if (!GetInterfaceData(link, device)) return false;
    if (HasInterface(device, code)) return true;
    link.warn(kErrorInterfaceNotSupported);
    return false;
}

bool ReadNoteInterfaceTable(Link& link, PayDeviceRecord& device, NoteInterfaceTable& table)
{
    VxpCommand& c = device.Command;
    c.setCommand({0x30, 0x05, 0x68, 0x01});
    sendStep(link, device, "cmd_EXPANSION");
    // The reply needs 129 bytes: the OK byte, then the 128-byte table.
    if (!okReply(c) || std::size_t(c.ResponseLength) < 1 + table.size()) {
        link.warn(kErrorGettingInterfaceData);
        return false;
    }
    // Byte 0 is the OK status, so the table starts at byte 1.
    std::copy_n(c.ResponseBytes + 1, table.size(), table.begin());
    return true;
}

bool ReadNoteInterface(Link& link, PayDeviceRecord& device, std::string_view code,
                       NoteInterfaceTable& table)
{
    return ReadCoinInterface(link, device, code) && ReadNoteInterfaceTable(link, device, table);
}

bool WriteCoinInterface(Link& link, PayDeviceRecord& device, std::string_view code)
{
    // A bad code is refused before the SYNC, so nothing is sent.
    if (!validCode(code)) {
        link.warn(kErrorInterfaceNotSupported);
        return false;
    }
    if (!sync(link, device)) return false;
    VxpCommand& c = device.Command;
    c.setCommand({0x30, 0x05, 0x81, 0x0D});
    // The code follows the 4-byte header, which makes a 7-byte command.
    std::copy(code.begin(), code.end(), c.CommandBytes + 4);
    c.CommandLength = uint8_t(4 + kCodeLength);
    sendStep(link, device, "cmd_EXPANSION");
    return stepDone(link, device, kErrorSettingCoinInterface);
}

bool WriteNoteInterface(Link& link, PayDeviceRecord& device, std::string_view code,
                        NoteInterfaceTable& table)
{
    if (!validCode(code)) {
        link.warn(kErrorInterfaceNotSupported);
        return false;
    }
    if (!sync(link, device)) return false;
    // Only the code bytes and the mark change; the other 124 table bytes go back as they were
    // read.
    std::copy(code.begin(), code.end(), table.begin() + kNoteTableInterfaceAt);
    table[kNoteTableMarkAt] = kNoteTableMark;

    VxpCommand& c = device.Command;
    c.setCommand({0x30, 0x05, 0x68, 0x11});
    std::copy(table.begin(), table.end(), c.CommandBytes + 4);
    // 4 header bytes plus 128 table bytes make 132, which fits in uint8_t.
    c.CommandLength = uint8_t(4 + table.size());
    sendStep(link, device, "cmd_EXPANSION");
    if (!stepDone(link, device, kErrorSettingNoteTable)) return false;

    // The device takes the new table when it starts again.
    c.setCommand({0x01});
    // A missing reset reply fails the call even though the table was already written.
    sendStep(link, device, "cmd_DEVICE_RESET");
    return stepDone(link, device, kNoResetResponse);
}

bool SetInterface(Link& link, PayDeviceRecord& device, std::string_view code)
{
    switch (InterfaceSettingOf(device.DeviceType)) {
    case InterfaceSetting::Coin:
        return ReadCoinInterface(link, device, code) && WriteCoinInterface(link, device, code);
    case InterfaceSetting::Note: {
        // Zeroed, then filled by the read; the write is reached only after a full 129-byte reply.
        NoteInterfaceTable table{};
        return ReadNoteInterface(link, device, code, table) &&
               WriteNoteInterface(link, device, code, table);
    }
    case InterfaceSetting::None: break;
    }
    // Reached only for InterfaceSetting::None, and no command is sent.
    link.warn(kInterfaceNotSupportedByType);
    return false;
}

std::string NoteTableInterface(const NoteInterfaceTable& table)
{
    // Bytes 9, 10 and 11 as a string, with no check against kInterfaceNames.
    return std::string(table.begin() + kNoteTableInterfaceAt,
                       table.begin() + kNoteTableInterfaceAt + kCodeLength);
}

}  // namespace kestrova
