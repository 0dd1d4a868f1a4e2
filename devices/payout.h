// Paying out, floating, paying or floating by denomination, the Pellis
// note actions and the minimum payout query. Each command reads its request
// from the device record, builds its bytes in the record's command and sends
// it; the result says whether the device took the request, the payout itself
// is followed through the device's poll events.
#pragma once

#include "devices/device_record.h"
#include "link/exchange.h"

#include <cstdint>
#include <string>

namespace kestrova {

// Option byte that ends a protocol 6 payout or float request.
inline constexpr uint8_t kOptionExecute = 0x58;
inline constexpr uint8_t kOptionTestOnly = 0x19;

// A count of one denomination travels as 16 bits.
inline constexpr int32_t kMaxDenominationCount = 0xFFFF;

// The direct commands below (every one but GetMinimumPayout) go straight
// through the library, encrypted unless eVXP is switched off, and are written
// to the comms log when it is shown. Their result is false only when the
// device answered exactly F5 nn (it cannot do this now; the reason is in the
// reply) or when the request could not be built (a negative amount, a count
// or minimum payout too large for its field, a currency that is not three
// letters, or more bytes than a command holds): then a message says why and
// nothing is sent. Every other outcome, a time-out included, gives true;
// callers that need to know more read the reply through ClassifyReply().
// A request refused before sending leaves the command record with no reply
// (ResponseStatus kStatusNotSent, no reply bytes), so no earlier exchange's
// reply can be taken for its answer.

// SET_PAYOUT_AMOUNT of PayoutRequests[0], executed.
bool SetPayoutAmount(Link& link, PayDeviceRecord& device);
// The same request with the test option: could the device pay it? Below
// protocol 6 the command has no test option (the same bytes would pay), so
// the test is refused there with a message and nothing is sent.
bool TestPayoutAmount(Link& link, PayDeviceRecord& device);
// SET_FLOAT_AMOUNT of FloatRequests[0] (Amount floated down to, MinPayout kept).
bool SetFloatAmount(Link& link, PayDeviceRecord& device);
// Pays or keeps the numbers of notes/coins per channel held in the Amount of
// PayoutDenominations / FloatDenominations. The entry-count byte is the
// number of channels the command carries (those with a non-zero Amount); the
// record's PayoutDenominationCount / FloatDenominationCount only marks the
// request pending and is 0 afterwards, whether the command was sent or
// refused.
bool SetPayoutByDenomination(Link& link, PayDeviceRecord& device);
bool SetFloatByDenomination(Link& link, PayDeviceRecord& device);

// Pellis: pays out ("Pay", or any word but "Stack") or stacks the held note
// for the oldest pending action. False at once with no action pending, and
// false when no reply came, in which case every pending action is dropped and
// the events window says that the outcome is not known (LogUnknownOutcome). A
// busy device (F5 03) keeps the queue for the next call; any other reply
// removes the oldest action.
bool ProcessNextNote(Link& link, PayDeviceRecord& device);

// GET_NOTE_MIN_PAYOUT through the checking exchange: below protocol 6 once,
// into MinimumPayouts[0]; from 6 once per currency, in order. False when an
// exchange fails or a reply is too short to hold an amount (with a message);
// a failure reply ends the query with true, leaving the currencies after it
// unchanged. A reply of 2^31 or more is taken as INT32_MAX.
bool GetMinimumPayout(Link& link, PayDeviceRecord& device);

// The ResponseStatus of a record whose command was refused before sending.
inline constexpr uint8_t kStatusNotSent = 0;

// What the last direct command's reply says.
enum class ReplyKind {
    Accepted,  // F0
    Refused,   // exactly F5 nn: the device cannot do it now
    NoReply,   // no usable reply (time-out, port or packet error)
    Other,     // another reply (F2, F3, F4, FA, ...)
    NotSent,   // the command was refused before sending (it said why)
};
struct ReplyOutcome {
    ReplyKind kind = ReplyKind::NoReply;
    uint8_t code = 0;    // first reply byte (Other), or nn (Refused)
    uint8_t status = 0;  // the ResponseStatus
};
ReplyOutcome ClassifyReply(const vxp::VxpCommand& command);

// A request the device may or may not have carried out: the command went out
// and no usable reply came back. Writes the events-window entry (source
// "System Request") that says so and that the following polls show whether
// the device is `activity` ("PAYING", "FLOATING", "EMPTYING", ...).
void LogUnknownOutcome(Link& link, const PayDeviceRecord& device, const std::string& activity);
std::string UnknownOutcomeText(const PayDeviceRecord& device, const std::string& activity);

// The reason of an F5 nn reply as shown: its name ("LEVEL_NOT_SUFFICIENT",
// ...), or "reason <nn>" for a code the protocol does not name.
std::string RefusalReasonText(uint8_t reason);

// An amount in the smallest currency unit as shown with money: "12.50",
// "-0.05".
std::string FormatAmount(int64_t value);

}  // namespace kestrova
