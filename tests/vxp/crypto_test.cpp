// The encrypted wrapper (AES-128-GCM) and the 64-bit modular arithmetic.
#include "vxp/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vxp;

namespace {

// Reads two hex digits per byte; a trailing odd digit is ignored, and an empty string gives no
// bytes.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

constexpr uint64_t kFixed = 0x0123456789ABCDEF;
constexpr uint64_t kNegotiated = 0xFEDCBA9876543210;

}  // namespace

TEST(CipherKey, IsTheFixedKeyThenTheNegotiatedKeyLeastSignificantByteFirst)
{
    // kFixed's eight bytes, least significant first, followed by kNegotiated's in the same order.
    const CipherKey expected{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,
                             0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    EXPECT_EQ(cipherKey(kFixed, kNegotiated), expected);
}

// Vectors computed apart from this code, with another AES-GCM implementation
// fed the key, nonce and AAD built by hand from the wrapper's layout.
TEST(Wrapper, MatchesIndependentlyComputedVectors)
{
    struct Case {
        uint8_t addr;
        uint32_t count;
        Direction direction;
        const char* plain;
        const char* wrapper;
    };
    const Case cases[] = {
        {0x90, 0x01020304, Direction::HostToDevice, "0700a5ff",
         "7e04030201ef0334c154a65da5abdc74b3bb3700f467aac281"},
        {0x10, 7, Direction::DeviceToHost, "f0", "7e0700000030374c54ce1f086c5e3d5d45e46b68a2cf"},
    };
    const CipherKey key = cipherKey(kFixed, kNegotiated);
    // Sealing must give the exact bytes. Opening them must then recover the count, which
    // openWrapper is not given, as well as the plain bytes.
    for (const Case& c : cases) {
        const auto plain = fromHex(c.plain);
        const auto expected = fromHex(c.wrapper);
        EXPECT_EQ(sealWrapper(key, c.addr, c.count, c.direction, plain), expected) << c.wrapper;
        const auto opened = openWrapper(key, c.addr, c.direction, expected);
        ASSERT_TRUE(opened) << c.wrapper;
        EXPECT_EQ(opened->count, c.count);
        EXPECT_EQ(opened->plain, plain);
    }
}

class SealedWrapper : public ::testing::Test {
protected:
    // Nine plain bytes sealed with count 41 give a wrapper of kWrapperOverhead + 9 bytes, which
    // the tests below alter or reopen.
    const CipherKey key = cipherKey(kFixed, kNegotiated);
    const uint8_t addr = 0x85;
    const uint32_t count = 41;
    const std::vector<uint8_t> plain{0x4A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const std::vector<uint8_t> sealed =
        sealWrapper(key, addr, count, Direction::HostToDevice, plain);
};

TEST_F(SealedWrapper, HasMarkCountBodyAndTag)
{
    ASSERT_EQ(sealed.size(), kWrapperOverhead + plain.size());
    EXPECT_EQ(sealed[0], kWrapperMark);
    // Byte 0 is the mark, and bytes 1 to 4 hold the count least significant first, so 41 becomes
    // 41, 0, 0, 0. The body follows and must differ from the plain bytes.
    EXPECT_EQ(std::vector<uint8_t>(sealed.begin() + 1, sealed.begin() + 5),
              (std::vector<uint8_t>{41, 0, 0, 0}));
    EXPECT_NE(std::vector<uint8_t>(sealed.begin() + 5, sealed.begin() + 5 + long(plain.size())),
              plain);
    EXPECT_TRUE(looksLikeWrapper(sealed));
}

TEST_F(SealedWrapper, EveryTamperedByteFailsAuthentication)
{
    // MARK, COUNT, body and tag: each bit flip anywhere must be caught.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        // Flipping the lowest and highest bit of each byte reaches both ends of every byte without
        // trying all eight.
        for (uint8_t bit : {uint8_t(0x01), uint8_t(0x80)}) {
            auto tampered = sealed;
            tampered[i] ^= bit;
            EXPECT_FALSE(openWrapper(key, addr, Direction::HostToDevice, tampered))
                << "byte " << i << " bit " << int(bit);
        }
    }
    // The untouched wrapper still opens, so the failures above come from the flips and not from a
    // wrong key or address.
    ASSERT_TRUE(openWrapper(key, addr, Direction::HostToDevice, sealed));
}

TEST_F(SealedWrapper, TheAddressDirectionAndBothKeyHalvesAreBound)
{
    // The address is not among the wrapper's bytes, so a mismatch can only be caught because it
    // takes part in authentication.
    EXPECT_FALSE(openWrapper(key, uint8_t(addr ^ 0x80), Direction::HostToDevice, sealed))
        << "sequence flag";
    EXPECT_FALSE(openWrapper(key, uint8_t(addr ^ 0x01), Direction::HostToDevice, sealed))
        << "address";
    EXPECT_FALSE(openWrapper(key, addr, Direction::DeviceToHost, sealed)) << "direction";
    // kFixed ^ 1 changes only the lowest bit of key byte 0, and bit 63 of the negotiated key only
    // the top bit of byte 15, so a change in either half is caught.
    EXPECT_FALSE(openWrapper(cipherKey(kFixed ^ 1, kNegotiated), addr, Direction::HostToDevice,
                             sealed))
        << "fixed key";
    EXPECT_FALSE(openWrapper(cipherKey(kFixed, kNegotiated ^ (uint64_t(1) << 63)), addr,
                             Direction::HostToDevice, sealed))
        << "negotiated key";
    // The same plain bytes in the other direction or with another count
    // encrypt differently (the nonce differs).
    EXPECT_NE(sealWrapper(key, addr, count, Direction::DeviceToHost, plain), sealed);
    EXPECT_NE(sealWrapper(key, addr, count + 1, Direction::HostToDevice, plain), sealed);
}

TEST_F(SealedWrapper, ShortOrLongDataIsNotAWrapper)
{
    const std::span<const uint8_t> all(sealed);
    // The first kWrapperOverhead bytes have an empty body, and dropping the last byte cuts the tag
    // short.
    EXPECT_FALSE(openWrapper(key, addr, Direction::HostToDevice, all.first(kWrapperOverhead)));
    EXPECT_FALSE(openWrapper(key, addr, Direction::HostToDevice, all.first(sealed.size() - 1)));
    EXPECT_FALSE(openWrapper(key, addr, Direction::HostToDevice, {}));
    // A buffer of marks is rejected at overhead length, which leaves no body, and at 256 bytes,
    // one over the 255 checked below.
    EXPECT_FALSE(looksLikeWrapper(std::vector<uint8_t>(kWrapperOverhead, kWrapperMark)));
    EXPECT_FALSE(looksLikeWrapper(std::vector<uint8_t>(256, kWrapperMark)));
    EXPECT_FALSE(looksLikeWrapper(std::vector<uint8_t>{0xFA}));
}

TEST(Wrapper, PlainLengthsFrom1To234Fit)
{
    const CipherKey key = cipherKey(1, 2);
    // Lengths 0 and 235 lie just outside the accepted range and must seal to nothing, while 1 and
    // 234 are its ends. With the final check, that puts kWrapperOverhead at 21.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(234), std::size_t(235)}) {
        const std::vector<uint8_t> plain(n, 0xA5);
        const auto sealed = sealWrapper(key, 0, 0, Direction::HostToDevice, plain);
        if (n == 0 || n > kMaxEncryptedPlain) {
            EXPECT_TRUE(sealed.empty()) << n;
            continue;
        }
        ASSERT_EQ(sealed.size(), n + kWrapperOverhead) << n;
        const auto opened = openWrapper(key, 0, Direction::HostToDevice, sealed);
        ASSERT_TRUE(opened) << n;
        EXPECT_EQ(opened->plain, plain);
    }
    EXPECT_EQ(kMaxEncryptedPlain + kWrapperOverhead, 255u);  // the largest frame DATA
}

