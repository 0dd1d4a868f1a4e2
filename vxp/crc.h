#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vxp {

// CRC-16/CCITT-FALSE: poly 0x1021, init 0xFFFF, no reflection, no final XOR.
uint16_t crc16(std::span<const uint8_t> bytes);

}  // namespace vxp
