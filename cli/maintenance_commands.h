// The maintenance subcommands of kestrova-cli once the system is up: what
// each one sends to its device and prints. Kept apart from the session set-up
// (maintenance_commands.cpp) so it runs against any link and device record.
#pragma once

#include "cli/secret_input.h"
#include "cli/terminal_text.h"
#include "devices/maintenance.h"
#include "devices/status_texts.h"
#include "link/exchange.h"
#include "run/poll.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrova::cli {

enum class Maintenance {
    Reset,
    Empty,
    SmartEmpty,
    Calibrate,
    ErrorStatus,
    RejectReason,
    Interface,
    UserKey,
    Options,
};

struct MaintenanceRequest {
    Maintenance action = Maintenance::Reset;
    std::optional<SecretSource> keySource;  // user-key: where the key is read from
    std::array<uint8_t, 8> key{};           // user-key: the bytes in the order sent, once read
    std::optional<uint8_t> optionByte;      // options --set: the new option byte 6
    std::optional<bool> flag;               // options --flag on|off
};

namespace detail {

inline std::string hexByte(uint8_t b)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", unsigned(b));
    return buf;
}

inline std::optional<uint8_t> parseByte(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (first == last || ec != std::errc() || ptr != last || value > 0xFF) return std::nullopt;
    return uint8_t(value);
}

// What the last reply of `device` was, for a refusal or failure line.
inline std::string replyText(const PayDeviceRecord& device)
{
    const vxp::VxpCommand& c = device.Command;
    if (c.ResponseStatus != vxp::kStatusReplyReceived &&
        c.ResponseStatus != vxp::kStatusFailureReply) {
        const std::string status = statusText(c.ResponseStatus);
        return "no reply (" + (status.empty() ? std::to_string(c.ResponseStatus) : status) + ")";
    }
    if (c.ResponseLength == 0) return "an empty reply";
    std::string text = "reply";
    for (int i = 0; i < c.ResponseLength && i < 8; ++i) text += " " + hexByte(c.ResponseBytes[i]);
    if (c.ResponseLength > 8) text += " ...";
    if (c.ResponseLength == 2 && c.ResponseBytes[0] == vxp::kReplyCannotProcess) {
        const std::string reason = CannotProcessReasonName(c.ResponseBytes[1]);
        if (!reason.empty()) text += " (" + reason + ")";
    }
    return text;
}

// Judges a checking-exchange command: done when the exchange went through and
// the device did not refuse. A failed exchange has shown its message, except
// for an F5 refusal, which is printed here like any other refusal.
inline bool checked(bool exchanged, const PayDeviceRecord& device, std::ostream& err)
{
    const uint8_t status = device.Command.ResponseStatus;
    if (exchanged && status == vxp::kStatusReplyReceived) return true;
    if (status == vxp::kStatusReplyReceived || status == vxp::kStatusFailureReply)
        err << device.DeviceName << " refused " << device.CommandInfo.CommandName << ": "
            << replyText(device) << "\n";
    return false;
}

// Judges a direct command: done only on an OK reply.
inline bool answeredOk(const PayDeviceRecord& device, std::ostream& err)
{
    const vxp::VxpCommand& c = device.Command;
    if (c.ResponseStatus == vxp::kStatusReplyReceived && c.ResponseLength >= 1 &&
        c.ResponseBytes[0] == vxp::kReplyOk)
        return true;
    if (c.ResponseStatus == vxp::kStatusReplyReceived)
        err << device.DeviceName << " refused " << device.CommandInfo.CommandName << ": "
            << replyText(device) << "\n";
    else
        err << device.DeviceName << ": " << device.CommandInfo.CommandName << " got "
            << replyText(device) << "\n";
    return false;
}

inline void printTable(std::ostream& out, const uint8_t* bytes, std::size_t count)
{
    for (std::size_t row = 0; row < count; row += 16) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "  %02zu:", row);
        out << offset;
        for (std::size_t i = row; i < row + 16 && i < count; ++i) out << " " << hexByte(bytes[i]);
        out << "\n";
    }
}

}  // namespace detail

// Parses what follows a maintenance subcommand once the session options and
// --device are taken out: user-key takes where its key is read from (- for
// standard input, or --key-file FILE; the caller reads it into `key`) and
// refuses a key given as an argument; options takes --set BYTE (decimal or
// 0x hex) and, with it, --flag on|off. On a bad argument `error` says why
// (never quoting an argument of user-key) and the result is empty.
inline std::optional<MaintenanceRequest> parseMaintenanceArgs(Maintenance action,
                                                              const std::vector<std::string>& args,
                                                              std::string& error)
{
    MaintenanceRequest request;
    request.action = action;
    if (action == Maintenance::UserKey) {
        std::vector<std::string> rest = args;
        if (!takeSecretSource(rest, request.keySource, error)) return std::nullopt;
        if (!rest.empty()) {
            error = kKeyNotOnCommandLine;
            return std::nullopt;
        }
        if (!request.keySource) {
            error = "give the key (16 hexadecimal digits, first byte sent first) on standard "
                    "input (-) or in a file (--key-file FILE)";
            return std::nullopt;
        }
        return request;
    }
    if (action != Maintenance::Options) {
        if (!args.empty()) {
            error = "unexpected argument '" + args[0] + "'";
            return std::nullopt;
        }
        return request;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
        if (a == "--set" && !request.optionByte) {
            request.optionByte = detail::parseByte(value);
            if (!request.optionByte) {
                error = "--set needs the new option byte 6, 0 to 255 (or 0x00 to 0xFF)";
                return std::nullopt;
            }
            ++i;
        } else if (a == "--flag" && !request.flag) {
            if (value != "on" && value != "off") {
                error = "--flag needs on or off";
                return std::nullopt;
            }
            request.flag = value == "on";
            ++i;
        } else {
            error = "unexpected argument '" + a + "'";
            return std::nullopt;
        }
    }
    if (request.flag && !request.optionByte) {
        error = "--flag goes with --set";
        return std::nullopt;
    }
    return request;
}

