// The host's half of the key exchange: the library calls InitiateVXPHostKeys
// and CreateVXPHostEncryptionKey.
#include "vxp/crypto.h"
#include "vxp/library.h"

namespace vxp {

namespace {

constexpr uint64_t kModulusLow = uint64_t(1) << 62;
constexpr uint64_t kModulusHigh = (uint64_t(1) << 63) - 1;

// A random prime in [2^62, 2^63); nullopt when the random source fails.
std::optional<uint64_t> randomPrime()
{
    for (;;) {
        const auto candidate = randomBetween(kModulusLow, kModulusHigh);
        if (!candidate) return std::nullopt;
        // Setting the low bit keeps the odd values uniform and stays in range.
        const uint64_t odd = *candidate | 1;
        if (isPrime(odd)) return odd;
    }
}

}  // namespace

int16_t InitiateVXPHostKeys(VxpKeySet* keys, VxpCommand* /*command*/)
{
    if (!keys) return 0;
    keys->Generator = keys->Modulus = keys->HostRandom = keys->HostIntermediate = 0;

    const auto modulus = randomPrime();
    if (!modulus) return 0;
    const auto generator = randomBetween(2, *modulus - 2);
    const auto hostRandom = randomBetween(1, *modulus - 1);
    if (!generator || !hostRandom || *generator == 0) return 0;

    keys->Modulus = *modulus;
    keys->Generator = *generator;
    keys->HostRandom = *hostRandom;
    keys->HostIntermediate = powMod(*generator, *hostRandom, *modulus);
    return 1;
}

int16_t CreateVXPHostEncryptionKey(VxpKeySet* keys)
{
    if (!keys || keys->Modulus == 0) return 0;
    // 0, 1 and Modulus - 1 (and anything not reduced) would give a key that
    // anyone on the line can compute, 0 being also the "no key" of the
    // command record; a genuine device never sends them.
    if (keys->SlaveIntermediate < 2 || keys->Modulus < 4 ||
        keys->SlaveIntermediate > keys->Modulus - 2)
        return 0;
    keys->HostKey = powMod(keys->SlaveIntermediate, keys->HostRandom, keys->Modulus);
    return keys->HostKey != 0 ? 1 : 0;
}

}  // namespace vxp
