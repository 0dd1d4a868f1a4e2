// The poll events as data: for every event code its status text, the data
// that follow the code for each protocol version and report mode, what it
// does, and the step that decodes one event of a poll reply.
#pragma once

#include "run/run_context.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrova {

// How the data after an event code are laid out. Values are 32-bit, least
// significant byte first; a country is 3 ASCII characters.
enum class EventLayout : uint8_t {
    None,               // no data
    Byte,               // one byte: a channel, a status or a reason
    Value,              // a value (4 bytes); for a channel-aware event in
                        // channel-report mode: a channel number, then 3 bytes
                        // that are skipped
    ValueCountry,       // a value and a country (7 bytes); for a channel-aware
                        // event in channel-report mode: a channel number and a
                        // country (4 bytes)
    List,               // a count n, then n ValueCountry entries
    ListByte,           // a List, then one more byte
    PaidRequested,      // paid value, requested value (8 bytes)
    PaidRequestedList,  // a count n, then n entries of paid value, requested
                        // value and country (11 bytes), then one more byte
    NotAnEvent,         // the code means nothing for this device: nothing is
                        // shown and no data are consumed
};

enum EventFlag : uint16_t {
    kEventProgress = 1 << 0,    // P: payout or float progress (updates txtPaid)
    kEventChannel = 1 << 1,     // C: reports channels in channel-report mode
    kEventAck = 1 << 2,         // A: acknowledged with EVENT_ACK in ack mode
    kEventRefresh = 1 << 3,     // stored contents changed: refresh after the walk
    kEventPellisOn = 1 << 4,    // a Pellis's buttons in the main window go on
    kEventPellisOff = 1 << 5,   // ... or off
    kEventClearsLine = 1 << 6,  // logged again when it repeats
    kEventWorkDone = 1 << 7,    // E: a payout, float or empty has ended (whole or part way)
};

// What the walk over one poll's events remembers for after the walk.
struct EventWalk {
    bool smartEmptied = false;  // ask for the smart-empty data report
    bool valueAdded = false;    // refresh routes and levels
};

struct EventRow;

// What a row's handler works on: the event's data, exactly as long as its
// layout says, and the status text it builds (it starts as the row's text).
struct EventContext {
    RunContext& run;
    int index;
    PayDeviceRecord& device;
    const EventRow& row;
    EventLayout layout;
    std::span<const uint8_t> data;
    std::string text;
    EventWalk& walk;

    // Channel-aware event of a device in channel-report mode.
    bool channelEntries() const;
};

using EventHandler = void (*)(EventContext&);

struct EventRow {
    uint8_t code;
    const char* text;        // status text
    const char* legacyText;  // below protocol 6, where it differs; else nullptr
    EventLayout modern;      // protocol 6 and above
    EventLayout legacy;      // below protocol 6
    uint8_t minProtocol;     // below this version the code is not an event
    uint16_t flags;          // EventFlag
    EventHandler handler;    // text and effects beyond the flags; nullptr: the text alone
    // For the few rows whose layout depends on more than the version.
    EventLayout (*layoutFor)(const PayDeviceRecord&) = nullptr;
};

// Every row, in the order of the documentation.
std::span<const EventRow> EventTable();
// The row of an event code; nullptr for a code that is not an event.
const EventRow* FindEventRow(uint8_t code);

// The layout of a row's data for this device.
EventLayout EventDataLayout(const EventRow& row, const PayDeviceRecord& device);
// The number of data bytes the event needs, given the bytes that follow its
// code. A list whose count byte has not arrived needs 1 byte.
std::size_t EventDataLength(EventLayout layout, bool channelEntries,
                            std::span<const uint8_t> after);

struct EventStep {
    enum class Kind {
        Decoded,     // shown, logged, and its effects done
        NotAnEvent,  // unknown code, or not an event for this device: nothing changed
        Truncated,   // its data run past the end of the reply: nothing done, the walk ends
    };
    Kind kind = Kind::NotAnEvent;
    std::size_t dataLength = 0;  // data bytes after the code (0 unless Decoded)
    std::string text;            // the status text of a decoded event
};

// Decodes the event whose code is buffer[at] for device `index`: the status
// line, the events-window entry, the device record and main window updates,
// the requests it raises and its acknowledgement. Reads nothing outside
// `buffer`. The walk goes on at at + 1 + dataLength unless it is Truncated.
EventStep DecodeEvent(RunContext& run, int index, std::span<const uint8_t> buffer,
                      std::size_t at, EventWalk& walk);

}  // namespace kestrova