// Runs one maintenance request on `device` and prints what it got to `out`
// (refusals and failures to `err`; messages go through the link's UI, the
// smart-empty report through its events window). 0 when the device did it,
// 1 when the link failed or the device refused.
inline int runMaintenance(const MaintenanceRequest& request, Link& link, PayDeviceRecord& device,
                          std::ostream& out, std::ostream& err)
{
    const std::string& name = device.DeviceName;
    switch (request.action) {
    case Maintenance::Reset:
        if (!detail::checked(Reset(link, device), device, err)) return 1;
        out << name << ": reset\n";
        return 0;
    case Maintenance::Empty:
        Empty(link, device);
        if (!detail::answeredOk(device, err)) return 1;
        out << name << ": emptying\n";
        // The device empties over its next polls.
        if (!DrainEvents(link, device)) {
            err << name << " did not finish: a poll failed or it was still busy\n";
            return 1;
        }
        out << name << ": emptied\n";
        return 0;
    case Maintenance::SmartEmpty: {
        SmartEmpty(link, device);
        if (!detail::answeredOk(device, err)) return 1;
        out << name << ": smart emptying\n";
        // The report describes what left, so it is read once the device is done.
        if (!DrainEvents(link, device)) {
            err << name << " did not finish: a poll failed or it was still busy\n";
            return 1;
        }
        if (GetSmartEmptyData(link, device)) return 0;
        // A report that came but could not be read has shown its message.
        const vxp::VxpCommand& c = device.Command;
        if (c.ResponseStatus != vxp::kStatusReplyReceived || c.ResponseBytes[0] != vxp::kReplyOk)
            detail::checked(false, device, err);
        return 1;
    }
    case Maintenance::Calibrate:
        RunCalibration(link, device);
        if (!detail::answeredOk(device, err)) return 1;
        out << name << ": calibrating\n";
        return 0;
    case Maintenance::ErrorStatus:
    case Maintenance::RejectReason: {
        const bool status = request.action == Maintenance::ErrorStatus;
        if (status) {
            GetErrorStatus(link, device);
            if (!detail::answeredOk(device, err)) return 1;
        } else if (!detail::checked(RejectReason(link, device), device, err)) {
            return 1;
        }
        const std::optional<uint8_t> byte = ReplyDataByte(device);
        if (!byte) {
            err << name << ": the reply to " << device.CommandInfo.CommandName
                << " carries no status byte\n";
            return 1;
        }
        out << name << (status ? ": error status " : ": reject reason ") << unsigned(*byte)
            << " (0x" << detail::hexByte(*byte)
            << ") " << (status ? ErrorStatusText(*byte) : RejectReasonText(*byte)) << "\n";
        return 0;
    }
    case Maintenance::Interface:
        if (!GetInterfaceData(link, device)) return 1;
        out << name << ": " << unsigned(device.InterfaceCodeCount) << " interface codes\n";
        for (std::size_t k = 0; k < device.InterfaceCodeCount; ++k)
            out << "  " << k + 1 << " " << escapeDeviceText(device.InterfaceCodes[k]) << "\n";
        return 0;
    case Maintenance::UserKey: {
        device.UserKey = request.key;  // SetUserKey wipes it, sent or not
        if (!detail::checked(SetUserKey(link, device), device, err)) return 1;
        out << name << ": user key set\n";
        return 0;
    }
    case Maintenance::Options: {
        OptionTable table;
        const bool read = ReadOptionTable(link, device, table);
        if (!detail::checked(read, device, err)) return 1;
        if (!request.optionByte) {
            out << name << ": option table\n";
            detail::printTable(out, table.data(), kOptionTableWriteBytes);
            return 0;
        }
        device.OptionTableByte = *request.optionByte;
        // Without --flag, byte 35 stays as the device has it.
        device.OptionTableFlag =
            request.flag.value_or(table[kOptionTableFlagByte] == kOptionTableFlagOn);
        if (!detail::checked(UpdateOptionTable(link, device), device, err)) return 1;
        out << name << ": option table written\n";
        detail::printTable(out, device.Command.CommandBytes + 4, kOptionTableWriteBytes);
        return 0;
    }
    }
    return 1;
}

}  // namespace kestrova::cli
