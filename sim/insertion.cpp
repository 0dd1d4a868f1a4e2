// Money paid in: notes, tickets and fraud attempts carried through the
// device over the polls, coins counted at once; and what a power failure
// does to a note in the path.
#include "sim/device_state.h"

namespace kestrova::sim {

namespace {

using Step = NoteInPath::Step;
using Kind = NoteInPath::Kind;

// A reject reason for a fraud attempt: the note was pulled back on a string
// or trimmed (what the validator's sensors call a strim attempt).
constexpr uint8_t kRejectStrimAttempt = 0x0E;

// Open unless the host's inhibit mask shuts it; a channel past the mask's
// bytes is shut too. Before any mask every channel is open.
bool channelOpen(const DeviceState& s, std::size_t channel)
{
    if (s.inhibits.empty()) return true;
    const std::size_t byte = channel / 8;
    return byte < s.inhibits.size() && (s.inhibits[byte] >> (channel % 8) & 1) != 0;
}

// Whether the store is full for a note of `channel` (a Pellis: 30 notes;
// a level: 65535).
bool storeFull(const Stock& stock, std::size_t channel)
{
    if (stock.storage() == Storage::NoteStore) return stock.notes().size() >= kNoteStoreCapacity;
    return stock.level(channel) >= kMaxLevel;
}

// Where a note of `channel` settles: the store when the channel is routed
// to payout, the payout unit is in and the store has room; else the cash box.
bool goesToStore(const DeviceState& s, std::size_t channel)
{
    return s.stock.storage() != Storage::None && s.stock.route(channel) == Route::Payout && !s.payoutUnitOut &&
           !storeFull(s.stock, channel);
}

// How the note that enters now goes through the device.
void enter(DeviceState& s, NoteInPath& n)
{
    if (!s.accepting()) {
        n.steps = {Step::Rejecting, Step::Rejected};
        s.rejectReason = kRejectDisabled;
    } else if (n.kind == Kind::Fraud) {
        n.steps = {Step::Reading, Step::Fraud, Step::Rejecting, Step::Rejected};
        s.rejectReason = kRejectStrimAttempt;
    } else if (n.kind == Kind::Ticket) {
        // A ticket always goes to the cash box.
        if (s.cashboxUnavailable())
            n.steps = {Step::Reading, Step::Rejecting, Step::Rejected};
        else
            n.steps = {Step::Reading, Step::TicketValid, Step::Stacking, Step::TicketAck};
    } else if (!channelOpen(s, n.channel)) {
        n.steps = {Step::Reading, Step::Rejecting, Step::Rejected};
        s.rejectReason = kRejectChannelInhibited;
    } else if (!goesToStore(s, n.channel) && s.cashboxUnavailable()) {
        // Known and wanted, but there is nowhere to put it: it is handed back.
        n.steps = {Step::Reading, Step::Valid, Step::Rejecting, Step::Rejected};
        s.rejectReason = 0;
    } else {
        n.steps = {Step::Reading, Step::Valid, Step::Stacking, Step::Settle, Step::Credit};
    }
}

void report(DeviceState& s, const NoteInPath& n, Step step)
{
    const std::size_t channel = n.channel;
    const auto number = uint8_t(channel + 1);
    switch (step) {
    case Step::Reading: s.events.push({kEventNoteRead, {}, 0}); break;
    case Step::Valid: s.events.push({kEventNoteRead, {}, number}); break;
    case Step::Stacking: s.events.push({kEventStacking, {}, 0}); break;
    case Step::Settle:
        if (goesToStore(s, channel) && s.stock.addOne(channel)) {
            s.events.push({kEventNoteStored, {channelEntry(s, channel)}, 0});
            if (storeFull(s.stock, channel)) s.events.push({kEventPayoutFull, {}, 0});
        } else {
            s.toCashbox(channel);
            s.events.push({kEventStacked, {}, 0});
        }
        break;
    case Step::Credit: s.events.push({kEventCredit, {}, number}); break;
    case Step::Rejecting: s.events.push({kEventRejecting, {}, 0}); break;
    case Step::Rejected: s.events.push({kEventRejected, {}, 0}); break;
    case Step::Fraud:
        if (n.channelKnown)
            s.events.push({kEventFraud, {channelEntry(s, channel)}, 0});
        else
            s.events.push({kEventFraud, {}, 0});
        break;
    case Step::TicketValid: s.events.push({kEventTicketValid, {}, 0}); break;
    case Step::TicketAck:
        s.stock.addToCashbox(1);
        s.events.push({kEventTicketAck, {}, 0});
        break;
    }
}

bool takesCoins(const DeviceState& s)
{
    return s.accepting() && !s.coinAcceptorDisabled && !s.coinMechJammed;
}

// Whether a coin of `channel` needs the cash box (routed there, or its
// level full).
bool coinToCashbox(const DeviceState& s, std::size_t channel)
{
    return s.stock.route(channel) != Route::Payout || s.stock.level(channel) >= kMaxLevel;
}

// One coin to its level, or the cash box when routed there or full.
void coinIn(DeviceState& s, std::size_t channel)
{
    s.mechanism.addCoins(1);
    if (s.stock.route(channel) == Route::Payout && s.stock.addOne(channel)) return;
    s.toCashbox(channel);
}

void queueNote(DeviceState& state, NoteInPath n) { state.notesWaiting.push_back(std::move(n)); }

}  // namespace

void insertNote(DeviceState& state, std::size_t channel)
{
    NoteInPath n;
    n.channel = channel;
    queueNote(state, std::move(n));
}

void insertTicket(DeviceState& state)
{
    NoteInPath n;
    n.kind = Kind::Ticket;
    n.channelKnown = false;
    queueNote(state, std::move(n));
}

void insertFraud(DeviceState& state, std::optional<std::size_t> channel)
{
    NoteInPath n;
    n.kind = Kind::Fraud;
    n.channel = channel.value_or(0);
    n.channelKnown = channel.has_value();
    queueNote(state, std::move(n));
}

void advanceNote(DeviceState& state)
{
    if (state.operation) return;  // a request runs: the notes wait
    if (!state.note) {
        if (state.notesWaiting.empty()) return;
        state.note = std::move(state.notesWaiting.front());
        state.notesWaiting.pop_front();
        enter(state, *state.note);
    }
    NoteInPath& n = *state.note;
    report(state, n, n.steps[n.next]);
    if (++n.next == n.steps.size()) state.note.reset();
}

bool insertCoin(DeviceState& state, std::size_t channel)
{
    if (!takesCoins(state) || (coinToCashbox(state, channel) && state.cashboxUnavailable())) return false;
    coinIn(state, channel);
    state.events.push({kEventCoinAdded, {channelEntry(state, channel)}, 0});
    return true;
}

bool insertCoins(DeviceState& state, const std::vector<std::pair<std::size_t, uint32_t>>& counts)
{
    if (!takesCoins(state)) return false;
    if (state.cashboxUnavailable()) {
        // Entries of one denomination (the same channel twice, or two
        // channels of one value) fill the same store: add them up before
        // judging whether any coin would have to go to the missing cash box.
        std::map<std::size_t, uint64_t> adding;
        for (const auto& [channel, count] : counts) {
            uint64_t& total = adding[state.stock.denomination(channel)];
            total += count;
            if (coinToCashbox(state, channel) || state.stock.level(channel) + total > kMaxLevel) return false;
        }
    }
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

bool insertFalseCoin(DeviceState& state, std::optional<std::size_t> channel)
{
    if (!takesCoins(state)) return false;
    std::vector<EventEntry> entries;
    if (channel) entries.push_back(channelEntry(state, *channel));
    state.events.push({kEventFraud, std::move(entries), 0});
    return true;
}

void DeviceState::powerCycle()
{
    // A note in the path is cleared as the device powers up: out of the
    // front while it was being read or checked (its channel unknown until
    // validated), into the cash box once stacking had begun. A settled note
    // stays where it settled.
    if (note && note->next > 0) {
        const Step last = note->steps[note->next - 1];
        const uint8_t number = note->kind == Kind::Note && note->next >= 2 ? uint8_t(note->channel + 1) : 0;
        if (last == Step::Stacking && note->kind == Kind::Note) {
            toCashbox(note->channel);
            powerUpReports.push_back({kEventClearedToCashbox, {}, number});
        } else if (last == Step::Stacking) {
            stock.addToCashbox(1);  // a ticket
            powerUpReports.push_back({kEventClearedToCashbox, {}, 0});
        } else if (last != Step::Settle && last != Step::Credit && last != Step::TicketAck &&
                   last != Step::Rejected) {
            powerUpReports.push_back({kEventClearedFromFront, {}, last == Step::Valid ? number : uint8_t(0)});
        }
    }
    events.clear();
    events.push({kEventReset, {}, 0});
    for (Event& e : powerUpReports) events.push(std::move(e));
    powerUpReports.clear();

    if (operation && operation->record < requests.size())
        requests[operation->record].end = RequestRecord::End::Reset;
    operation.reset();
    notesWaiting.clear();
    note.reset();
    bezelNote.reset();
    enabled = payoutEnabled = storedValues = channelReport = highProtocolEvents = false;
    coinAcceptorDisabled = hopperPassthrough = false;
    inhibits.clear();
    rejectReason = 0;
    reportDisabled = true;
    // A note device starts with the interface its table names.
    if (!interfaceInUse.empty() && interfaceAfterReset() != interfaceInUse)
        setInterfaceInUse(interfaceAfterReset());
}

}  // namespace kestrova::sim
