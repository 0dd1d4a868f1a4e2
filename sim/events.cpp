#include "sim/events.h"

#include "vxp/records.h"

#include <array>

namespace kestrova::sim {

namespace {

// How an event's data are laid out (the host reads them the same way).
enum class Layout {
    None,           // no data
    Byte,           // one byte
    Value,          // one 32-bit value (channel-report mode: the channel, then 3 unread bytes)
    ValueCountry,   // one value and its currency (channel-report mode: channel and currency)
    List,           // a count, then per currency a value and the currency (or channel and currency)
    ListByte,       // List, then one byte
    PaidRequested,  // the first currency's paid and requested amounts, 32 bits each
    PaidRequestedList,  // a count, per currency paid, requested and the currency, then one byte
    NoteStored,         // List with the stored values when the Pellis reports them, else None
    NotAnEvent,         // unknown at this version
};

struct Row {
    uint8_t code;
    Layout modern;         // protocol 6 and above
    Layout legacy;         // below 6
    uint8_t minVersion;    // below it the code is not an event
    bool channelEntries;   // entries become channels in channel-report mode
    bool ack;              // acknowledged by the host with EVENT_ACK
};

using L = Layout;

// Every event the host decodes.
constexpr Row kRows[] = {
    {0xD0, L::None, L::None, 0, false, false},
    {0x81, L::None, L::None, 0, false, false},
    {0x82, L::None, L::None, 0, false, false},
    {0x83, L::Byte, L::Byte, 0, false, false},
    {0xF1, L::None, L::None, 0, false, false},
    {0xEF, L::Byte, L::Byte, 0, false, false},
    {0xEE, L::Byte, L::Byte, 0, false, true},
    {0xED, L::None, L::None, 0, false, false},
    {0xEC, L::None, L::None, 0, false, false},
    {0xCC, L::None, L::None, 0, false, false},
    {0xEB, L::None, L::None, 0, false, false},
    {0xEA, L::None, L::None, 0, false, false},
    {0xE9, L::None, L::None, 0, false, false},
    {0xE8, L::None, L::None, 0, false, false},
    {0xE6, L::List, L::Value, 0, false, true},
    {0xC9, L::None, L::None, 0, false, false},
    {0xE7, L::None, L::None, 0, false, false},
    {0xE1, L::Byte, L::Byte, 0, false, true},
    {0xE2, L::Byte, L::Byte, 0, false, true},
    {0xE3, L::None, L::None, 0, false, false},
    {0xE4, L::None, L::None, 0, false, false},
    {0xE5, L::None, L::None, 0, false, false},
    {0xD1, L::None, L::None, 0, false, false},
    {0xE0, L::None, L::None, 0, false, false},
    {0xDA, L::List, L::Value, 0, true, false},
    {0xD2, L::List, L::Value, 0, true, true},
    {0xB0, L::None, L::None, 0, false, false},
    {0xB1, L::ListByte, L::ListByte, 0, false, true},
    {0xB3, L::List, L::List, 0, false, false},
    {0xB4, L::List, L::List, 0, false, true},
    {0xB2, L::None, L::None, 0, false, false},
    {0xD4, L::None, L::None, 0, false, false},
    {0xD5, L::List, L::Value, 0, false, false},
    {0xD6, L::List, L::Value, 0, false, false},
    {0xD7, L::List, L::Value, 0, false, false},
    {0xD8, L::List, L::Value, 0, false, true},
    {0xD9, L::ListByte, L::Value, 0, false, false},
    {0xDC, L::PaidRequestedList, L::PaidRequested, 0, false, true},
    {0xDD, L::PaidRequestedList, L::PaidRequested, 0, false, true},
    {0xDE, L::List, L::Value, 0, false, false},
    {0xDF, L::ValueCountry, L::Value, 0, false, false},
    {0xC4, L::None, L::None, 0, false, false},
    {0xC5, L::None, L::None, 0, false, false},
    {0xC2, L::None, L::None, 0, false, false},
    {0xC3, L::None, L::None, 0, false, false},
    {0xC6, L::None, L::None, 0, false, false},
    {0xDB, L::NoteStored, L::None, 0, true, false},
    {0xCA, L::ValueCountry, L::NotAnEvent, 8, true, true},
    {0xCB, L::ValueCountry, L::NotAnEvent, 8, true, false},
    {0xCD, L::ValueCountry, L::NotAnEvent, 6, true, false},
    {0xCF, L::None, L::None, 0, false, false},
    {0xCE, L::ValueCountry, L::Value, 0, true, false},
    {0xC7, L::None, L::None, 0, false, false},
    {0xC8, L::None, L::None, 0, false, false},
    {0x90, L::Byte, L::Byte, 0, false, false},
    {0x91, L::None, L::None, 0, false, false},
    {0x92, L::None, L::None, 0, false, false},
    {0x93, L::None, L::None, 0, false, false},
    {0xBF, L::List, L::List, 0, false, false},
};

const Row* findRow(uint8_t code)
{
    static const std::array<const Row*, 256> index = [] {
        std::array<const Row*, 256> out{};
        for (const Row& row : kRows) out[row.code] = &row;
        return out;
    }();
    return index[code];
}

void putLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void putCurrency(std::vector<uint8_t>& out, const std::string& currency)
{
    for (std::size_t i = 0; i < 3; ++i) out.push_back(i < currency.size() ? uint8_t(currency[i]) : uint8_t(' '));
}

// A value and its currency: 7 bytes, or the channel and the currency (4).
void putEntry(std::vector<uint8_t>& out, const EventEntry& e, bool channels)
{
    if (channels)
        out.push_back(e.channel);
    else
        putLe32(out, e.value);
    putCurrency(out, e.currency);
}

}  // namespace

bool eventNeedsAck(uint8_t code)
{
    const Row* row = findRow(code);
    return row && row->ack;
}

std::optional<std::vector<uint8_t>> encodeEvent(const Event& event, const EventFormat& format)
{
    const Row* row = findRow(event.code);
    if (!row || format.version < row->minVersion) return std::nullopt;
    Layout layout = format.version >= 6 ? row->modern : row->legacy;
    if (layout == Layout::NoteStored) layout = format.storedValues ? Layout::List : Layout::None;
    if (layout == Layout::NotAnEvent) return std::nullopt;

    const bool channels = row->channelEntries && format.channelReport;
    const EventEntry none;
    const EventEntry& first = event.entries.empty() ? none : event.entries.front();
    std::vector<uint8_t> out{event.code};
    switch (layout) {
    case Layout::None:
    case Layout::NoteStored:
    case Layout::NotAnEvent: break;
    case Layout::Byte: out.push_back(event.byte); break;
    case Layout::Value:
        if (channels)
            out.insert(out.end(), {first.channel, 0, 0, 0});
        else
            putLe32(out, first.value);
        break;
    case Layout::ValueCountry: putEntry(out, first, channels); break;
    case Layout::List:
    case Layout::ListByte:
        out.push_back(uint8_t(event.entries.size()));
        for (const EventEntry& e : event.entries) putEntry(out, e, channels);
        if (layout == Layout::ListByte) out.push_back(event.byte);
        break;
    case Layout::PaidRequested:
        putLe32(out, first.value);
        putLe32(out, first.requested);
        break;
    case Layout::PaidRequestedList:
        out.push_back(uint8_t(event.entries.size()));
        for (const EventEntry& e : event.entries) {
            putLe32(out, e.value);
            putLe32(out, e.requested);
            putCurrency(out, e.currency);
        }
        out.push_back(event.byte);
        break;
    }
    return out;
}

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
            if (out.size() > 1) break;  // it goes with the next poll
            // Too long for any reply: it would block the queue for good.
            queue_.pop_front();
            continue;
        }
        out.insert(out.end(), bytes->begin(), bytes->end());
        if (holdAcked && eventNeedsAck(front.event.code)) {
            front.held = true;
            break;
        }
        queue_.pop_front();
    }
    return out;
}

void EventQueue::acknowledge()
{
    if (!queue_.empty() && queue_.front().held) queue_.pop_front();
}

}  // namespace kestrova::sim
