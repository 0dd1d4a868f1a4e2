#include "vxp/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace vxp {

namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kBodyOffset = 1 + kCountSize;

using Nonce = std::array<uint8_t, kNonceSize>;
// GCC and Clang's 128-bit integer; `__extension__` keeps -Wpedantic quiet.
__extension__ typedef unsigned __int128 Uint128;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

void putLe32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
}

uint32_t getLe32(const uint8_t* in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(in[i]) << (8 * i);
    return value;
}

Nonce makeNonce(uint32_t count, Direction direction)
{
    Nonce nonce{};
    putLe32(nonce.data(), count);
    nonce[4] = uint8_t(direction);
    return nonce;  // the last seven bytes stay zero
}

// The authenticated header of every wrapper: the frame's ADDR byte and MARK.
std::array<uint8_t, 2> makeAad(uint8_t addr)
{
    return {addr, kWrapperMark};
}

// Sets up `ctx` for AES-128-GCM with the key and nonce, then feeds the AAD.
bool startGcm(EVP_CIPHER_CTX* ctx, bool encrypt, const CipherKey& key, const Nonce& nonce,
              uint8_t addr)
{
    const EVP_CIPHER* cipher = EVP_aes_128_gcm();
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1)
        return false;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), -1) != 1) return false;
    const auto aad = makeAad(addr);
    int outLen = 0;
    return EVP_CipherUpdate(ctx, nullptr, &outLen, aad.data(), int(aad.size())) == 1;
}

}  // namespace

void wipe(void* bytes, std::size_t size)
{
    if (bytes && size) OPENSSL_cleanse(bytes, size);
}

CipherKey cipherKey(uint64_t fixedKey, uint64_t negotiatedKey)
{
    CipherKey key{};
    for (int i = 0; i < 8; ++i) {
        key[std::size_t(i)] = uint8_t(fixedKey >> (8 * i));
        key[std::size_t(8 + i)] = uint8_t(negotiatedKey >> (8 * i));
    }
    return key;
}

bool looksLikeWrapper(std::span<const uint8_t> data)
{
    return data.size() >= kWrapperOverhead + 1 &&
           data.size() <= kWrapperOverhead + kMaxEncryptedPlain && data[0] == kWrapperMark;
}

std::vector<uint8_t> sealWrapper(const CipherKey& key, uint8_t addr, uint32_t count,
                                 Direction direction, std::span<const uint8_t> plain)
{
    if (plain.empty() || plain.size() > kMaxEncryptedPlain) return {};
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !startGcm(ctx.get(), true, key, makeNonce(count, direction), addr)) return {};

    std::vector<uint8_t> out(kWrapperOverhead + plain.size());
    out[0] = kWrapperMark;
    putLe32(&out[1], count);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), &out[kBodyOffset], &written, plain.data(),
                          int(plain.size())) != 1 ||
        std::size_t(written) != plain.size())
        return {};
    int tail = 0;
    // GCM is a stream mode: finishing writes nothing more.
    if (EVP_EncryptFinal_ex(ctx.get(), &out[kBodyOffset + plain.size()], &tail) != 1 || tail != 0)
        return {};
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                            &out[kBodyOffset + plain.size()]) != 1)
        return {};
    return out;
}

std::optional<Opened> openWrapper(const CipherKey& key, uint8_t addr, Direction direction,
                                  std::span<const uint8_t> data)
{
    if (!looksLikeWrapper(data)) return std::nullopt;
    const std::size_t bodySize = data.size() - kWrapperOverhead;
    const uint32_t count = getLe32(&data[1]);

    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !startGcm(ctx.get(), false, key, makeNonce(count, direction), addr))
        return std::nullopt;

    Opened opened;
    opened.count = count;
    opened.plain.resize(bodySize);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), opened.plain.data(), &written, &data[kBodyOffset],
                          int(bodySize)) != 1 ||
        std::size_t(written) != bodySize)
        return std::nullopt;
    // The tag is copied out: OpenSSL takes a non-const pointer for it.
    std::array<uint8_t, kTagSize> tag{};
    std::copy_n(&data[kBodyOffset + bodySize], kTagSize, tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) != 1)
        return std::nullopt;
    int tail = 0;
    uint8_t unused[16];
    if (EVP_DecryptFinal_ex(ctx.get(), unused, &tail) != 1) {
        // Not authentic: do not hand out what the forged body decrypted to.
        OPENSSL_cleanse(opened.plain.data(), opened.plain.size());
        return std::nullopt;
    }
    return opened;
}

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m)
{
    if (m == 0) return 0;  // no residues modulo 0; callers check their modulus
    return uint64_t(Uint128(a) * b % m);
}

uint64_t powMod(uint64_t base, uint64_t exponent, uint64_t m)
{
    if (m == 0) return 0;
    uint64_t result = 1 % m;
    base %= m;
    while (exponent != 0) {
        if (exponent & 1) result = mulMod(result, base, m);
        base = mulMod(base, base, m);
        exponent >>= 1;
    }
    return result;
}

bool isPrime(uint64_t n)
{
    // These bases decide every n below 2^64 (in fact below 3.3 * 10^24).
    static constexpr uint64_t kBases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    if (n < 2) return false;
    for (uint64_t p : kBases) {
        if (n == p) return true;
        if (n % p == 0) return false;
    }
    // Cheap trial division first: most random candidates of the key search
    // have a small factor, and this is far cheaper than a single round below.
    static constexpr uint64_t kMorePrimes[] = {41,  43,  47,  53,  59,  61,  67,  71,  73,  79,
                                               83,  89,  97,  101, 103, 107, 109, 113, 127, 131,
                                               137, 139, 149, 151, 157, 163, 167, 173, 179, 181,
                                               191, 193, 197, 199, 211, 223, 227, 229, 233, 239};
    for (uint64_t p : kMorePrimes) {
        if (n == p) return true;
        if (n % p == 0) return false;
    }
    if (n < 241 * 241) return true;  // no factor up to its square root

    // n - 1 = d * 2^s with d odd.
    uint64_t d = n - 1;
    int s = 0;
    while ((d & 1) == 0) {
        d >>= 1;
        ++s;
    }
    for (uint64_t a : kBases) {
        uint64_t x = powMod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool witness = true;
        for (int r = 1; r < s; ++r) {
            x = mulMod(x, x, n);
            if (x == n - 1) {
                witness = false;
                break;
            }
        }
        if (witness) return false;
    }
    return true;
}

std::optional<uint64_t> randomBetween(uint64_t low, uint64_t high)
{
    if (low > high) return std::nullopt;
    const uint64_t span = high - low;  // the range holds span + 1 values
    for (;;) {
        uint64_t r = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) return std::nullopt;
        if (span == std::numeric_limits<uint64_t>::max()) return r;
        const uint64_t n = span + 1;
        // Values below 2^64 mod n would make the low residues more likely:
        // draw again for them (at most one draw in two is rejected).
        const uint64_t threshold = (0 - n) % n;
        if (r >= threshold) return low + r % n;
    }
}

}  // namespace vxp
