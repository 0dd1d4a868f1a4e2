// What a device keeps while it runs besides its link: its stock, the
// payout, float or empty in progress, its events, whether it is enabled,
// and its service data (option table, user options, interface list).
#pragma once

#include "sim/cashbox_bag.h"
#include "sim/coin_mechanism.h"
#include "sim/events.h"
#include "sim/stock.h"

#include <algorithm>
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
    // A payout jam stops the items until it is cleared (`clear-jam`).
    bool jammed = false;
    // The next item to leave goes into the cash box instead (`divert`).
    bool divertNext = false;
    // An item went into the cash box: the payout ends incomplete.
    bool shortPaid = false;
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

// How a payout or float in progress can fail (control `payout-fault`).
enum class PayoutFault {
    Jammed,    // PAYOUT JAMMED; nothing leaves until the jam is cleared
    Halted,    // PAYOUT HALTED; the request ends
    TimedOut,  // TIMED OUT; the request ends
    Error,     // PAYOUT ERROR with an error code; the request ends
};

// Where the note on its way out of a note recycler goes when the power
// fails (control `power-fail`), as the device reports it after power-up.
enum class NoteInTransit {
    Store,      // back into the store: NOTE PAID TO STORE AT POWER UP
    Dispensed,  // out to the customer: NOTE PAID TO DISPENSED AT POWER UP
    Stacker,    // into the cash box: NOTE PAID TO STACKER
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
        Fraud,        // FRAUD DETECT (E6) with the note's value, or none
        TicketValid,  // BARCODE TICKET VALID (E5)
        TicketAck,    // BARCODE TICKET ACK (D1): the ticket is in the cash box
    };
    enum class Kind { Note, Ticket, Fraud };
    Kind kind = Kind::Note;
    std::size_t channel = 0;  // as inserted (0-based)
    bool channelKnown = true;  // a fraud attempt may not look like any note
    std::vector<Step> steps;  // what the following polls report, in order
    std::size_t next = 0;
};

// Reject reasons the simulator gives (0x17).
inline constexpr uint8_t kRejectChannelInhibited = 0x06;
inline constexpr uint8_t kRejectDisabled = 0x0C;

inline constexpr std::size_t kOptionTableBytes = 64;
// Option-table byte 6 is the device's bus address: the device moves to the
// address written there as it starts again (reset or power-up).
inline constexpr std::size_t kOptionTableAddressByte = 6;
inline constexpr uint8_t kMaxBusAddress = 0x7F;
// A note device's interface table (0x30 0x05 0x68): the interface it talks
// to its host over at bytes 9 to 11, and the mark 0x55 at byte 127 that a
// table written to it must carry.
inline constexpr std::size_t kInterfaceTableBytes = 128;
inline constexpr std::size_t kInterfaceTableCodeAt = 9;
inline constexpr std::size_t kInterfaceTableMarkAt = 127;
inline constexpr uint8_t kInterfaceTableMark = 0x55;
inline constexpr uint8_t kErrorStatusNone = 16;

