// The device menu's interface items (CC1, CC2, CCT): which of them a device
// offers, and the switch itself, run on the system thread. The sequences'
// messages ("Not Supported", "Error getting interface data", ...) come
// through the system's message boxes like every other message of the core.
#pragma once

#include "link/device_view.h"

#include <QString>

#include <functional>

class QObject;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

// The device reported `code` in its interface list (HasInterface).
bool HasInterface(const DeviceSnapshot& snapshot, const QString& code);

// SetInterface(code) on the device of `snapshot`: queued as an operation on
// the system thread, after which the device's window gets a new snapshot.
// `done`, when given, gets true on the GUI thread when every step went
// through (dropped when `context` is gone).
void SetInterface(SystemThread& system, const DeviceSnapshot& snapshot, const QString& code,
                  QObject* context, std::function<void(bool)> done = {});

}  // namespace kestrova::tools