TEST(ModularArithmetic, MulModKeepsTheFullProduct)
{
    struct Case {
        uint64_t a, b, m, expected;
    };
    // These products need up to 128 bits, so a plain 64-bit multiply would wrap. For example, 2^64
    // - 1 is 0x3A above the fourth modulus, so that product is 2 * 0x3A = 0x74.
    const Case cases[] = {
        {0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFE, 0x7FFFFFFFFFFFFFE7, 0x228},
        {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x800000000000001D, 0xD99},
        {0x4000000000000005, 0x4000000000000007, 0x4000000000000087, 0x4100},
        {0xFFFFFFFFFFFFFFFF, 2, 0xFFFFFFFFFFFFFFC5, 0x74},
        {12, 13, 1, 0},
        {0, 0xFFFFFFFFFFFFFFFF, 97, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mulMod(c.a, c.b, c.m), c.expected) << std::hex << c.a << " * " << c.b;
}

TEST(ModularArithmetic, PowMod)
{
    struct Case {
        uint64_t base, exponent, m, expected;
    };
    // Small cases check by hand: 2^10 = 1024 gives 24 mod 1000, 10^5 = 100000 gives 5 mod 7, 0^0
    // is taken as 1, and anything mod 1 is 0.
    const Case cases[] = {
        {2, 10, 1000, 24},
        {3, 0, 7, 1},
        {0, 0, 7, 1},
        {5, 3, 1, 0},
        {0, 5, 13, 0},
        {7, 1, 5, 2},
        {4, 13, 497, 445},
        {10, 5, 7, 5},  // base larger than the modulus
        // Fermat: a^(p-1) = 1 for the largest primes below 2^63 and 2^64.
        {123456789, 0x7FFFFFFFFFFFFFE6, 0x7FFFFFFFFFFFFFE7, 1},
        {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFC4, 0xFFFFFFFFFFFFFFC5, 1},
        {3, uint64_t(1) << 63, 0x800000000000001D, 0x2731077F59D99D4B},
        {0x123456789ABCDEF, 0xFEDCBA987654321, 0x7FFFFFFFFFFFFFE7, 0x2359569B5F445729},
    };
    for (const Case& c : cases)
        EXPECT_EQ(powMod(c.base, c.exponent, c.m), c.expected)
            << c.base << "^" << c.exponent << " mod " << c.m;
}

TEST(ModularArithmetic, IsPrime)
{
    struct Case {
        uint64_t n;
        bool prime;
    };
    // The composites include a Carmichael number, squares and products of primes, and strong
    // pseudoprimes to small base sets, which a Miller-Rabin test over too few bases would accept.
    // The primes reach just below 2^64.
    const Case cases[] = {
        {0, false},
        {1, false},
        {2, true},
        {3, true},
        {4, false},
        {37, true},
        {41, true},
        {239, true},
        {241, true},
        {561, false},                      // Carmichael number
        {58081, false},                    // 241^2
        {58067, true},
        {57599, false},                    // 239 * 241
        {3215031751, false},               // strong pseudoprime to bases 2, 3, 5 and 7
        {4294967311, true},                // first prime above 2^32
        {998244359987710471, false},       // product of two 30-bit primes
        {3825123056546413051, false},      // strong pseudoprime to bases 2 to 23
        {4611686014132420609, false},      // (2^31 - 1)^2
        {(uint64_t(1) << 61) - 1, true},   // Mersenne prime
        {uint64_t(1) << 62, false},
        {0x4000000000000087, true},
        {0x7FFFFFFFFFFFFFE7, true},        // largest prime below 2^63
        {0x7FFFFFFFFFFFFFFF, false},
        {0xFFFFFFFFFFFFFFC5, true},        // largest prime below 2^64
        {0xFFFFFFFFFFFFFFFF, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPrime(c.n), c.prime) << c.n;
}

TEST(RandomBetween, StaysInRangeAndReachesEveryValue)
{
    std::set<uint64_t> seen;
    // Each of the four values is missed by 400 draws with chance (3/4)^400, about 2^-166.
    for (int i = 0; i < 400; ++i) {
        const auto r = randomBetween(5, 8);
        ASSERT_TRUE(r);
        ASSERT_GE(*r, 5u);
        ASSERT_LE(*r, 8u);
        seen.insert(*r);
    }
    EXPECT_EQ(seen.size(), 4u);  // a miss has probability below 2^-160

    // A one-value range returns that value, and a low bound above the high bound gives no result.
    EXPECT_EQ(randomBetween(42, 42), 42u);
    EXPECT_FALSE(randomBetween(9, 8));
    // The whole 64-bit range, and a range just over half of it, where a
    // plain modulo would be most biased.
    EXPECT_TRUE(randomBetween(0, ~uint64_t(0)));
    const uint64_t half = uint64_t(1) << 63;
    for (int i = 0; i < 50; ++i) {
        // Only the lower bound can fail here, since no uint64_t exceeds the upper one.
        const auto r = randomBetween(half - 1, ~uint64_t(0));
        ASSERT_TRUE(r);
        EXPECT_GE(*r, half - 1);
    }
}
