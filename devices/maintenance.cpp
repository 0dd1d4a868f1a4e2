/*
 * Builds maintenance commands in a device's command record and sends them in one of two ways.
 * Either the checking exchange judges and reports the outcome itself, or the command goes directly
 * through the library and the code reads the record's reply fields afterwards. Each command
 * overwrites the record's command bytes and name, so a reply stays in the record only until the
 * next command on that device. The pure readers, ReadSmartEmptyReport and ReadInterfaceData, take
 * the reply data after the generic code and return either a result or a message naming the device,
 * which the senders pass to link.warn. UpdateOptionTable depends on ReadOptionTable succeeding
 * first, since it writes back the table just read with two bytes changed.
 */
#include "devices/maintenance.h"

#include "vxp/crypto.h"

#include <algorithm>
#include <cstdio>

namespace kestrova {

using namespace vxp;

namespace {

// The key bytes follow the four command bytes, so they start at offset 4 of CommandBytes.
inline constexpr std::size_t kUserKeyOffset = kSetUserKeyCommand.size();

// Sets the bytes and the name shown for the exchange together; the encryption flag stays as the
// record holds it.
void setCommand(PayDeviceRecord& device, std::initializer_list<uint8_t> bytes, const char* name)
{
    device.Command.setCommand(bytes);
    device.CommandInfo.CommandName = name;
}

// Sends the command record straight through the library and logs the
// exchange when the comms log is shown. The encryption flag is the caller's.
void sendDirect(Link& link, PayDeviceRecord& device)
{
    link.sendDirect(device.Command, device.CommandInfo, device.DeviceName);
}

bool transmit(Link& link, PayDeviceRecord& device)
{
    return link.TransmitCommand(device.Command, device.CommandInfo, device.DeviceName);
}

// A plain command through the checking exchange; its result.
bool plainChecking(Link& link, PayDeviceRecord& device, std::initializer_list<uint8_t> bytes,
                   const char* name)
{
    device.Command.Encrypted = 0;
    setCommand(device, bytes, name);
    return transmit(link, device);
}

// A direct command, encrypted unless eVXP is switched off.
void directBySetting(Link& link, PayDeviceRecord& device, std::initializer_list<uint8_t> bytes,
                     const char* name)
{
    // Reads the link's setting at each call, so a change of the eVXP setting applies from the next
    // command.
    device.Command.Encrypted = link.encryptionDisabled() ? 0 : 1;
    setCommand(device, bytes, name);
    sendDirect(link, device);
}

// The emptying commands fail only on a two-byte F5 reply.
bool notRefusedWithReason(const VxpCommand& c)
{
    // Only F5 followed by exactly one more byte fails. F5 alone, F5 with two or more bytes, no
    // reply, or any other code all count as success.
    return !(c.ResponseLength == 2 && c.ResponseBytes[0] == kReplyCannotProcess);
}

bool okReply(const VxpCommand& c)
{
    // Needs a received reply as well as the F0 byte, so bytes left over from an exchange that got
    // no reply do not count.
    return c.ResponseStatus == kStatusReplyReceived && c.ResponseLength >= 1 &&
           c.ResponseBytes[0] == kReplyOk;
}

// The reply's data bytes after the generic code.
std::span<const uint8_t> replyData(const VxpCommand& c)
{
    // With no reply there are no data. Otherwise the generic code is skipped, so a reply of F0
    // alone gives an empty span.
    if (c.ResponseLength == 0) return {};
    return {c.ResponseBytes + 1, std::size_t(c.ResponseLength - 1)};
}

uint32_t le32(std::span<const uint8_t> b, std::size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// An amount in the smallest unit divided by 100, at least one whole digit.
std::string amountText(uint32_t value)
{
    char buf[24];
    // 1234 gives "12.34", 5 gives "0.05" and 100 gives "1.00".
    std::snprintf(buf, sizeof buf, "%u.%02u", unsigned(value / 100), unsigned(value % 100));
    return buf;
}

}  // namespace

bool Reset(Link& link, PayDeviceRecord& device)
{
    return plainChecking(link, device, {0x01}, "cmd_DEVICE_RESET");
}

bool RejectReason(Link& link, PayDeviceRecord& device)
{
    return plainChecking(link, device, {0x17}, "cmd_DEVICE_REJECT_REASON");
}

bool Empty(Link& link, PayDeviceRecord& device)
{
    directBySetting(link, device, {0x3F}, "cmd_EMPTY_DEVICE");
    return notRefusedWithReason(device.Command);
}

bool SmartEmpty(Link& link, PayDeviceRecord& device)
{
    directBySetting(link, device, {0x52}, "cmd_SMART_EMPTY");
    return notRefusedWithReason(device.Command);
}

bool GetSmartEmptyData(Link& link, PayDeviceRecord& device)
{
    // Set to 1 whatever the eVXP setting, unlike the direct commands above.
    device.Command.Encrypted = 1;
    setCommand(device, {0x53}, "cmd_GET_SMART_EMPTY_DATA");
    if (!transmit(link, device)) return false;
    // A refusal carries no report.
    if (device.Command.ResponseStatus != kStatusReplyReceived) return false;
    const SmartEmptyRead read = ReadSmartEmptyReport(replyData(device.Command), device.DeviceName);
    if (!read.ok) {
        link.warn(read.error);
        return false;
    }
    // Lines are appended only once the whole report has been read, so a short report writes none
    // of them.
    for (const std::string& line : SmartEmptyReportLines(read.report))
        link.events().AppendLine(line);
    return true;
}

bool RunCalibration(Link& link, PayDeviceRecord& device)
{
    directBySetting(link, device, {0x48}, "cmd_RUN_DEVICE_CALIBRATION");
    return true;
}

bool GetErrorStatus(Link& link, PayDeviceRecord& device)
{
    directBySetting(link, device, {0x30, 0x05, 0x60}, "cmd_GET_ERROR_STATUS");
    return true;
}

bool GetInterfaceData(Link& link, PayDeviceRecord& device)
{
    // No encryption flag is set here, so the command goes with whatever flag the previous command
    // on this record left.
    setCommand(device, {0x30, 0x05, 0x15, 0x01, 0x00, 0x37, 0xFF, 0x80}, "cmd_EXPANSION");
    sendDirect(link, device);
    // A direct send returns no result, so the record's reply status decides whether there are data
    // to read.
    if (device.Command.ResponseStatus != kStatusReplyReceived) {
        link.warn("Error getting interface data");
        return false;
    }
    const InterfaceRead read = ReadInterfaceData(replyData(device.Command), device.DeviceName);
    if (!read.ok) {
        link.warn(read.error);
        return false;
    }
    // Every slot is cleared first, so codes from an earlier, longer list do not remain.
    // InterfaceCodeCount then says how many slots are filled.
    device.InterfaceCodes.assign(kMaxInterfaceCodes, std::string());
    std::copy(read.codes.begin(), read.codes.end(), device.InterfaceCodes.begin());
    device.InterfaceCodeCount = uint8_t(read.codes.size());
    return true;
}

bool ReadOptionTable(Link& link, PayDeviceRecord& device, OptionTable& table)
{
    if (!plainChecking(link, device, {0x30, 0x05, 0x72, 0x01}, "cmd READ OPTION TABLE"))
        return false;
    if (device.Command.ResponseStatus != kStatusReplyReceived) return false;
    // Zero-filled first so that bytes beyond the reply read as 0, not as whatever `table` held
    // before.
    table.fill(0);
    const std::span<const uint8_t> data = replyData(device.Command);
    std::copy(data.begin(), data.end(), table.begin());  // at most 254 bytes
    return true;
}

bool UpdateOptionTable(Link& link, PayDeviceRecord& device)
{
    OptionTable table;
    if (!ReadOptionTable(link, device, table)) {
        // Writing back a table that was not read would overwrite every option
        // of the device with zeros.
        const uint8_t status = device.Command.ResponseStatus;
        // Only the statuses that mean the device answered get this message. Other failures have
        // already been reported by the exchange.
        if (status == kStatusFailureReply || status == kStatusReplyReceived)
            link.warn(device.DeviceName +
                           " refused to give its option table; the table was not written");
        return false;
    }
    // With OptionTableFlag set, byte 35 becomes EE. With it clear, an EE there becomes 00, and any
    // other value, such as 12, stays as it is.
    table[kOptionTableAddressByte] = device.OptionTableByte;
    if (device.OptionTableFlag)
        table[kOptionTableFlagByte] = kOptionTableFlagOn;
    else if (table[kOptionTableFlagByte] == kOptionTableFlagOn)
        table[kOptionTableFlagByte] = 0x00;

    VxpCommand& c = device.Command;  // the encryption flag stays as the read left it
    setCommand(device, {0x30, 0x05, 0x72, 0x11}, "cmd WRITE OPTION TABLE");
    // Bytes 0 to 3 hold the write command and the table's first 64 bytes follow from offset 4, so
    // CommandLength is 68.
    std::copy_n(table.begin(), kOptionTableWriteBytes, c.CommandBytes + 4);
    c.CommandLength = uint8_t(4 + kOptionTableWriteBytes);
    return transmit(link, device);
}

bool SetUserOptions(Link& link, PayDeviceRecord& device, UserOptionsMode mode)
{
    VxpCommand& c = device.Command;
    const std::size_t count = device.UserOptionCount;
    const std::size_t limit = MaxUserOptions(link);
    // The limit applies only to writes; a read sends just the five command bytes.
    if (mode == UserOptionsMode::Write && (count > device.UserOptions.size() || count > limit)) {
        link.warn("The user options of " + device.DeviceName + " cannot be sent: " +
                       std::to_string(count) + " options are to be written, but " +
                       std::to_string(std::min(device.UserOptions.size(), limit)) +
                       " can be");
        return false;
    }
    c.Encrypted = 1;
    setCommand(device, {0x30, 0x05, 0x81, 0x08, uint8_t(mode)}, "SET_USER_OPTIONS");
    if (mode == UserOptionsMode::Write) {
        // Options follow the mode byte at offset 5, so writing 4 options gives a 9-byte command.
        std::copy_n(device.UserOptions.begin(), count, c.CommandBytes + 5);
        c.CommandLength = uint8_t(5 + count);
    }
    if (!transmit(link, device)) return false;
    // A non-OK reply still returns true because the exchange itself succeeded; the record's
    // options are then left as they were.
    if (!okReply(c)) return true;
    if (mode == UserOptionsMode::Read) {
        const std::span<const uint8_t> data = replyData(c);
        // The count becomes the number of data bytes, so an OK reply with no data leaves zero
        // options.
        device.UserOptionCount = uint8_t(data.size());
        device.UserOptions.assign(data.begin(), data.end());
    }
    return true;
}

std::size_t MaxUserOptions(const Link& link)
{
    return link.encryptionDisabled() ? kMaxUserOptions : kMaxUserOptionsEncrypted;
}

bool SetUserKey(Link& link, PayDeviceRecord& device)
{
    // The record holds the key only to hand it to this command: it is wiped
    // however the command ends, sent or refused.
    const WipeOnExit wipeKey(device.UserKey);
    VxpCommand& c = device.Command;
    c.Encrypted = 1;
    setCommand(device, {kSetUserKeyCommand[0], kSetUserKeyCommand[1], kSetUserKeyCommand[2],
                        kSetUserKeyCommand[3]},
               "SET_VXP_USER_KEY");
    std::copy(device.UserKey.begin(), device.UserKey.end(), c.CommandBytes + kUserKeyOffset);
    // CommandLength is 4 plus UserKey's size. The SecretCommandBytes guard is built after the key
    // bytes are in place and lasts until the transmit has returned.
    c.CommandLength = uint8_t(kUserKeyOffset + device.UserKey.size());
    const SecretCommandBytes secret(c, device.CommandInfo, kUserKeyOffset,
                                    uint8_t(device.UserKey.size()));
    return transmit(link, device);
}

std::optional<uint8_t> ReplyDataByte(const PayDeviceRecord& device)
{
    const VxpCommand& c = device.Command;
    // A one-byte OK reply carries no data byte and gives nothing.
    if (!okReply(c) || c.ResponseLength < 2) return std::nullopt;
    return c.ResponseBytes[1];
}

SmartEmptyRead ReadSmartEmptyReport(std::span<const uint8_t> data, const std::string& deviceName)
{
    SmartEmptyRead out;
    if (data.empty()) {
        out.error = "The smart empty report of " + deviceName + " is empty";
        return out;
    }
    // n comes from one byte, so there are at most 255 entries. For n = 2 the report needs 1 + 18 +
    // 4 = 23 bytes: the entries start at 1 and 10, and the unknown count at 19.
    const std::size_t n = data[0];
    const std::size_t need = 1 + 9 * n + 4;
    if (data.size() < need) {
        out.error = "The smart empty report of " + deviceName + " is too short: " +
                    std::to_string(data.size()) + " bytes where " + std::to_string(n) +
                    " entries need " + std::to_string(need);
        return out;
    }
    out.report.Entries.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = 1 + 9 * k;
        SmartEmptyEntry e;
        // Within an entry at `at`, the count takes at and at+1, the value at+2 to at+5, and the
        // country at+6 to at+8.
        e.Count = uint16_t(data[at] | data[at + 1] << 8);
        e.Value = le32(data, at + 2);
        e.Country.assign(data.begin() + long(at + 6), data.begin() + long(at + 9));
        out.report.Entries.push_back(std::move(e));
    }
    out.report.UnknownCount = le32(data, 1 + 9 * n);
    out.ok = true;
    return out;
}

std::vector<std::string> SmartEmptyReportLines(const SmartEmptyReport& report)
{
    // The blank lines and the two rules set the report apart in the events window.
    std::vector<std::string> lines{" ", "Smart Empty data--------------------------"};
    for (const SmartEmptyEntry& e : report.Entries)
        lines.push_back(e.Country + " " + amountText(e.Value) + " " + std::to_string(e.Count));
    lines.push_back("Unknown count:" + std::to_string(report.UnknownCount));
    lines.push_back("-------------------------------------------");
    lines.push_back(" ");
    return lines;
}

InterfaceRead ReadInterfaceData(std::span<const uint8_t> data, const std::string& deviceName)
{
    InterfaceRead out;
    if (data.size() < kInterfaceDataBytes) {
        out.error = "The interface data of " + deviceName + " are too short: " +
                    std::to_string(data.size()) + " bytes where " +
                    std::to_string(kInterfaceDataBytes) + " are needed";
        return out;
    }
    // Byte 125 holds the count. A count of 2 reads codes at 112 and 96, and a count of 8 reaches
    // down to offset 0.
    const std::size_t count = data[125];
    if (count > kMaxInterfaceEntriesInData) {
        out.error = deviceName + " reports " + std::to_string(count) +
                    " interface entries; its interface data hold at most " +
                    std::to_string(kMaxInterfaceEntriesInData);
        return out;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = 112 - 16 * k;
        out.codes.emplace_back(data.begin() + long(at), data.begin() + long(at + 3));
    }
    out.ok = true;
    return out;
}

}  // namespace kestrova
