// The service tools' operations over the running system: the KORD
// transaction log and the interface setting. They run on the system thread;
// the windows call them through SystemThread::call and show the result.
//
// Each takes the device index the window was given; an index the device list
// does not hold (the list was replaced meanwhile) does nothing.
#pragma once

#include "devices/kord_log.h"
#include "run/run_context.h"

#include <optional>
#include <string>

namespace kestrova {

// The five log entries of device `device`; nothing, and nothing sent, when
// it is not a KORD or KORD Payout unit.
std::optional<KordLog> GatherKordLog(RunContext& run, int device);

// SetInterface on device `device`, then its window is refreshed, so that its
// menu offers the interfaces the device reported. True when every step went
// through; the failures have shown their messages.
bool SetDeviceInterface(RunContext& run, int device, const std::string& code);

}  // namespace kestrova
