// The encrypted wrapper of the link (AES-128-GCM) and the 64-bit
// Diffie-Hellman arithmetic of the key exchange. Shared by the host library
// and the simulator's devices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vxp {

inline constexpr uint8_t kWrapperMark = 0x7E;
inline constexpr std::size_t kWrapperOverhead = 1 + 4 + 16;  // MARK, COUNT, TAG
inline constexpr std::size_t kMaxEncryptedPlain = 234;

enum class Direction : uint8_t { HostToDevice = 0x00, DeviceToHost = 0x01 };

// The 16-byte cipher key: the fixed key then the negotiated key, each least
// significant byte first.
using CipherKey = std::array<uint8_t, 16>;
CipherKey cipherKey(uint64_t fixedKey, uint64_t negotiatedKey);

// Builds a frame's DATA for `plain` (1 to 234 bytes): MARK, COUNT (LE),
// ciphertext, tag. `addr` is the frame's ADDR byte (authenticated with MARK).
// Empty on a length out of range or a cipher failure.
std::vector<uint8_t> sealWrapper(const CipherKey& key, uint8_t addr, uint32_t count,
                                 Direction direction, std::span<const uint8_t> plain);

struct Opened {
    uint32_t count = 0;
    std::vector<uint8_t> plain;
};
// Opens a wrapper sent in `direction`; nullopt when it is not a wrapper or it
// fails authentication.
std::optional<Opened> openWrapper(const CipherKey& key, uint8_t addr, Direction direction,
                                  std::span<const uint8_t> data);

// Overwrites `bytes` with zeros in a way the compiler cannot drop as a dead
// store (OPENSSL_cleanse), for keys and plain commands that are no longer
// needed.
void wipe(void* bytes, std::size_t size);

// Wipes a buffer (an array or vector of bytes) when it goes out of scope,
// however the scope is left.
template <class Buffer>
class WipeOnExit {
public:
    explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
    ~WipeOnExit() { wipe(buffer_.data(), buffer_.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Buffer& buffer_;
};

// True when `data` has the shape of a wrapper (MARK and room for a body).
bool looksLikeWrapper(std::span<const uint8_t> data);

// 64-bit modular arithmetic with 128-bit intermediate products.
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m);
uint64_t powMod(uint64_t base, uint64_t exponent, uint64_t m);
// Deterministic Miller-Rabin for every 64-bit number.
bool isPrime(uint64_t n);
// A uniformly random value in [low, high] from the operating system's
// cryptographic source; nullopt when the source fails.
std::optional<uint64_t> randomBetween(uint64_t low, uint64_t high);

}  // namespace vxp
