// KORD units: the bar code of the bag in the cash box (0x65) and the log of
// the last bags (0x66).
#include "sim/base_commands.h"
#include "sim/command_helpers.h"

namespace kestrova::sim {

namespace {

using namespace detail;

constexpr uint8_t kCmdBagBarcode = 0x65;
constexpr uint8_t kCmdTransactionLog = 0x66;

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

}  // namespace

void addKordCommands(CommandTable& table, DeviceType type)
{
    if (!hasBag(type)) return;
    table.add({kCmdBagBarcode, "REQUEST_BAG_BARCODE", 0, 0, bagBarcode});
    table.add({kCmdTransactionLog, "REQUEST_LOG", 1, 1, transactionLog});
}

}  // namespace kestrova::sim
