/*
 * Brings the system back after devices restarted. ReopenSystemPorts closes all ports, waits, then
 * reopens one target per device record. NegotiateStoredKey reloads the fixed key halves from the
 * settings before a fresh exchange. SetHighestProtocol resynchronises and asks for the device's
 * highest level. ReconnectSystem chains the reopen with each device's key negotiation and stops at
 * the first false.
 */
#include "run/reconnect.h"

#include "platform/settings_keys.h"

namespace kestrova {

namespace {

// The level a restarted device runs; ProtocolVersion starts here, so a refused HOST_PROTOCOL
// leaves it at 4.
constexpr uint8_t kPowerUpProtocol = 4;
constexpr uint8_t kHostProtocol = 0x06;

}  // namespace

bool ReopenSystemPorts(RunContext& run, int waitMs)
{
    Link& link = run.link;
    link.library().closeMultiple();
    link.wait(waitMs);
    // The targets point into run.system.Devices, so the list must not be resized while OpenPorts
    // runs.
    std::vector<LinkTarget> targets;
    for (PayDeviceRecord& d : run.system.Devices)
        targets.push_back({&d.Command, &d.CommandInfo, d.DeviceName});
    return link.OpenPorts(targets);
}

bool NegotiateStoredKey(Link& link, PayDeviceRecord& device)
{
    vxp::VxpCommand& c = device.Command;
    c.FixedKeyLow = uint32_t(readInt(link.settings(), keys::fixedKeyLow(device.DeviceName)));
    c.FixedKeyHigh = uint32_t(readInt(link.settings(), keys::fixedKeyHigh(device.DeviceName)));
    return link.NegotiateKeys(c, device.CommandInfo);
}

bool SetHighestProtocol(Link& link, PayDeviceRecord& device)
{
    vxp::VxpCommand& c = device.Command;
    device.ProtocolVersion = kPowerUpProtocol;
    c.Encrypted = 0;
    c.setCommand({vxp::kCommandSync});
    device.CommandInfo.CommandName = "SYNC_CMD";
    if (!link.TransmitCommand(c, device.CommandInfo, device.DeviceName)) return false;
    c.Encrypted = 0;
    c.setCommand({kHostProtocol, device.MaxProtocolLevel});
    device.CommandInfo.CommandName = "HOST_PROTOCOL";
    if (!link.TransmitCommand(c, device.CommandInfo, device.DeviceName)) return false;
    // An empty reply or a fail byte keeps level 4 but still returns true; only a missing reply
    // returns false.
    if (c.ResponseLength >= 1 && c.ResponseBytes[0] != vxp::kReplyFail)
        device.ProtocolVersion = device.MaxProtocolLevel;
    return true;
}

bool ReconnectSystem(RunContext& run, int waitMs,
                     const std::function<bool(PayDeviceRecord&)>& afterKey)
{
    if (!ReopenSystemPorts(run, waitMs)) return false;
    for (PayDeviceRecord& d : run.system.Devices) {
        if (!NegotiateStoredKey(run.link, d)) return false;
        // The hook runs after this device's exchange and before the next device's.
        if (afterKey && !afterKey(d)) return false;
    }
    return true;
}

}  // namespace kestrova
