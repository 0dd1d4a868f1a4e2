// Finding the devices: every search address on every port is probed with a
// plain SYNC, then each device that answered is opened, given its key and
// asked for its type.
#pragma once

#include "devices/device_record.h"
#include "link/exchange.h"
#include "link/port_enumeration.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr std::size_t kMaxFoundDevices = 11;
inline constexpr std::size_t kMaxSearchAddresses = 201;

struct SystemDevices {
    int16_t DeviceCount = 0;
    std::vector<PayDeviceRecord> Devices;
    std::vector<uint8_t> SearchAddresses;
    uint8_t SearchAddressCount = 0;
};

// "0-2, 16" gives 0, 1, 2, 16. nullopt, with the reason in `error`, when a
// value exceeds 255, more than 201 values result, or none at all.
std::optional<std::vector<uint8_t>> ParseSearchAddresses(const std::string& text,
                                                         std::string* error = nullptr);

// The scan. Progress lines go to the UI's status output. Each search address
// is probed once per port, in the order of its first appearance. A port that
// cannot be opened is skipped with a line saying why (and what fixes it);
// those reasons, and ports.Problems, are repeated in the message shown when
// nothing is found. True when at least one device was found and every found
// device could be opened again and given its key; a device whose port cannot
// be opened again stops the scan with a message naming the port and why.
bool DiscoverDevices(Link& link, const SerialPortList& ports, SystemDevices& system);

// The name used for a device's fixed-key settings while its type is not yet
// known.
std::string DiscoveryName(uint8_t address);

}  // namespace kestrova
