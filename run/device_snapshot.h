// The device window's view of a device record: the list refresh (rows,
// totals) taken as a snapshot that the window shows.
#pragma once

#include "devices/discovery.h"
#include "link/device_view.h"
#include "run/run_context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// The window title: "System device " + index + " " + type name + " COM" + port.
std::string DeviceWindowTitle(const PayDeviceRecord& device, int index);

// The four lines of the list's tooltip, each ended by CR LF.
std::string DeviceInformationText(const PayDeviceRecord& device);

// Recomputes every device's per-currency stored totals (the list refresh of
// one device window does this for all of them, so they agree) and takes the
// snapshot of device `index`.
DeviceSnapshot TakeDeviceSnapshot(SystemDevices& system, int index);

// Takes the snapshot of device `index` and hands it to the UI's device window.
void RefreshDeviceWindow(RunContext& run, int index);

// The device's current status line to its window's event label.
void ShowEventLabel(RunContext& run, int index);

}  // namespace kestrova
