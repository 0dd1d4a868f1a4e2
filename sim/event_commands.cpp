// Polling. Each poll first lets the running request move on (so the items
// that leave with this poll are in its reply) and the note in the path take
// its next step, then reports the queued events in the layout of the
// version in use; a device reset since it was last enabled starts every
// reply with DISABLED.
#include "sim/base_commands.h"
#include "sim/device.h"
#include "vxp/crypto.h"
#include "vxp/records.h"

namespace kestrova::sim {

namespace {

using Params = std::span<const uint8_t>;

// Acknowledged polling exists from version 8, on devices that support it.
bool acknowledges(const Device& device)
{
    return device.config().eventAck && device.protocolVersion() >= 8;
}

EventFormat format(const Device& device)
{
    const DeviceState& s = device.state();
    return {device.protocolVersion(), s.channelReport, s.storedValues};
}

// Every reply fits the encrypted wrapper, so a poll reads the same plain or
// encrypted.
Reply pollWith(Device& device, bool holdAcked)
{
    DeviceState& s = device.state();
    // Nothing leaves a hopper while its lid is open, nor a note device
    // while its note path is open.
    if (!s.lidOpen && !s.notePathOpen) advanceOperation(s, typeInfo(device.config().type));
    advanceNote(s);
    const bool disabled = s.reportDisabled && !s.enabled;
    // DISABLED leads the reply, and the log of what was sent.
    // A host polls a disabled device on and on: the log lists DISABLED once
    // while it lasts, so it does not push the real events out.
    if (disabled && (s.events.sent().empty() || s.events.sent().back().code != kEventDisabled))
        s.events.logSent({kEventDisabled, {kEventDisabled}});
    Reply r = s.events.poll(format(device), holdAcked, vxp::kMaxEncryptedPlain - (disabled ? 1 : 0));
    if (disabled) r.insert(r.begin() + 1, kEventDisabled);
    return r;
}

Reply poll(Device& device, Params) { return pollWith(device, false); }

Reply pollAck(Device& device, Params)
{
    if (!acknowledges(device)) return {vxp::kReplyUnknownCommand};
    return pollWith(device, true);
}

Reply eventAck(Device& device, Params)
{
    if (!acknowledges(device)) return {vxp::kReplyUnknownCommand};
    device.state().events.acknowledge();
    return {vxp::kReplyOk};
}

}  // namespace

void addEventCommands(CommandTable& table)
{
    table.add({kCmdPoll, "POLL", 0, 0, poll});
    table.add({kCmdPollAck, "POLL_ACK", 0, 0, pollAck});
    table.add({kCmdEventAck, "EVENT_ACK", 0, 0, eventAck});
}

}  // namespace kestrova::sim
