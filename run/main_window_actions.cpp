/*
 * Carries out two main-window actions on the first device of a matching type: a Pellis note paid
 * out or stacked, and a KORD cash box locked or unlocked. Each action finds its device by type,
 * fills in the device's command, logs an event and judges the outcome by the classified reply.
 * Without a matching device the operator gets a message box instead.
 */
#include "run/main_window_actions.h"

#include "devices/payout.h"
#include "link/events_log.h"

#include <algorithm>

namespace kestrova {

namespace {

constexpr uint8_t kCodeUnlockEnable = 0x67;
constexpr uint8_t kCodeUnlockDisable = 0x68;

// Searches in the order of the device list and stops at the first device whose type is any of
// those given.
PayDeviceRecord* firstOfType(SystemDevices& system, std::initializer_list<uint8_t> types)
{
    for (auto& device : system.Devices)
        if (std::find(types.begin(), types.end(), device.DeviceType) != types.end())
            return &device;
    return nullptr;
}

}  // namespace

bool PellisNoteAction(RunContext& run, PellisButton button)
{
    PayDeviceRecord* pellis = firstOfType(run.system, {kTypePellis});
    if (!pellis) {
        run.ui().messageBox(MessageIcon::Exclamation, kProductName,
                            "No PELLIS device on this system");
        return false;
    }
    PayDeviceRecord& d = *pellis;
    // The count is bounded by the vector's size, so a count of 5 with 3 stored values takes
    // StoredNoteValues[2].
    const std::size_t held = std::min<std::size_t>(d.StoredNoteCount, d.StoredNoteValues.size());
    if (held == 0) return false;
    const int32_t value = d.StoredNoteValues[held - 1];

    const bool stack = button == PellisButton::StackNextNote;
    d.PendingNoteActions[0] = stack ? "Stack" : "Payout";
    d.PendingNoteCount = 1;
    if (!stack) {
        // The payout amount goes in the first request slot, which is created if the list is empty.
        if (d.PayoutRequests.empty()) d.PayoutRequests.resize(1);
        d.PayoutRequests[0].Amount = value;
    }
    run.events().AppendEvent(kSystemRequest, std::string(stack ? "STACK NOTE " : "PAYOUT AMOUNT ") +
                                                 d.DeviceName + " " + d.CountryCode + " " +
                                                 FormatAmount(value));
    // The buttons go off before the note is processed, so a second click cannot start another
    // action meanwhile.
    run.ui().setPellisButtonsEnabled(false);
    ProcessNextNote(run.link, d);
    // Only a note that went out brings the events that enable the buttons
    // again; after a refusal or a lost reply they would stay off for good.
    if (ClassifyReply(d.Command).kind != ReplyKind::Accepted) {
        d.PendingNoteCount = 0;
        run.ui().setPellisButtonsEnabled(true);
        return false;
    }
    return true;
}

bool KordLockRequest(RunContext& run, bool unlock)
{
    PayDeviceRecord* kord = firstOfType(run.system, {kTypeKord, kTypeKordPayout});
    if (!kord) {
        run.ui().messageBox(MessageIcon::Exclamation, kProductName,
                            "No KORD payout device on this system");
        return false;
    }
    PayDeviceRecord& d = *kord;
    vxp::VxpCommand& c = d.Command;
    // The command is one byte and is always sent encrypted, whatever the link's encryption
    // setting.
    c.CommandLength = 1;
    c.Encrypted = 1;
    c.CommandBytes[0] = unlock ? kCodeUnlockEnable : kCodeUnlockDisable;
    d.CommandInfo.CommandName = unlock ? "UNLOCK ENABLE" : "UNLOCK DISABLE";
    run.events().AppendEvent("KORD Request", d.CommandInfo.CommandName);
    const bool sent = run.link.TransmitCommand(c, d.CommandInfo, d.DeviceName);
    // A send that fails and a reply other than Accepted get the same message.
    if (!sent || ClassifyReply(c).kind != ReplyKind::Accepted) {
        run.ui().messageBox(MessageIcon::Exclamation, kProductName,
                            "Request failed to be processed. The device may be busy.");
        return false;
    }
    return true;
}

}  // namespace kestrova
