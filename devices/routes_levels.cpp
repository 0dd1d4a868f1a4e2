/*
 * Reads and sets the per-channel route and level tables of a payout device, and keeps its currency
 * totals in step with the levels. RefreshChannelInfo runs refreshTables: a Pellis is first sent
 * its value report type, then every channel with a positive value is refreshed in the way its
 * device type needs, and after that a Pellis reads its stored notes while other paying units query
 * the minimum payout. Each command is loaded into the record's single Command and its reply is
 * read back from that same record, so a reply must be read before the next command is loaded. A
 * denomination is addressed either by channel number (a Pellis in channel mode) or by value, with
 * its currency from protocol 6.
 */
#include "devices/routes_levels.h"

#include "devices/payout.h"
#include "platform/settings_keys.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kestrova {

using namespace vxp;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCodeSetValueReportType = 0x45;
constexpr uint8_t kCodeGetValueLevel = 0x35;
constexpr uint8_t kCodeSetValueLevel = 0x34;
constexpr uint8_t kCodeGetValueRoute = 0x3C;
constexpr uint8_t kCodeSetValueRoute = 0x3B;
constexpr uint8_t kCodeGetNotePosition = 0x41;

// Takes long long so that a negative int16_t channel from SetValueRoute or SetValueLevel still
// prints; -1 prints as "channel 0".
std::string channelText(long long channel)
{
    return "channel " + std::to_string(channel + 1);
}

// Four bytes hold two hex digits and the terminator. Used for the first byte of a reply that is
// not F5 nn.
std::string hexByte(uint8_t b)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// Least significant byte first, cut to `bytes`: 0x1234 in 2 bytes gives 34 12, and 0x12345 in 2
// bytes gives 45 23.
void appendLe(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The channels the record has a value for.
std::size_t channelCount(const PayDeviceRecord& device)
{
    // Every index below this has an entry in ChannelValues: a ChannelCount of 8 with 6 values
    // gives 6.
    return std::min<std::size_t>(device.ChannelCount, device.ChannelValues.size());
}

// The route and level tables hold an entry for every channel.
void sizeTables(PayDeviceRecord& device)
{
    // The tables only grow, never shrink, and entries already there are kept. New levels are 0 and
    // new routes are empty text.
    const std::size_t n = channelCount(device);
    if (device.ChannelLevels.size() < n) device.ChannelLevels.resize(n, 0);
    if (device.ChannelRoutes.size() < n) device.ChannelRoutes.resize(n);
}

bool channelMode(const PayDeviceRecord& device)
{
    // The same FloatValueDisplayOff flag is the byte refreshTables sends as the value report type,
    // so addressing and the note position format both follow it.
    return device.DeviceType == kTypePellis && device.FloatValueDisplayOff;
}

// Channel mode addresses a denomination by the 1-based number of the first
// channel with the same value.
uint8_t channelNumber(const PayDeviceRecord& device, std::size_t channel)
{
    // Precondition: channel < ChannelValues.size(). With values {500, 1000, 500}, index 2 finds
    // index 0 and gives 1.
    const auto& v = device.ChannelValues;
    const auto first = std::find(v.begin(), v.end(), v[channel]);
    return uint8_t(first - v.begin() + 1);
}

// Value mode: the channel's value, and from protocol 6 its currency. False
// (with a message) for a currency that is not three letters.
bool appendValueAddress(Link& link, const PayDeviceRecord& device, Bytes& out,
                        std::size_t channel)
{
    appendLe(out, uint32_t(device.ChannelValues[channel]), 4);
    // Below protocol 6 the address is the 4-byte value alone. A channel with no entry in
    // ChannelCurrencies counts as having empty text, so it is refused.
    if (device.ProtocolVersion < 6) return true;
    const std::string currency =
        channel < device.ChannelCurrencies.size() ? device.ChannelCurrencies[channel] : "";
    if (currency.size() != 3) {
        link.warn(device.DeviceName + ": " + channelText(channel) + " has no three-letter "
                       "currency (\"" + currency + "\"); nothing was sent");
        return false;
    }
    out.insert(out.end(), currency.begin(), currency.end());
    return true;
}

bool appendAddress(Link& link, const PayDeviceRecord& device, Bytes& out, std::size_t channel)
{
    if (channelMode(device)) {
        out.push_back(channelNumber(device, channel));
        return true;
    }
    return appendValueAddress(link, device, out, channel);
}

void load(PayDeviceRecord& device, const Bytes& bytes, const char* name)
{
    VxpCommand& c = device.Command;
    // Unlike the payout commands there is no size check here. The largest command built in this
    // file is ten bytes (code, 2-byte count, 4-byte value, 3-letter currency).
    c.CommandLength = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), c.CommandBytes);
    device.CommandInfo.CommandName = name;
}

