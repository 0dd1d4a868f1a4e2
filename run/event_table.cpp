#include "run/event_table.h"

#include "devices/maintenance.h"
#include "devices/setup.h"
#include "devices/status_texts.h"
#include "run/device_snapshot.h"
#include "run/enable.h"
#include "run/poll.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kestrova {

namespace {

using Data = std::span<const uint8_t>;

// ---- reading the data ---------------------------------------------------

int32_t le32(Data d, std::size_t at)
{
    return int32_t(uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
                   uint32_t(d[at + 3]) << 24);
}

std::string country(Data d, std::size_t at)
{
    return std::string(reinterpret_cast<const char*>(d.data() + at), 3);
}

// A channel's value and currency; channel 0 (none), and a channel the device
// does not have, stand for value 0 and no currency.
int32_t channelValue(const PayDeviceRecord& device, uint8_t channel)
{
    if (channel == 0 || channel > device.ChannelValues.size()) return 0;
    return device.ChannelValues[channel - 1u];
}

std::string channelCurrency(const PayDeviceRecord& device, uint8_t channel)
{
    if (channel == 0 || channel > device.ChannelCurrencies.size()) return {};
    return device.ChannelCurrencies[channel - 1u];
}

struct Entry {
    int32_t value = 0;
    std::string country;
};

// One value with its country at `at`: 7 bytes, or a channel number and a
// country (4 bytes) when the event reports channels.
Entry valueCountryAt(const EventContext& e, std::size_t at)
{
    if (e.channelEntries()) return {channelValue(e.device, e.data[at]), country(e.data, at + 1)};
    return {le32(e.data, at), country(e.data, at + 4)};
}

// The entries of a List or ListByte layout.
std::vector<Entry> listEntries(const EventContext& e)
{
    const std::size_t n = e.data[0];
    const std::size_t size = e.channelEntries() ? 4 : 7;
    std::vector<Entry> entries;
    entries.reserve(n);
    for (std::size_t k = 0; k < n; ++k) entries.push_back(valueCountryAt(e, 1 + k * size));
    return entries;
}

// The single value of a Value layout (below protocol 6).
int32_t singleValue(const EventContext& e)
{
    return e.channelEntries() ? channelValue(e.device, e.data[0]) : le32(e.data, 0);
}

bool modernList(const EventContext& e)
{
    return e.layout == EventLayout::List || e.layout == EventLayout::ListByte;
}

// ---- the per-currency tables ------------------------------------------
// A slot the device's currency tables do not have is neither read (it counts
// as 0) nor written.

void storeEventValue(PayDeviceRecord& device, std::size_t slot, int32_t value)
{
    if (slot < device.CurrencyRequests3.size()) device.CurrencyRequests3[slot].Amount = value;
}

int64_t eventValue(const PayDeviceRecord& device, std::size_t slot)
{
    return slot < device.CurrencyRequests3.size() ? device.CurrencyRequests3[slot].Amount : 0;
}

int64_t payoutRequested(const PayDeviceRecord& device, std::size_t slot)
{
    return slot < device.PayoutRequests.size() ? device.PayoutRequests[slot].Amount : 0;
}

int64_t floatRequested(const PayDeviceRecord& device, std::size_t slot)
{
    return slot < device.FloatRequests.size() ? device.FloatRequests[slot].Amount : 0;
}

int64_t storedTotal(const PayDeviceRecord& device, std::size_t slot)
{
    return slot < device.CurrencyTotals.size() ? device.CurrencyTotals[slot] : 0;
}

// The event values of one currency slot over every device of the system.
int64_t systemEventValue(const RunContext& run, std::size_t slot)
{
    const std::size_t listed = std::size_t(std::max<int16_t>(run.system.DeviceCount, 0));
    const std::size_t count = std::min(run.system.Devices.size(), listed);
    int64_t sum = 0;
    for (std::size_t d = 0; d < count; ++d) sum += eventValue(run.system.Devices[d], slot);
    return sum;
}

// ---- text ----------------------------------------------------------------

void dropTrailingComma(std::string& text)
{
    if (!text.empty() && text.back() == ',') text.pop_back();
}

// "value country," per entry; the last comma is dropped.
std::string listText(const std::vector<Entry>& entries)
{
    std::string out;
    for (const Entry& en : entries) out += FormatAmount(en.value) + " " + en.country + ",";
    dropTrailingComma(out);
    return out;
}

// Stores each entry of a list in its slot of the event value table. (A single
// value, below protocol 6, is stored only by the progress events.)
void storeEntries(PayDeviceRecord& device, const std::vector<Entry>& entries)
{
    for (std::size_t k = 0; k < entries.size(); ++k) storeEventValue(device, k, entries[k].value);
}

// ---- handlers ------------------------------------------------------------

void lidClosed(EventContext& e)
{
    e.device.Run.ReEnableRequest = true;
}

void hopperCalibration(EventContext& e)
{
    const uint8_t status = e.data[0];
    if (status == 7) {
        e.text = "HOPPER CALIBRATION REQUIRED ";
        e.device.Run.CalibrationRequest = true;
    } else {
        e.text = "HOPPER CALIBRATION FAIL " + HopperStatusText(status);
    }
}

void noteRead(EventContext& e)
{
    const uint8_t channel = e.data[0];
    if (channel == 0) {
        e.text = "READING ";
        e.device.Run.EscrowText = "None";
        return;
    }
    const std::string note =
        channelCurrency(e.device, channel) + " " + FormatAmount(channelValue(e.device, channel));
    e.text = "VALID NOTE " + note;
    e.device.Run.EscrowText = note;
}

void credit(EventContext& e)
{
    const uint8_t channel = e.data[0];
    e.text += channelCurrency(e.device, channel) + " " +
              FormatAmount(channelValue(e.device, channel));
}

void rejected(EventContext& e)
{
    switch (e.device.DeviceType) {
    case kTypeValidator:
    case kTypeKord:
    case kTypeLumera:
    case kTypeKordPayout: break;
    default: return;
    }
    if (!RejectReason(e.run.link, e.device)) return;
    const std::optional<uint8_t> reason = ReplyDataByte(e.device);
    if (!reason) return;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%X", unsigned(*reason));
    e.run.events().AppendEvent(e.device.DeviceName + " REJECT CODE 0x" + hex,
                               RejectReasonText(*reason));
}

void disabled(EventContext& e)
{
    // The device switched itself off: switch it on again at once. A failure
    // shows again as DISABLED on the next poll.
    EnableDevice(e.run.link, e.device);
}

// Value lists appended to the text and stored; below protocol 6 a single
// value, shown but not stored.
void valueList(EventContext& e)
{
    if (modernList(e)) {
        const std::vector<Entry> entries = listEntries(e);
        storeEntries(e.device, entries);
        e.text += listText(entries);
    } else {
        e.text += FormatAmount(singleValue(e));
    }
}

void fraudDetect(EventContext& e)
{
    if (modernList(e) && e.data[0] == 0) {
        e.text += "0 Value";
        return;
    }
    valueList(e);
}

void noteCleared(EventContext& e)
{
    const uint8_t channel = e.data[0];
    if (channel == 0) {
        e.text += "Unknown Note Value";
        return;
    }
    e.text += FormatAmount(channelValue(e.device, channel)) + " " +
              channelCurrency(e.device, channel) + ",";
}

// DISPENSING, DISPENSED: the amount paid so far of each currency against the
// amount asked for; txtPaid shows the paid amount over all devices.
void payoutProgress(EventContext& e)
{
    if (!modernList(e)) {
        const int32_t paid = singleValue(e);
        storeEventValue(e.device, 0, paid);
        e.text += FormatAmount(paid) + " of " + FormatAmount(payoutRequested(e.device, 0));
        e.run.ui().setPaidText(FormatAmount(systemEventValue(e.run, 0)));
        return;
    }
    const std::vector<Entry> entries = listEntries(e);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& en = entries[k];
        storeEventValue(e.device, k, en.value);
        if (e.channelEntries())
            e.text += FormatAmount(en.value) + " " + en.country + ",";
        else
            e.text += FormatAmount(en.value) + " of " + FormatAmount(payoutRequested(e.device, k)) +
                      " " + en.country + ",";
        e.run.ui().setPaidText(FormatAmount(systemEventValue(e.run, k)));
    }
    dropTrailingComma(e.text);
}

