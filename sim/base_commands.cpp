#include "sim/base_commands.h"

#include "download/library.h"
#include "sim/device.h"
#include "vxp/records.h"

#include <map>
#include <mutex>

namespace kestrova::sim {

namespace {

using Params = std::span<const uint8_t>;

// F0 followed by `text` cut or NUL-padded to `width` characters.
Reply okWithText(const std::string& text, std::size_t width)
{
    Reply r{vxp::kReplyOk};
    for (std::size_t i = 0; i < width; ++i) r.push_back(i < text.size() ? uint8_t(text[i]) : 0);
    return r;
}

Reply sync(Device&, Params) { return {vxp::kReplyOk}; }

Reply hostProtocol(Device& device, Params params)
{
    const uint8_t version = params[0];
    if (version < 1 || version > device.config().maxVersion) return {vxp::kReplyFail};
    device.setProtocolVersion(version);
    return {vxp::kReplyOk};
}

Reply serialNumber(Device& device, Params params)
{
    // The optional byte picks a unit of a combined device (0 to 2); every
    // unit reports the same number here.
    if (!params.empty() && params[0] > 0x02) return {vxp::kReplyParameterOutOfRange};
    const uint32_t serial = device.config().serial;
    return {vxp::kReplyOk, uint8_t(serial >> 24), uint8_t(serial >> 16), uint8_t(serial >> 8),
            uint8_t(serial)};
}

// The texts of the firmware the device runs: the configured ones until a
// download replaces them.
Reply firmware(Device& device, Params) { return okWithText(device.firmware().firmwareText(), 16); }

Reply dataset(Device& device, Params)
{
    // Without a dataset the text is NULs: a first byte below '0'.
    return okWithText(device.firmware().datasetText(), 8);
}

// Update mode for a firmware download; refused while a request or a note
// is being carried out.
Reply updateRequest(Device& device, Params params)
{
    return device.firmware().request(params, device.state().busy());
}

}  // namespace

CommandTable baseCommands()
{
    CommandTable table;
    table.add({kCmdSync, "SYNC", 0, 0, sync});
    table.add({kCmdHostProtocol, "HOST_PROTOCOL", 1, 1, hostProtocol});
    table.add({kCmdSerialNumber, "GET_SERIAL_NUMBER", 0, 1, serialNumber});
    table.add({kCmdFirmware, "GET_FIRMWARE_VERSION", 0, 0, firmware});
    table.add({kCmdDataset, "GET_DATASET_VERSION", 0, 0, dataset});
    table.add({download::kCmdUpdateRequest, "UPDATE_REQUEST", 6, 6, updateRequest});
    return table;
}

std::shared_ptr<const CommandTable> commandsFor(DeviceType type)
{
    static std::mutex mutex;
    static std::map<DeviceType, std::shared_ptr<const CommandTable>> tables;
    const std::lock_guard lock(mutex);
    auto& table = tables[type];
    if (!table) {
        CommandTable t = baseCommands();
        addSetupCommands(t);
        addKeyCommands(t);
        addEventCommands(t);
        addServiceCommands(t, type);
        addStoreCommands(t, type);
        addPayoutCommands(t, type);
        addKordCommands(t, type);
        table = std::make_shared<const CommandTable>(std::move(t));
    }
    return table;
}

}  // namespace kestrova::sim
