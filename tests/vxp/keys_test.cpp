// The host's key exchange calls: InitiateVXPHostKeys and
// CreateVXPHostEncryptionKey.
#include "vxp/crypto.h"
#include "vxp/library.h"

#include <gtest/gtest.h>

#include <set>

using namespace vxp;

TEST(InitiateVXPHostKeys, DrawsAPrimeModulusAndValuesInTheirRanges)
{
    std::set<uint64_t> moduli;
    // Twenty draws, each checked for ranges and primality.
    for (int i = 0; i < 20; ++i) {
        VxpKeySet keys;
        VxpCommand command;
        ASSERT_EQ(InitiateVXPHostKeys(&keys, &command), 1);
        const uint64_t p = keys.Modulus;
        // The modulus lies in [2^62, 2^63).
        EXPECT_GE(p, uint64_t(1) << 62);
        EXPECT_LT(p, uint64_t(1) << 63);
        EXPECT_TRUE(isPrime(p)) << p;
        EXPECT_GE(keys.Generator, 2u);
        EXPECT_LE(keys.Generator, p - 2);
        EXPECT_GE(keys.HostRandom, 1u);
        EXPECT_LE(keys.HostRandom, p - 1);
        // Host intermediate is g^HostRandom mod p.
        EXPECT_EQ(keys.HostIntermediate, powMod(keys.Generator, keys.HostRandom, p));
        // The device's fields are left for the exchange to fill.
        EXPECT_EQ(keys.SlaveIntermediate, 0u);
        EXPECT_EQ(keys.HostKey, 0u);
        moduli.insert(p);
    }
    // More than fifteen distinct moduli among twenty draws.
    EXPECT_GT(moduli.size(), 15u) << "the modulus should be drawn afresh each time";
    VxpCommand command;
    // A null key set is refused with 0.
    EXPECT_EQ(InitiateVXPHostKeys(nullptr, &command), 0);
}

TEST(CreateVXPHostEncryptionKey, HostAndDeviceAgreeOnTheKey)
{
    for (int i = 0; i < 10; ++i) {
        VxpKeySet keys;
        // A null command is accepted.
        ASSERT_EQ(InitiateVXPHostKeys(&keys, nullptr), 1);
        // The device's side, as it answers the key exchange.
        const uint64_t slaveRandom = *randomBetween(1, keys.Modulus - 1);
        keys.SlaveIntermediate = powMod(keys.Generator, slaveRandom, keys.Modulus);
        const uint64_t deviceKey = powMod(keys.HostIntermediate, slaveRandom, keys.Modulus);
        // Skips a draw whose device value falls outside [2, p − 2], which
        // CreateVXPHostEncryptionKey refuses.
        if (keys.SlaveIntermediate < 2 || keys.SlaveIntermediate > keys.Modulus - 2) continue;

        ASSERT_EQ(CreateVXPHostEncryptionKey(&keys), 1);
        EXPECT_EQ(keys.HostKey, deviceKey);
        EXPECT_NE(keys.HostKey, 0u);
    }
}

TEST(CreateVXPHostEncryptionKey, SmallGroup)
{
    // p = 23, g = 5: the host picks 6, the device sends 5^15 mod 23 = 19.
    VxpKeySet keys;
    keys.Modulus = 23;
    keys.Generator = 5;
    keys.HostRandom = 6;
    keys.SlaveIntermediate = 19;
    ASSERT_EQ(CreateVXPHostEncryptionKey(&keys), 1);
    // 19^2 ≡ 16, 19^4 ≡ 3, 19^6 ≡ 48 ≡ 2 (mod 23). On the device's side the host intermediate is
    // 5^6 ≡ 8, and 8^15 ≡ 2 as well.
    EXPECT_EQ(keys.HostKey, 2u);
}

TEST(CreateVXPHostEncryptionKey, RefusesAMissingModulusAndDegenerateDeviceValues)
{
    struct Case {
        const char* name;
        uint64_t modulus, slaveIntermediate;
    };
    // Only the device values' relation to this modulus matters in these cases.
    const uint64_t p = 0x7FFFFFFFFFFFFFE7;
    const Case cases[] = {
        {"modulus 0", 0, 12345},
        {"device value 0", p, 0},
        {"device value 1", p, 1},
        {"device value p - 1", p, p - 1},
        {"device value p", p, p},
        {"device value above p", p, p + 5},
    };
    for (const Case& c : cases) {
        VxpKeySet keys;
        keys.Modulus = c.modulus;
        keys.Generator = 5;
        keys.HostRandom = 77;
        keys.SlaveIntermediate = c.slaveIntermediate;
        // Each refusal returns 0 and leaves HostKey at 0.
        EXPECT_EQ(CreateVXPHostEncryptionKey(&keys), 0) << c.name;
        EXPECT_EQ(keys.HostKey, 0u) << c.name;
    }
    EXPECT_EQ(CreateVXPHostEncryptionKey(nullptr), 0);
}