// FLOATING, FLOATED: the device reports what it still holds; the amount
// floated is the stored total less that.
void floatProgress(EventContext& e)
{
    auto one = [&e](std::size_t slot, int32_t reported) {
        const int64_t floated = storedTotal(e.device, slot) - reported;
        storeEventValue(e.device, slot, int32_t(floated));
        e.run.ui().setPaidText(
            FormatAmount(storedTotal(e.device, slot) - systemEventValue(e.run, slot)));
        return FormatAmount(floated) + " of " + FormatAmount(floatRequested(e.device, slot));
    };
    if (!modernList(e)) {
        e.text += one(0, singleValue(e));
        return;
    }
    const std::vector<Entry> entries = listEntries(e);
    for (std::size_t k = 0; k < entries.size(); ++k)
        e.text += one(k, entries[k].value) + " " + entries[k].country + ",";
    dropTrailingComma(e.text);
}

void payoutError(EventContext& e)
{
    const std::vector<Entry> entries = listEntries(e);
    storeEntries(e.device, entries);
    e.text += listText(entries) + " Error cd " + std::to_string(unsigned(e.data.back()));
}

void smartEmptied(EventContext& e)
{
    valueList(e);
    e.walk.smartEmptied = true;
}

void lowLevel(EventContext& e)
{
    e.run.events().AppendEvent(e.device.DeviceName, e.text);
}

