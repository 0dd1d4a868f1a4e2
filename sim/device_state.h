// What a device keeps while it runs besides its link: its stock, the
// payout, float or empty in progress, its events, whether it is enabled,
// and its service data (option table, user options, interface list).
#pragma once

#include "sim/cashbox_bag.h"
#include "sim/events.h"
#include "sim/stock.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {

// A request that moves items over the following polls.
struct Operation {
    enum class Kind {
        Payout,     // items leave the device (0x33, 0x46, Pellis 0x42)
        Float,      // items go to the cash box (0x3D, 0x44)
        Empty,      // every stored item to the cash box, a denomination per poll (0x3F)
        SmartEmpty, // as Empty, and counted for the report (0x52)
        StackNote,  // Pellis: the newest note to the cash box (0x43)
    };
    Kind kind = Kind::Payout;
    Items items;  // Payout, Float, StackNote: first channels in leaving order
    std::size_t next = 0;
    bool moved = false;  // everything has left: the next poll reports the end
    // The currencies the events report, in order, with what was asked for
    // and what has left so far.
    std::vector<std::string> currencies;
    std::vector<uint32_t> requested;
    std::vector<uint32_t> done;
    std::optional<std::size_t> lastChannel;  // the last item that left
    uint8_t code = 0;         // the command that started it
    std::size_t record = 0;   // its entry in DeviceState::requests
};

// A request the device took and how it went, kept for the whole run so that
// the control channel can show, request by request, what the device did.
struct RequestRecord {
    enum class End {
        Running,     // still being carried out
        Done,        // ended with its end event (DISPENSED, FLOATED, ...)
        Incomplete,  // a planned item was gone (INCOMPLETE_PAYOUT / FLOAT)
        Jammed,      // stopped by a jam
        Reset,       // lost when the device was reset
    };
    Operation::Kind kind = Operation::Kind::Payout;
    uint8_t code = 0;
    std::vector<std::string> currencies;
    std::vector<uint32_t> requested;
    std::vector<uint32_t> done;  // what left (paid, or to the cash box)
    End end = End::Running;
};

// A smart empty's counts, per denomination (first channel), for 0x53.
struct SmartEmptyCount {
    std::size_t channel = 0;
    uint32_t count = 0;
};

// A note on its way through the device, one step per poll.
struct NoteInPath {
    enum class Step {
        Reading,    // READING (EF 00)
        Valid,      // VALID NOTE (EF channel)
        Stacking,   // STACKING (CC)
        Settle,     // STACKED (EB) into the cash box, or NOTE STORED (DB) into the store
        Credit,     // CREDIT (EE channel)
        Rejecting,  // REJECTING (ED)
        Rejected,   // REJECTED (EC)
    };
    std::size_t channel = 0;  // as inserted (0-based)
    std::vector<Step> steps;  // what the following polls report, in order
    std::size_t next = 0;
};

// Reject reasons the simulator gives (0x17).
inline constexpr uint8_t kRejectChannelInhibited = 0x06;
inline constexpr uint8_t kRejectDisabled = 0x0C;

inline constexpr std::size_t kOptionTableBytes = 64;
inline constexpr uint8_t kErrorStatusNone = 16;

struct DeviceState {
    explicit DeviceState(const DeviceConfig& config)
        : stock(config), bag(config), interfaces(config.interfaces), userOptions(4, 0)
    {
    }

    Stock stock;
    EventQueue events;
    std::optional<Operation> operation;

    bool enabled = false;        // ENABLE (0x0A)
    bool payoutEnabled = false;  // ENABLE_PAYOUT_DEVICE (0x5C)
    bool storedValues = false;   // Pellis 0x5C 1: NOTE STORED carries values
    bool channelReport = false;  // Pellis 0x45 1: events and addresses by channel
    bool highProtocolEvents = false;
    bool coinAcceptorDisabled = false;
    // SET_INHIBITS mask, bit k (of byte k / 8) for channel k + 1; empty until
    // the host sets one (every channel open until then).
    std::vector<uint8_t> inhibits;
    // Reset since it was last enabled: every poll reports DISABLED.
    bool reportDisabled = false;

