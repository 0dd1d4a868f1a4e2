/*
 * Brings the payout system up for the command line. takeOptions() strips the enumeration roots
 * from the arguments. start() enumerates serial ports, parses the search addresses from the
 * settings, discovers devices, opens their ports and sets each device up. device() then picks a
 * found device by index. The library and Link are built on the first link() call with a resolver
 * over roots_, so takeOptions() must run before start() or link() for --sysfs and --dev to take
 * effect. The free functions parse --device and print the scan table.
 */
#include "cli/system_session.h"

#include "cli/terminal_text.h"

#include "devices/payout.h"
#include "devices/setup.h"
#include "download/library.h"
#include "platform/settings_keys.h"

#include <charconv>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace kestrova::cli {

SystemSession::SystemSession() = default;

SystemSession::~SystemSession()
{
    // library_ exists only once link() has run, so a session that never started closes nothing
    // here.
    if (library_) library_->closeMultiple();
}

Link& SystemSession::link()
{
    // Built once: later calls return the same Link, whose library keeps the roots_ in force at
    // this first call.
    if (!link_) {
        library_ = std::make_unique<vxp::Library>(
            vxp::ttyTransportFactory(serialPortResolver(settings_, roots_)));
        link_ = std::make_unique<Link>(*library_, settings_, ui_);
        // A download (kestrova-cli download) opens the same COM numbers.
        download::setDefaultDownloader(std::make_unique<download::Downloader>(
            vxp::ttyTransportFactory(serialPortResolver(settings_, roots_))));
    }
    return *link_;
}

bool SystemSession::takeOptions(std::vector<std::string>& args)
{
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--sysfs" || args[i] == "--dev") {
            // On this failure args is left as it was.
            if (i + 1 >= args.size()) {
                std::cerr << "kestrova-cli: " << args[i] << " needs a folder\n";
                return false;
            }
            (args[i] == "--sysfs" ? roots_.sysfs : roots_.dev) = args[i + 1];
            ++i;
        } else {
            rest.push_back(args[i]);
        }
    }
    args = std::move(rest);
    return true;
}

bool SystemSession::start()
{
    SerialPortList ports;
    EnumerateSerialPorts(ports, settings_, roots_);

    std::string error;
    const auto addresses =
        ParseSearchAddresses(readText(settings_, keys::kSearchAddresses), &error);
    // A bad address list stops start() before discovery. The reason goes to the UI's message box
    // rather than stderr.
    if (!addresses) {
        ui_.messageBox(MessageIcon::Exclamation, kProductName, error, MessageButtons::Ok);
        return false;
    }
    system_.SearchAddresses = *addresses;
    system_.SearchAddressCount = uint8_t(addresses->size());

    Link& link = this->link();
    // Called before discovery, matching the destructor's call, so the scan does not begin with the
    // library holding ports from earlier.
    link.library().closeMultiple();
    if (!DiscoverDevices(link, ports, system_)) return false;

    std::vector<LinkTarget> targets;
    // The targets hold pointers into system_.Devices, so the device list must not change size
    // between here and OpenSystemPorts().
    for (auto& d : system_.Devices) targets.push_back({&d.Command, &d.CommandInfo, d.DeviceName});
    if (!link.OpenSystemPorts(targets)) return false;

    // A setup failure only raises the count: the device stays listed and start() still returns
    // true.
    failed_ = 0;
    for (auto& d : system_.Devices)
        if (!SetupDevice(link, d)) ++failed_;
    return true;
}

PayDeviceRecord* SystemSession::device(const std::optional<int>& index)
{
    // Without --device the first device is used. With two devices found, index 2 prints "there is
    // no device 2 (the scan found 2)".
    const int i = index.value_or(0);
    if (i < 0 || i >= int(system_.Devices.size())) {
        std::cerr << "kestrova-cli: there is no device " << i << " (the scan found "
                  << system_.Devices.size() << ")\n";
        return nullptr;
    }
    // The pointer is into system_.Devices and stays valid only while that list keeps its size.
    return &system_.Devices[std::size_t(i)];
}

bool takeDeviceOption(std::vector<std::string>& args, std::optional<int>& index)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Only the first --device is taken; any later one stays in args.
        if (args[i] != "--device") continue;
        int v = -1;
        const std::string& text = i + 1 < args.size() ? args[i + 1] : std::string();
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // Rejects a missing value, text from_chars cannot read, trailing characters ("3x") and
        // negatives ("-1"); "07" gives 7.
        if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v < 0) {
            std::cerr << "kestrova-cli: --device needs a device index (0, 1, ...)\n";
            return false;
        }
        index = v;
        // The check above guarantees args[i + 1] exists, so both the option and its value are
        // removed.
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        return true;
    }
    // When the option is absent, index keeps whatever the caller set.
    return true;
}

void printDevices(const SystemDevices& system)
{
    std::cout << "\nIndex  Port   Address  Type                Firmware          Serial      "
                 "Dataset   Protocol  Channels\n";
    for (std::size_t i = 0; i < system.Devices.size(); ++i) {
        const PayDeviceRecord& d = system.Devices[i];
        // Firmware, dataset and currencies are the device's own text, of any
        // length: the columns are padded, never cut.
        char number[64];
        // %.0f prints the serial number with no decimals, left-justified in 11 columns.
        std::snprintf(number, sizeof number, "%-11.0f", d.SerialNumber);
        std::ostringstream line;
        // std::setw applies only to the next item, so each column sets its own width; std::left
        // pads on the right.
        line << std::left << std::setw(7) << i << "COM" << std::setw(4)
             << unsigned(d.Command.PortNumber) << std::setw(9) << unsigned(d.Command.VxpAddress)
             << std::setw(20) << d.DeviceName << std::setw(17) << escapeDeviceText(d.Firmware)
             << " " << number << " " << std::setw(9) << escapeDeviceText(d.DatasetVersion) << " "
             << std::setw(10) << unsigned(d.ProtocolVersion);
        for (std::size_t c = 0; c < d.ChannelValues.size(); ++c) {
            // Channels are numbered from 1 and written as "number:amount currency", separated by
            // commas.
            if (c) line << ", ";
            line << c + 1 << ":" << FormatAmount(d.ChannelValues[c]) << " "
                 << escapeDeviceText(d.ChannelCurrencies[c]);
        }
        std::cout << line.str() << "\n";
    }
}

}  // namespace kestrova::cli
