// Reset, the enable commands, calibration, the reject reason and the
// expansion commands behind 0x30 0x05.
#include "sim/base_commands.h"
#include "sim/command_helpers.h"
#include "sim/setup_data.h"

namespace kestrova::sim {

namespace {

using namespace detail;

constexpr uint8_t kCmdReset = 0x01;
constexpr uint8_t kCmdSetInhibits = 0x02;
constexpr uint8_t kCmdEnable = 0x0A;
constexpr uint8_t kCmdRejectReason = 0x17;
constexpr uint8_t kCmdEnableHighProtocolEvents = 0x19;
constexpr uint8_t kCmdRunCalibration = 0x48;
constexpr uint8_t kCmdCoinAcceptor = 0x49;
constexpr uint8_t kCmdEnablePayoutDevice = 0x5C;
constexpr uint8_t kCmdHopperPassthrough = 0x37;

// Expansion sub-commands (the byte after 0x30 0x05).
constexpr uint8_t kExpansionGroup = 0x05;
constexpr uint8_t kExpInterfaceData = 0x15;
constexpr uint8_t kExpSetupData = 0x39;
constexpr uint8_t kExpErrorStatus = 0x60;
constexpr uint8_t kExpInterfaceTable = 0x68;
constexpr uint8_t kExpOptionTable = 0x72;
constexpr uint8_t kExpUser = 0x81;
constexpr uint8_t kExpArvenisBlock = 0x49;

constexpr uint8_t kOptionTableRead = 0x01;
constexpr uint8_t kOptionTableWrite = 0x11;
constexpr uint8_t kUserOptions = 0x08;
constexpr uint8_t kUserKey = 0x02;
constexpr uint8_t kUserInterface = 0x0D;
constexpr uint8_t kInterfaceTableRead = 0x01;
constexpr uint8_t kInterfaceTableWrite = 0x11;
constexpr uint8_t kRealTimeData = 0x12;

constexpr std::size_t kInterfaceDataBytes = 128;
constexpr std::size_t kArvenisBlockBytes = 64;
constexpr std::size_t kInterfaceCountAt = 125;
constexpr std::size_t kInterfaceFirstAt = 112;
constexpr std::size_t kInterfaceStride = 16;

// The reply is made, then the device powers off and on (Device::handle).
Reply reset(Device& device, Params)
{
    device.resetAfterReply();
    return ok();
}

Reply enableHighProtocolEvents(Device& device, Params)
{
    device.state().highProtocolEvents = true;
    return ok();
}

// Two or three mask bytes; 1 opens a channel. Kept, but channels open or
// shut change nothing while nothing is inserted.
Reply setInhibits(Device& device, Params params)
{
    device.state().inhibits.assign(params.begin(), params.end());
    return ok();
}

// With a hopper's lid open the device stays unable to take or pay until
// the lid is shut, enabled or not.
Reply enable(Device& device, Params)
{
    device.state().enabled = true;
    device.state().reportDisabled = false;
    return ok();
}

// A Pellis's byte: 1 makes NOTE STORED carry the stored values.
Reply enablePayoutDevice(Device& device, Params params)
{
    if (!params.empty() && params[0] > 1) return outOfRange();
    DeviceState& s = device.state();
    s.payoutEnabled = true;
    s.storedValues = !params.empty() && params[0] == 1;
    return ok();
}

// Arvenis: 1 disables its coin acceptor, 0 enables it.
Reply coinAcceptor(Device& device, Params params)
{
    if (params[0] > 1) return outOfRange();
    device.state().coinAcceptorDisabled = params[0] == 1;
    return ok();
}

// The calibration runs at once. One that fails (control
// `calibration-fault`) reports HOPPER CALIBRATION FAIL with the hopper
// status on the next poll and leaves a calibration required.
Reply runCalibration(Device& device, Params)
{
    DeviceState& s = device.state();
    if (s.calibrationFault) {
        s.events.push({kEventHopperStatus, {}, *s.calibrationFault});
        s.calibrationFault.reset();
        s.calibrationRequired = true;
    } else {
        s.calibrationRequired = false;
    }
    return ok();
}

Reply rejectReason(Device& device, Params) { return {vxp::kReplyOk, device.state().rejectReason}; }

// Coin recyclers: 0x37 0x00 puts the hopper in pass-through while a note
// recycler on the same bus takes a firmware download; kept until reset.
Reply hopperPassthrough(Device& device, Params params)
{
    if (params[0] != 0x00) return outOfRange();
    device.state().hopperPassthrough = true;
    return ok();
}

// 128 bytes: the number of interfaces at 125, interface k's three letters
// at 112 - 16k.
Reply interfaceData(Device& device, Params params)
{
    static constexpr uint8_t kRequest[] = {0x01, 0x00, 0x37, 0xFF, 0x80};
    if (params.size() != 2 + sizeof kRequest) return wrongCount();
    if (!std::equal(std::begin(kRequest), std::end(kRequest), params.begin() + 2)) return outOfRange();
    const auto& interfaces = device.state().interfaces;
    // The layout has room for 8 entries (the configuration allows no more).
    const std::size_t count = std::min(interfaces.size(), kMaxInterfaces);
    Reply r(1 + kInterfaceDataBytes, 0);
    r[0] = vxp::kReplyOk;
    r[1 + kInterfaceCountAt] = uint8_t(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::string& code = interfaces[k];
        std::copy_n(code.begin(), std::min<std::size_t>(code.size(), 3),
                    r.begin() + long(1 + kInterfaceFirstAt - kInterfaceStride * k));
    }
    return r;
}

bool knowsInterface(const DeviceState& s, const std::string& code)
{
    return std::find(s.interfaces.begin(), s.interfaces.end(), code) != s.interfaces.end();
}

bool keepsInterfaceTable(DeviceType type)
{
    return type == DeviceType::Lumera || type == DeviceType::Pellis || hasBag(type);
}

// Note devices: 0x68 0x01 reads the 128-byte interface table; 0x68 0x11 and
// 128 bytes writes it, taken at the next power up. A table without its mark,
// or naming an interface the device does not have, is refused.
Reply interfaceTable(Device& device, Params params)
{
    if (!keepsInterfaceTable(device.config().type) || params.size() < 3) return outOfRange();
    DeviceState& s = device.state();
    if (params[2] == kInterfaceTableRead) {
        if (params.size() != 3) return wrongCount();
        Reply r = ok();
        r.insert(r.end(), s.interfaceTable.begin(), s.interfaceTable.end());
        return r;
    }
    if (params[2] != kInterfaceTableWrite) return outOfRange();
    if (params.size() != 3 + kInterfaceTableBytes) return wrongCount();
    const Params table = params.subspan(3);
    if (table[kInterfaceTableMarkAt] != kInterfaceTableMark ||
        !knowsInterface(s, text(table, kInterfaceTableCodeAt, 3)))
        return outOfRange();
    std::copy(table.begin(), table.end(), s.interfaceTable.begin());
    return ok();
}

// 0x72 0x01 reads the 64 option bytes; 0x72 0x11 and 64 bytes writes them.
// Byte 6 is the bus address the device takes as it starts again: a table
// naming an address above 0x7F, or one another device on the port holds, is
// refused whole. The other bytes are kept and change nothing.
Reply optionTable(Device& device, Params params)
{
    if (params.size() < 3) return wrongCount();
    auto& table = device.state().optionTable;
    if (params[2] == kOptionTableRead) {
        if (params.size() != 3) return wrongCount();
        Reply r = ok();
        r.insert(r.end(), table.begin(), table.end());
        return r;
    }
    if (params[2] == kOptionTableWrite) {
        if (params.size() != 3 + kOptionTableBytes) return wrongCount();
        const uint8_t address = params[3 + kOptionTableAddressByte];
        if (address > kMaxBusAddress || device.addressHeldByAnother(address)) return outOfRange();
        std::copy(params.begin() + 3, params.end(), table.begin());
        return ok();
    }
    return outOfRange();
}

// 0x81 0x08 mode [bytes]: mode 0 reads the user options, 1 writes them;
// written options take effect at the next reset.
// 0x81 0x02 and 8 bytes: the user key, least significant byte first; it
// becomes the fixed key at the next reset.
// 0x81 0x0D and three characters (coin devices): the interface to use, at
// once; one the device does not have is refused.
// 0x81 0x12 0x00: a Coriva's real-time data (see coin_mechanism.h).
Reply user(Device& device, Params params)
{
    if (params.size() < 3) return wrongCount();
    DeviceState& s = device.state();
    if (params[2] == kUserOptions) {
        if (params.size() < 4) return wrongCount();
        if (params[3] == 0) {
            if (params.size() != 4) return wrongCount();
            Reply r = ok();
            r.insert(r.end(), s.userOptions.begin(), s.userOptions.end());
            return r;
        }
        if (params[3] != 1) return outOfRange();
        s.userOptions.assign(params.begin() + 4, params.end());
        return ok();
    }
    if (params[2] == kUserKey) {
        if (params.size() != 3 + 8) return wrongCount();
        uint64_t key = 0;
        for (std::size_t i = 0; i < 8; ++i) key |= uint64_t(params[3 + i]) << (8 * i);
        s.pendingFixedKey = key;
        return ok();
    }
    if (params[2] == kUserInterface && isCoinRecycler(device.config().type)) {
        if (params.size() != 3 + 3) return wrongCount();
        const std::string code = text(params, 3, 3);
        if (!knowsInterface(s, code)) return outOfRange();
        s.setInterfaceInUse(code);
        return ok();
    }
    if (params[2] == kRealTimeData) return coinRealTimeData(device, params);
    return outOfRange();
}

// An Arvenis answers 0x49 0x00 0x01 0x1F with a block of 64 bytes, all zero
// here: the console asks for it as its options dialog opens and shows
// nothing of it.
Reply arvenisBlock(Device& device, Params params)
{
    static constexpr uint8_t kRequest[] = {0x00, 0x01, 0x1F};
    if (device.config().type != DeviceType::Arvenis) return outOfRange();
    if (params.size() != 2 + sizeof kRequest) return wrongCount();
    if (!std::equal(std::begin(kRequest), std::end(kRequest), params.begin() + 2)) return outOfRange();
    Reply r(1 + kArvenisBlockBytes, 0);
    r[0] = vxp::kReplyOk;
    return r;
}

Reply expansion(Device& device, Params params)
{
    if (params[0] != kExpansionGroup) return outOfRange();
    switch (params[1]) {
    case kExpSetupData:
        // The setup data with the device's unit byte as byte 1.
        if (params.size() != 2) return wrongCount();
        return setupReply(device.config(), device.setupPlan(), device.config().unitByte,
                          device.protocolVersion());
    case kExpErrorStatus:
        if (params.size() != 2) return wrongCount();
        return {vxp::kReplyOk, device.state().errorStatus};
    case kExpInterfaceData: return interfaceData(device, params);
    case kExpInterfaceTable: return interfaceTable(device, params);
    case kExpOptionTable: return optionTable(device, params);
    case kExpUser: return user(device, params);
    case kExpArvenisBlock: return arvenisBlock(device, params);
    default: return outOfRange();
    }
}

}  // namespace

void addServiceCommands(CommandTable& table, DeviceType type)
{
    table.add({kCmdReset, "RESET", 0, 0, reset});
    table.add({kCmdEnableHighProtocolEvents, "ENABLE_HIGH_PRO_EVENTS", 0, 0, enableHighProtocolEvents});
    table.add({kCmdSetInhibits, "SET_INHIBITS", 2, 3, setInhibits});
    table.add({kCmdEnable, "ENABLE", 0, 0, enable});
    table.add({kCmdRejectReason, "REJECT_REASON", 0, 0, rejectReason});
    table.add({kCmdRunCalibration, "RUN_CALIBRATION", 0, 0, runCalibration});
    table.add({kCmdDeviceCode, "EXPANSION", 2, 255, expansion});
    if (typeInfo(type).storage != Storage::None)
        table.add({kCmdEnablePayoutDevice, "ENABLE_PAYOUT_DEVICE", 0, 1, enablePayoutDevice});
    if (type == DeviceType::Arvenis) table.add({kCmdCoinAcceptor, "COIN_ACCEPTOR", 1, 1, coinAcceptor});
    if (isCoinRecycler(type))
        table.add({kCmdHopperPassthrough, "SET_HOPPER_PASSTHROUGH", 1, 1, hopperPassthrough});
}

}  // namespace kestrova::sim
