// Poll events: every event a device of this family sends, with the data it
// carries at each protocol version and in value or channel-report mode; the
// queue that a poll empties (or, with acknowledged polling, holds), and the
// log of what was sent.
#pragma once

#include "sim/command_table.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::sim {

// The events a device sends in its poll replies, by code.
inline constexpr uint8_t kEventIntData = 0xD0;
inline constexpr uint8_t kEventLidOpen = 0x81;
inline constexpr uint8_t kEventLidClosed = 0x82;
inline constexpr uint8_t kEventHopperStatus = 0x83;  // status 7: calibration required, else it failed
inline constexpr uint8_t kEventReset = 0xF1;
inline constexpr uint8_t kEventNoteRead = 0xEF;  // channel 0: reading, else the note is valid
inline constexpr uint8_t kEventCredit = 0xEE;
inline constexpr uint8_t kEventRejecting = 0xED;
inline constexpr uint8_t kEventRejected = 0xEC;
inline constexpr uint8_t kEventStacking = 0xCC;
inline constexpr uint8_t kEventStacked = 0xEB;
inline constexpr uint8_t kEventSafeJam = 0xEA;
inline constexpr uint8_t kEventUnsafeJam = 0xE9;
inline constexpr uint8_t kEventDisabled = 0xE8;
inline constexpr uint8_t kEventFraud = 0xE6;
inline constexpr uint8_t kEventNoteToStacker = 0xC9;
inline constexpr uint8_t kEventStackerFull = 0xE7;
inline constexpr uint8_t kEventClearedFromFront = 0xE1;
inline constexpr uint8_t kEventClearedToCashbox = 0xE2;
inline constexpr uint8_t kEventCashboxRemoved = 0xE3;
inline constexpr uint8_t kEventCashboxReplaced = 0xE4;
inline constexpr uint8_t kEventTicketValid = 0xE5;
inline constexpr uint8_t kEventTicketAck = 0xD1;
inline constexpr uint8_t kEventNotePathOpen = 0xE0;
inline constexpr uint8_t kEventDispensing = 0xDA;
inline constexpr uint8_t kEventDispensed = 0xD2;
inline constexpr uint8_t kEventJamRecovery = 0xB0;
inline constexpr uint8_t kEventPayoutError = 0xB1;
inline constexpr uint8_t kEventSmartEmptying = 0xB3;
inline constexpr uint8_t kEventSmartEmptied = 0xB4;
inline constexpr uint8_t kEventLowLevel = 0xB2;
inline constexpr uint8_t kEventEmpty = 0xD4;
inline constexpr uint8_t kEventPayoutJammed = 0xD5;
inline constexpr uint8_t kEventPayoutHalted = 0xD6;
inline constexpr uint8_t kEventFloating = 0xD7;
inline constexpr uint8_t kEventFloated = 0xD8;
inline constexpr uint8_t kEventTimedOut = 0xD9;
inline constexpr uint8_t kEventIncompletePayout = 0xDC;
inline constexpr uint8_t kEventIncompleteFloat = 0xDD;
inline constexpr uint8_t kEventCashboxPaid = 0xDE;
inline constexpr uint8_t kEventCoinAdded = 0xDF;
inline constexpr uint8_t kEventCoinMechJam = 0xC4;
inline constexpr uint8_t kEventCoinMechReturn = 0xC5;
inline constexpr uint8_t kEventEmptying = 0xC2;
inline constexpr uint8_t kEventEmptied = 0xC3;
inline constexpr uint8_t kEventPayoutOutOfService = 0xC6;
inline constexpr uint8_t kEventNoteStored = 0xDB;
inline constexpr uint8_t kEventPaidToStacker = 0xCA;
inline constexpr uint8_t kEventPaidToStoreAtPowerUp = 0xCB;
inline constexpr uint8_t kEventPaidToDispensedAtPowerUp = 0xCD;
inline constexpr uint8_t kEventPayoutFull = 0xCF;
inline constexpr uint8_t kEventHeldInBezel = 0xCE;
inline constexpr uint8_t kEventPayoutRemoved = 0xC7;
inline constexpr uint8_t kEventPayoutReplaced = 0xC8;
inline constexpr uint8_t kEventCashboxOutOfService = 0x90;
inline constexpr uint8_t kEventCashboxTamper = 0x91;
inline constexpr uint8_t kEventCashboxBackInService = 0x92;
inline constexpr uint8_t kEventCashboxUnlocked = 0x93;
inline constexpr uint8_t kEventValueAdded = 0xBF;

