// Money paid in: a note carried through the device over the polls, coins
// counted at once.
#include "sim/device_state.h"

namespace kestrova::sim {

namespace {

using Step = NoteInPath::Step;

// Open unless the host's inhibit mask shuts it; a channel past the mask's
// bytes is shut too. Before any mask every channel is open.
bool channelOpen(const DeviceState& s, std::size_t channel)
{
    if (s.inhibits.empty()) return true;
    const std::size_t byte = channel / 8;
    return byte < s.inhibits.size() && (s.inhibits[byte] >> (channel % 8) & 1) != 0;
}

// How the note that enters now goes through the device.
NoteInPath enter(DeviceState& s, std::size_t channel)
{
    NoteInPath n;
    n.channel = channel;
    if (!s.accepting()) {
        n.steps = {Step::Rejecting, Step::Rejected};
        s.rejectReason = kRejectDisabled;
    } else if (!channelOpen(s, channel)) {
        n.steps = {Step::Reading, Step::Rejecting, Step::Rejected};
        s.rejectReason = kRejectChannelInhibited;
    } else {
        n.steps = {Step::Reading, Step::Valid, Step::Stacking, Step::Settle, Step::Credit};
    }
    return n;
}

// The note's value as NOTE STORED lists it (one entry, its currency).
EventEntry noteEntry(const DeviceState& s, std::size_t channel)
{
    const Channel& c = s.stock.channels()[channel];
    return {c.value, 0, c.currency, uint8_t(channel + 1)};
}

void report(DeviceState& s, Step step, std::size_t channel)
{
    const auto number = uint8_t(channel + 1);
    switch (step) {
    case Step::Reading: s.events.push({kEventNoteRead, {}, 0}); break;
    case Step::Valid: s.events.push({kEventNoteRead, {}, number}); break;
    case Step::Stacking: s.events.push({kEventStacking, {}, 0}); break;
    case Step::Settle:
        // Kept for paying out when routed there and there is room.
        if (s.stock.route(channel) == Route::Payout && s.stock.addOne(channel)) {
            s.events.push({kEventNoteStored, {noteEntry(s, channel)}, 0});
        } else {
            s.toCashbox(channel);
            s.events.push({kEventStacked, {}, 0});
        }
        break;
    case Step::Credit: s.events.push({kEventCredit, {}, number}); break;
    case Step::Rejecting: s.events.push({kEventRejecting, {}, 0}); break;
    case Step::Rejected: s.events.push({kEventRejected, {}, 0}); break;
    }
}

bool takesCoins(const DeviceState& s)
{
    return s.accepting() && !s.coinAcceptorDisabled;
}

// One coin to its level, or the cash box when routed there or full.
void coinIn(DeviceState& s, std::size_t channel)
{
    if (s.stock.route(channel) == Route::Payout && s.stock.addOne(channel)) return;
    s.toCashbox(channel);
}

}  // namespace

void insertNote(DeviceState& state, std::size_t channel)
{
    state.notesWaiting.push_back(channel);
}

void advanceNote(DeviceState& state)
{
    if (state.operation) return;  // a request runs: the notes wait
    if (!state.note) {
        if (state.notesWaiting.empty()) return;
        state.note = enter(state, state.notesWaiting.front());
        state.notesWaiting.pop_front();
    }
    NoteInPath& n = *state.note;
    report(state, n.steps[n.next], n.channel);
    if (++n.next == n.steps.size()) state.note.reset();
}

bool insertCoin(DeviceState& state, std::size_t channel)
{
    if (!takesCoins(state)) return false;
    coinIn(state, channel);
    const Channel& c = state.stock.channels()[channel];
    state.events.push({kEventCoinAdded, {{c.value, 0, c.currency, uint8_t(channel + 1)}}, 0});
    return true;
}

bool insertCoins(DeviceState& state, const std::vector<std::pair<std::size_t, uint32_t>>& counts)
{
    if (!takesCoins(state)) return false;
    const auto& currencies = state.stock.currencies();
    std::vector<uint64_t> added(currencies.size(), 0);
    for (const auto& [channel, count] : counts) {
        const Channel& c = state.stock.channels()[channel];
        for (uint32_t i = 0; i < count; ++i) coinIn(state, channel);
        for (std::size_t k = 0; k < currencies.size(); ++k)
            if (currencies[k] == c.currency) added[k] += uint64_t(c.value) * count;
    }
    // Per currency paid in, in the device's order.
    std::vector<EventEntry> entries;
    for (std::size_t k = 0; k < currencies.size(); ++k)
        if (added[k] > 0) entries.push_back({uint32_t(added[k]), 0, currencies[k], 0});
    state.events.push({kEventValueAdded, std::move(entries), 0});
    return true;
}

}  // namespace kestrova::sim
