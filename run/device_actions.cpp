/*
 * Carries out the operator's actions on one device of the running system, each looking the device
 * up by index and giving false or nothing when the index is outside the list. Some actions only
 * set flags or requests in the device record for the tick to service; route and level changes are
 * sent at once, mirrored into the record only when the exchange succeeds, and end with a device
 * window refresh. Actions that run the enable sequence look the device up again afterwards,
 * because that sequence may wait in the event loop. The text helpers turn the operator's boxes
 * into whole numbers within a range.
 */
#include "run/device_actions.h"

#include "devices/maintenance.h"
#include "devices/payout.h"
#include "devices/routes_levels.h"
#include "devices/status_texts.h"
#include "platform/settings_keys.h"
#include "run/device_snapshot.h"
#include "run/enable.h"
#include "run/payout_panel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kestrova {

namespace {

PayDeviceRecord* deviceAt(RunContext& run, int device)
{
    if (device < 0 || device >= int(run.system.Devices.size())) return nullptr;
    return &run.system.Devices[std::size_t(device)];
}

// Bounds channel indexes by both the stated count and the known channel values: a count of 8 with
// 6 values gives 6.
std::size_t channelCount(const PayDeviceRecord& d)
{
    return std::min<std::size_t>(d.ChannelCount, d.ChannelValues.size());
}

bool accepted(const PayDeviceRecord& d)
{
    return ClassifyReply(d.Command).kind == ReplyKind::Accepted;
}

// All or nothing: the first box that fails gives an error naming its row and empties the values,
// so a partial list is never requested.
RequestedLevels readBoxes(const std::vector<std::string>& boxes,
                          const std::vector<std::string>& rowNames, int64_t min, int64_t max,
                          const char* what)
{
    RequestedLevels out;
    out.values.reserve(boxes.size());
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const auto value = ReadWholeNumber(boxes[k], min, max);
        if (!value) {
            // Past the end of the row names, the row is numbered from one: the third box with two
            // names is "channel 3".
            const std::string row =
                k < rowNames.size() ? rowNames[k] : "channel " + std::to_string(k + 1);
            out.error = "The requested level \"" + boxes[k] + "\" of " + row + " is not a " +
                        what + " from " + std::to_string(min) + " to " + std::to_string(max) +
                        "; nothing was requested";
            out.values.clear();
            return out;
        }
        out.values.push_back(int32_t(*value));
    }
    return out;
}

}  // namespace

// Lets "12,5" be read as 12.5.
std::string WithDecimalPoint(std::string text)
{
    for (char& ch : text)
        if (ch == ',') ch = '.';
    return text;
}

std::optional<int64_t> ReadWholeNumber(const std::string& text, int64_t min, int64_t max)
{
    // Ties go to the even neighbour in the default rounding mode: a leading 2.5 gives 2 and 3.5
    // gives 4.
    const long double rounded = std::nearbyintl(LeadingNumber(text));  // ties to even
    // The negated test also turns down NaN, which fails both comparisons.
    if (!(rounded >= static_cast<long double>(min) && rounded <= static_cast<long double>(max)))
        return std::nullopt;
    return static_cast<int64_t>(rounded);
}

RequestedLevels ReadPayoutCounts(const std::vector<std::string>& boxes,
                                 const std::vector<std::string>& rowNames)
{
    // Payout counts must fit a signed 16-bit word, -32768 to 32767.
    return readBoxes(boxes, rowNames, std::numeric_limits<int16_t>::min(),
                     std::numeric_limits<int16_t>::max(), "16-bit number");
}

RequestedLevels ReadFloatLevels(const std::vector<std::string>& boxes,
                                const std::vector<std::string>& rowNames)
{
    return readBoxes(boxes, rowNames, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max(), "32-bit number");
}

// Only raises a flag that the tick services later; asking again before that tick still gives one
// request.
bool SetDeviceRequest(RunContext& run, int device, DeviceRequest request)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    DeviceRunFields& r = d->Run;
    switch (request) {
    case DeviceRequest::Empty: r.EmptyRequest = true; break;
    case DeviceRequest::SmartEmpty: r.SmartEmptyRequest = true; break;
    case DeviceRequest::Reset: r.ResetRequest = true; break;
    case DeviceRequest::EmptyTest: r.EmptyTestRequest = true; break;
    case DeviceRequest::CashboxTest: r.CashboxTestRequest = true; break;
    case DeviceRequest::PayoutTest: r.PayoutTestRequest = true; break;
    }
    return true;
}