inline constexpr uint8_t kHopperRecalRequired = 0x07;

// What follows an event's code on the wire.
enum class EventData {
    None,
    Byte,            // one byte: a channel (0: none or unknown), a status or a reason
    Value,           // the value, 32 bits (channel-report mode: the channel, then three zero bytes)
    ValueCurrency,   // the value and its currency (channel-report mode: the channel and the currency)
    List,            // a count n, then per currency the value and the currency (or channel and currency)
    ListThenByte,    // List, then one byte (an error code, or 0)
    PaidRequested,   // the first currency's paid and requested amounts, 32 bits each
    PaidRequestedList,  // n, per currency paid, requested and the currency, then one byte 0
    NoteStored,      // List with the note's value after 0x5C 1, else nothing
};

// One kind of event as this device family sends it.
struct EventKind {
    uint8_t code;
    std::string_view name;  // as the `events` control command lists it
    uint8_t since;          // the first protocol version that has it
    EventData modern;       // from protocol version 6
    EventData legacy;       // below 6
    bool byChannel;         // channel-report mode names the channel instead of the value
    bool held;              // acknowledged polling repeats it until EVENT_ACK
};

// Every event, or the one with this code (nothing for a code that is none).
const std::vector<EventKind>& eventKinds();
const EventKind* eventKind(uint8_t code);

// One value of an event: per currency in a list, or the single value.
struct EventEntry {
    uint32_t value = 0;      // the value, or what was paid
    uint32_t requested = 0;  // INCOMPLETE PAYOUT / FLOAT: what was asked for
    std::string currency;
    uint8_t channel = 0;  // channel-report mode: the 1-based channel standing for the value (0: none)
};

struct Event {
    uint8_t code = 0;
    std::vector<EventEntry> entries;
    // The one data byte of a one-byte event (a channel, a status, a reason),
    // or the byte after a list (PAYOUT ERROR's error code).
    uint8_t byte = 0;
};

// How the device writes its events at the moment of the poll.
struct EventFormat {
    uint8_t version = 4;
    bool channelReport = false;  // Pellis told to report channels (0x45 1)
    bool storedValues = false;   // Pellis enabled with 0x5C 1: NOTE STORED carries the values
};

// The event's bytes, code first; nothing for a code the host does not know
// at this version (it would read the bytes after it as further events).
std::optional<std::vector<uint8_t>> encodeEvent(const Event& event, const EventFormat& format);

// Events that acknowledged polling (0x56) holds until EVENT_ACK.
bool eventNeedsAck(uint8_t code);

// An event as it went out in a poll reply: its code and data bytes.
struct SentEvent {
    uint8_t code = 0;
    std::vector<uint8_t> bytes;  // code first
};

class EventQueue {
public:
    void push(Event event) { queue_.push_back({std::move(event), false}); }
    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    void clear() { queue_.clear(); }

    // F0 followed by the queued events, oldest first, as many as fit in
    // `maxReply` bytes; the others stay for the next poll. With `holdAcked`
    // (POLL_ACK) an event the host acknowledges ends the reply and stays at
    // the front, sent again on every poll, until acknowledge().
    Reply poll(const EventFormat& format, bool holdAcked, std::size_t maxReply);
    // EVENT_ACK: drops the held event, if any.
    void acknowledge();

    // The events sent so far, oldest first, each once (a held event sent
    // again is not listed again); the oldest go past kMaxSentLog.
    static constexpr std::size_t kMaxSentLog = 4096;
    const std::deque<SentEvent>& sent() const { return sent_; }
    void clearSent() { sent_.clear(); }
    // An event sent from outside the queue (DISABLED, which each poll of a
    // device reset and not enabled since begins with).
    void logSent(SentEvent event);

private:
    struct Queued {
        Event event;
        bool held = false;
    };
    std::deque<Queued> queue_;
    std::deque<SentEvent> sent_;
};

}  // namespace kestrova::sim
