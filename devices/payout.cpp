#include "devices/payout.h"

#include "devices/status_texts.h"

#include "vxp/crypto.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <vector>

namespace kestrova {

using namespace vxp;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCodeSetPayoutAmount = 0x33;
constexpr uint8_t kCodeSetFloatAmount = 0x3D;
constexpr uint8_t kCodeSetPayoutDenomination = 0x46;
constexpr uint8_t kCodeSetFloatDenomination = 0x44;
constexpr uint8_t kCodePayoutNote = 0x42;
constexpr uint8_t kCodeStackNote = 0x43;
constexpr uint8_t kCodeGetMinPayout = 0x3E;

void appendLe(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Appends the three letters of a currency code; false (with a message) when
// the text is not three characters, so no other bytes are sent in its place.
bool appendCurrency(Link& link, const PayDeviceRecord& device, Bytes& out,
                    const std::string& currency)
{
    if (currency.size() != 3) {
        link.warn(device.DeviceName + ": the currency \"" + currency +
                       "\" is not a three-letter code; nothing was sent");
        return false;
    }
    out.insert(out.end(), currency.begin(), currency.end());
    return true;
}

// Copies the built bytes into the command record; false (with a message) when
// they do not fit the command, or the encrypted wrapper when it is used.
bool load(Link& link, PayDeviceRecord& device, const Bytes& bytes, const char* name)
{
    const std::size_t limit = link.encryptionDisabled() ? kMaxData : kMaxEncryptedPlain;
    if (bytes.empty() || bytes.size() > limit) {
        link.warn(device.DeviceName + ": the command " + name + " would be " +
                       std::to_string(bytes.size()) + " bytes, more than the " +
                       std::to_string(limit) + " a command can carry; nothing was sent");
        return false;
    }
    VxpCommand& c = device.Command;
    c.CommandLength = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), c.CommandBytes);
    device.CommandInfo.CommandName = name;
    return true;
}

// Sends the loaded command straight through the library, encrypted unless
// eVXP is switched off, and logs it when the comms log is shown.
void sendDirect(Link& link, PayDeviceRecord& device)
{
    VxpCommand& c = device.Command;
    c.Encrypted = link.encryptionDisabled() ? 0 : 1;
    link.sendDirect(c, device.CommandInfo, device.DeviceName);
}

// Marks the record as holding no reply to the command about to be built: a
// request refused before it is sent must not leave the previous exchange's
// reply to be read as its answer.
void beginRequest(PayDeviceRecord& device, const char* name)
{
    VxpCommand& c = device.Command;
    c.ResponseStatus = kStatusNotSent;
    c.ResponseLength = 0;
    device.CommandInfo.CommandName = name;
}

bool isTwoByteRefusal(const VxpCommand& c)
{
    return c.ResponseStatus == kStatusReplyReceived && c.ResponseLength == 2 &&
           c.ResponseBytes[0] == kReplyCannotProcess;
}

// The result of a payout, float or denomination command.
bool sendRequest(Link& link, PayDeviceRecord& device)
{
    sendDirect(link, device);
    return !isTwoByteRefusal(device.Command);
}

bool refuseNegative(Link& link, const PayDeviceRecord& device, const char* what,
                    const CurrencyAmount& request, int32_t value)
{
    if (value >= 0) return false;
    link.warn(device.DeviceName + ": the " + what + " " + FormatAmount(value) + " " +
                   request.Currency + " is negative; nothing was sent");
    return true;
}

bool sendPayout(Link& link, PayDeviceRecord& device, uint8_t option)
{
    beginRequest(device, "cmd_SET_PAYOUT_AMOUNT");
    if (device.PayoutRequests.empty()) device.PayoutRequests.resize(1);
    const CurrencyAmount& request = device.PayoutRequests[0];
    // Below protocol 6 the payout command has no option byte: the "test"
    // would be the payout itself.
    if (option == kOptionTestOnly && device.ProtocolVersion < 6) {
        link.warn(device.DeviceName + " (protocol " + std::to_string(device.ProtocolVersion) +
                  ") has no test payout: the command would pay out " +
                  FormatAmount(request.Amount) + " " + request.Currency + "; nothing was sent");
        return false;
    }
    if (refuseNegative(link, device, "payout amount", request, request.Amount)) return false;

    Bytes bytes{kCodeSetPayoutAmount};
    appendLe(bytes, uint32_t(request.Amount), 4);
    if (device.ProtocolVersion >= 6) {
        if (!appendCurrency(link, device, bytes, request.Currency)) return false;
        bytes.push_back(option);
    }
    if (!load(link, device, bytes, "cmd_SET_PAYOUT_AMOUNT")) return false;
    return sendRequest(link, device);
}

