// Payout, float, by denomination, the Pellis's held note, the minimum
// payout, empty and smart empty. An accepted request is planned at once and
// carried out over the following polls; a refused one changes nothing.
#include "sim/base_commands.h"
#include "sim/command_helpers.h"

#include <limits>

namespace kestrova::sim {

namespace {

using namespace detail;
using Kind = Operation::Kind;

constexpr uint8_t kCmdSetPayoutAmount = 0x33;
constexpr uint8_t kCmdSetFloatAmount = 0x3D;
constexpr uint8_t kCmdGetMinPayout = 0x3E;
constexpr uint8_t kCmdEmpty = 0x3F;
constexpr uint8_t kCmdPayoutNote = 0x42;
constexpr uint8_t kCmdStackNote = 0x43;
constexpr uint8_t kCmdSetFloatDenomination = 0x44;
constexpr uint8_t kCmdSetPayoutDenomination = 0x46;
constexpr uint8_t kCmdSmartEmpty = 0x52;
constexpr uint8_t kCmdGetSmartEmptyData = 0x53;

constexpr uint32_t kMaxAmount = uint32_t(std::numeric_limits<int32_t>::max());

bool validOption(uint8_t option)
{
    return option == kOptionExecute || option == kOptionTestOnly;
}

// The currency of a request below protocol 6, which does not carry one.
std::string firstCurrency(const Device& device)
{
    return device.state().stock.currencies().front();
}

// Refuses, answers a test, or starts the planned operation.
Reply carryOut(Device& device, const std::variant<Items, Refusal>& plan, bool testOnly, Operation op)
{
    if (const auto* refusal = std::get_if<Refusal>(&plan)) return refused(refusal->reason);
    if (testOnly) return ok();
    op.items = std::get<Items>(plan);
    startOperation(device.state(), std::move(op));
    return ok();
}

// What the planned items are worth, per currency of `op`.
void requestedFromItems(const Stock& stock, const Items& items, Operation& op)
{
    op.requested.assign(op.currencies.size(), 0);
    for (std::size_t ch : items) {
        const Channel& c = stock.channels()[ch];
        const auto k = std::size_t(std::find(op.currencies.begin(), op.currencies.end(), c.currency) -
                                   op.currencies.begin());
        if (k < op.requested.size()) op.requested[k] += c.value;
    }
}

// 0x33: amount (32) below protocol 6; amount, currency, option from 6.
Reply payoutAmount(Device& device, Params params)
{
    const bool modern = device.protocolVersion() >= 6;
    if (params.size() != (modern ? 8u : 4u)) return wrongCount();
    const uint32_t amount = le32(params, 0);
    const std::string currency = modern ? text(params, 4, 3) : firstCurrency(device);
    const uint8_t option = modern ? params[7] : kOptionExecute;
    if (amount == 0 || amount > kMaxAmount || !hasCurrency(device, currency) || !validOption(option))
        return outOfRange();
    if (const auto reason = cannotMove(device)) return refused(*reason);

    Operation op;
    op.kind = Kind::Payout;
    op.code = kCmdSetPayoutAmount;
    op.currencies = {currency};
    op.requested = {amount};
    return carryOut(device, planAmount(device.state().stock, amount, currency), option == kOptionTestOnly,
                    std::move(op));
}

// 0x3D: minimum payout, amount to keep (32), from protocol 6 currency and
// option. A Coriva takes the minimum as 16 bits, an Arvenis below 6 too.
Reply floatAmount(Device& device, Params params)
{
    const bool modern = device.protocolVersion() >= 6;
    const DeviceType type = device.config().type;
    const bool shortMinimum = type == DeviceType::Coriva || (type == DeviceType::Arvenis && !modern);
    const std::size_t at = shortMinimum ? 2 : 4;  // where the amount starts
    if (params.size() != at + 4 + (modern ? 4u : 0u)) return wrongCount();
    const uint32_t keep = le32(params, at);
    const std::string currency = modern ? text(params, at + 4, 3) : firstCurrency(device);
    const uint8_t option = modern ? params[at + 7] : kOptionExecute;
    if (keep > kMaxAmount || !hasCurrency(device, currency) || !validOption(option)) return outOfRange();
    if (const auto reason = cannotMoveToCashbox(device)) return refused(*reason);

    const Stock& stock = device.state().stock;
    const auto plan = planFloat(stock, keep, currency);
    Operation op;
    op.kind = Kind::Float;
    op.code = kCmdSetFloatAmount;
    op.currencies = {currency};
    if (const auto* items = std::get_if<Items>(&plan)) requestedFromItems(stock, *items, op);
    return carryOut(device, plan, option == kOptionTestOnly, std::move(op));
}

// 0x46 and 0x44: entry count n, n times count (16), value (32) and currency,
// then the option. The same at every protocol version.
std::optional<std::vector<DenominationCount>> readDenominations(const Device& device, Params params,
                                                                Reply& error)
{
    const std::size_t n = params[0];
    if (params.size() != 1 + 9 * n + 1) {
        error = wrongCount();
        return std::nullopt;
    }
    std::vector<DenominationCount> out;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = 1 + 9 * k;
        const auto channel = device.state().stock.find(le32(params, at + 2), text(params, at + 6, 3));
        if (!channel) {
            error = outOfRange();
            return std::nullopt;
        }
        out.push_back({device.state().stock.denomination(*channel), le16(params, at)});
    }
    if (!validOption(params.back())) {
        error = outOfRange();
        return std::nullopt;
    }
    return out;
}

Reply payoutDenominations(Device& device, Params params)
{
    Reply error;
    const auto counts = readDenominations(device, params, error);
    if (!counts) return error;
    const Stock& stock = device.state().stock;
    Operation op;
    op.kind = Kind::Payout;
    op.code = kCmdSetPayoutDenomination;
    // The currencies paid, in the device's order.
    for (const std::string& currency : stock.currencies())
        for (const DenominationCount& c : *counts)
            if (c.count > 0 && stock.channels()[c.channel].currency == currency) {
                op.currencies.push_back(currency);
                break;
            }
    if (op.currencies.empty()) return outOfRange();  // nothing to pay
    if (const auto reason = cannotMove(device)) return refused(*reason);

    const auto plan = planDenominations(stock, *counts);
    if (const auto* items = std::get_if<Items>(&plan)) requestedFromItems(stock, *items, op);
    return carryOut(device, plan, params.back() == kOptionTestOnly, std::move(op));
}

Reply floatDenominations(Device& device, Params params)
{
    Reply error;
    const auto keep = readDenominations(device, params, error);
    if (!keep) return error;
    if (const auto reason = cannotMoveToCashbox(device)) return refused(*reason);
    const Stock& stock = device.state().stock;
    const auto plan = planFloatDenominations(stock, *keep);
    Operation op;
    op.kind = Kind::Float;
    op.code = kCmdSetFloatDenomination;
    op.currencies = stock.currencies();
    if (const auto* items = std::get_if<Items>(&plan)) requestedFromItems(stock, *items, op);
    return carryOut(device, plan, params.back() == kOptionTestOnly, std::move(op));
}

// Pellis: the newest note leaves, paid out (0x42) or to the cash box (0x43).
Reply heldNote(Device& device, Kind kind)
{
    const auto reason = kind == Kind::StackNote ? cannotMoveToCashbox(device) : cannotMove(device);
    if (reason) return refused(*reason);
    const Stock& stock = device.state().stock;
    if (stock.notes().empty()) return refused(kReasonLevelNotSufficient);
    const std::size_t channel = stock.notes().back();
    Operation op;
    op.kind = kind;
    op.code = kind == Kind::Payout ? kCmdPayoutNote : kCmdStackNote;
    op.items = {channel};
    op.currencies = {stock.channels()[channel].currency};
    op.requested = {stock.channels()[channel].value};
    startOperation(device.state(), std::move(op));
    return ok();
}

Reply payoutNote(Device& device, Params) { return heldNote(device, Kind::Payout); }
Reply stackNote(Device& device, Params) { return heldNote(device, Kind::StackNote); }

// 0x3E, with a currency from protocol 6 (without one: the first currency).
Reply minimumPayout(Device& device, Params params)
{
    if (params.size() != 0 && params.size() != 3) return wrongCount();
    const std::string currency = params.empty() ? firstCurrency(device) : text(params, 0, 3);
    if (!hasCurrency(device, currency)) return outOfRange();
    Reply r = ok();
    const bool stores = device.state().stock.storage() != Storage::None;
    putLe(r, stores ? device.state().stock.minPayout(currency) : 0, 4);
    return r;
}

// Emptying works on a disabled device too (a Pellis that can only be
// emptied is told to); another request in progress refuses it, and so does
// a cash box or payout unit that is out.
Reply empty(Device& device, Kind kind)
{
    const DeviceState& s = device.state();
    if (s.cashboxUnavailable() || s.payoutUnitOut) return refused(kReasonDisabled);
    if (s.busy()) return refused(kReasonBusy);
    Operation op;
    op.kind = kind;
    op.code = kind == Kind::Empty ? kCmdEmpty : kCmdSmartEmpty;
    op.currencies = device.state().stock.currencies();
    startOperation(device.state(), std::move(op));
    return ok();
}

Reply emptyDevice(Device& device, Params) { return empty(device, Kind::Empty); }
Reply smartEmpty(Device& device, Params) { return empty(device, Kind::SmartEmpty); }

// The last smart empty: n, then per denomination count (16), value (32) and
// currency, then the count of unrecognised items (32; always 0 here).
Reply smartEmptyData(Device& device, Params)
{
    const DeviceState& s = device.state();
    Reply r{vxp::kReplyOk, uint8_t(s.smartEmptied.size())};
    for (const SmartEmptyCount& c : s.smartEmptied) {
        const Channel& ch = s.stock.channels()[c.channel];
        putLe(r, c.count, 2);
        putLe(r, ch.value, 4);
        r.insert(r.end(), ch.currency.begin(), ch.currency.end());
    }
    putLe(r, 0, 4);
    return r;
}

}  // namespace