struct DeviceState {
    explicit DeviceState(const DeviceConfig& config)
        : stock(config), bag(config), interfaces(config.interfaces), userOptions(4, 0),
          userOptionsInEffect(userOptions)
    {
        optionTable[kOptionTableAddressByte] = config.address;
        if (!interfaces.empty()) setInterfaceInUse(interfaces.front());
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
    // while it is open) and a calibration asked for but not yet run; the
    // next calibration fails with this hopper status; the coin mechanism
    // jammed (coins come back).
    bool lidOpen = false;
    bool calibrationRequired = false;
    std::optional<uint8_t> calibrationFault;
    bool coinMechJammed = false;
    // The hopper in pass-through (0x37 0x00) until the next power-up.
    bool hopperPassthrough = false;
    // The hopper motor as the real-time data report it.
    CoinMechanism mechanism;

    // The cash box of a unit without a bag: taken out, or full. Either way
    // nothing can go into it until it is replaced (empty).
    bool cashboxRemoved = false;
    bool cashboxFull = false;
    // A note recycler's payout unit taken out or out of service: it pays
    // nothing and stores nothing (notes go to the cash box) until replaced.
    bool payoutUnitOut = false;
    // A note device's note path opened: it takes and pays nothing.
    bool notePathOpen = false;
    // The note last paid out waits in the bezel for the customer; the
    // payout goes on once it is taken.
    std::optional<std::size_t> bezelNote;
    // Watch the payout stock: LOW LEVEL DETECTED when the items routed to
    // payout fall below this many, EMPTY when none are left (0: off).
    uint32_t lowLevelMark = 0;
    // What the device reports after its next power-up (a note that was on
    // its way when the power went).
    std::vector<Event> powerUpReports;

    // Notes, tickets and fraud attempts inserted that have not entered yet
    // (their steps are decided as they enter), and the one on its way.
    std::deque<NoteInPath> notesWaiting;
    std::optional<NoteInPath> note;

    // KORD units: the bag in the cash box and the log of the bags before,
    // and the cash-box lock released by the host (UNLOCK ENABLE).
    CashBag bag;
    bool cashboxUnlocked = false;

    // The interfaces the device can talk to its host over, and the one it
    // uses. The simulator answers VXP whatever interface is set, so that a
    // host can read the change back. A note device keeps its interface in
    // its interface table and takes a table written to it at the next power
    // up; a coin device takes a new interface at once (0x30 0x05 0x81 0x0D).
    std::vector<std::string> interfaces;
    std::string interfaceInUse;
    std::array<uint8_t, kInterfaceTableBytes> interfaceTable{};
    // The interface of the table written since the last power up.
    std::string interfaceAfterReset() const
    {
        return std::string(interfaceTable.begin() + kInterfaceTableCodeAt,
                           interfaceTable.begin() + kInterfaceTableCodeAt + 3);
    }
    // The interface in use, and the table saying so.
    void setInterfaceInUse(const std::string& code)
    {
        interfaceInUse = code;
        std::copy_n(code.begin(), std::min<std::size_t>(code.size(), 3),
                    interfaceTable.begin() + kInterfaceTableCodeAt);
        interfaceTable[kInterfaceTableMarkAt] = kInterfaceTableMark;
    }
    std::array<uint8_t, kOptionTableBytes> optionTable{};
    // The user options as last written, and those the device runs with:
    // written ones take effect as it starts again.
    std::vector<uint8_t> userOptions;
    std::vector<uint8_t> userOptionsInEffect;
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

    // Accepts and pays: enabled, with its lid (if any) and note path shut.
    bool accepting() const { return enabled && !lidOpen && !notePathOpen; }

    // Nothing can go into the cash box: removed, full, or (KORD) out of service.
    bool cashboxUnavailable() const { return cashboxRemoved || cashboxFull || bag.outOfService.has_value(); }

    // An item of `channel` goes into the cash box (and a KORD unit's bag).
    void toCashbox(std::size_t channel)
    {
        stock.addToCashbox(1);
        bag.count(channel);
    }

    // Power off and on: the stock, the counts and the stored settings stay,
    // and so do the lid, a calibration still needed and the state of the
    // cash box and the payout unit; what was running stops, the queued
    // events are lost, a note in the path is cleared (out of the front, or
    // into the cash box once it was being stacked), and the device reports
    // RESET and what it cleared, and is disabled and says so on every poll
    // until enabled.
    void powerCycle();
};

// One item of `channel` as the single-value events carry it: its value,
// currency and channel number.
inline EventEntry channelEntry(const DeviceState& state, std::size_t channel)
{
    const Channel& c = state.stock.channels()[channel];
    return {c.value, 0, c.currency, uint8_t(channel + 1)};
}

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

// The payout or float in progress fails (see PayoutFault), reporting what
// has left so far. False when none runs with items still to leave (or it
// is jammed already).
bool failOperation(DeviceState& state, PayoutFault fault, uint8_t errorCode);
// A payout jam is cleared: JAM RECOVERY, then INCOMPLETE PAYOUT or FLOAT
// with what left before it. False when nothing is jammed.
bool clearJam(DeviceState& state);
// The next item of the payout in progress goes into the cash box instead
// of out: CASHBOX PAID, and the payout ends incomplete. False when no
// payout runs with items still to leave.
bool divertNextItem(DeviceState& state);
// The item the payout in progress is about to pay (on a note recycler: the
// note on its way out) goes where `transit` says as the power fails;
// reported after power-up. False when no payout runs with an item still to
// leave. The caller checks the type and powers the device off and on.
bool notePowerFail(DeviceState& state, NoteInTransit transit);

// A ticket or a fraud attempt inserted into a note device; they go through
// the path like a note. A fraud attempt names a channel when it looks like
// one of the device's notes.
void insertTicket(DeviceState& state);
void insertFraud(DeviceState& state, std::optional<std::size_t> channel);
// A false coin (Coriva, Arvenis): FRAUD DETECT with its value (or none),
// and it comes back. False when the device does not take coins now.
bool insertFalseCoin(DeviceState& state, std::optional<std::size_t> channel);

// The items routed to payout (a Pellis: its notes routed to payout).
uint64_t payoutItems(const Stock& stock);

}  // namespace kestrova::sim