// Done: a usable reply. Refused: the exchange gave a failure reply. Failed: the exchange returned
// false, or the request could not be built.
enum class Step { Done, Refused, Failed };

// One encrypted command through the checking exchange.
Step exchange(Link& link, PayDeviceRecord& device, const Bytes& bytes, const char* name)
{
    load(device, bytes, name);
    device.Command.Encrypted = 1;
    // A false return means the exchange itself has already reported the problem; the reply bytes
    // are not read.
    if (!link.TransmitCommand(device.Command, device.CommandInfo, device.DeviceName))
        return Step::Failed;
    return device.Command.ResponseStatus == kStatusFailureReply ? Step::Refused : Step::Done;
}

bool replyHolds(Link& link, PayDeviceRecord& device, const char* what, std::size_t channel,
                std::size_t need)
{
    const std::size_t have = device.Command.ResponseLength;
    // `need` counts the leading reply byte. A level needs 3: that byte plus two level bytes.
    if (have >= need) return true;
    link.warn("The " + std::string(what) + " reply of " + device.DeviceName + " for " +
                   channelText(channel) + " is too short: " + std::to_string(have) +
                   (have == 1 ? " byte" : " bytes") + " where " + std::to_string(need) +
                   " are needed");
    return false;
}

Step readLevel(Link& link, PayDeviceRecord& device, std::size_t channel)
{
    Bytes bytes{kCodeGetValueLevel};
    if (!appendValueAddress(link, device, bytes, channel)) return Step::Failed;
    const Step step = exchange(link, device, bytes, "cmd_GET_VALUE_LEVEL");
    if (step != Step::Done) return step;
    if (!replyHolds(link, device, "level", channel, 3)) return Step::Failed;
    const uint8_t* r = device.Command.ResponseBytes;
    // 16 bits, least significant first: r[1] = 0x2C and r[2] = 0x01 give 300.
    device.ChannelLevels[channel] = int32_t(r[1] | r[2] << 8);
    return Step::Done;
}

Step readRoute(Link& link, PayDeviceRecord& device, std::size_t channel)
{
    Bytes bytes{kCodeGetValueRoute};
    if (!appendAddress(link, device, bytes, channel)) return Step::Failed;
    const Step step = exchange(link, device, bytes, "cmd_GET_VALUE_ROUTE");
    if (step != Step::Done) return step;
    if (!replyHolds(link, device, "route", channel, 2)) return Step::Failed;
    // A route code RouteName does not know is shown as "Unknown route".
    device.ChannelRoutes[channel] = RouteName(device.Command.ResponseBytes[1]);
    return Step::Done;
}

// A note recycler keeps the route the operator stored for each channel: the
// setting is shown and sent. "Cashbox" (or a stored "0") is the cash box,
// any other text payout; the table shows the route that was sent.
Step pushStoredRoute(Link& link, PayDeviceRecord& device, std::size_t channel)
{
    const std::string stored =
        readText(link.settings(), keys::noteRoute(int(channel), device.DeviceName));
    // Any other stored text, an empty setting included, means payout.
    const bool cashbox = stored == keys::kRouteCashbox || stored == "0";
    // The table is updated before sending, so it shows the stored route even when the exchange
    // then fails.
    device.ChannelRoutes[channel] =
        std::string(cashbox ? keys::kRouteCashbox : keys::kRoutePayout);
    Bytes bytes{kCodeSetValueRoute, cashbox ? kRouteCodeCashbox : kRouteCodePayout};
    if (!appendValueAddress(link, device, bytes, channel)) return Step::Failed;
    return exchange(link, device, bytes, "cmd_SET_VALUE_ROUTE");
}

