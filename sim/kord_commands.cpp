// KORD units: the bar code of the bag in the cash box (0x65), the log of
// the last bags (0x66) and the cash-box lock (0x67 releases it, 0x68 locks).
#include "sim/base_commands.h"
#include "sim/command_helpers.h"

namespace kestrova::sim {

namespace {

using namespace detail;

constexpr uint8_t kCmdBagBarcode = 0x65;
constexpr uint8_t kCmdTransactionLog = 0x66;
constexpr uint8_t kCmdUnlockEnable = 0x67;
constexpr uint8_t kCmdUnlockDisable = 0x68;

Reply bagBarcode(Device& device, Params)
{
    Reply r = ok();
    const auto& barcode = device.state().bag.barcode();
    r.insert(r.end(), barcode.begin(), barcode.end());
    return r;
}

// 0x66 index: index 0 is the bag in the unit, 1 to 4 the bags before it.
Reply transactionLog(Device& device, Params params)
{
    auto entry = device.state().bag.logEntry(params[0]);
    if (!entry) return outOfRange();
    return std::move(*entry);
}

// Releasing the lock reports CASHBOX UNLOCKED with the next poll; locking
// again reports nothing.
Reply unlockEnable(Device& device, Params)
{
    DeviceState& s = device.state();
    if (!s.cashboxUnlocked) s.events.push({kEventCashboxUnlocked, {}, 0});
    s.cashboxUnlocked = true;
    return ok();
}

Reply unlockDisable(Device& device, Params)
{
    device.state().cashboxUnlocked = false;
    return ok();
}

}  // namespace

void addKordCommands(CommandTable& table, DeviceType type)
{
    if (!hasBag(type)) return;
    table.add({kCmdBagBarcode, "REQUEST_BAG_BARCODE", 0, 0, bagBarcode});
    table.add({kCmdTransactionLog, "REQUEST_LOG", 1, 1, transactionLog});
    table.add({kCmdUnlockEnable, "UNLOCK_ENABLE", 0, 0, unlockEnable});
    table.add({kCmdUnlockDisable, "UNLOCK_DISABLE", 0, 0, unlockDisable});
}

}  // namespace kestrova::sim
