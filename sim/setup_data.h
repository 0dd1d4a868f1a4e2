// The setup data a device sends (0x05 and 0x30 0x05 0x39), in layout A or B,
// and how a device's channel values are written into it so that the console
// reads back exactly the configured values.
#pragma once

#include "sim/device_types.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::sim {

// How the channel values are written.
//   Layout A with multiplier != 0: value = valueByte x multiplier x scale.
//   Layout A with multiplier 0: value = 32-bit word x scale (from version 6).
//   Layout B: value = 16-bit word.
struct SetupPlan {
    SetupLayout layout = SetupLayout::A;
    uint32_t multiplier = 0;  // 24 bits
    uint8_t scale = 100;
    std::vector<uint8_t> valueBytes;  // layout A, multiplier != 0
    std::vector<uint32_t> words;      // layout A multi-currency part, or layout B
};

// The plan for a device, or why its values cannot be sent exactly.
std::variant<SetupPlan, std::string> planSetup(const DeviceConfig& config);

// The reply to a setup-data command: F0, then the data with `unitByte` as
// byte 1, following `version` (the version in use).
std::vector<uint8_t> setupReply(const DeviceConfig& config, const SetupPlan& plan, uint8_t unitByte,
                                uint8_t version);

}  // namespace kestrova::sim
