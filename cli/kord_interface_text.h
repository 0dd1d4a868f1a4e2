// What kord-log and interface --set print and take, apart from the session
// around them, so it is tested without a device.
#pragma once

#include "devices/interface_settings.h"
#include "devices/kord_log.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrova::cli {

// The five pages of the viewer as text: per page its caption, then the
// fields with their captions, or the page's information line. A log with no
// entry read is the one line "No Logs were retrieved".
inline std::string KordLogText(const KordLog& log)
{
    if (!log.Retrieved) return std::string(kNoLogsRetrieved) + "\n";
    std::string out;
    auto field = [&out](const std::string& caption, const std::string& value) {
        out += "  " + caption + std::string(caption.size() < 14 ? 14 - caption.size() : 1, ' ') +
               value + "\n";
    };
    for (std::size_t p = 0; p < kKordLogEntries; ++p) {
        const KordLogPage page = KordLogPageView(log, int(p));
        if (p) out += "\n";
        out += page.Caption + "\n";
        if (!page.Valid) {
            out += "  " + page.Information + "\n";
            continue;
        }
        const std::string* table[] = {&page.TableNumber, &page.Checksum, &page.Barcode, &page.Country};
        for (std::size_t i = 0; i < kKordLogTableCaptions.size(); ++i)
            field(kKordLogTableCaptions[i], *table[i]);
        for (std::size_t c = 0; c < kKordLogChannels; ++c)
            field(KordLogChannelCaption(c), page.Channels[c]);
        field(kKordLogUnknownCaption, page.Unknown);
        field(kKordLogTotalCaption, page.Total);
    }
    return out;
}

struct InterfaceSetRequest {
    std::string code;
};

// The arguments of interface after --device and the session options are
// taken out: exactly "--set CODE", CODE three printable ASCII characters
// other than a blank (compared exactly with the device's codes, so "cc1" is
// not "CC1"). On a bad argument `error` says why and the result is empty.
inline std::optional<InterfaceSetRequest> parseInterfaceSet(const std::vector<std::string>& args,
                                                            std::string& error)
{
    if (args.empty() || args[0] != "--set") {
        error = args.empty() ? "--set needs an interface code" : "unexpected argument '" + args[0] + "'";
        return std::nullopt;
    }
    if (args.size() != 2) {
        error = args.size() < 2 ? "--set needs an interface code" : "unexpected argument '" + args[2] + "'";
        return std::nullopt;
    }
    const std::string& code = args[1];
    bool printable = code.size() == 3;
    for (const char ch : code) printable = printable && ch > 0x20 && ch < 0x7F;
    if (!printable) {
        error = "an interface code is three characters, such as CC1, CC2 or CCT";
        return std::nullopt;
    }
    return InterfaceSetRequest{code};
}

// The line interface --set prints when the device took the interface.
inline std::string InterfaceSetLine(const PayDeviceRecord& device, const std::string& code)
{
    const std::string name = InterfaceName(code);
    std::string line = device.DeviceName + ": interface set to " + code;
    if (!name.empty() && name != code) line += " (" + name + ")";
    if (InterfaceSettingOf(device.DeviceType) == InterfaceSetting::Note)
        line += "; the device was reset and starts with it";
    return line + "\n";
}

}  // namespace kestrova::cli
