/*
 * Computes the frame checksum with Boost's CRC engine over the whole span.
 */
#include "vxp/crc.h"

#include <boost/crc.hpp>

namespace vxp {

uint16_t crc16(std::span<const uint8_t> bytes)
{
    boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

}  // namespace vxp
