// Routes and levels: what each denomination holds and where it goes, the
// Pellis's report type and its note store.
#include "sim/base_commands.h"
#include "sim/command_helpers.h"

namespace kestrova::sim {

namespace {

using namespace detail;

constexpr uint8_t kCmdSetValueLevel = 0x34;
constexpr uint8_t kCmdGetValueLevel = 0x35;
constexpr uint8_t kCmdSetValueRoute = 0x3B;
constexpr uint8_t kCmdGetValueRoute = 0x3C;
constexpr uint8_t kCmdGetNotePosition = 0x41;
constexpr uint8_t kCmdSetValueReportType = 0x45;

// 0x35 + address: the denomination's count, 16 bits.
Reply getLevel(Device& device, Params params)
{
    bool sizeOk = false;
    const auto channel = addressed(device, params, true, sizeOk);
    if (!sizeOk) return wrongCount();
    if (!channel) return outOfRange();
    Reply r = ok();
    putLe(r, device.state().stock.level(*channel), 2);
    return r;
}

// 0x34 count(16) + the value and currency from protocol 6; below 6 only the
// value's low 16 bits.
Reply setLevel(Device& device, Params params)
{
    const bool modern = device.protocolVersion() >= 6;
    if (params.size() != (modern ? 9u : 4u)) return wrongCount();
    Stock& stock = device.state().stock;
    const auto channel =
        modern ? stock.find(le32(params, 2), text(params, 6, 3)) : stock.findLow16(le16(params, 2));
    if (!channel) return outOfRange();
    // Counting while items are moving would not add up.
    if (device.state().busy()) return refused(kReasonBusy);
    if (!stock.setLevel(*channel, le16(params, 0))) return outOfRange();
    return ok();
}

Reply getRoute(Device& device, Params params)
{
    bool sizeOk = false;
    const auto channel = addressed(device, params, true, sizeOk);
    if (!sizeOk) return wrongCount();
    if (!channel) return outOfRange();
    return {vxp::kReplyOk, uint8_t(device.state().stock.route(*channel))};
}

// 0x3B route + address. 0 payout, 1 cash box.
Reply setRoute(Device& device, Params params)
{
    const uint8_t route = params[0];
    bool sizeOk = false;
    const auto channel = addressed(device, params.subspan(1), true, sizeOk);
    if (!sizeOk) return wrongCount();
    if (!channel || route > 1) return outOfRange();
    device.state().stock.setRoute(*channel, Route(route));
    return ok();
}

// A validator or KORD unit sends everything to the cash box: it takes that
// route (with or without an address) and refuses payout.
Reply setRouteCashboxOnly(Device& device, Params params)
{
    bool sizeOk = params.size() == 1;
    if (!sizeOk) addressed(device, params.subspan(1), false, sizeOk);
    if (!sizeOk) return wrongCount();
    return params[0] == uint8_t(Route::Cashbox) ? ok() : outOfRange();
}

// Pellis: the stored notes, oldest first: a count, then per note its value
// (32 bits) or, in channel-report mode, its channel number.
Reply notePosition(Device& device, Params)
{
    const DeviceState& s = device.state();
    const auto& notes = s.stock.notes();
    Reply r{vxp::kReplyOk, uint8_t(notes.size())};
    for (std::size_t channel : notes) {
        if (s.channelReport)
            r.push_back(uint8_t(channel + 1));
        else
            putLe(r, s.stock.channels()[channel].value, 4);
    }
    return r;
}

// Pellis: report by value (0) or by channel (1).
Reply valueReportType(Device& device, Params params)
{
    if (params[0] > 1) return outOfRange();
    device.state().channelReport = params[0] == 1;
    return ok();
}

}  // namespace

void addStoreCommands(CommandTable& table, DeviceType type)
{
    const Storage storage = typeInfo(type).storage;
    if (storage == Storage::None) {
        table.add({kCmdSetValueRoute, "SET_VALUE_ROUTE", 1, 8, setRouteCashboxOnly});
        return;
    }
    table.add({kCmdGetValueLevel, "GET_VALUE_LEVEL", 1, 7, getLevel});
    table.add({kCmdSetValueLevel, "SET_VALUE_LEVEL", 4, 9, setLevel});
    table.add({kCmdGetValueRoute, "GET_VALUE_ROUTE", 1, 7, getRoute});
    table.add({kCmdSetValueRoute, "SET_VALUE_ROUTE", 2, 8, setRoute});
    if (storage == Storage::NoteStore) {
        table.add({kCmdGetNotePosition, "GET_NOTE_POSITION", 0, 0, notePosition});
        table.add({kCmdSetValueReportType, "SET_VALUE_REPORT_TYPE", 1, 1, valueReportType});
    }
}

}  // namespace kestrova::sim