    // Coin recyclers: the hopper lid (the device takes and pays nothing
    // while it is open) and a calibration asked for but not yet run.
    bool lidOpen = false;
    bool calibrationRequired = false;

    // Notes inserted (channels, 0-based) that have not entered yet, and the
    // one on its way through.
    std::deque<std::size_t> notesWaiting;
    std::optional<NoteInPath> note;

    // KORD units: the bag in the cash box and the log of the bags before.
    CashBag bag;

    std::vector<std::string> interfaces;
    std::array<uint8_t, kOptionTableBytes> optionTable{};
    std::vector<uint8_t> userOptions;
    // A user key set with 0x30 0x05 0x81 0x02 becomes the fixed key at the
    // next reset. Never shown.
    std::optional<uint64_t> pendingFixedKey;
    uint8_t errorStatus = kErrorStatusNone;
    uint8_t rejectReason = 0;
    std::vector<SmartEmptyCount> smartEmptied;  // the last smart empty

    // Paid out since the simulator started, per currency.
    std::map<std::string, uint64_t> paid;
    // Every request taken since the simulator started, oldest first.
    std::vector<RequestRecord> requests;

    // A request or a note is being carried out.
    bool busy() const { return operation.has_value() || note.has_value(); }

    // Accepts and pays: enabled, with its lid (if any) shut.
    bool accepting() const { return enabled && !lidOpen; }

    // An item of `channel` goes into the cash box (and a KORD unit's bag).
    void toCashbox(std::size_t channel)
    {
        stock.addToCashbox(1);
        bag.count(channel);
    }

    // Power off and on: the stock, the counts and the stored settings stay,
    // and so do the lid, a calibration still needed and the cash box's state;
    // what was running stops, the events and the notes in the path are lost,
    // and the device is disabled and says so on every poll until enabled.
    void powerCycle()
    {
        events.clear();
        if (operation && operation->record < requests.size())
            requests[operation->record].end = RequestRecord::End::Reset;
        operation.reset();
        notesWaiting.clear();
        note.reset();
        enabled = payoutEnabled = storedValues = channelReport = highProtocolEvents = false;
        coinAcceptorDisabled = false;
        inhibits.clear();
        rejectReason = 0;
        reportDisabled = true;
    }
};

// Starts `op` on the device; its first items leave on the next poll.
void startOperation(DeviceState& state, Operation op);

// One poll's worth of the running operation: items leave the store and its
// events are queued (progress while items leave, the end on the poll after
// the last one, INCOMPLETE when a planned item is no longer there).
void advanceOperation(DeviceState& state, const DeviceTypeInfo& type);

// A note inserted into a note device (channel 0-based): it enters once the
// notes before it and any running request are done.
void insertNote(DeviceState& state, std::size_t channel);

// One poll's step of the note in the path (when no request runs): the next
// note enters, or the one in the path moves on and reports it. Whether it
// is taken is decided as it enters: a disabled device rejects it, as does a
// channel the inhibit mask shuts. Stored notes go to the store when the
// channel is routed to payout and the store has room, else to the cash box.
void advanceNote(DeviceState& state);

// A coin paid in (channel 0-based), or many: to the channel's level when it
// is routed to payout and has room, else to the cash box. Queues COIN ADDED
// for one coin, VALUE ADDED (the value per currency) for several. False,
// with nothing changed, when the device does not accept coins now.
bool insertCoin(DeviceState& state, std::size_t channel);
bool insertCoins(DeviceState& state, const std::vector<std::pair<std::size_t, uint32_t>>& counts);

// The request in progress stops with a jam: SAFE JAM or UNSAFE JAM, then
// INCOMPLETE PAYOUT or FLOAT with what has left so far. False when no
// payout or float runs.
bool jamOperation(DeviceState& state, bool safe);

}  // namespace kestrova::sim