// Both denomination requests: the number of entries, one group of count,
// value and currency per channel with a count, then the execute option. The
// entry byte is the number of groups the command carries, not the caller's
// count of filled channels: a device checks the two against each other, and
// a float that keeps nothing (the cashbox test) carries no group at all. The
// caller's count is cleared whether the command is sent or refused: the
// request is used up, and one that cannot be built is not left pending to be
// refused again.
bool sendDenominations(Link& link, PayDeviceRecord& device, uint8_t code, const char* name,
                       std::vector<CurrencyAmount>& wanted, uint8_t& entryCount)
{
    beginRequest(device, name);
    Bytes bytes{code, 0};
    entryCount = 0;
    uint8_t entries = 0;
    for (std::size_t i = 0; i < device.ChannelCount; ++i) {
        const int32_t count = i < wanted.size() ? wanted[i].Amount : 0;
        if (count == 0) continue;
        if (count < 0 || count > kMaxDenominationCount) {
            link.warn(device.DeviceName + ": channel " + std::to_string(i + 1) + " asks for " +
                           std::to_string(count) + " notes or coins; a count must be 1 to " +
                           std::to_string(kMaxDenominationCount) + "; nothing was sent");
            return false;
        }
        if (i >= device.ChannelValues.size() || i >= device.ChannelCurrencies.size()) {
            link.warn(device.DeviceName + " has no value for channel " + std::to_string(i + 1) +
                           "; nothing was sent");
            return false;
        }
        appendLe(bytes, uint32_t(count), 2);
        appendLe(bytes, uint32_t(device.ChannelValues[i]), 4);
        if (!appendCurrency(link, device, bytes, device.ChannelCurrencies[i])) return false;
        ++entries;
    }
    bytes[1] = entries;
    bytes.push_back(kOptionExecute);
    if (!load(link, device, bytes, name)) return false;
    return sendRequest(link, device);
}

// A minimum payout read from reply bytes [from, to), least significant
// first. Values of 2^31 and above (which would turn negative as a signed
// amount) are taken as INT32_MAX: the device cannot pay anything smaller.
int32_t readMinimum(const uint8_t* bytes, std::size_t count)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= 4) {
            if (bytes[i] != 0) return std::numeric_limits<int32_t>::max();
            continue;
        }
        value |= uint64_t(bytes[i]) << (8 * i);
    }
    return int32_t(std::min<uint64_t>(value, uint64_t(std::numeric_limits<int32_t>::max())));
}

}  // namespace

std::string FormatAmount(int64_t value)
{
    char buf[32];
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%02" PRIu64, value < 0 ? "-" : "",
                  magnitude / 100, magnitude % 100);
    return buf;
}

std::string RefusalReasonText(uint8_t reason)
{
    const std::string name = CannotProcessReasonName(reason);
    return name.empty() ? "reason " + std::to_string(reason) : name;
}

ReplyOutcome ClassifyReply(const VxpCommand& c)
{
    ReplyOutcome out;
    out.status = c.ResponseStatus;
    if (c.ResponseStatus == kStatusNotSent) {
        out.kind = ReplyKind::NotSent;
        return out;
    }
    const bool replied =
        c.ResponseStatus == kStatusReplyReceived || c.ResponseStatus == kStatusFailureReply;
    if (!replied || c.ResponseLength == 0) return out;
    if (c.ResponseLength == 2 && c.ResponseBytes[0] == kReplyCannotProcess) {
        out.kind = ReplyKind::Refused;
        out.code = c.ResponseBytes[1];
    } else if (c.ResponseBytes[0] == kReplyOk && c.ResponseStatus == kStatusReplyReceived) {
        out.kind = ReplyKind::Accepted;
        out.code = kReplyOk;
    } else {
        out.kind = ReplyKind::Other;
        out.code = c.ResponseBytes[0];
    }
    return out;
}

std::string UnknownOutcomeText(const PayDeviceRecord& device, const std::string& activity)
{
    const uint8_t status = device.Command.ResponseStatus;
    const std::string why =
        statusText(status).empty() ? "STATUS " + std::to_string(status) : statusText(status);
    return "NO REPLY FROM " + device.DeviceName + " TO " + device.CommandInfo.CommandName + " (" +
           why + "): OUTCOME NOT KNOWN, THE FOLLOWING POLLS SHOW WHETHER IT IS " + activity;
}

void LogUnknownOutcome(Link& link, const PayDeviceRecord& device, const std::string& activity)
{
    link.events().AppendEvent(kSystemRequest, UnknownOutcomeText(device, activity));
}

bool SetPayoutAmount(Link& link, PayDeviceRecord& device)
{
    return sendPayout(link, device, kOptionExecute);
}

bool TestPayoutAmount(Link& link, PayDeviceRecord& device)
{
    return sendPayout(link, device, kOptionTestOnly);
}

