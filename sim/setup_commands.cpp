// The setup requests the console sends while it finds and sets up a device,
// and EVENT_ACK.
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

// 0x30 0x05 0x39: the setup data with the device's unit byte as byte 1.
Reply deviceCode(Device& device, Params params)
{
    if (params[0] != 0x05 || params[1] != 0x39) return {vxp::kReplyParameterOutOfRange};
    return setupReply(device.config(), device.setupPlan(), device.config().unitByte,
                      device.protocolVersion());
}

// Acknowledged polling exists from version 8, on devices that support it.
Reply eventAck(Device& device, Params)
{
    if (device.config().eventAck && device.protocolVersion() >= 8) return {vxp::kReplyOk};
    return {vxp::kReplyUnknownCommand};
}

}  // namespace

void addSetupCommands(CommandTable& table)
{
    table.add({kCmdSetup, "GET_DEVICE_SETUP", 0, 1, setup});
    table.add({kCmdDeviceCode, "GET_DEVICE_CODE", 2, 2, deviceCode});
    table.add({kCmdEventAck, "EVENT_ACK", 0, 0, eventAck});
}

}  // namespace kestrova::sim
