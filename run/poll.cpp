#include "run/poll.h"

#include "devices/maintenance.h"
#include "devices/routes_levels.h"
#include "run/device_snapshot.h"
#include "run/enable.h"
#include "run/event_table.h"
#include "run/payout_panel.h"

#include <charconv>

namespace kestrova {

using namespace vxp;

namespace {

constexpr uint8_t kCommandPoll = 0x07;
constexpr uint8_t kCommandPollAck = 0x56;
constexpr uint32_t kPollIndicatorColour = 0x8000;  // green
constexpr int kPollIndicatorMs = 400;
// Between the polls of DrainEvents: the system tick's interval.
constexpr int kDrainIntervalMs = 300;

bool validIndex(const RunContext& run, int index)
{
    return index >= 0 && std::size_t(index) < run.system.Devices.size();
}

// The pay button comes on once the devices have paid the amount asked for.
void enablePayWhenPaid(Ui& ui)
{
    const long double pay = LeadingNumber(ui.mainWindow().payText);
    if (pay > 0 && pay == LeadingNumber(ui.mainWindow().paidText)) ui.setPayEnabled(true);
}

}  // namespace

bool PollDevice(RunContext& run, int index)
{
    if (!validIndex(run, index)) return false;
    PayDeviceRecord& device = run.system.Devices[std::size_t(index)];
    run.ui().flashPollIndicator(index, kPollIndicatorColour, kPollIndicatorMs);

    VxpCommand& c = device.Command;
    c.Encrypted = 1;
    if (device.EventAckMode) {
        c.setCommand({kCommandPollAck});
        device.CommandInfo.CommandName = "cmd_POLL_ACK";
    } else {
        c.setCommand({kCommandPoll});
        device.CommandInfo.CommandName = "POLL_CMD";
    }
    if (!run.link.TransmitCommand(c, device.CommandInfo, device.DeviceName)) return false;
    // A device that no longer accepts the encrypted poll (it lost its key in a
    // reset or power cut) can report nothing: stop the run rather than show
    // it as enabled.
    if (c.ResponseStatus == kStatusFailureReply && c.ResponseLength >= 1 &&
        c.ResponseBytes[0] == kReplyKeyNotSet) {
        run.ui().messageBox(MessageIcon::Exclamation, kProductName,
                            device.DeviceName +
                                " did not accept the encrypted poll: it has lost its key. "
                                "Halt and Run the system again.");
        return false;
    }

    // The buffer holds this poll's events only: the reply after its generic code.
    const std::size_t length = c.ResponseLength;
    device.Run.EventBuffer.assign(c.ResponseBytes + (length > 0 ? 1 : 0), c.ResponseBytes + length);

    DecodeEvents(run, index);

    if (device.Run.RefreshNeeded) {
        device.Run.RefreshNeeded = false;
        const uint8_t type = device.DeviceType;
        if ((type == kTypeKord || type == kTypeKordPayout || type == kTypeLumera) &&
            !EnableDevice(run.link, device))
            return false;
        if (!RefreshChannelInfo(run.link, device)) return false;
        RefreshDeviceWindow(run, index);
    }
    return true;
}

bool DecodeEvents(RunContext& run, int index)
{
    if (!validIndex(run, index)) return true;
    PayDeviceRecord& device = run.system.Devices[std::size_t(index)];
    // A copy: the commands sent while decoding reuse the device's records.
    const std::vector<uint8_t> buffer = device.Run.EventBuffer;

    EventWalk walk;
    if (buffer.empty()) {
        device.Run.EventLabel = "ENABLED ";
        ShowEventLabel(run, index);
    }
    for (std::size_t i = 0; i < buffer.size();) {
        const EventStep step = DecodeEvent(run, index, buffer, i, walk);
        if (step.kind == EventStep::Kind::Truncated) break;
        i += 1 + step.dataLength;
    }

    if (walk.smartEmptied) GetSmartEmptyData(run.link, device);
    if (walk.valueAdded && RefreshChannelInfo(run.link, device)) {
        for (std::size_t d = 0; d < run.system.Devices.size(); ++d)
            if (run.system.Devices[d].Run.WindowOpen) RefreshDeviceWindow(run, int(d));
    }
    enablePayWhenPaid(run.ui());
    return true;
}

}  // namespace kestrova

namespace kestrova {

bool DrainEvents(Link& link, PayDeviceRecord& device, int maxPolls)
{
    VxpCommand& c = device.Command;
    for (int poll = 0; poll < maxPolls; ++poll) {
        if (poll > 0) link.wait(kDrainIntervalMs);
        c.Encrypted = 1;
        c.setCommand({kCommandPoll});
        device.CommandInfo.CommandName = "POLL_CMD";
        if (!link.TransmitCommand(c, device.CommandInfo, device.DeviceName)) return false;
        if (c.ResponseStatus != kStatusReplyReceived) return false;
        if (c.ResponseLength == 1 && c.ResponseBytes[0] == kReplyOk) return true;
    }
    return false;
}

}  // namespace kestrova
