// The device window's operations and its dialogs' requests, as plain
// functions over the running system. They run on the system thread; the
// windows only call them (through SystemThread::perform, call or post) and
// show the snapshot that follows.
//
// Each takes the device index the window was given; an index the device list
// does not hold (the list was replaced meanwhile) does nothing and gives
// false.
#pragma once

#include "run/run_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class PayoutPanel;

// ---- Reading what the operator typed ---------------------------------------

// Every "," becomes "." (amounts are always read with a decimal point).
std::string WithDecimalPoint(std::string text);

// A typed whole number: the leading numeric part (blanks, a sign, digits, one
// "." and digits) rounded to a whole number, ties to even; text that starts
// with no number reads as 0. nullopt when it lies outside [min, max].
std::optional<int64_t> ReadWholeNumber(const std::string& text, int64_t min, int64_t max);

// The boxes of the denomination dialog read as numbers, one per channel in
// channel order. `error` names the first box that does not fit; the values
// are then not to be used.
struct RequestedLevels {
    std::vector<int32_t> values;
    std::string error;
    bool ok() const { return error.empty(); }
};
// Payout mode: each box is a count of notes or coins, a signed 16-bit number.
RequestedLevels ReadPayoutCounts(const std::vector<std::string>& boxes,
                                 const std::vector<std::string>& rowNames);
// Float mode: each box is a level to keep, a signed 32-bit number.
RequestedLevels ReadFloatLevels(const std::vector<std::string>& boxes,
                                const std::vector<std::string>& rowNames);

// ---- Request flags ---------------------------------------------------------

enum class DeviceRequest { Empty, SmartEmpty, Reset, EmptyTest, CashboxTest, PayoutTest };

// Sets one request flag of the device; the next system tick serves it.
bool SetDeviceRequest(RunContext& run, int device, DeviceRequest request);

// ---- Routes ----------------------------------------------------------------

// Sends `route` ("Payout" or "Cashbox"; any other text sends nothing and gives
// false) to each channel of `channels` (channel indexes, in the order given)
// whose route text is not that already. A channel takes the new route text
// only when the device accepted the command (an F0 reply); the first one that
// fails or is refused ends the loop, and the channels before it keep their new
// route. A note recycler's route (Lumera, KORD Payout) is also stored as the
// channel's NOTEROUTE setting, since every refresh of its channels sends the
// stored route again (a Pellis's route is stored by the command itself); a
// route set while a production test holds the routing is not stored. The
// device window is refreshed afterwards in every case. True when every
// channel is on the route.
bool UpdateDeviceRoute(RunContext& run, int device, const std::string& route,
                       const std::vector<int>& channels);

// ---- Error status ----------------------------------------------------------

struct ErrorStatus {
    uint8_t code = 0;
    std::string text;  // the status text for the code
};

// GET_ERROR_STATUS to the device. nullopt when no OK reply carrying a status
// byte came back: there is then no code to show.
std::optional<ErrorStatus> GetDeviceErrorStatus(RunContext& run, int device);

// The events entry for a device's error status: source "ERROR STATUS " +
// name + " code 0x" + the code in upper-case hexadecimal without leading
// zeros, text the status text.
std::string ErrorStatusSource(const std::string& deviceName, uint8_t code);

// GetDeviceErrorStatus and, when it gave a status, its events entry. True
// when the entry was written.
bool ReportDeviceErrorStatus(RunContext& run, int device);

// ---- Levels (the value dialog's level mode) --------------------------------

// For each channel of `channels` in order: SET_VALUE_LEVEL with `level`; a
// failure ends the loop (the channels before it keep their new level). On
// success the channel's stored level becomes `level` and, unless the device
// is a Pellis, the minimum payouts are read again; a failure of that read
// also ends the loop. The device window is refreshed afterwards. True when
// every channel got its level.
bool SetChannelLevels(RunContext& run, int device, const std::vector<int>& channels,
                      int32_t level);

// ---- Float (the float dialog) ----------------------------------------------

// The float dialog opens: a float amount request still pending is dropped.
bool ClearFloatRequest(RunContext& run, int device);

// Float amount slot 0 gets `amount` (smallest unit, kept in the device), the
// minimum payout and the currency; the float amount request count becomes 1,
// so the next tick sends SET_FLOAT_AMOUNT.
bool SetFloatRequest(RunContext& run, int device, int32_t amount, int32_t minimumPayout,
                     const std::string& currency);

// ---- By denomination (the denomination dialog) -----------------------------

// Payout mode: the enable sequence, then the device's ChannelWords become
// `counts` (channel order; missing channels 0) and, when any count is above
// 0, the main window's Pay is enabled and Pay runs, which turns the counts
// into the denomination requests the next tick sends. `currency` is the code
// shown in the main window's currency selector (Pay uses it only for a payout
// by amount). With no count above 0 nothing is paid: Pay would otherwise pay
// out the last split of the amount box. True when Pay ran.
bool PayByDenomination(RunContext& run, PayoutPanel& panel, int device,
                       const std::vector<int32_t>& counts, const std::string& currency);

// What stays in a device after a float by denomination: `total` minus, over
// the channels, (stored level - wanted level) x value. nullopt when it does
// not fit a signed 32-bit amount.
std::optional<int32_t> FloatAmountKept(int32_t total, const std::vector<int32_t>& values,
                                       const std::vector<int32_t>& stored,
                                       const std::vector<int32_t>& wanted);

// Float mode: the enable sequence, then one float denomination request per
// channel with its wanted level (the request count is the channel count) and
// float amount slot 0 set to what stays in the device (FloatAmountKept of the
// first currency's total, counted from 0), which the tick logs once the
// device took the request. False, with a message and no request, when that
// amount does not fit 32 bits.
bool FloatByDenomination(RunContext& run, int device, const std::vector<int32_t>& wanted);

}  // namespace kestrova