bool UpdateDeviceRoute(RunContext& run, int device, const std::string& route,
                       const std::vector<int>& channels)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    // A route other than the payout or cashbox key is turned down before anything is sent.
    const bool payout = route == keys::kRoutePayout;
    if (!payout && route != keys::kRouteCashbox) return false;
    const uint8_t code = payout ? kRouteCodePayout : kRouteCodeCashbox;
    // A note recycler's channels are sent their stored route at every
    // refresh: the operator's choice is stored, or the next refresh undoes it.
    const bool storedRoutes = d->DeviceType == kTypeLumera || d->DeviceType == kTypeKordPayout;

    bool done = true;
    // Stops at the first bad channel or unaccepted reply; channels already changed keep their new
    // route and the result is false.
    for (const int channel : channels) {
        if (channel < 0 || std::size_t(channel) >= channelCount(*d)) {
            done = false;
            break;
        }
        // The record's route list grows to the channel count before it is indexed.
        if (d->ChannelRoutes.size() < channelCount(*d)) d->ChannelRoutes.resize(channelCount(*d));
        const auto c = std::size_t(channel);
        // A channel already on this route is not sent again.
        if (d->ChannelRoutes[c] == route) continue;
        if (!SetValueRoute(run.link, *d, code, int16_t(channel)) || !accepted(*d)) {
            done = false;
            break;
        }
        d->ChannelRoutes[c] = route;
        // The route is stored only while Run.TestRoute is negative.
        if (storedRoutes && d->Run.TestRoute < 0)
            writeText(run.link.settings(), keys::noteRoute(channel, d->DeviceName), route);
    }
    // Refreshed after a failure too, so the window shows the routes that did take effect.
    RefreshDeviceWindow(run, device);
    return done;
}

std::optional<ErrorStatus> GetDeviceErrorStatus(RunContext& run, int device)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return std::nullopt;
    GetErrorStatus(run.link, *d);
    // Nothing when ReplyDataByte finds no code in the reply.
    const auto code = ReplyDataByte(*d);
    if (!code) return std::nullopt;
    return ErrorStatus{*code, ErrorStatusText(*code)};
}

std::string ErrorStatusSource(const std::string& deviceName, uint8_t code)
{
    char hex[8];
    // Upper-case hex without leading zeros: code 10 gives "ERROR STATUS <name> code 0xA".
    std::snprintf(hex, sizeof hex, "%X", unsigned(code));
    return "ERROR STATUS " + deviceName + " code 0x" + hex;
}

bool ReportDeviceErrorStatus(RunContext& run, int device)
{
    const auto status = GetDeviceErrorStatus(run, device);
    if (!status) return false;
    // The index is known to be valid here, because a status is only returned for a device in the
    // list.
    run.events().AppendEvent(
        ErrorStatusSource(run.system.Devices[std::size_t(device)].DeviceName, status->code),
        status->text);
    return true;
}

bool SetChannelLevels(RunContext& run, int device, const std::vector<int>& channels,
                      int32_t level)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    // A Pellis's minimum payout does not follow its levels, and a unit that
    // pays nothing out has none to ask for.
    const bool readMinimum = d->DeviceType != kTypePellis && PaysOut(*d);
    bool done = true;
    for (const int channel : channels) {
        if (!SetValueLevel(run.link, *d, level, int16_t(channel))) {
            done = false;
            break;
        }
        if (d->ChannelLevels.size() < channelCount(*d)) d->ChannelLevels.resize(channelCount(*d));
        // The level is stored in the record only after SetValueLevel succeeds.
        d->ChannelLevels[std::size_t(channel)] = level;
        if (readMinimum && !GetMinimumPayout(run.link, *d)) {
            done = false;
            break;
        }
    }
    RefreshDeviceWindow(run, device);
    return done;
}

bool ClearFloatRequest(RunContext& run, int device)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    // Clears only the flag; the amount stored in FloatRequests stays.
    d->Run.FloatAmountRequest = 0;
    return true;
}

