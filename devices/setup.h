// Bringing a device up: protocol level, identity and the channel and
// currency tables read from its setup data.
#pragma once

#include "devices/device_record.h"
#include "link/exchange.h"

#include <span>
#include <string>

namespace kestrova {

inline constexpr std::size_t kMaxCurrencies = 101;

enum class SetupLayout { A, B };

struct SetupReadResult {
    bool ok = true;
    std::string error;  // the message to show when !ok
};

// Reads a setup-data reply (byte 0 is the F0 reply code) in the given layout
// into the device's tables. Uses DeviceType, DeviceName and ProtocolVersion;
// layout B replaces ProtocolVersion with the device's own. Never reads past
// `reply`: a reply too short for the channels it states is an error.
SetupReadResult ReadSetupData(PayDeviceRecord& device, SetupLayout layout,
                              std::span<const uint8_t> reply);

// EVENT_ACK, sent directly through the library: true when the device answers
// F0 or F5.
bool EventAcknowledge(Link& link, PayDeviceRecord& device);

// SYNC through the checking exchange, then HOST_PROTOCOL `level` directly;
// false only when the SYNC fails.
bool SyncAndSetProtocol(Link& link, PayDeviceRecord& device, uint8_t level);

// The whole setup sequence; false when a command gets no usable reply, the
// device refuses one, its setup data cannot be read or its type is not
// supported (each with a message).
bool SetupDevice(Link& link, PayDeviceRecord& device);

}  // namespace kestrova
