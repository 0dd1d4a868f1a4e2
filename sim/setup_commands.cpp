// The setup request the console sends while it finds a device.
#include "sim/base_commands.h"
#include "sim/device.h"
#include "vxp/records.h"

namespace kestrova::sim {

namespace {

using Params = std::span<const uint8_t>;

// 0x05 alone (discovery): the setup data with the type code as byte 1, which
// the console takes the device's type from. 0x05 0x05 (the setup request
// before the setup data): F0 only.
Reply setup(Device& device, Params params)
{
    if (params.empty())
        return setupReply(device.config(), device.setupPlan(), uint8_t(device.config().type),
                          device.protocolVersion());
    if (params[0] == 0x05) return {vxp::kReplyOk};
    return {vxp::kReplyParameterOutOfRange};
}

}  // namespace

void addSetupCommands(CommandTable& table)
{
    table.add({kCmdSetup, "GET_DEVICE_SETUP", 0, 1, setup});
}

}  // namespace kestrova::sim
