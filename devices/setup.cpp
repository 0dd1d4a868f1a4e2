/*
 * Brings a device up in a fixed order: the protocol level from settings, SYNC and HOST_PROTOCOL,
 * EVENT_ACK at level 8 or above, then firmware, serial number, setup request, device code and
 * dataset version. Each of the commands from firmware on goes through setupCommand, which ends the
 * sequence with a message on the first failed exchange or refusal. Every command reuses
 * device.Command, so each reply must be read before the next command overwrites it. The
 * device-code reply is parsed by ReadSetupData in the layout chosen by device type, which fills
 * the channel and currency tables.
 */
#include "devices/setup.h"

#include "devices/payout.h"
#include "platform/settings_keys.h"

namespace kestrova {

using namespace vxp;

std::string DeviceTypeName(uint8_t type)
{
    switch (type) {
    case kTypeValidator: return "Banknote Validator";
    case kTypeCoriva: return "Coriva";
    case kTypeLumera: return "Lumera";
    case kTypePellis: return "Pellis";
    case kTypeArvenis: return "Arvenis";
    case kTypeKord: return "KORD";
    case kTypeKordPayout: return "KORD Payout";
    default: return "Unknown Device";
    }
}

namespace {

// Sends a command straight through the library (no checking exchange) and
// logs it when the comms log is shown.
void sendDirect(Link& link, PayDeviceRecord& device, std::initializer_list<uint8_t> bytes,
                const char* name, bool encrypted)
{
    // device.Command is the device's one command buffer and also receives the reply; nothing here
    // checks that reply, so callers read ResponseStatus and ResponseBytes from it afterwards.
    VxpCommand& c = device.Command;
    c.Encrypted = encrypted ? 1 : 0;
    c.setCommand(bytes);
    device.CommandInfo.CommandName = name;
    link.sendDirect(c, device.CommandInfo, device.DeviceName);
}

// After the checking exchange failed: a two-byte F5 reply ends it without a
// message (its callers usually show the reason their own way), but setup
// cannot go on, so the operator is told which command the device could not
// carry out and why. Every other failure has been reported by the exchange.
void tellWhenCannotProcess(Link& link, const PayDeviceRecord& device, const char* name)
{
    const VxpCommand& c = device.Command;
    if (c.ResponseStatus == kStatusReplyReceived && c.ResponseLength == 2 &&
        c.ResponseBytes[0] == kReplyCannotProcess)
        link.warn(device.DeviceName + " cannot carry out the command " + name +
                  " during setup (" + RefusalReasonText(c.ResponseBytes[1]) + ")");
}

// One encrypted setup command through the checking exchange. A failure reply
// stops the setup too: its bytes are not the data asked for.
bool setupCommand(Link& link, PayDeviceRecord& device, std::initializer_list<uint8_t> bytes,
                  const char* name)
{
    VxpCommand& c = device.Command;
    c.Encrypted = 1;
    c.setCommand(bytes);
    c.ResponseLength = 0;  // an exchange refused before sending leaves no earlier reply behind
    device.CommandInfo.CommandName = name;
    if (!link.TransmitCommand(c, device.CommandInfo, device.DeviceName)) {
        tellWhenCannotProcess(link, device, name);
        return false;
    }
    // Past a successful exchange, a status other than kStatusReplyReceived marks a failure reply;
    // its first byte picks the message.
    if (c.ResponseStatus == kStatusReplyReceived) return true;
    std::string text;
    if (c.ResponseLength >= 1 && c.ResponseBytes[0] == kReplyKeyNotSet)
        text = device.DeviceName + " did not accept the encrypted command " + name +
               ": the host's fixed key does not match the device's key";
    else
        text = device.DeviceName + " refused the command " + name + " during setup";
    link.warn(text);
    return false;
}

// The reply's bytes 1 to the end that pass `keep`, as text.
template <typename Keep>
std::string replyText(const VxpCommand& c, Keep keep)
{
    std::string out;
    // Starts at 1 to skip the reply code, so a reply holding only the code gives an empty string.
    for (int i = 1; i < c.ResponseLength; ++i)
        if (keep(c.ResponseBytes[i])) out.push_back(char(c.ResponseBytes[i]));
    return out;
}

void readLevelSettings(Link& link, PayDeviceRecord& device)
{
    // Each type reads its own protocol-level key; a type not listed keeps the MaxProtocolLevel it
    // already had. Only a Pellis also takes FloatValueDisplayOff, which selects channel mode in
    // ReadNotePositions.
    const SettingsStore& s = link.settings();
    switch (device.DeviceType) {
    case kTypeValidator:
    case kTypeKord: device.MaxProtocolLevel = uint8_t(readInt(s, keys::kBnvPrLevel)); break;
    case kTypeCoriva: device.MaxProtocolLevel = uint8_t(readInt(s, keys::kHopperPrLevel)); break;
    case kTypeLumera:
    case kTypeKordPayout: device.MaxProtocolLevel = uint8_t(readInt(s, keys::kPayoutPrLevel)); break;
    case kTypePellis:
        device.MaxProtocolLevel = uint8_t(readInt(s, keys::kFloatPrLevel));
        device.FloatValueWithStored = uint8_t(readInt(s, keys::kFloatValueWithStored));
        device.FloatValueDisplayOff = readBool(s, keys::kFloatValueDisplayOff);
        break;
    case kTypeArvenis: device.MaxProtocolLevel = uint8_t(readInt(s, keys::kArvenisPrLevel)); break;
    default: break;
    }
}

}  // namespace

bool EventAcknowledge(Link& link, PayDeviceRecord& device)
{
    sendDirect(link, device, {0x57}, "cmd_EVENT_ACK", !link.encryptionDisabled());
    const VxpCommand& c = device.Command;
    // An F5 reply still counts as acknowledged, so a device that cannot process EVENT_ACK does not
    // make this false.
    return c.ResponseStatus == kStatusReplyReceived && c.ResponseLength >= 1 &&
           (c.ResponseBytes[0] == kReplyOk || c.ResponseBytes[0] == kReplyCannotProcess);
}

bool SyncAndSetProtocol(Link& link, PayDeviceRecord& device, uint8_t level)
{
    VxpCommand& c = device.Command;
    c.Encrypted = 0;
    c.setCommand({kCommandSync});
    device.CommandInfo.CommandName = "SYNC_CMD";
    if (!link.TransmitCommand(c, device.CommandInfo, device.DeviceName)) return false;
    // HOST_PROTOCOL's reply is not checked here; it stays in device.Command, where SetupDevice
    // reads it right after.
    sendDirect(link, device, {0x06, level}, "HOST_PROTOCOL", false);
    return true;
}

bool SetupDevice(Link& link, PayDeviceRecord& device)
{
    VxpCommand& c = device.Command;
    device.Present = 1;
    readLevelSettings(link, device);

    // 4 is the level kept when HOST_PROTOCOL is answered F8 or not at all.
    device.ProtocolVersion = 4;
    if (!SyncAndSetProtocol(link, device, device.MaxProtocolLevel)) {
        tellWhenCannotProcess(link, device, "SYNC_CMD");
        return false;
    }
    // Only a reply that is not F8 moves the device to the level offered; no
    // reply at all leaves it at the level it starts with.
    if (c.ResponseStatus == kStatusReplyReceived && c.ResponseLength >= 1 &&
        c.ResponseBytes[0] != kReplyFail)
        device.ProtocolVersion = device.MaxProtocolLevel;

    // Below level 8 EVENT_ACK is not sent and EventAckMode is 0; otherwise it is 1 when the device
    // answered F0 or F5.
    device.EventAckMode = device.ProtocolVersion >= 8 ? int16_t(EventAcknowledge(link, device)) : 0;

    if (!setupCommand(link, device, {0x20}, "cmd_GET_FIRMWARE_VERSION")) return false;
    // Drops every byte below '0', such as spaces and NULs.
    device.Firmware = replyText(c, [](uint8_t b) { return b >= '0'; });
    device.FirmwareNumber =
        device.Firmware.size() > 6 ? numericValue(device.Firmware.substr(6, 3)) : 0;

    // Lumera adds 0x00 and both KORD types add 0x02; the others send 0x0C alone.
    if (device.DeviceType == kTypeLumera) {
        if (!setupCommand(link, device, {0x0C, 0x00}, "cmd_GET_SERIAL_NUMBER")) return false;
    } else if (device.DeviceType == kTypeKord || device.DeviceType == kTypeKordPayout) {
        if (!setupCommand(link, device, {0x0C, 0x02}, "cmd_GET_SERIAL_NUMBER")) return false;
    } else if (!setupCommand(link, device, {0x0C}, "cmd_GET_SERIAL_NUMBER")) {
        return false;
    }
    if (c.ResponseLength < 5) {
        link.warn("The serial number reply of " + device.DeviceName + " is too short");
        return false;
    }
    // Big-endian 32 bits: bytes 00 01 E2 40 give 123456.
    device.SerialNumber = double(uint32_t(c.ResponseBytes[1]) << 24 |
                                 uint32_t(c.ResponseBytes[2]) << 16 |
                                 uint32_t(c.ResponseBytes[3]) << 8 | c.ResponseBytes[4]);

    // Only its success matters; the next command overwrites its reply before anything reads it.
    if (!setupCommand(link, device, {0x05, 0x05}, "cmd_SETUP_REQUEST")) return false;
    if (!setupCommand(link, device, {0x30, 0x05, 0x39}, "cmd_GET_DEVICE_CODE")) return false;
    // A view into device.Command's buffer, valid only until the next command, so ReadSetupData
    // must run before cmd_GET_DATASET_VERSION is sent.
    const std::span<const uint8_t> setup(c.ResponseBytes, c.ResponseLength);
    device.SetupUnitByte = setup.size() > 1 ? setup[1] : 0;

    SetupLayout layout;
    // ModelCode is fixed for Lumera and KORD Payout (16), Coriva (32) and Arvenis (39) and taken
    // from the unit byte for validators and KORD; for a Pellis it is taken only when that byte is
    // 34, 38 or 41, and is otherwise left unchanged.
    switch (device.DeviceType) {
    case kTypeLumera:
    case kTypeKordPayout:
        layout = SetupLayout::A;
        device.ModelCode = 16;
        break;
    case kTypeValidator:
    case kTypeKord:
        layout = SetupLayout::A;
        device.ModelCode = device.SetupUnitByte;
        break;
    case kTypePellis:
        layout = SetupLayout::A;
        if (device.SetupUnitByte == 34 || device.SetupUnitByte == 38 || device.SetupUnitByte == 41)
            device.ModelCode = device.SetupUnitByte;
        break;
    case kTypeCoriva:
        layout = SetupLayout::B;
        device.ModelCode = 32;
        break;
    case kTypeArvenis:
        layout = SetupLayout::B;
        device.ModelCode = 39;
        break;
    case kTypeKordIncompatible:
        link.warn("Incompatible KORD unit was detected.\n\n"
                  "ZELD can only be used with a KORD unit that has a Lumera attached.");
        return false;
    default:
        link.warn("Unknown device type " + std::to_string(device.DeviceType));
        return false;
    }
    if (const auto read = ReadSetupData(device, layout, setup); !read.ok) {
        link.warn(read.error);
        return false;
    }

    if (!setupCommand(link, device, {0x21}, "cmd_GET_DATASET_VERSION")) return false;
    // Byte 1 must be at least '0'; then every byte after the code is kept, unfiltered, unlike the
    // firmware text.
    if (c.ResponseLength >= 2 && c.ResponseBytes[1] >= '0')
        device.DatasetVersion = replyText(c, [](uint8_t) { return true; });
    else
        device.DatasetVersion = "Unknown";
    return true;
}

}  // namespace kestrova