void addPayoutCommands(CommandTable& table, DeviceType type)
{
    // Every type answers the minimum payout (one without storage: 0).
    table.add({kCmdGetMinPayout, "GET_NOTE_MIN_PAYOUT", 0, 3, minimumPayout});
    const Storage storage = typeInfo(type).storage;
    if (storage == Storage::None) return;
    table.add({kCmdSetPayoutAmount, "SET_PAYOUT_AMOUNT", 4, 8, payoutAmount});
    table.add({kCmdSetFloatAmount, "SET_FLOAT_AMOUNT", 6, 12, floatAmount});
    table.add({kCmdSetPayoutDenomination, "SET_PAYOUT_DENOMINATION", 2, 255, payoutDenominations});
    table.add({kCmdSetFloatDenomination, "SET_FLOAT_DENOMINATION", 2, 255, floatDenominations});
    table.add({kCmdEmpty, "EMPTY_DEVICE", 0, 0, emptyDevice});
    table.add({kCmdSmartEmpty, "SMART_EMPTY", 0, 0, smartEmpty});
    table.add({kCmdGetSmartEmptyData, "GET_SMART_EMPTY_DATA", 0, 0, smartEmptyData});
    if (storage == Storage::NoteStore) {
        table.add({kCmdPayoutNote, "PAYOUT_NOTE", 0, 0, payoutNote});
        table.add({kCmdStackNote, "STACK_NOTE", 0, 0, stackNote});
    }
}

}  // namespace kestrova::sim
