// The start of the system without windows, shared by the command line's
// subcommands: ports enumerated, search addresses probed, every device found
// given its key and set up.
#pragma once

#include "cli/cli_ui.h"
#include "devices/discovery.h"
#include "link/exchange.h"
#include "platform/settings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::cli {

class SystemSession {
public:
    SystemSession();
    ~SystemSession();

    // Takes the options every session command shares (--sysfs DIR, --dev DIR)
    // out of `args`, leaving the rest. False, with a message, on a bad option.
    bool takeOptions(std::vector<std::string>& args);

    // Enumerates, scans, opens the system's ports with their keys and sets
    // every device up. False when the system could not be brought up (the
    // reason has been shown); devices that failed their setup are counted in
    // failedSetups() and stay in the list.
    bool start();

    // The device chosen by --device N (index in the scan's list); the first
    // one otherwise. nullptr, with a message, when there is no such device.
    PayDeviceRecord* device(const std::optional<int>& index);

    CliUi& ui() { return ui_; }
    SettingsStore& settings() { return settings_; }
    // The link over this session's own library, which opens COM numbers
    // through the enumeration roots taken by takeOptions().
    Link& link();
    SystemDevices& system() { return system_; }
    const EnumerationRoots& roots() const { return roots_; }
    int failedSetups() const { return failed_; }

private:
    CliUi ui_;
    SettingsStore settings_;
    EnumerationRoots roots_;
    std::unique_ptr<vxp::Library> library_;
    std::unique_ptr<Link> link_;
    SystemDevices system_;
    int failed_ = 0;
};

// Takes "--device N" out of `args`; std::nullopt when absent. False on a bad value.
bool takeDeviceOption(std::vector<std::string>& args, std::optional<int>& index);

// Prints the table of devices the scan command shows.
void printDevices(const SystemDevices& system);

}  // namespace kestrova::cli
