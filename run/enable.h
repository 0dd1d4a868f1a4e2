// Switching a device on for a run: the enable sequence per device type, the
// Arvenis coin acceptor disable, and the KORD bag barcode request.
#pragma once

#include "devices/device_record.h"
#include "link/exchange.h"

namespace kestrova {

// Event reporting on, every channel open, device enabled. False at the first
// exchange that fails.
bool EnableDevice(Link& link, PayDeviceRecord& device);
// Arvenis only; any other type gives false without sending anything.
bool DisableCoinAcceptor(Link& link, PayDeviceRecord& device);
// Reads the bag barcode into the record and the main window's label.
bool RequestBagBarcode(Link& link, PayDeviceRecord& device);

}  // namespace kestrova