bool SetFloatAmount(Link& link, PayDeviceRecord& device)
{
    beginRequest(device, "cmd_SET_FLOAT_AMOUNT");
    if (device.FloatRequests.empty()) device.FloatRequests.resize(1);
    const CurrencyAmount& request = device.FloatRequests[0];
    if (refuseNegative(link, device, "float amount", request, request.Amount)) return false;
    if (refuseNegative(link, device, "minimum payout", request, request.MinPayout)) return false;

    // Coin recyclers take the minimum payout as 16 bits (Arvenis too below
    // protocol 6); a larger one would arrive as a different amount.
    const bool shortMinimum =
        device.DeviceType == kTypeCoriva ||
        (device.DeviceType == kTypeArvenis && device.ProtocolVersion < 6);
    if (shortMinimum && request.MinPayout > 0xFFFF) {
        link.warn(device.DeviceName + ": the minimum payout " + FormatAmount(request.MinPayout) +
                       " " + request.Currency + " is more than this device can take (" +
                       FormatAmount(0xFFFF) + "); nothing was sent");
        return false;
    }

    Bytes bytes{kCodeSetFloatAmount};
    appendLe(bytes, uint32_t(request.MinPayout), shortMinimum ? 2 : 4);
    appendLe(bytes, uint32_t(request.Amount), 4);
    if (device.ProtocolVersion >= 6) {
        if (!appendCurrency(link, device, bytes, request.Currency)) return false;
        bytes.push_back(kOptionExecute);
    }
    if (!load(link, device, bytes, "cmd_SET_FLOAT_AMOUNT")) return false;
    return sendRequest(link, device);
}

bool SetPayoutByDenomination(Link& link, PayDeviceRecord& device)
{
    return sendDenominations(link, device, kCodeSetPayoutDenomination,
                             "cmd_SET_PAYOUT_DENOMINATION", device.PayoutDenominations,
                             device.PayoutDenominationCount);
}

bool SetFloatByDenomination(Link& link, PayDeviceRecord& device)
{
    return sendDenominations(link, device, kCodeSetFloatDenomination,
                             "cmd_SET_FLOAT_DENOMINATION", device.FloatDenominations,
                             device.FloatDenominationCount);
}

bool ProcessNextNote(Link& link, PayDeviceRecord& device)
{
    auto& actions = device.PendingNoteActions;
    // A count beyond the table is cut to the table, so the queue below never
    // reads or moves past it.
    if (device.PendingNoteCount > int16_t(actions.size()))
        device.PendingNoteCount = int16_t(actions.size());
    if (device.PendingNoteCount <= 0) return false;

    const bool stack = actions[0] == "Stack";
    if (stack)
        load(link, device, {kCodeStackNote}, "cmd_STACK_NOTE");
    else
        load(link, device, {kCodePayoutNote}, "cmd_PAYOUT_NOTE");
    sendDirect(link, device);

    const VxpCommand& c = device.Command;
    if (c.ResponseStatus != kStatusReplyReceived) {
        // The note may have moved or not; the polls will show it.
        device.PendingNoteCount = 0;
        LogUnknownOutcome(link, device, stack ? "STACKING" : "PAYING");
        return false;
    }
    if (c.ResponseLength == 2 && c.ResponseBytes[0] == kReplyCannotProcess &&
        c.ResponseBytes[1] == kReasonDeviceBusy)
        return true;

    const auto count = std::size_t(device.PendingNoteCount);
    std::move(actions.begin() + 1, actions.begin() + long(count), actions.begin());
    actions[count - 1].clear();
    --device.PendingNoteCount;
    return true;
}

bool GetMinimumPayout(Link& link, PayDeviceRecord& device)
{
    VxpCommand& c = device.Command;
    const auto exchange = [&](const Bytes& bytes) {
        c.Encrypted = 1;
        load(link, device, bytes, "GET_NOTE_MIN_PAYOUT");
        return link.TransmitCommand(c, device.CommandInfo, device.DeviceName);
    };

    if (device.ProtocolVersion < 6) {
        if (!exchange({kCodeGetMinPayout})) return false;
        if (c.ResponseStatus == kStatusFailureReply) return true;
        if (c.ResponseLength < 2) {
            link.warn("The minimum payout reply of " + device.DeviceName +
                           " carries no amount");
            return false;
        }
        if (device.MinimumPayouts.empty()) device.MinimumPayouts.resize(1);
        device.MinimumPayouts[0] = readMinimum(c.ResponseBytes + 1, c.ResponseLength - 1u);
        return true;
    }

    if (device.MinimumPayouts.size() < device.Currencies.size())
        device.MinimumPayouts.resize(device.Currencies.size());
    for (std::size_t i = 0; i < device.Currencies.size(); ++i) {
        Bytes bytes{kCodeGetMinPayout};
        if (!appendCurrency(link, device, bytes, device.Currencies[i])) return false;
        if (!exchange(bytes)) return false;
        if (c.ResponseStatus == kStatusFailureReply) return true;
        if (c.ResponseLength < 5) {
            link.warn("The minimum payout reply of " + device.DeviceName + " for " +
                           device.Currencies[i] + " is too short: " +
                           std::to_string(c.ResponseLength) + " bytes where 5 are needed");
            return false;
        }
        device.MinimumPayouts[i] = readMinimum(c.ResponseBytes + 1, 4);
    }
    return true;
}

}  // namespace kestrova
