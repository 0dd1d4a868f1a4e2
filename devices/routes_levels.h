// Per-channel routes (kept for paying out, or sent to the cash box) and
// stored levels: read from the device into the record's tables, and changed
// one channel at a time.
#pragma once

#include "devices/device_record.h"
#include "link/exchange.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// Route codes on the wire.
inline constexpr uint8_t kRouteCodePayout = 0;
inline constexpr uint8_t kRouteCodeCashbox = 1;
// A level travels as 16 bits.
inline constexpr int32_t kMaxChannelLevel = 0xFFFF;

// "Payout" for 0, "Cashbox" for 1, "Unknown route" otherwise.
std::string RouteName(uint8_t code);

// True for the device types that pay money out (coin and note recyclers,
// Pellis, Arvenis, KORD Payout). A validator or a KORD only takes money in:
// it has no minimum payout.
bool PaysOut(const PayDeviceRecord& device);

// Reads every channel's level and route from the device (a note recycler's
// route is pushed to it from the NOTEROUTE setting instead), a Pellis's store
// contents, and the minimum payouts of a device that pays out (the others get
// 0 and are not asked). True when every exchange succeeded, and
// also when the device refused one of them: the refresh then stops quietly
// and the channels after that one keep their older values. False (with a
// message) when an exchange failed or a reply is too short for what it
// should hold.
// Whatever the result, CurrencyTotals are recomputed from the levels then
// held (UpdateCurrencyTotals).
bool RefreshChannelInfo(Link& link, PayDeviceRecord& device);

// Each currency's stored value, CurrencyTotals[c]: value times level over the
// channels of currency c (held to 0 .. INT32_MAX).
void UpdateCurrencyTotals(PayDeviceRecord& device);

// Sets the route of one channel (0-based). Validators and KORD units are sent
// just the code and the route byte and show "Cashbox"; a Pellis also shows
// and stores the new route. True when the exchange got a reply (a failure
// reply included: its ResponseStatus is then 0xFF). False with a message for
// a channel the device does not have.
bool SetValueRoute(Link& link, PayDeviceRecord& device, int16_t route, int16_t channel);

// Clears and then sets the stored count of one channel (0-based): two
// SET_VALUE_LEVEL commands, the second only when the device accepted the
// first. True when the device accepted both. A level outside 0 to 65535 or a
// channel the device does not have is refused with a message before anything
// is sent (so a level is never cleared without being set again).
bool SetValueLevel(Link& link, PayDeviceRecord& device, int32_t level, int16_t channel);

// The store contents of a Pellis, read from a GET_NOTE_POSITION reply.
struct NotePositions {
    enum class Kind {
        Stored,        // F0: the values below, oldest first
        NotAvailable,  // F5 04: the device reports none now
        Refused,       // another failure reply
        Malformed,     // an F0 reply that does not hold what it states
    };
    Kind kind = Kind::Malformed;
    std::vector<int32_t> values;
    std::string error;  // for Malformed: what is wrong
};

// Reads a GET_NOTE_POSITION reply (byte 0 is the reply code): a count, then
// per note its 32-bit value (value mode) or its 1-based channel number
// (channel mode, FloatValueDisplayOff set), which stands for that channel's
// value. Never reads past `reply`: a count larger than the data, or a channel
// the device does not have, makes the reply Malformed.
NotePositions ReadNotePositions(const PayDeviceRecord& device, std::span<const uint8_t> reply);

// Per channel, how many of `stored` equal the channel's value.
std::vector<int32_t> LevelsFromStoredNotes(const std::vector<int32_t>& channelValues,
                                           const std::vector<int32_t>& stored);

}  // namespace kestrova