// INCOMPLETE PAYOUT / FLOAT: what was paid of what was asked for.
void incomplete(EventContext& e)
{
    if (e.layout == EventLayout::PaidRequested) {
        e.text += FormatAmount(le32(e.data, 0)) + " of " + FormatAmount(le32(e.data, 4));
        return;
    }
    const std::size_t n = e.data[0];
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = 1 + 11 * k;
        e.text += "Paid: " + FormatAmount(le32(e.data, at)) + " " +
                  "Req: " + FormatAmount(le32(e.data, at + 4)) + " " +
                  "Country: " + country(e.data, at + 8);
    }
}

// One value with its country (below protocol 6: the value alone).
void valueWithCountry(EventContext& e)
{
    if (e.layout == EventLayout::Value) {
        e.text += FormatAmount(singleValue(e));
        return;
    }
    const Entry en = valueCountryAt(e, 0);
    e.text += FormatAmount(en.value) + " " + en.country;
}

void paidValue(EventContext& e)
{
    valueWithCountry(e);
    e.text += ",";
}

void emptying(EventContext& e)
{
    e.device.Present = 6;
}

void emptied(EventContext& e)
{
    e.device.Present = 1;
}

void noteStored(EventContext& e)
{
    if (e.layout == EventLayout::List) valueList(e);
    e.run.ui().setFrameVisible(ActionFrame::Run, true);
}

void cashboxOutOfService(EventContext& e)
{
    const uint8_t reason = e.data[0];
    static constexpr std::array<const char*, 6> kReasons{
        "", "No Device", "Cannot Read Barcode", "Out of Position", "Removed", "Unlocked"};
    e.text += (reason >= 1 && reason < kReasons.size()) ? kReasons[reason] : "Unknown reason";
    if (reason >= 2 && reason <= 4) e.run.ui().setBagBarcodeLabel("00000000");
}

void backInService(EventContext& e)
{
    e.device.Run.BagBarcodeCheckRequest = 1;
}

void valueAdded(EventContext& e)
{
    const std::vector<Entry> entries = listEntries(e);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0) e.text += ", ";
        e.text += FormatAmount(entries[k].value) + " " + entries[k].country;
    }
    e.walk.valueAdded = true;
}

// ---- layouts that depend on the device -----------------------------------

