// Payouts, floats and empties carried out over the polls.
#include "sim/device_state.h"

#include <algorithm>

namespace kestrova::sim {

namespace {

using Kind = Operation::Kind;

std::size_t currencyIndex(const Operation& op, const std::string& currency)
{
    return std::size_t(std::find(op.currencies.begin(), op.currencies.end(), currency) - op.currencies.begin());
}

// Per currency what has left so far (with what was asked for), naming in
// channel-report mode the channel of the last item that left.
std::vector<EventEntry> entries(const Operation& op)
{
    const uint8_t channel = op.lastChannel ? uint8_t(*op.lastChannel + 1) : 0;
    std::vector<EventEntry> out;
    for (std::size_t k = 0; k < op.currencies.size(); ++k)
        out.push_back({op.done[k], op.requested[k], op.currencies[k], channel});
    return out;
}

struct Codes {
    std::optional<uint8_t> progress;
    std::optional<uint8_t> end;
    std::optional<uint8_t> incomplete;
};

Codes codesOf(Kind kind)
{
    switch (kind) {
    case Kind::Payout: return {kEventDispensing, kEventDispensed, kEventIncompletePayout};
    case Kind::Float: return {kEventFloating, kEventFloated, kEventIncompleteFloat};
    case Kind::Empty: return {kEventEmptying, kEventEmptied, std::nullopt};
    case Kind::SmartEmpty: return {kEventSmartEmptying, kEventSmartEmptied, std::nullopt};
    case Kind::StackNote: return {kEventStacking, kEventNoteToStacker, std::nullopt};
    }
    return {};
}

void queue(DeviceState& state, uint8_t code, const Operation& op)
{
    state.events.push({code, entries(op), 0});
}

// One item of `channel` leaves to where the operation sends it. False when
// the store no longer holds one. An item diverted from a payout goes into
// the cash box, is reported on its own and does not count as paid.
bool moveOne(DeviceState& state, Operation& op, std::size_t channel)
{
    if (!state.stock.removeOne(channel)) return false;
    state.mechanism.addCoins(1);
    const Channel& c = state.stock.channels()[channel];
    if (op.kind == Kind::Payout && op.divertNext) {
        op.divertNext = false;
        op.shortPaid = true;
        state.toCashbox(channel);
        state.events.push({kEventCashboxPaid, {channelEntry(state, channel)}, 0});
        return true;
    }
    if (op.kind == Kind::Payout)
        state.paid[c.currency] += c.value;
    else
        state.toCashbox(channel);
    const std::size_t k = currencyIndex(op, c.currency);
    if (k < op.done.size()) op.done[k] += c.value;
    op.lastChannel = channel;
    return true;
}

// LOW LEVEL DETECTED as the payout stock falls below the mark, EMPTY as the
// last of it leaves.
void watchLevel(DeviceState& state, uint64_t before)
{
    if (state.lowLevelMark == 0) return;
    const uint64_t after = payoutItems(state.stock);
    if (before >= state.lowLevelMark && after < state.lowLevelMark) state.events.push({kEventLowLevel, {}, 0});
    if (before > 0 && after == 0) state.events.push({kEventEmpty, {}, 0});
}

// The payout or float in progress that still has items to leave.
Operation* running(DeviceState& state, bool payoutOnly)
{
    if (!state.operation) return nullptr;
    Operation& op = *state.operation;
    const bool kindOk = op.kind == Kind::Payout || (!payoutOnly && op.kind == Kind::Float);
    if (!kindOk || op.moved || op.jammed || op.next >= op.items.size()) return nullptr;
    return &op;
}

// Empties: every item of the next denomination that holds any; false when
// nothing is left.
bool emptyNextDenomination(DeviceState& state, Operation& op)
{
    Stock& stock = state.stock;
    // A Pellis gives up its notes from the newest.
    std::optional<std::size_t> next;
    if (stock.storage() == Storage::NoteStore) {
        if (!stock.notes().empty()) next = stock.notes().back();
    } else {
        for (std::size_t ch = 0; ch < stock.channelCount() && !next; ++ch)
            if (stock.denomination(ch) == ch && stock.level(ch) > 0) next = ch;
    }
    if (!next) return false;
    uint32_t moved = 0;
    while (moveOne(state, op, *next)) ++moved;
    if (op.kind == Kind::SmartEmpty) {
        auto& counts = state.smartEmptied;
        const auto it = std::find_if(counts.begin(), counts.end(),
                                     [&](const SmartEmptyCount& c) { return c.channel == *next; });
        if (it == counts.end())
            counts.push_back({*next, moved});
        else
            it->count += moved;
    }
    return true;
}

// Copies the running request's progress to its record.
void record(DeviceState& state, RequestRecord::End end)
{
    if (!state.operation || state.operation->record >= state.requests.size()) return;
    const Operation& op = *state.operation;
    RequestRecord& r = state.requests[op.record];
    r.requested = op.requested;
    r.done = op.done;
    r.end = end;
}

}  // namespace

void startOperation(DeviceState& state, Operation op)
{
    op.next = 0;
    op.done.assign(op.currencies.size(), 0);
    op.requested.resize(op.currencies.size(), 0);
    op.moved = (op.kind == Kind::Payout || op.kind == Kind::Float || op.kind == Kind::StackNote) &&
               op.items.empty();
    if (op.kind == Kind::SmartEmpty) state.smartEmptied.clear();
    op.record = state.requests.size();
    state.requests.push_back({op.kind, op.code, op.currencies, op.requested, op.done, RequestRecord::End::Running});
    state.operation = std::move(op);
}

void advanceOne(DeviceState& state, const DeviceTypeInfo& type);

void advanceOperation(DeviceState& state, const DeviceTypeInfo& type)
{
    if (!state.operation) return;
    if (state.lowLevelMark == 0) return advanceOne(state, type);  // nothing watched
    const uint64_t before = payoutItems(state.stock);
    advanceOne(state, type);
    watchLevel(state, before);
}

void advanceOne(DeviceState& state, const DeviceTypeInfo& type)
{
    Operation& op = *state.operation;
    const Codes codes = codesOf(op.kind);

    // A jammed payout waits for the jam to be cleared; a note held in the
    // bezel holds the payout back until the customer takes it.
    if (op.jammed) return;
    if (state.bezelNote) {
        state.events.push({kEventHeldInBezel, {channelEntry(state, *state.bezelNote)}, 0});
        return;
    }

    if (op.moved) {
        // An item diverted to the cash box leaves the payout short.
        if (op.shortPaid && codes.incomplete) {
            queue(state, *codes.incomplete, op);
            record(state, RequestRecord::End::Incomplete);
        } else {
            if (codes.end) queue(state, *codes.end, op);
            record(state, RequestRecord::End::Done);
        }
        state.operation.reset();
        return;
    }

    if (op.kind == Kind::Empty || op.kind == Kind::SmartEmpty) {
        if (!emptyNextDenomination(state, op)) {
            queue(state, *codes.end, op);
            record(state, RequestRecord::End::Done);
            state.operation.reset();
            return;
        }
        queue(state, *codes.progress, op);
        record(state, RequestRecord::End::Running);
        return;
    }

    for (unsigned n = 0; n < type.itemsPerPoll && op.next < op.items.size(); ++n, ++op.next) {
        if (moveOne(state, op, op.items[op.next])) continue;
        // A planned item is gone (taken by hand): the device stops here and
        // says what it moved of what was asked.
        if (codes.incomplete) queue(state, *codes.incomplete, op);
        record(state, RequestRecord::End::Incomplete);
        state.operation.reset();
        return;
    }
    queue(state, *codes.progress, op);
    op.moved = op.next == op.items.size();
    record(state, RequestRecord::End::Running);
}

bool failOperation(DeviceState& state, PayoutFault fault, uint8_t errorCode)
{
    Operation* op = running(state, false);
    if (!op) return false;
    switch (fault) {
    case PayoutFault::Jammed:
        queue(state, kEventPayoutJammed, *op);
        op->jammed = true;
        return true;
    case PayoutFault::Halted: queue(state, kEventPayoutHalted, *op); break;
    case PayoutFault::TimedOut: queue(state, kEventTimedOut, *op); break;
    case PayoutFault::Error: state.events.push({kEventPayoutError, entries(*op), errorCode}); break;
    }
    // What had not left stays in the store.
    record(state, RequestRecord::End::Incomplete);
    state.operation.reset();
    return true;
}

bool clearJam(DeviceState& state)
{
    if (!state.operation || !state.operation->jammed) return false;
    state.events.push({kEventJamRecovery, {}, 0});
    queue(state, *codesOf(state.operation->kind).incomplete, *state.operation);
    record(state, RequestRecord::End::Incomplete);
    state.operation.reset();
    return true;
}

bool divertNextItem(DeviceState& state)
{
    Operation* op = running(state, true);
    if (!op || op->divertNext) return false;
    op->divertNext = true;
    return true;
}

bool notePowerFail(DeviceState& state, NoteInTransit transit)
{
    Operation* op = running(state, true);
    if (!op) return false;
    const std::size_t channel = op->items[op->next];
    if (state.stock.level(channel) == 0) return false;  // taken by hand: nothing on its way
    const EventEntry entry = channelEntry(state, channel);
    switch (transit) {
    case NoteInTransit::Store:
        state.powerUpReports.push_back({kEventPaidToStoreAtPowerUp, {entry}, 0});
        break;
    case NoteInTransit::Dispensed:
        state.stock.removeOne(channel);
        state.paid[entry.currency] += entry.value;
        state.powerUpReports.push_back({kEventPaidToDispensedAtPowerUp, {entry}, 0});
        break;
    case NoteInTransit::Stacker:
        state.stock.removeOne(channel);
        state.toCashbox(channel);
        state.powerUpReports.push_back({kEventPaidToStacker, {entry}, 0});
        break;
    }
    return true;
}

uint64_t payoutItems(const Stock& stock)
{
    uint64_t n = 0;
    if (stock.storage() == Storage::NoteStore) {
        for (std::size_t ch : stock.notes())
            if (stock.route(ch) == Route::Payout) ++n;
        return n;
    }
    for (std::size_t ch = 0; ch < stock.channelCount(); ++ch)
        if (stock.denomination(ch) == ch && stock.route(ch) == Route::Payout) n += stock.level(ch);
    return n;
}

bool jamOperation(DeviceState& state, bool safe)
{
    if (!state.operation) return false;
    Operation& op = *state.operation;
    // A jam needs something still to leave.
    if ((op.kind != Kind::Payout && op.kind != Kind::Float) || op.moved || op.jammed) return false;
    state.events.push({safe ? kEventSafeJam : kEventUnsafeJam, {}, 0});
    queue(state, *codesOf(op.kind).incomplete, op);
    record(state, RequestRecord::End::Jammed);
    state.operation.reset();
    return true;
}

}  // namespace kestrova::sim
