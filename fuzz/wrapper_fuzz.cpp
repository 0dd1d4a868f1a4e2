// Feeds arbitrary bytes to the wrapper opener: it must never crash or read
// outside the data, and a wrapper it accepts must seal again to exactly the
// same bytes. Each input also makes a wrapper of its own, which must open to
// what was sealed and fail with any byte changed.
//
// Input: ADDR byte, a control byte (bit 0: direction; the rest picks the byte
// to change), then the wrapper (or plain) bytes.
#include "vxp/crypto.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// The key of the seed corpus's wrappers.
const vxp::CipherKey kKey = vxp::cipherKey(0x0123456789ABCDEF, 0xFEDCBA9876543210);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t addr = data[0];
    const uint8_t control = data[1];
    const auto direction =
        (control & 1) ? vxp::Direction::DeviceToHost : vxp::Direction::HostToDevice;
    const std::span<const uint8_t> rest(data + 2, size - 2);

    if (auto opened = vxp::openWrapper(kKey, addr, direction, rest)) {
        if (!vxp::looksLikeWrapper(rest)) std::abort();
        if (opened->plain.empty() || opened->plain.size() > vxp::kMaxEncryptedPlain) std::abort();
        const auto again = vxp::sealWrapper(kKey, addr, opened->count, direction, opened->plain);
        if (again.size() != rest.size() || !std::equal(again.begin(), again.end(), rest.begin()))
            std::abort();
    }

    if (rest.empty()) return 0;
    const auto plain = rest.first(std::min(rest.size(), vxp::kMaxEncryptedPlain));
    const uint32_t count = uint32_t(size) * 2654435761u;
    auto sealed = vxp::sealWrapper(kKey, addr, count, direction, plain);
    if (sealed.size() != plain.size() + vxp::kWrapperOverhead) std::abort();
    const auto opened = vxp::openWrapper(kKey, addr, direction, sealed);
    if (!opened || opened->count != count ||
        !std::equal(opened->plain.begin(), opened->plain.end(), plain.begin(), plain.end()))
        std::abort();
    sealed[(control >> 1) % sealed.size()] ^= uint8_t(1u << (control % 8));
    if (vxp::openWrapper(kKey, addr, direction, sealed)) std::abort();
    return 0;
}