Step refreshChannel(Link& link, PayDeviceRecord& device, std::size_t channel)
{
    // Validator and KORD units are sent nothing. Coriva and Arvenis are read (level, then route).
    // Lumera and KORD payout units have their level read and their route pushed. A Pellis has only
    // its route read, because its levels come from the stored notes. Any other type is left as it
    // is.
    switch (device.DeviceType) {
    case kTypeValidator:
    case kTypeKord:
        device.ChannelLevels[channel] = 0;
        device.ChannelRoutes[channel] = std::string(keys::kRouteCashbox);
        return Step::Done;
    case kTypeCoriva:
    case kTypeArvenis: {
        const Step step = readLevel(link, device, channel);
        return step == Step::Done ? readRoute(link, device, channel) : step;
    }
    case kTypeLumera:
    case kTypeKordPayout: {
        const Step step = readLevel(link, device, channel);
        if (step != Step::Done) return step;
        // A production test's routing holds until the test ends.
        if (device.Run.TestRoute >= 0) {
            // While a test route is set, the route is shown as that code and nothing is sent.
            device.ChannelRoutes[channel] = RouteName(uint8_t(device.Run.TestRoute));
            return Step::Done;
        }
        return pushStoredRoute(link, device, channel);
    }
    case kTypePellis: return readRoute(link, device, channel);
    default: return Step::Done;
    }
}

// GET_NOTE_POSITION goes straight through the library, unlogged, encrypted
// unless eVXP is switched off. What the reply says is applied to the store
// and level tables only when it could be read whole.
bool refreshStoredNotes(Link& link, PayDeviceRecord& device)
{
    VxpCommand& c = device.Command;
    load(device, {kCodeGetNotePosition}, "cmd_GET_NOTE_POSITION");
    c.Encrypted = link.encryptionDisabled() ? 0 : 1;
    // The return value is not used; the outcome is judged only by ResponseStatus.
    link.library().send(c, device.CommandInfo);
    if (c.ResponseStatus != kStatusReplyReceived) {
        link.warn("VXP error to cmd_GET_NOTE_POSITION command " + statusText(c.ResponseStatus));
        return false;
    }
    NotePositions read = ReadNotePositions(device, {c.ResponseBytes, c.ResponseLength});
    switch (read.kind) {
    case NotePositions::Kind::NotAvailable:
    // The tables keep what the channel loop read, and the refresh still counts as done.
    case NotePositions::Kind::Refused: return true;
    case NotePositions::Kind::Malformed: link.warn(read.error); return false;
    case NotePositions::Kind::Stored: break;
    }
    // The note count came from a single reply byte, so it fits in uint8_t.
    device.StoredNoteCount = uint8_t(read.values.size());
    // The levels are replaced whole by one count per ChannelValues entry, which drops any longer
    // table.
    device.ChannelLevels = LevelsFromStoredNotes(device.ChannelValues, read.values);
    device.StoredNoteValues = std::move(read.values);
    return true;
}

}  // namespace

std::string RouteName(uint8_t code)
{
    switch (code) {
    case kRouteCodePayout: return std::string(keys::kRoutePayout);
    case kRouteCodeCashbox: return std::string(keys::kRouteCashbox);
    default: return "Unknown route";
    }
}

