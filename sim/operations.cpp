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
// the store no longer holds one.
bool moveOne(DeviceState& state, Operation& op, std::size_t channel)
{
    if (!state.stock.removeOne(channel)) return false;
    const Channel& c = state.stock.channels()[channel];
    if (op.kind == Kind::Payout)
        state.paid[c.currency] += c.value;
    else
        state.toCashbox(channel);
    const std::size_t k = currencyIndex(op, c.currency);
    if (k < op.done.size()) op.done[k] += c.value;
    op.lastChannel = channel;
    return true;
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

void advanceOperation(DeviceState& state, const DeviceTypeInfo& type)
{
    if (!state.operation) return;
    Operation& op = *state.operation;
    const Codes codes = codesOf(op.kind);

    if (op.moved) {
        if (codes.end) queue(state, *codes.end, op);
        record(state, RequestRecord::End::Done);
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

bool jamOperation(DeviceState& state, bool safe)
{
    if (!state.operation) return false;
    Operation& op = *state.operation;
    // A jam needs something still to leave.
    if ((op.kind != Kind::Payout && op.kind != Kind::Float) || op.moved) return false;
    state.events.push({safe ? kEventSafeJam : kEventUnsafeJam, {}, 0});
    queue(state, *codesOf(op.kind).incomplete, op);
    record(state, RequestRecord::End::Jammed);
    state.operation.reset();
    return true;
}

}  // namespace kestrova::sim
