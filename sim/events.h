// Poll events: what a device reports, written in the layout the host reads
// for the device's protocol version and value/channel-report mode, and the
// queue that a poll empties (or, with acknowledged polling, holds).
#pragma once

#include "sim/command_table.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {

// Event codes the simulator raises itself.
inline constexpr uint8_t kEventStacking = 0xCC;
inline constexpr uint8_t kEventNoteToStacker = 0xC9;
inline constexpr uint8_t kEventDispensing = 0xDA;
inline constexpr uint8_t kEventDispensed = 0xD2;
inline constexpr uint8_t kEventFloating = 0xD7;
inline constexpr uint8_t kEventFloated = 0xD8;
inline constexpr uint8_t kEventIncompletePayout = 0xDC;
inline constexpr uint8_t kEventIncompleteFloat = 0xDD;
inline constexpr uint8_t kEventEmptying = 0xC2;
inline constexpr uint8_t kEventEmptied = 0xC3;
inline constexpr uint8_t kEventSmartEmptying = 0xB3;
inline constexpr uint8_t kEventSmartEmptied = 0xB4;
inline constexpr uint8_t kEventNoteRead = 0xEF;  // channel 0: READING, else VALID NOTE
inline constexpr uint8_t kEventCredit = 0xEE;
inline constexpr uint8_t kEventRejecting = 0xED;
inline constexpr uint8_t kEventRejected = 0xEC;
inline constexpr uint8_t kEventStacked = 0xEB;
inline constexpr uint8_t kEventNoteStored = 0xDB;
inline constexpr uint8_t kEventCoinAdded = 0xDF;
inline constexpr uint8_t kEventValueAdded = 0xBF;
inline constexpr uint8_t kEventLidOpen = 0x81;
inline constexpr uint8_t kEventLidClosed = 0x82;
inline constexpr uint8_t kEventHopperStatus = 0x83;  // status 7: calibration required
inline constexpr uint8_t kEventDisabled = 0xE8;
inline constexpr uint8_t kEventSafeJam = 0xEA;
inline constexpr uint8_t kEventUnsafeJam = 0xE9;
inline constexpr uint8_t kEventCashboxOutOfService = 0x90;
inline constexpr uint8_t kEventCashboxBackInService = 0x92;

inline constexpr uint8_t kHopperRecalRequired = 0x07;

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

// Events the host acknowledges (EVENT_ACK) when it polls with 0x56.
bool eventNeedsAck(uint8_t code);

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

private:
    struct Queued {
        Event event;
        bool held = false;
    };
    std::deque<Queued> queue_;
};

}  // namespace kestrova::sim
