// Small helpers the command handlers share: reading parameters, replies,
// and the states that refuse a request.
#pragma once

#include "sim/command_table.h"
#include "sim/device.h"
#include "vxp/records.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrova::sim::detail {

using Params = std::span<const uint8_t>;

inline constexpr uint8_t kOptionExecute = 0x58;
inline constexpr uint8_t kOptionTestOnly = 0x19;

inline uint32_t le32(Params p, std::size_t at)
{
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}

inline uint16_t le16(Params p, std::size_t at)
{
    return uint16_t(p[at] | p[at + 1] << 8);
}

inline std::string text(Params p, std::size_t at, std::size_t n)
{
    return std::string(reinterpret_cast<const char*>(p.data() + at), n);
}

inline void putLe(Reply& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline Reply ok() { return {vxp::kReplyOk}; }
inline Reply wrongCount() { return {vxp::kReplyWrongParameterCount}; }
inline Reply outOfRange() { return {vxp::kReplyParameterOutOfRange}; }
inline Reply refused(uint8_t reason) { return {vxp::kReplyCannotProcess, reason}; }

inline bool hasCurrency(const Device& device, const std::string& currency)
{
    const auto& list = device.state().stock.currencies();
    return std::find(list.begin(), list.end(), currency) != list.end();
}

// Why the device cannot move money now: disabled, its lid or note path open
// or its payout unit out (a note recycler also needs ENABLE_PAYOUT_DEVICE),
// or busy with another request or a note.
std::optional<uint8_t> cannotMove(const Device& device);

// Why the device cannot move stored items into its cash box now: the cash
// box is removed, full or out of service, or the payout unit is out
// (DEVICE_DISABLED); else as cannotMove.
inline std::optional<uint8_t> cannotMoveToCashbox(const Device& device)
{
    const DeviceState& s = device.state();
    if (s.cashboxUnavailable()) return kReasonDisabled;
    return cannotMove(device);
}

// The denomination named by a route or level command: by value (with the
// currency from protocol 6), or by channel number in channel-report mode
// when `byChannel` allows it. Nothing when no channel matches; a wrong size
// is told by `sizeOk`.
std::optional<std::size_t> addressed(const Device& device, Params address, bool byChannel, bool& sizeOk);

// The size of that address.
std::size_t addressSize(const Device& device, bool byChannel);

}  // namespace kestrova::sim::detail
