/*
 * Both actions find the record through recordAt, which returns null for an index outside the list,
 * so they then return nothing or false without sending.
 */
#include "run/service_tool_actions.h"

#include "devices/interface_settings.h"
#include "run/device_snapshot.h"

namespace kestrova {

namespace {

PayDeviceRecord* recordAt(RunContext& run, int device)
{
    if (device < 0 || device >= int(run.system.Devices.size())) return nullptr;
    return &run.system.Devices[std::size_t(device)];
}

}  // namespace

std::optional<KordLog> GatherKordLog(RunContext& run, int device)
{
    PayDeviceRecord* d = recordAt(run, device);
    if (!d) return std::nullopt;
    return ReadKordLog(run.link, *d);
}

bool SetDeviceInterface(RunContext& run, int device, const std::string& code)
{
    PayDeviceRecord* d = recordAt(run, device);
    if (!d) return false;
    const bool done = SetInterface(run.link, *d, code);
    // The refresh runs even when SetInterface failed.
    RefreshDeviceWindow(run, device);
    return done;
}

}  // namespace kestrova