NotePositions ReadNotePositions(const PayDeviceRecord& device, std::span<const uint8_t> reply)
{
    NotePositions out;
    // Exactly F5 with the disabled reason means no stored notes to read. Any other reply whose
    // first byte is not F0 is a refusal. An empty reply falls through to the "no note count"
    // error.
    if (reply.size() == 2 && reply[0] == kReplyCannotProcess && reply[1] == kReasonDeviceDisabled) {
        out.kind = NotePositions::Kind::NotAvailable;
        return out;
    }
    if (!reply.empty() && reply[0] != kReplyOk) {
        out.kind = NotePositions::Kind::Refused;
        return out;
    }
    const std::string source = "The note position reply of " + device.DeviceName;
    if (reply.size() < 2) {
        out.error = source + " holds no note count";
        return out;
    }
    const std::size_t count = reply[1];
    const bool byChannel = channelMode(device);
    // Three notes need 2 + 3 × 4 = 14 bytes in value mode, and 2 + 3 = 5 in channel mode.
    const std::size_t need = 2 + count * (byChannel ? 1 : 4);
    if (reply.size() < need) {
        out.error = source + " is too short: it states " + std::to_string(count) + " notes in " +
                    std::to_string(reply.size()) + " bytes, where they need " +
                    std::to_string(need);
        return out;
    }
    out.values.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (byChannel) {
            const uint8_t number = reply[2 + k];
            // Channel numbers are 1-based and checked against channelCount. On a bad number the
            // values read so far are dropped, so only the error is returned.
            if (number == 0 || number > channelCount(device)) {
                out.values.clear();
                out.error = source + " names channel " + std::to_string(number) + ", which " +
                            device.DeviceName + " does not have";
                return out;
            }
            out.values.push_back(device.ChannelValues[number - 1u]);
        } else {
            const std::size_t at = 2 + 4 * k;
            // Each note's value is 32 bits, least significant byte first.
            out.values.push_back(int32_t(uint32_t(reply[at]) | uint32_t(reply[at + 1]) << 8 |
                                         uint32_t(reply[at + 2]) << 16 |
                                         uint32_t(reply[at + 3]) << 24));
        }
    }
    out.kind = NotePositions::Kind::Stored;
    return out;
}

std::vector<int32_t> LevelsFromStoredNotes(const std::vector<int32_t>& channelValues,
                                           const std::vector<int32_t>& stored)
{
    std::vector<int32_t> levels;
    levels.reserve(channelValues.size());
    for (int32_t value : channelValues)
        levels.push_back(int32_t(std::count(stored.begin(), stored.end(), value)));
    return levels;
}

namespace {

bool refreshTables(Link& link, PayDeviceRecord& device)
{
    if (device.DeviceType == kTypePellis) {
        // This is sent before the channel loop so that the device's addressing matches
        // channelMode. Only Failed stops the refresh here; a failure reply lets it go on.
        const Bytes bytes{kCodeSetValueReportType, uint8_t(device.FloatValueDisplayOff ? 1 : 0)};
        if (exchange(link, device, bytes, "cmd_SET_VALUE_REPORT_TYPE") == Step::Failed)
            return false;
    }

    sizeTables(device);
    for (std::size_t i = 0; i < channelCount(device); ++i) {
        // Channels with no positive value are skipped, and their table entries stay as they were.
        if (device.ChannelValues[i] <= 0) continue;
        switch (refreshChannel(link, device, i)) {
        case Step::Done: break;
        // A failure reply ends the refresh as done. Later channels, stored notes and minimum
        // payouts are left as they were.
        case Step::Refused: return true;
        case Step::Failed: return false;
        }
    }

    // A Pellis never reaches GetMinimumPayout through this path.
    if (device.DeviceType == kTypePellis) return refreshStoredNotes(link, device);
    // A unit that pays nothing out has no minimum payout to ask for: it
    // would refuse the question.
    if (!PaysOut(device)) {
        // Entries that exist are zeroed; the table is not resized to the currencies.
        std::fill(device.MinimumPayouts.begin(), device.MinimumPayouts.end(), 0);
        return true;
    }
    return GetMinimumPayout(link, device);
}

}  // namespace

bool PaysOut(const PayDeviceRecord& device)
{
    switch (device.DeviceType) {
    case kTypeCoriva:
    case kTypeLumera:
    case kTypePellis:
    case kTypeArvenis:
    case kTypeKordPayout: return true;
    default: return false;
    }
}

bool RefreshChannelInfo(Link& link, PayDeviceRecord& device)
{
    const bool done = refreshTables(link, device);
    // Whatever was read, the totals follow the levels now held.
    UpdateCurrencyTotals(device);
    return done;
}

void UpdateCurrencyTotals(PayDeviceRecord& device)
{
    // A currency's total sums value × level over its channels. A channel of 500 at level 3 and one
    // of 1000 at level 2 give 3500. Channels lacking a currency or level entry are skipped. The
    // sum is done in 64 bits and clamped to 0 through INT32_MAX.
    device.CurrencyTotals.assign(device.Currencies.size(), 0);
    for (std::size_t c = 0; c < device.Currencies.size(); ++c) {
        int64_t total = 0;
        for (std::size_t i = 0; i < device.ChannelValues.size(); ++i)
            if (i < device.ChannelCurrencies.size() && i < device.ChannelLevels.size() &&
                device.ChannelCurrencies[i] == device.Currencies[c])
                total += int64_t(device.ChannelValues[i]) * device.ChannelLevels[i];
        device.CurrencyTotals[c] =
            int32_t(std::clamp<int64_t>(total, 0, std::numeric_limits<int32_t>::max()));
    }
}