// NOTE STORED carries the stored values only when the device was told to
// report them.
EventLayout noteStoredLayout(const PayDeviceRecord& device)
{
    if (device.FloatValueWithStored == 0 || device.ProtocolVersion < 6) return EventLayout::None;
    return EventLayout::List;
}

// A coin recycler's code 90 is not the cash box event.
EventLayout cashboxLayout(const PayDeviceRecord& device)
{
    if (device.DeviceType == kTypeCoriva || device.DeviceType == kTypeArvenis)
        return EventLayout::NotAnEvent;
    return EventLayout::Byte;
}

// ---- the table -----------------------------------------------------------

using L = EventLayout;
constexpr uint16_t P = kEventProgress, C = kEventChannel, A = kEventAck, R = kEventRefresh,
                   On = kEventPellisOn, Off = kEventPellisOff, X = kEventClearsLine,
                   E = kEventWorkDone;

const EventRow kRows[] = {
    {0xD0, "INT DATA ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0x81, "HOPPER LID OPEN ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0x82, "HOPPER LID CLOSED ", nullptr, L::None, L::None, 0, 0, lidClosed},
    {0x83, "HOPPER CALIBRATION FAIL ", nullptr, L::Byte, L::Byte, 0, 0, hopperCalibration},
    {0xF1, "RESET ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xEF, "READING ", nullptr, L::Byte, L::Byte, 0, 0, noteRead},
    {0xEE, "CREDIT ", nullptr, L::Byte, L::Byte, 0, A, credit},
    {0xED, "REJECTING ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xEC, "REJECTED ", nullptr, L::None, L::None, 0, 0, rejected},
    {0xCC, "STACKING ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xEB, "STACKED ", nullptr, L::None, L::None, 0, R | On, nullptr},
    {0xEA, "SAFE JAM ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xE9, "UNSAFE JAM", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xE8, "DISABLED ", nullptr, L::None, L::None, 0, 0, disabled},
    {0xE6, "FRAUD DETECT ", nullptr, L::List, L::Value, 0, A, fraudDetect},
    {0xC9, "NOTE TO STACKER ", nullptr, L::None, L::None, 0, R | On, nullptr},
    {0xE7, "STACKER FULL ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xE1, "NOTE CLEARED FROM FRONT ", nullptr, L::Byte, L::Byte, 0, A, noteCleared},
    {0xE2, "NOTE CLEARED TO CASHBOX ", nullptr, L::Byte, L::Byte, 0, A, noteCleared},
    {0xE3, "CASHBOX REMOVED ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xE4, "CASHBOX REPLACED ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xE5, "BARCODE TICKET VALID ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xD1, "BARCODE TICKET ACK", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xE0, "NOTE PATH OPEN ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xDA, "DISPENSING ", nullptr, L::List, L::Value, 0, P | C, payoutProgress},
    {0xD2, "DISPENSED ", nullptr, L::List, L::Value, 0, P | C | A | R | On | E, payoutProgress},
    {0xB0, "JAM RECOVERY ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xB1, "PAYOUT ERROR ", nullptr, L::ListByte, L::ListByte, 0, A, payoutError},
    {0xB3, "SMART EMPTYING ", nullptr, L::List, L::List, 0, 0, valueList},
    {0xB4, "SMART EMPTIED ", nullptr, L::List, L::List, 0, A | R, smartEmptied},
    {0xB2, "LOW LEVEL DETECTED", nullptr, L::None, L::None, 0, 0, lowLevel},
    {0xD4, "EMPTY ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xD5, "PAYOUT JAMMED ", nullptr, L::List, L::Value, 0, 0, valueList},
    {0xD6, "PAYOUT HALTED ", nullptr, L::List, L::Value, 0, 0, valueList},
    {0xD7, "FLOATING ", nullptr, L::List, L::Value, 0, P, floatProgress},
    {0xD8, "FLOATED ", nullptr, L::List, L::Value, 0, P | A | R | E, floatProgress},
    {0xD9, "TIMED OUT ", nullptr, L::ListByte, L::Value, 0, R, valueList},
    // A payout or float that stops part way has changed the stock as much as
    // one that completes: the levels (and so the stored totals) are read again.
    {0xDC, "INCOMPLETE_PAYOUT ", "INCOMPLETE PAYOUT ", L::PaidRequestedList, L::PaidRequested, 0,
     A | R | E, incomplete},
    {0xDD, "INCOMPLETE_FLOAT ", "INCOMPLETE FLOAT ", L::PaidRequestedList, L::PaidRequested, 0,
     A | R | E, incomplete},
    {0xDE, "CASHBOX PAID ", nullptr, L::List, L::Value, 0, 0, valueList},
    {0xDF, "COIN ADDED ", nullptr, L::ValueCountry, L::Value, 0, R | X, valueWithCountry},
    {0xC4, "COIN MECH JAM ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xC5, "COIN MECH RETURN ACTIVE ", nullptr, L::None, L::None, 0, X, nullptr},
    {0xC2, "EMPTYING ", nullptr, L::None, L::None, 0, 0, emptying},
    {0xC3, "EMPTIED ", nullptr, L::None, L::None, 0, R | On | E, emptied},
    {0xC6, "PAYOUT OUT OF SERVICE ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xDB, "NOTE STORED ", nullptr, L::List, L::None, 0, C | R, noteStored, noteStoredLayout},
    {0xCA, "NOTE PAID TO STACKER ", nullptr, L::ValueCountry, L::NotAnEvent, 8, C | A, paidValue},
    // CB and CD are reported like CA, and a device in acknowledge mode holds
    // them until they are acknowledged: without EVENT_ACK it repeats them and
    // releases nothing else.
    {0xCB, "NOTE PAID TO STORE AT POWER UP ", nullptr, L::ValueCountry, L::NotAnEvent, 8, C | A,
     paidValue},
    {0xCD, "NOTE PAID TO DISPENSED AT POWER UP ", nullptr, L::ValueCountry, L::NotAnEvent, 6,
     C | A, paidValue},
    {0xCF, "PAYOUT FULL ", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xCE, "NOTE HELD IN BEZEL ", nullptr, L::ValueCountry, L::Value, 0, C, valueWithCountry},
    {0xC7, "PAYOUT REMOVED ", nullptr, L::None, L::None, 0, Off, nullptr},
    {0xC8, "PAYOUT REPLACED ", nullptr, L::None, L::None, 0, On, nullptr},
    {0x90, "CASHBOX OUT OF SERVICE ", nullptr, L::Byte, L::Byte, 0, 0, cashboxOutOfService,
     cashboxLayout},
    {0x91, "CASHBOX TAMPER DETECTED", nullptr, L::None, L::None, 0, 0, nullptr},
    {0x92, "CASHBOX BACK IN SERVICE", nullptr, L::None, L::None, 0, 0, backInService},
    {0x93, "CASHBOX UNLOCKED", nullptr, L::None, L::None, 0, 0, nullptr},
    {0xBF, "VALUE ADDED ", nullptr, L::List, L::List, 0, 0, valueAdded},
};

// Row index by code, built once.
const std::array<const EventRow*, 256>& rowIndex()
{
    static const std::array<const EventRow*, 256> index = [] {
        std::array<const EventRow*, 256> out{};
        for (const EventRow& row : kRows) out[row.code] = &row;
        return out;
    }();
    return index;
}

// The line logged in the events window when it differs from the last one.
void logStatus(RunContext& run, const PayDeviceRecord& device, const EventRow& row,
               const std::string& text)
{
    const std::string line = device.DeviceName + ":" + text;
    if (line != run.lastEventLine && text != "DISABLED ") {
        run.events().AppendEvent(device.DeviceName, text);
        run.lastEventLine = line;
    }
    // Coins come one at a time with the same text: log every one of them.
    if (row.flags & kEventClearsLine) run.lastEventLine.clear();
}

}  // namespace

bool EventContext::channelEntries() const
{
    return (row.flags & kEventChannel) && device.FloatValueDisplayOff;
}

std::span<const EventRow> EventTable()
{
    return kRows;
}

const EventRow* FindEventRow(uint8_t code)
{
    return rowIndex()[code];
}

EventLayout EventDataLayout(const EventRow& row, const PayDeviceRecord& device)
{
    if (device.ProtocolVersion < row.minProtocol) return EventLayout::NotAnEvent;
    if (row.layoutFor) return row.layoutFor(device);
    return device.ProtocolVersion >= 6 ? row.modern : row.legacy;
}

std::size_t EventDataLength(EventLayout layout, bool channelEntries, std::span<const uint8_t> after)
{
    const std::size_t entry = channelEntries ? 4 : 7;
    // A list's size is known once its count byte is there.
    const std::size_t n = after.empty() ? 0 : after[0];
    switch (layout) {
    case EventLayout::None:
    case EventLayout::NotAnEvent: return 0;
    case EventLayout::Byte: return 1;
    case EventLayout::Value: return 4;
    case EventLayout::ValueCountry: return entry;
    case EventLayout::List: return after.empty() ? 1 : 1 + n * entry;
    case EventLayout::ListByte: return after.empty() ? 1 : 2 + n * entry;
    case EventLayout::PaidRequested: return 8;
    case EventLayout::PaidRequestedList: return after.empty() ? 1 : 2 + n * 11;
    }
    return 0;
}

EventStep DecodeEvent(RunContext& run, int index, std::span<const uint8_t> buffer,
                      std::size_t at, EventWalk& walk)
{
    if (index < 0 || std::size_t(index) >= run.system.Devices.size() || at >= buffer.size())
        return {EventStep::Kind::NotAnEvent, 0, {}};
    PayDeviceRecord& device = run.system.Devices[std::size_t(index)];
    const EventRow* row = FindEventRow(buffer[at]);
    if (!row) return {EventStep::Kind::NotAnEvent, 0, {}};
    const EventLayout layout = EventDataLayout(*row, device);
    if (layout == EventLayout::NotAnEvent) return {EventStep::Kind::NotAnEvent, 0, {}};

    // Only this poll's bytes are read: an event cut short by the end of the
    // reply is dropped whole, before any of it takes effect.
    const std::span<const uint8_t> after = buffer.subspan(at + 1);
    const bool channels = (row->flags & kEventChannel) && device.FloatValueDisplayOff;
    const std::size_t length = EventDataLength(layout, channels, after);
    if (length > after.size()) return {EventStep::Kind::Truncated, 0, {}};

    const bool legacy = device.ProtocolVersion < 6;
    EventContext e{run,    index, device, *row, layout, after.first(length),
                   legacy && row->legacyText ? row->legacyText : row->text, walk};
    if (row->handler) row->handler(e);

    if (row->flags & kEventRefresh) device.Run.RefreshNeeded = true;
    // A production test holds its routing until the device's work ends.
    if ((row->flags & kEventWorkDone) && device.Run.TestRoute >= 0)
        device.Run.RestoreRoutesRequest = true;
    if (device.DeviceType == kTypePellis) {
        if (row->flags & kEventPellisOn) run.ui().setPellisButtonsEnabled(true);
        if (row->flags & kEventPellisOff) run.ui().setPellisButtonsEnabled(false);
    }
    device.Run.EventLabel = e.text;
    ShowEventLabel(run, index);
    logStatus(run, device, *row, e.text);
    if ((row->flags & kEventAck) && device.EventAckMode) EventAcknowledge(run.link, device);
    return {EventStep::Kind::Decoded, length, std::move(e.text)};
}

std::string HopperStatusText(uint8_t status)
{
    static constexpr std::array<const char*, 8> kTexts{
        "NO FAILURE ",           "SENSOR FLAP ",     "SENSOR EXIT ", "COIL 1 ", "COIL 2 ",
        "UNIT NOT INITIALISED ", "CHECKSUM ERROR ", "RE-CAL REQUIRED "};
    return status < kTexts.size() ? kTexts[status] : "";
}

}  // namespace kestrova