bool SetFloatRequest(RunContext& run, int device, int32_t amount, int32_t minimumPayout,
                     const std::string& currency)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    if (d->FloatRequests.empty()) d->FloatRequests.resize(1);
    d->FloatRequests[0] = CurrencyAmount{amount, minimumPayout, currency};
    // The flag is raised only after the request is filled in, so the tick that services it sends
    // this amount.
    d->Run.FloatAmountRequest = 1;
    return true;
}

bool PayByDenomination(RunContext& run, PayoutPanel& panel, int device,
                       const std::vector<int32_t>& counts, const std::string& currency)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    EnableDevice(run.link, *d);
    // The enable sequence may have waited; the list is looked up again.
    d = deviceAt(run, device);
    if (!d) return false;
    // Counts past the channel count are ignored, and channels without a count get 0.
    d->ChannelWords.assign(d->ChannelCount, 0);
    bool any = false;
    for (std::size_t k = 0; k < d->ChannelWords.size() && k < counts.size(); ++k) {
        // Out-of-range counts are clamped, not rejected: 40000 becomes 32767.
        const int32_t count = std::clamp<int32_t>(counts[k], std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max());
        d->ChannelWords[k] = int16_t(count);
        any = any || count > 0;
    }
    // Without a positive count nothing is paid and the result is false.
    if (!any) return false;
    run.ui().setPayEnabled(true);
    panel.Pay(run, currency);
    return true;
}

std::optional<int32_t> FloatAmountKept(int32_t total, const std::vector<int32_t>& values,
                                       const std::vector<int32_t>& stored,
                                       const std::vector<int32_t>& wanted)
{
    // Kept = total minus the sum over channels of (stored level - wanted level) x value. With
    // total 5000 and one channel of value 100, stored 30 and wanted 10, 2000 is removed and 3000
    // is kept. The sums are 64-bit, and any overflow, or a result outside 32 bits, gives nothing.
    int64_t removed = 0;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        // A channel without a value or stored level counts as 0.
        const int64_t value = k < values.size() ? values[k] : 0;
        const int64_t level = k < stored.size() ? stored[k] : 0;
        int64_t step = 0;
        if (__builtin_mul_overflow(level - int64_t(wanted[k]), value, &step) ||
            __builtin_add_overflow(removed, step, &removed))
            return std::nullopt;
    }
    int64_t kept = 0;
    if (__builtin_sub_overflow(int64_t(total), removed, &kept)) return std::nullopt;
    if (kept < std::numeric_limits<int32_t>::min() || kept > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(kept);
}

bool FloatByDenomination(RunContext& run, int device, const std::vector<int32_t>& wanted)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    EnableDevice(run.link, *d);
    d = deviceAt(run, device);
    if (!d) return false;

    const std::size_t n = d->ChannelCount;
    std::vector<int32_t> levels(n, 0);
    // The wanted levels are cut or padded with zeros to the channel count.
    for (std::size_t k = 0; k < n; ++k) levels[k] = k < wanted.size() ? wanted[k] : 0;
    UpdateCurrencyTotals(*d);
    // Only the first currency's total is used; with no totals the float is worked out from 0.
    const int32_t total = d->CurrencyTotals.empty() ? 0 : d->CurrencyTotals[0];
    const auto kept = FloatAmountKept(total, d->ChannelValues, d->ChannelLevels, levels);
    if (!kept) {
        run.link.warn(d->DeviceName + ": the value these levels keep does not fit an amount; "
                                      "nothing was requested");
        return false;
    }

    // Each channel's wanted level is set with that channel's currency, where one is known.
    d->FloatDenominations.assign(n, CurrencyAmount{});
    for (std::size_t k = 0; k < n; ++k) {
        d->FloatDenominations[k].Amount = levels[k];
        if (k < d->ChannelCurrencies.size())
            d->FloatDenominations[k].Currency = d->ChannelCurrencies[k];
    }
    if (d->FloatRequests.empty()) d->FloatRequests.resize(1);
    // The float request carries the amount the new levels keep, in the device's first currency.
    d->FloatRequests[0].Amount = *kept;
    if (!d->Currencies.empty()) d->FloatRequests[0].Currency = d->Currencies[0];
    d->FloatDenominationCount = uint8_t(n);
    return true;
}

}  // namespace kestrova
