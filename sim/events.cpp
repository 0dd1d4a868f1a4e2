/*
 * Turns queued device events into poll-reply bytes. A table of event kinds, built once and indexed
 * by code, gives each code its data layout below and from version 6, and the lowest version that
 * has it. It also records whether the kind can name channels instead of values and whether it
 * waits for acknowledgement. encodeEvent writes one event in the layout the host's format selects.
 * EventQueue::poll packs queued events into a reply up to a size limit, keeps an acknowledged kind
 * at the front until acknowledge removes it, and records what went out through logSent.
 */
#include "sim/events.h"

#include "vxp/records.h"

#include <array>

namespace kestrova::sim {

namespace {

using D = EventData;

// From the device's side: what it reports, what each report carries at the
// protocol versions that have it, which reports it can word by channel
// number (a Pellis told to, 0x45 1), and which it keeps sending to a host
// that polls with acknowledgement until that host acknowledges them.
std::vector<EventKind> makeKinds()
{
    return {
        // Paying in: a note read, validated, stacked or stored, credited.
        {kEventNoteRead, "NOTE_READ", 0, D::Byte, D::Byte, false, false},
        {kEventCredit, "CREDIT", 0, D::Byte, D::Byte, false, true},
        {kEventRejecting, "REJECTING", 0, D::None, D::None, false, false},
        {kEventRejected, "REJECTED", 0, D::None, D::None, false, false},
        {kEventStacking, "STACKING", 0, D::None, D::None, false, false},
        {kEventStacked, "STACKED", 0, D::None, D::None, false, false},
        {kEventNoteStored, "NOTE_STORED", 0, D::NoteStored, D::None, true, false},
        {kEventFraud, "FRAUD_DETECT", 0, D::List, D::Value, false, true},
        {kEventTicketValid, "BARCODE_TICKET_VALID", 0, D::None, D::None, false, false},
        {kEventTicketAck, "BARCODE_TICKET_ACK", 0, D::None, D::None, false, false},
        {kEventCoinAdded, "COIN_ADDED", 0, D::ValueCurrency, D::Value, false, false},
        {kEventValueAdded, "VALUE_ADDED", 0, D::List, D::List, false, false},
        {kEventCoinMechJam, "COIN_MECH_JAM", 0, D::None, D::None, false, false},
        {kEventCoinMechReturn, "COIN_MECH_RETURN_ACTIVE", 0, D::None, D::None, false, false},
        // Paying out, floating, emptying.
        {kEventDispensing, "DISPENSING", 0, D::List, D::Value, true, false},
        {kEventDispensed, "DISPENSED", 0, D::List, D::Value, true, true},
        {kEventFloating, "FLOATING", 0, D::List, D::Value, false, false},
        {kEventFloated, "FLOATED", 0, D::List, D::Value, false, true},
        {kEventIncompletePayout, "INCOMPLETE_PAYOUT", 0, D::PaidRequestedList, D::PaidRequested, false, true},
        {kEventIncompleteFloat, "INCOMPLETE_FLOAT", 0, D::PaidRequestedList, D::PaidRequested, false, true},
        {kEventPayoutJammed, "PAYOUT_JAMMED", 0, D::List, D::Value, false, false},
        {kEventPayoutHalted, "PAYOUT_HALTED", 0, D::List, D::Value, false, false},
        {kEventTimedOut, "TIMED_OUT", 0, D::ListThenByte, D::Value, false, false},
        {kEventPayoutError, "PAYOUT_ERROR", 0, D::ListThenByte, D::ListThenByte, false, true},
        {kEventCashboxPaid, "CASHBOX_PAID", 0, D::List, D::Value, false, false},
        {kEventJamRecovery, "JAM_RECOVERY", 0, D::None, D::None, false, false},
        {kEventHeldInBezel, "NOTE_HELD_IN_BEZEL", 0, D::ValueCurrency, D::Value, true, false},
        {kEventEmptying, "EMPTYING", 0, D::None, D::None, false, false},
        {kEventEmptied, "EMPTIED", 0, D::None, D::None, false, false},
        {kEventSmartEmptying, "SMART_EMPTYING", 0, D::List, D::List, false, false},
        {kEventSmartEmptied, "SMART_EMPTIED", 0, D::List, D::List, false, true},
        {kEventNoteToStacker, "NOTE_TO_STACKER", 0, D::None, D::None, false, false},
        {kEventLowLevel, "LOW_LEVEL_DETECTED", 0, D::None, D::None, false, false},
        {kEventEmpty, "EMPTY", 0, D::None, D::None, false, false},
        {kEventPayoutFull, "PAYOUT_FULL", 0, D::None, D::None, false, false},
        // Notes on their way when the power went: reported after power-up.
        {kEventClearedFromFront, "NOTE_CLEARED_FROM_FRONT", 0, D::Byte, D::Byte, false, true},
        {kEventClearedToCashbox, "NOTE_CLEARED_TO_CASHBOX", 0, D::Byte, D::Byte, false, true},
        {kEventPaidToStacker, "NOTE_PAID_TO_STACKER", 8, D::ValueCurrency, D::ValueCurrency, true, true},
        {kEventPaidToStoreAtPowerUp, "NOTE_PAID_TO_STORE_AT_POWER_UP", 8, D::ValueCurrency, D::ValueCurrency,
         true, true},
        {kEventPaidToDispensedAtPowerUp, "NOTE_PAID_TO_DISPENSED_AT_POWER_UP", 6, D::ValueCurrency,
         D::ValueCurrency, true, true},
        // Faults and the state of the device's parts.
        {kEventReset, "RESET", 0, D::None, D::None, false, false},
        {kEventDisabled, "DISABLED", 0, D::None, D::None, false, false},
        {kEventSafeJam, "SAFE_JAM", 0, D::None, D::None, false, false},
        {kEventUnsafeJam, "UNSAFE_JAM", 0, D::None, D::None, false, false},
        {kEventNotePathOpen, "NOTE_PATH_OPEN", 0, D::None, D::None, false, false},
        {kEventStackerFull, "STACKER_FULL", 0, D::None, D::None, false, false},
        {kEventCashboxRemoved, "CASHBOX_REMOVED", 0, D::None, D::None, false, false},
        {kEventCashboxReplaced, "CASHBOX_REPLACED", 0, D::None, D::None, false, false},
        {kEventPayoutOutOfService, "PAYOUT_OUT_OF_SERVICE", 0, D::None, D::None, false, false},
        {kEventPayoutRemoved, "PAYOUT_REMOVED", 0, D::None, D::None, false, false},
        {kEventPayoutReplaced, "PAYOUT_REPLACED", 0, D::None, D::None, false, false},
        {kEventLidOpen, "HOPPER_LID_OPEN", 0, D::None, D::None, false, false},
        {kEventLidClosed, "HOPPER_LID_CLOSED", 0, D::None, D::None, false, false},
        {kEventHopperStatus, "HOPPER_STATUS", 0, D::Byte, D::Byte, false, false},
        {kEventIntData, "INT_DATA", 0, D::None, D::None, false, false},
        // A KORD unit's cash box.
        {kEventCashboxOutOfService, "CASHBOX_OUT_OF_SERVICE", 0, D::Byte, D::Byte, false, false},
        {kEventCashboxTamper, "CASHBOX_TAMPER_DETECTED", 0, D::None, D::None, false, false},
        {kEventCashboxBackInService, "CASHBOX_BACK_IN_SERVICE", 0, D::None, D::None, false, false},
        {kEventCashboxUnlocked, "CASHBOX_UNLOCKED", 0, D::None, D::None, false, false},
    };
}

// Writes the least significant byte first, so 500 becomes F4 01 00 00.
void putLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void putCurrency(std::vector<uint8_t>& out, const std::string& currency)
{
    // Always writes three bytes: a shorter code is padded with spaces, and letters past the third
    // are dropped.
    for (std::size_t i = 0; i < 3; ++i) out.push_back(i < currency.size() ? uint8_t(currency[i]) : uint8_t(' '));
}

// A value and its currency: 7 bytes, or the channel and the currency (4).
void putEntry(std::vector<uint8_t>& out, const EventEntry& e, bool channels)
{
    // The one-byte channel replaces the little-endian value, and the currency follows either way.
    if (channels)
        out.push_back(e.channel);
    else
        putLe32(out, e.value);
    putCurrency(out, e.currency);
}

}  // namespace

const std::vector<EventKind>& eventKinds()
{
    // A function-local static is built once and its elements never move, so the pointers in
    // eventKind's index stay valid.
    static const std::vector<EventKind> kinds = makeKinds();
    return kinds;
}

const EventKind* eventKind(uint8_t code)
{
    // Has one slot per possible byte, null where no kind exists. A code listed twice would keep
    // the later entry.
    static const std::array<const EventKind*, 256> index = [] {
        std::array<const EventKind*, 256> out{};
        for (const EventKind& kind : eventKinds()) out[kind.code] = &kind;
        return out;
    }();
    return index[code];
}

// Unknown codes never need acknowledgement.
bool eventNeedsAck(uint8_t code)
{
    const EventKind* kind = eventKind(code);
    return kind && kind->held;
}

std::optional<std::vector<uint8_t>> encodeEvent(const Event& event, const EventFormat& format)
{
    const EventKind* kind = eventKind(event.code);
    // An unknown code, or one newer than the host's version, yields nothing so that poll can drop
    // it.
    if (!kind || format.version < kind->since) return std::nullopt;
    EventData data = format.version >= 6 ? kind->modern : kind->legacy;
    // A stored-note report carries a list only when the host asked for stored values; otherwise it
    // is the bare code.
    if (data == EventData::NoteStored) data = format.storedValues ? EventData::List : EventData::None;

    // Channel numbers replace values only for kinds that allow it and only when the host has
    // turned channel reporting on.
    const bool channels = kind->byChannel && format.channelReport;
    const EventEntry none;
    // An event without entries encodes from a default entry instead of reading past the end.
    const EventEntry& first = event.entries.empty() ? none : event.entries.front();
    std::vector<uint8_t> out{event.code};
    switch (data) {
    case EventData::None:
    case EventData::NoteStored: break;
    case EventData::Byte: out.push_back(event.byte); break;
    case EventData::Value:
        // Channel mode keeps the field four bytes wide: the channel byte, then three zeros.
        if (channels)
            out.insert(out.end(), {first.channel, 0, 0, 0});
        else
            putLe32(out, first.value);
        break;
    case EventData::ValueCurrency: putEntry(out, first, channels); break;
    case EventData::List:
    case EventData::ListThenByte:
        // The count is one byte, so only the low eight bits of a longer list's size are sent. Two
        // entries in value mode make the code, 2, then 7 bytes each, for 16 bytes in all.
        out.push_back(uint8_t(event.entries.size()));
        for (const EventEntry& e : event.entries) putEntry(out, e, channels);
        if (data == EventData::ListThenByte) out.push_back(event.byte);
        break;
    case EventData::PaidRequested:
        putLe32(out, first.value);
        putLe32(out, first.requested);
        break;
    case EventData::PaidRequestedList:
        out.push_back(uint8_t(event.entries.size()));
        for (const EventEntry& e : event.entries) {
            putLe32(out, e.value);
            putLe32(out, e.requested);
            putCurrency(out, e.currency);
        }
        // The list ends with an extra zero byte after its entries.
        out.push_back(0);
        break;
    }
    return out;
}

// The reply begins with the OK byte, and maxReply counts that byte too. Events go out oldest first
// until one no longer fits. With holdAcked, a kind that needs acknowledgement ends the reply and
// stays at the front, so each later poll sends it again until acknowledge removes it.
Reply EventQueue::poll(const EventFormat& format, bool holdAcked, std::size_t maxReply)
{
    Reply out{vxp::kReplyOk};
    while (!queue_.empty()) {
        Queued& front = queue_.front();
        const auto bytes = encodeEvent(front.event, format);
        if (!bytes) {  // not an event at this version: the host would misread it
            queue_.pop_front();
            continue;
        }
        if (out.size() + bytes->size() > maxReply) {
            // With a limit of 10 and 6 bytes already in the reply, a 5-byte event needs 11 and so
            // waits for the next poll.
            if (out.size() > 1) break;  // it goes with the next poll
            // Too long for any reply: it would block the queue for good.
            queue_.pop_front();
            continue;
        }
        out.insert(out.end(), bytes->begin(), bytes->end());
        // A held event is logged only the first time it goes out, so resending it does not fill
        // the log.
        if (!front.held) logSent({front.event.code, *bytes});
        if (holdAcked && eventNeedsAck(front.event.code)) {
            front.held = true;
            break;
        }
        queue_.pop_front();
    }
    return out;
}

// Keeps only the newest kMaxSentLog entries, dropping the oldest first.
void EventQueue::logSent(SentEvent event)
{
    sent_.push_back(std::move(event));
    if (sent_.size() > kMaxSentLog) sent_.pop_front();
}

void EventQueue::acknowledge()
{
    // Removes the front event only when it is held, so an acknowledgement with nothing outstanding
    // changes nothing.
    if (!queue_.empty() && queue_.front().held) queue_.pop_front();
}

}  // namespace kestrova::sim
