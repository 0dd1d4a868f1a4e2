// Bringing the system back after a device restarted (a reset, new options,
// a firmware download): the device has lost its key and runs protocol
// version 4, so the ports are opened again and the keys agreed again.
#pragma once

#include "run/run_context.h"

#include <functional>

namespace kestrova {

// Every port closed, `waitMs` given to the devices (window events run), then
// every port of the system opened again. False when a port cannot be opened.
bool ReopenSystemPorts(RunContext& run, int waitMs);

// The device's fixed key taken again from the settings ("<type>_KEY_LOW" /
// "_HIGH"), then a new key exchange. False when the exchange fails.
bool NegotiateStoredKey(Link& link, PayDeviceRecord& device);

// SYNC, then HOST_PROTOCOL with the device's highest level: the device runs
// that level unless it answers F8. The SYNC comes first because the device
// forgot its sequence flag in the restart while its neighbours did not. False
// when no reply came.
bool SetHighestProtocol(Link& link, PayDeviceRecord& device);

// ReopenSystemPorts, then NegotiateStoredKey for every device in table order,
// each followed by `afterKey` when given. Stops at the first failure.
bool ReconnectSystem(RunContext& run, int waitMs,
                     const std::function<bool(PayDeviceRecord&)>& afterKey = {});

}  // namespace kestrova