bool SetValueRoute(Link& link, PayDeviceRecord& device, int16_t route, int16_t channel)
{
    // The range is checked against channelCount before sizeTables, so index i always has a value
    // and a table entry.
    if (channel < 0 || std::size_t(channel) >= channelCount(device)) {
        link.warn(device.DeviceName + " has no " + channelText(channel) +
                       "; no route was set");
        return false;
    }
    sizeTables(device);
    const auto i = std::size_t(channel);
    // The route is cast to a byte unchecked.
    Bytes bytes{kCodeSetValueRoute, uint8_t(route)};
    switch (device.DeviceType) {
    case kTypeCoriva:
    case kTypeArvenis:
    case kTypeLumera:
    case kTypeKordPayout:
        // For these types the route table is not changed; the next refresh shows the route.
        if (!appendValueAddress(link, device, bytes, i)) return false;
        break;
    case kTypePellis: {
        if (!appendAddress(link, device, bytes, i)) return false;
        // Any route code other than the cash box code is shown and stored as payout.
        const std::string_view name = route == kRouteCodeCashbox ? keys::kRouteCashbox
                                                                 : keys::kRoutePayout;
        device.ChannelRoutes[i] = std::string(name);
        // A production test's routing is not the operator's choice.
        if (device.Run.TestRoute < 0)
            writeText(link.settings(), keys::noteRoute(channel, device.DeviceName), name);
        break;
    }
    default:
        // A validator or KORD unit stores nothing: it is sent the code and
        // the route byte alone, and shows every channel going to the cash box.
        device.ChannelRoutes[i] = std::string(keys::kRouteCashbox);
        break;
    }
    // A failure reply still gives true here; only Failed gives false.
    return exchange(link, device, bytes, "cmd_SET_VALUE_ROUTE") != Step::Failed;
}

bool SetValueLevel(Link& link, PayDeviceRecord& device, int32_t level, int16_t channel)
{
    if (channel < 0 || std::size_t(channel) >= channelCount(device)) {
        link.warn(device.DeviceName + " has no " + channelText(channel) +
                       "; no level was set");
        return false;
    }
    const auto i = std::size_t(channel);
    if (level < 0 || level > kMaxChannelLevel) {
        link.warn(device.DeviceName + ": the level " + std::to_string(level) + " of " +
                       channelText(i) + " is not 0 to " + std::to_string(kMaxChannelLevel) +
                       "; nothing was sent");
        return false;
    }
    // The level is sent twice, first as 0 and then as the requested count. A failure in the first
    // pass returns before the requested level is sent.
    for (const int32_t count : {0, level}) {
        Bytes bytes{kCodeSetValueLevel};
        appendLe(bytes, uint32_t(count), 2);
        if (device.ProtocolVersion >= 6) {
            if (!appendValueAddress(link, device, bytes, i)) return false;
        } else {
            // Below protocol 6 the value travels as 2 bytes and no currency is sent: a value of
            // 500 goes as F4 01.
            appendLe(bytes, uint32_t(device.ChannelValues[i]), 2);
        }
        const Step step = exchange(link, device, bytes, "cmd_SET_VALUE_LEVEL");
        if (step == Step::Done) continue;
        // A time-out or port error has had its message from the exchange; a
        // refusal has not.
        const ReplyOutcome reply = ClassifyReply(device.Command);
        if (reply.kind == ReplyKind::Refused)
            link.warn(device.DeviceName + " refused cmd_SET_VALUE_LEVEL for " + channelText(i) +
                           ": " + RefusalReasonText(reply.code));
        else if (reply.kind == ReplyKind::Other)
            link.warn(device.DeviceName + " refused cmd_SET_VALUE_LEVEL for " + channelText(i) +
                           " (reply " + hexByte(reply.code) + ")");
        return false;
    }
    return true;
}

}  // namespace kestrova
