/*
 * Sends the command sequence that switches a device on, chosen by its type, and two single
 * requests. Each step fills the record's shared Command and CommandInfo and transmits them, so a
 * step's reply stays in device.Command until the next step overwrites it. Steps chain with &&, so
 * the first exchange that fails stops the rest. A Pellis first gets its payout enable sent
 * directly, and an empty-only reply can, if the operator agrees, lead to an empty instead of the
 * enable.
 */
#include "run/enable.h"

#include "devices/maintenance.h"

#include <cstdio>

namespace kestrova {

using namespace vxp;

namespace {

constexpr uint8_t kEnableHighProtocolEvents = 0x19;
constexpr uint8_t kSetInhibits = 0x02;
constexpr uint8_t kEnable = 0x0A;
constexpr uint8_t kEnablePayoutDevice = 0x5C;
constexpr uint8_t kCoinAcceptor = 0x49;
constexpr uint8_t kRequestBarcode = 0x65;

// The result is TransmitCommand's; encryption is on unless the caller passes false.
bool exchange(Link& link, PayDeviceRecord& device, std::initializer_list<uint8_t> bytes,
              const char* name, bool encrypted = true)
{
    // Set on every call because Command is shared: an unencrypted barcode request would otherwise
    // leave later commands unencrypted.
    device.Command.Encrypted = encrypted ? 1 : 0;
    device.Command.setCommand(bytes);
    device.CommandInfo.CommandName = name;
    return link.TransmitCommand(device.Command, device.CommandInfo, device.DeviceName);
}

bool highProtocolEvents(Link& link, PayDeviceRecord& device)
{
    return exchange(link, device, {kEnableHighProtocolEvents}, "cmd_ENABLE_HIGH_PRO_EVENTS");
}

// Every channel open: two mask bytes, or three above 16 channels where the
// device takes them.
bool inhibits(Link& link, PayDeviceRecord& device, bool wideMask)
{
    // Only Lumera, KordPayout and Kord pass wideMask; a 24-channel device then gets three mask
    // bytes, a 12-channel one two.
    if (wideMask && device.ChannelCount > 16)
        return exchange(link, device, {kSetInhibits, 0xFF, 0xFF, 0xFF}, "SET_INHIBITS");
    return exchange(link, device, {kSetInhibits, 0xFF, 0xFF}, "SET_INHIBITS");
}

bool enable(Link& link, PayDeviceRecord& device)
{
    return exchange(link, device, {kEnable}, "ENABLE CMD");
}

// The Pellis's first step goes straight to the library; a device that can
// only be emptied says so with F5 04, and the operator decides.
enum class PellisStep { GoOn, Emptied, EmptyFailed };

PellisStep enablePellisPayout(Link& link, PayDeviceRecord& device)
{
    VxpCommand& c = device.Command;
    // Follows the link's encryption setting, and sendDirect returns nothing, so the outcome is
    // read from the reply left in the record.
    c.Encrypted = link.encryptionDisabled() ? 0 : 1;
    // FloatValueWithStored is the same field that decides whether NOTE STORED is decoded with a
    // value list.
    c.setCommand({kEnablePayoutDevice, uint8_t(device.FloatValueWithStored != 0 ? 1 : 0)});
    device.CommandInfo.CommandName = "ENABLE_PAYOUT_DEVICE";
    link.sendDirect(c, device.CommandInfo, device.DeviceName);
    // The length check keeps the two-byte test inside the reply.
    const bool emptyOnly = c.ResponseStatus == kStatusReplyReceived && c.ResponseLength >= 2 &&
                           c.ResponseBytes[0] == kReplyCannotProcess && c.ResponseBytes[1] == 4;
    if (!emptyOnly) return PellisStep::GoOn;
    const MessageAnswer answer = link.ui().messageBox(
        MessageIcon::Question, kProductName,
        "Pellis unit has reponded with an Empty Only response. Send the empty command",
        MessageButtons::YesNo);
    // Answering No still goes on to the normal enable.
    if (answer != MessageAnswer::Yes) return PellisStep::GoOn;
    return Empty(link, device) ? PellisStep::Emptied : PellisStep::EmptyFailed;
}

}  // namespace

bool EnableDevice(Link& link, PayDeviceRecord& device)
{
    switch (device.DeviceType) {
    case kTypeValidator:
        return highProtocolEvents(link, device) && inhibits(link, device, false) &&
               enable(link, device);
    case kTypeCoriva:
    case kTypeArvenis: return enable(link, device);
    case kTypeLumera:
    case kTypeKordPayout:
        return highProtocolEvents(link, device) &&
               exchange(link, device, {kEnablePayoutDevice}, "ENABLE_PAYOUT_DEVICE") &&
               inhibits(link, device, true) && enable(link, device);
    case kTypeKord:
        return highProtocolEvents(link, device) && inhibits(link, device, true) &&
               enable(link, device);
    case kTypePellis:
        switch (enablePellisPayout(link, device)) {
        // After an empty the enable steps are not sent.
        case PellisStep::Emptied: return true;
        case PellisStep::EmptyFailed: return false;
        case PellisStep::GoOn: break;
        }
        return inhibits(link, device, false) && enable(link, device);
    // Other types send nothing and count as enabled.
    default: return true;
    }
}

bool DisableCoinAcceptor(Link& link, PayDeviceRecord& device)
{
    if (device.DeviceType != kTypeArvenis) return false;
    return exchange(link, device, {kCoinAcceptor, 0x01}, "SET COIN ACCEPTOR DISABLE");
}

bool RequestBagBarcode(Link& link, PayDeviceRecord& device)
{
    link.events().AppendEvent("KORD Request", "REQUEST KORD BARCODE");
    const bool ok = exchange(link, device, {kRequestBarcode}, "REQUEST KORD BARCODE", false);
    const VxpCommand& c = device.Command;
    if (!ok || c.ResponseStatus != kStatusReplyReceived) {
        link.warn("Unable to retrieve cash bag barcode.");
        // A failed read puts the all-zero placeholder in the label and leaves the record's barcode
        // unchanged.
        link.ui().setBagBarcodeLabel("00000000");
        return false;
    }
    std::string barcode;
    // Skips the first reply byte; each later byte becomes at least two decimal digits, e.g. 7 and
    // 42 give "0742", and 200 gives three.
    for (int i = 1; i < c.ResponseLength; ++i) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%02u", unsigned(c.ResponseBytes[i]));
        barcode += digits;
    }
    device.Run.BagBarcode = barcode;
    link.ui().setBagBarcodeLabel(barcode);
    return true;
}

}  // namespace kestrova
