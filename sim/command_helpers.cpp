/*
 * Implements the shared checks on whether a device may move money, and on how route and level
 * commands name a denomination. addressSize() fixes the expected byte count; addressed() checks
 * it, then looks the channel up by channel number, by value, or by value and currency.
 */
#include "sim/command_helpers.h"

#include "sim/stock.h"

namespace kestrova::sim::detail {

namespace {

bool channelMode(const Device& device, bool byChannel)
{
    return byChannel && device.config().type == DeviceType::Pellis && device.state().channelReport;
}

}  // namespace

std::optional<uint8_t> cannotMove(const Device& device)
{
    const DeviceState& s = device.state();
    // A disabling state is reported before busy, so a device that is both gets kReasonDisabled.
    if (!s.accepting() || s.payoutUnitOut || (needsPayoutEnable(device.config().type) && !s.payoutEnabled))
        return kReasonDisabled;
    if (s.busy()) return kReasonBusy;
    return std::nullopt;
}

std::size_t addressSize(const Device& device, bool byChannel)
{
    if (channelMode(device, byChannel)) return 1;
    // From protocol 6 the three-byte currency follows the four-byte value.
    return device.protocolVersion() >= 6 ? 7 : 4;
}

std::optional<std::size_t> addressed(const Device& device, Params address, bool byChannel, bool& sizeOk)
{
    // Set before any lookup so the caller can tell a wrong size from an unknown denomination,
    // since both return nothing.
    sizeOk = address.size() == addressSize(device, byChannel);
    if (!sizeOk) return std::nullopt;
    const Stock& stock = device.state().stock;
    std::optional<std::size_t> channel;
    if (channelMode(device, byChannel))
        channel = stock.findChannelNumber(address[0]);
    else if (address.size() == 7)
        channel = stock.find(le32(address, 0), text(address, 4, 3));
    else
        channel = stock.findValue(le32(address, 0));
    if (!channel) return std::nullopt;
    return stock.denomination(*channel);
}

}  // namespace kestrova::sim::detail
