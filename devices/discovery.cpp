/*
 * Finds the payout devices on the serial ports and prepares a record for each.
 * ParseSearchAddresses turns the operator's address text into the byte list that the scan reads
 * from SystemDevices. DiscoverDevices first probes every distinct address on every port with a
 * plain SYNC and collects the (port, address) pairs that answer OK. It then opens each pair again,
 * loads the fixed key stored under its provisional name, negotiates keys and asks GET_DEVICE_SETUP
 * for the device type. Each probe and each setup opens the port through the library and closes it
 * afterwards.
 */
#include "devices/discovery.h"

#include "platform/settings_keys.h"

#include <algorithm>

namespace kestrova {

using namespace vxp;

namespace {

// The command whose OK reply carries the device type in byte 1.
constexpr uint8_t kGetDeviceSetup = 0x05;
// Address 16 gives the provisional name Coriva; every other address gives Lumera.
constexpr uint8_t kCorivaAddress = 0x10;

// A null `error` is allowed, and the message is then dropped.
void setError(const std::string& message, std::string* error)
{
    if (error) *error = message;
}

}  // namespace

std::string DiscoveryName(uint8_t address)
{
    return address == kCorivaAddress ? "Coriva" : "Lumera";
}

std::optional<std::vector<uint8_t>> ParseSearchAddresses(const std::string& text,
                                                         std::string* error)
{
    // Values are kept wide, so out-of-range entries are still seen as written.
    std::vector<int64_t> values;
    auto add = [&](int64_t v) { values.push_back(v); };
    std::size_t start = 0;
    // The `<=` also runs once on empty text or after a trailing comma; that yields an empty piece,
    // which is skipped.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece;
        for (char ch : text.substr(start, comma - start))
            if (ch != ' ') piece.push_back(ch);
        start = comma + 1;
        // A piece with a dash is an inclusive range, and a low end above the high end adds
        // nothing.
        if (const auto dash = piece.find('-'); dash != std::string::npos) {
            const int64_t low = numericValue(piece.substr(0, dash));
            const int64_t high = numericValue(piece.substr(dash + 1));
            // Stop early on a huge range: the count check below refuses it.
            for (int64_t v = low; v <= high && values.size() <= kMaxSearchAddresses; ++v) add(v);
        } else if (!piece.empty()) {
            add(numericValue(piece));
        }
        // A range stopped at 202 values lands here, and the count is refused before any value is
        // range-checked.
        if (values.size() > kMaxSearchAddresses) {
            setError("Too many search addresses: at most 201 can be probed", error);
            return std::nullopt;
        }
    }
    if (values.empty()) {
        setError("No search addresses are set", error);
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    // Ranges are checked only after the count is accepted, so "300" fails here while "0-300" fails
    // the count.
    for (int64_t v : values) {
        if (v < 0 || v > 255) {
            setError("Search address " + std::to_string(v) +
                                 " is out of range: addresses are 0 to 255",
                             error);
            return std::nullopt;
        }
        out.push_back(uint8_t(v));
    }
    return out;
}

namespace {

// Each address once, in the order of its first appearance: a device probed
// twice would be recorded twice, keyed twice (the second key replacing the
// first in the device) and then fail as if its fixed key were wrong.
std::vector<uint8_t> distinctAddresses(const SystemDevices& system)
{
    // Only the first SearchAddressCount entries count, capped at the vector's size. For example,
    // 16, 0, 16, 1 gives 16, 0, 1.
    std::vector<uint8_t> out;
    const std::size_t count = std::min<std::size_t>(system.SearchAddressCount,
                                                    system.SearchAddresses.size());
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t address = system.SearchAddresses[i];
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    return out;
}

// The reasons the scan could not look everywhere, for its final message.
std::string notCheckedText(const std::vector<std::string>& reasons)
{
    // Each reason follows a blank line; with no reasons the string is empty, so the message ends
    // at its first sentence.
    std::string text;
    for (const auto& reason : reasons) text += "\n\n" + reason;
    return text;
}

}  // namespace

bool DiscoverDevices(Link& link, const SerialPortList& ports, SystemDevices& system)
{
    Ui& ui = link.ui();
    Library& library = link.library();
    // Zeroed first, so a scan that finds nothing reports 0 rather than an earlier count.
    system.DeviceCount = 0;

    VxpCommand probe;
    probe.BaudRate = 9600;
    probe.TimeoutMs = 200;
    probe.RetryLevel = 2;
    probe.Encrypted = 0;
    VxpCommandInfo probeInfo;
    probeInfo.CommandName = "SYNC_CMD";

    // Ports (or a port folder) that could not be looked at, with why and
    // what fixes it.
    std::vector<std::string> notChecked(ports.Problems);
    // Names of the skipped ports, for the closing status line.
    std::vector<std::string> unopenedNames;
    const std::vector<uint8_t> addresses = distinctAddresses(system);

    std::vector<std::pair<uint8_t, uint8_t>> found;  // (port, address) in answer order
    ui.statusLine("");
    ui.statusLine(std::to_string(ports.Count) + " Serial com port(s) found");
    for (const auto& problem : ports.Problems) ui.statusLine(problem);
    bool tooMany = false;
    // The port loop ends early once more than 11 devices have answered.
    for (int p = 0; p < ports.Count && !tooMany; ++p) {
        const uint8_t port = uint8_t(ports.Numbers[std::size_t(p)]);
        ui.statusLine("Checking Com Port " + std::to_string(port));
        probe.PortNumber = port;
        for (const uint8_t address : addresses) {
            probe.VxpAddress = address;
            ui.statusLine("Checking VXP address " + std::to_string(address));
            ui.processEvents();
            OpenError openError;
            // A non-positive result leaves the port unopened. The remaining addresses of this port
            // are skipped, and the port is recorded once.
            if (library.openSingle(probe, &openError) <= 0) {
                // Skip the rest of this port, but say why: a port the user
                // may not open, one another program holds, or one that
                // has gone.
                const std::string& why = openError.message.empty()
                                             ? "COM" + std::to_string(port) + " cannot be opened"
                                             : openError.message;
                ui.statusLine(why);
                notChecked.push_back(why);
                unopenedNames.push_back(ports.Names[std::size_t(p)]);
                break;
            }
            probe.setCommand({kCommandSync});
            // After the first probe the command keeps retry level 1 for every later one.
            probe.RetryLevel = 1;
            library.send(probe, probeInfo);
            // Only a received reply whose first byte is OK counts as a device.
            if (probe.ResponseStatus == kStatusReplyReceived && probe.ResponseLength >= 1 &&
                probe.ResponseBytes[0] == kReplyOk) {
                // The twelfth answer stops the whole scan and is not recorded.
                if (found.size() == kMaxFoundDevices) {
                    tooMany = true;
                    library.closeSingle();
                    break;
                }
                found.emplace_back(port, address);
                system.DeviceCount = int16_t(found.size());
                ui.statusLine("Device found at Port " + std::to_string(port) + " address " +
                              std::to_string(address));
            }
            // Each address is probed through a fresh open and close of the port.
            library.closeSingle();
        }
    }
    ui.statusLine(std::to_string(system.DeviceCount) + " found.");
    if (!unopenedNames.empty()) {
        std::string names;
        for (const auto& name : unopenedNames) names += (names.empty() ? "" : ", ") + name;
        ui.statusLine("Not checked (could not be opened): " + names);
    }
    // Too many answers fail the scan before any record is built, even though DeviceCount already
    // shows 11.
    if (tooMany) {
        ui.messageBox(MessageIcon::Exclamation, kProductName,
                      "More than 11 devices answered the scan: at most 11 can be used. "
                      "Check the search addresses.");
        return false;
    }
    if (system.DeviceCount == 0) {
        ui.messageBox(MessageIcon::Exclamation, kProductName,
                      "No payout devices found on this system" + notCheckedText(notChecked));
        return false;
    }

    // One fresh record per answer, in answer order; any earlier records are discarded.
    system.Devices.assign(found.size(), PayDeviceRecord{});
    for (std::size_t i = 0; i < found.size(); ++i) {
        PayDeviceRecord& device = system.Devices[i];
        VxpCommand& c = device.Command;
        device.DeviceType = kTypeNone;
        c.PortNumber = found[i].first;
        c.VxpAddress = found[i].second;
        c.BaudRate = 9600;
        c.TimeoutMs = 300;
        c.RetryLevel = 2;
        OpenError openError;
        // The port is opened again with a 300 ms timeout. A failure ends the scan and leaves the
        // records already prepared in place.
        if (library.openSingle(c, &openError) == 0) {
            // Found a moment ago, gone now (unplugged, or taken by another
            // program): name the device's port and the reason.
            const std::string text = "The device found at Port " + std::to_string(c.PortNumber) +
                                     " address " + std::to_string(c.VxpAddress) +
                                     " cannot be opened again: " +
                                     (openError.message.empty() ? "the port cannot be opened"
                                                                : openError.message);
            ui.statusLine(text);
            ui.messageBox(MessageIcon::Exclamation, kProductName, text);
            return false;
        }

        // The fixed key is looked up under the address-based name, because the type is not known
        // until GET_DEVICE_SETUP answers.
        device.DeviceName = DiscoveryName(c.VxpAddress);
        c.FixedKeyLow = uint32_t(readInt(link.settings(), keys::fixedKeyLow(device.DeviceName)));
        c.FixedKeyHigh = uint32_t(readInt(link.settings(), keys::fixedKeyHigh(device.DeviceName)));
        // A failed key negotiation closes this device's port and fails the whole scan.
        if (!link.NegotiateKeys(c, device.CommandInfo)) {
            library.closeSingle();
            return false;
        }

        // The SYNC and the setup request go unencrypted.
        c.Encrypted = 0;
        c.setCommand({kCommandSync});
        device.CommandInfo.CommandName = "SYNC_CMD";
        link.TransmitCommand(c, device.CommandInfo, device.DeviceName);

        c.Encrypted = 0;
        c.setCommand({kGetDeviceSetup});
        device.CommandInfo.CommandName = "GET_DEVICE_SETUP";
        link.TransmitCommand(c, device.CommandInfo, device.DeviceName);
        // Without an OK reply of at least 2 bytes, the type stays kTypeNone and the name stays
        // Coriva or Lumera.
        if (c.ResponseStatus == kStatusReplyReceived && c.ResponseLength >= 2 &&
            c.ResponseBytes[0] == kReplyOk) {
            device.DeviceType = c.ResponseBytes[1];
            device.DeviceName = DeviceTypeName(device.DeviceType);
            ui.statusLine(device.DeviceName + " found");
        }
        // Each device is left closed once it is set up.
        library.closeSingle();
    }
    return true;
}

}  // namespace kestrova
