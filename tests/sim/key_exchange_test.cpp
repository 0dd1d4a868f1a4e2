// The device side of the key exchange and of encrypted commands, in process.
#include "sim/control_commands.h"
#include "sim/simulator.h"
#include "tests/sim/sim_device.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace kestrova::sim::test {
namespace {

const Bytes kFirmware = {0x20};

Bytes firmwareReply(const DeviceConfig& c)
{
    Bytes out{0xF0};
    for (std::size_t i = 0; i < 16; ++i) out.push_back(i < c.firmware.size() ? uint8_t(c.firmware[i]) : 0);
    return out;
}

class SimKeys : public ::testing::Test {
protected:
    // The reply to an encrypted command, opened; fails the test when the
    // device did not answer it encrypted with the same COUNT.
    Bytes encrypted(uint32_t count, const Bytes& plain)
    {
        const Answer answer = host.sendEncrypted(count, plain);
        const auto opened = host.openReply(answer, count);
        if (!opened) {
            ADD_FAILURE() << "no encrypted reply for COUNT " << count;
            return {};
        }
        return *opened;
    }
    // True when the device refused an encrypted command with a plain FA.
    bool refused(uint32_t count, const Bytes& plain)
    {
        const Answer answer = host.sendEncrypted(count, plain);
        return answer.reply.data == Bytes{0xFA} && !answer.executed;
    }

    DeviceConfig config = defaultDevice(DeviceType::Lumera, 30, 0, 8);
    HostSide host{config};
};

TEST_F(SimKeys, ExchangeGivesBothSidesTheSameKeyAndEncryptedCommandsRun)
{
    ASSERT_TRUE(host.exchangeKeys());
    EXPECT_EQ(host.device.keys().negotiatedKey, host.hostKey);

    // The first count after the exchange may be anything, 0 included.
    const Answer answer = host.sendEncrypted(0, kFirmware);
    EXPECT_TRUE(answer.executed);
    EXPECT_EQ(answer.code, 0x20);
    EXPECT_EQ(host.openReply(answer, 0), firmwareReply(config));
    EXPECT_EQ(host.device.keys().lastCount, 0u);
    EXPECT_EQ(encrypted(1, {0x0C, 0x00}), (Bytes{0xF0, 0x01, 0xC9, 0xC3, 0x80}));  // 30000000
}

TEST_F(SimKeys, EncryptedBeforeAnyExchangeIsAPlainFA)
{
    host.hostKey = 12345;  // a key the device never agreed
    EXPECT_TRUE(refused(0, kFirmware));
}

TEST_F(SimKeys, WrongFixedKeyIsAPlainFA)
{
    ASSERT_TRUE(host.exchangeKeys());
    host.hostFixedKey = kDefaultFixedKey ^ 1;
    EXPECT_TRUE(refused(0, kFirmware));
    EXPECT_FALSE(host.device.keys().lastCount);  // nothing executed
    host.hostFixedKey = kDefaultFixedKey;
    EXPECT_EQ(encrypted(0, kFirmware), firmwareReply(config));
}

TEST_F(SimKeys, ConfiguredFixedKeyMustMatchTheHosts)
{
    config.fixedKey = 0x0123456789ABCDEFull;
    HostSide other(config);
    ASSERT_TRUE(other.exchangeKeys());
    EXPECT_EQ(other.sendEncrypted(0, kFirmware).reply.data, Bytes{0xFA});
    other.hostFixedKey = 0x0123456789ABCDEFull;
    const Answer answer = other.sendEncrypted(1, kFirmware);
    EXPECT_EQ(other.openReply(answer, 1), firmwareReply(config));
}

TEST_F(SimKeys, TamperedWrapperIsAPlainFA)
{
    ASSERT_TRUE(host.exchangeKeys());
    const uint8_t addr = 0x80;  // the flag the next command carries
    auto data = vxp::sealWrapper(vxp::cipherKey(kDefaultFixedKey, *host.hostKey), addr, 0,
                                 vxp::Direction::HostToDevice, kFirmware);
    data[5] ^= 0x01;  // the first ciphertext byte
    const Answer answer = host.device.handle({addr, data});
    EXPECT_EQ(answer.reply.data, Bytes{0xFA});
    EXPECT_FALSE(answer.executed);
}

TEST_F(SimKeys, CountMustGrowButMaySkip)
{
    ASSERT_TRUE(host.exchangeKeys());
    EXPECT_EQ(encrypted(5, kFirmware), firmwareReply(config));
    EXPECT_TRUE(refused(5, kFirmware));  // replayed
    EXPECT_TRUE(refused(4, kFirmware));  // older
    EXPECT_EQ(encrypted(9, kFirmware), firmwareReply(config));
    EXPECT_EQ(host.device.keys().lastCount, 9u);
}

TEST_F(SimKeys, RetryOfAnEncryptedFrameGetsTheCachedReplyByteForByte)
{
    ASSERT_TRUE(host.exchangeKeys());
    const Answer first = host.sendEncrypted(0, {0x06, 6});
    ASSERT_TRUE(first.executed);
    const Answer retry = host.resend();
    EXPECT_FALSE(retry.executed);
    EXPECT_EQ(retry.wire, first.wire);
    EXPECT_EQ(host.device.keys().lastCount, 0u);
}

TEST_F(SimKeys, SyncAndHostProtocolKeepKeyAndCounts)
{
    ASSERT_TRUE(host.exchangeKeys());
    EXPECT_EQ(encrypted(3, kFirmware), firmwareReply(config));
    EXPECT_EQ(host.reply({0x11}), Bytes{0xF0});
    EXPECT_EQ(host.reply({0x06, 8}), Bytes{0xF0});
    EXPECT_TRUE(refused(3, kFirmware));
    EXPECT_EQ(encrypted(4, kFirmware), firmwareReply(config));
}

TEST_F(SimKeys, NewExchangeForgetsTheCounts)
{
    ASSERT_TRUE(host.exchangeKeys());
    EXPECT_EQ(encrypted(7, kFirmware), firmwareReply(config));
    ASSERT_TRUE(host.exchangeKeys());
    EXPECT_EQ(encrypted(0, kFirmware), firmwareReply(config));
}

TEST_F(SimKeys, ResetLosesKeyCountsAndVersion)
{
    ASSERT_TRUE(host.exchangeKeys());
    EXPECT_EQ(host.reply({0x06, 8}), Bytes{0xF0});
    EXPECT_EQ(encrypted(0, kFirmware), firmwareReply(config));
    host.device.reset();
    EXPECT_EQ(host.device.protocolVersion(), 4);
    EXPECT_TRUE(refused(1, kFirmware));
    EXPECT_EQ(host.reply({0x4C, 1, 2, 3, 4, 5, 6, 7, 8}), Bytes{0xF8});  // generator and modulus gone too
}

TEST_F(SimKeys, PlainCommandsStillRunAfterTheExchange)
{
    ASSERT_TRUE(host.exchangeKeys());
    EXPECT_EQ(host.reply(kFirmware), firmwareReply(config));
}

// A refusal is sealed like any reply, and its COUNT is used up with it.
TEST_F(SimKeys, RefusalOfAnAuthenticCommandIsEncryptedAndUsesUpItsCount)
{
    ASSERT_TRUE(host.exchangeKeys());
    int asked = 0;
    host.refuse = [&]() -> std::optional<uint8_t> {
        return ++asked == 1 ? std::optional<uint8_t>(5) : std::nullopt;
    };
    const Answer answer = host.sendEncrypted(0, kFirmware);
    EXPECT_FALSE(answer.executed);
    EXPECT_EQ(host.openReply(answer, 0), (Bytes{0xF5, 0x05}));
    EXPECT_EQ(host.device.keys().lastCount, 0u);
    EXPECT_TRUE(refused(0, kFirmware));  // the same COUNT again: FA, not a second sealed reply
    EXPECT_EQ(encrypted(1, kFirmware), firmwareReply(config));
}

// A payout refused (busy) is recorded off the line; after a SYNC, when the
// device no longer takes it for a retry, the recording is sent again.
TEST_F(SimKeys, ARefusedPayoutReplayedAfterSyncIsNotRun)
{
    HostSide lumera(defaultDevice(DeviceType::Lumera, 30, 0, 8));
    ASSERT_TRUE(lumera.exchangeKeys());
    lumera.device.state().stock.setLevel(0, 10);
    ASSERT_EQ(lumera.reply({0x06, 6}), Bytes{0xF0});
    ASSERT_EQ(lumera.reply({0x0A}), Bytes{0xF0});
    ASSERT_EQ(lumera.reply({0x5C}), Bytes{0xF0});
    lumera.refuse = [n = 0]() mutable -> std::optional<uint8_t> {
        return n++ == 0 ? std::optional<uint8_t>(3) : std::nullopt;
    };
    const Bytes payout{0x33, 0xF4, 0x01, 0x00, 0x00, 'E', 'U', 'R', 0x58};  // 5.00 EUR
    const Answer first = lumera.sendEncrypted(7, payout);
    ASSERT_EQ(lumera.openReply(first, 7), (Bytes{0xF5, 0x03}));
    const vxp::Frame recorded = lumera.lastFrame();

    ASSERT_EQ(lumera.reply({0x11}), Bytes{0xF0});
    const Answer replayed = lumera.replay(recorded);
    EXPECT_EQ(replayed.reply.data, Bytes{0xFA});
    EXPECT_FALSE(replayed.executed);
    EXPECT_FALSE(lumera.device.state().operation);
    EXPECT_EQ(lumera.device.state().stock.level(0), 10u);
}

// Whatever the device is sent (refusals, retries, replays after SYNC, new
// commands), each COUNT seals at most one reply.
TEST_F(SimKeys, NoCountSealsTwoDifferentReplies)
{
    ASSERT_TRUE(host.exchangeKeys());
    std::map<uint32_t, Bytes> sealed;
    const auto record = [&](const Answer& answer) {
        const auto opened =
            vxp::openWrapper(vxp::cipherKey(host.hostFixedKey, *host.hostKey), answer.reply.addr,
                             vxp::Direction::DeviceToHost, answer.reply.data);
        if (!opened) return;  // a plain FA
        const auto [it, fresh] = sealed.emplace(opened->count, opened->plain);
        EXPECT_TRUE(fresh || it->second == opened->plain)
            << "COUNT " << opened->count << " sealed two different replies";
    };
    bool refuseNext = true;
    host.refuse = [&]() -> std::optional<uint8_t> {
        const bool refuse = refuseNext;
        refuseNext = false;
        return refuse ? std::optional<uint8_t>(3) : std::nullopt;
    };
    std::vector<vxp::Frame> recorded;
    for (uint32_t count = 0; count < 6; ++count) {
        refuseNext = count % 2 == 0;
        record(host.sendEncrypted(count, {0x0C, uint8_t(count % 3)}));
        recorded.push_back(host.lastFrame());
        record(host.resend());  // a retry gets the same reply
        ASSERT_EQ(host.reply({0x11}), Bytes{0xF0});
        for (const vxp::Frame& frame : recorded) record(host.replay(frame));
        ASSERT_EQ(host.reply({0x11}), Bytes{0xF0});  // the replays leave no flag behind
    }
    EXPECT_EQ(sealed.size(), 6u);
    EXPECT_EQ(sealed[0], (Bytes{0xF5, 0x03}));
    EXPECT_EQ(sealed[1], (Bytes{0xF0, 0x01, 0xC9, 0xC3, 0x80}));
}

struct ExchangeSetUp {
    const char* name;
    std::vector<Bytes> before;
};

void PrintTo(const ExchangeSetUp& c, std::ostream* os)
{
    *os << c.name;
}

class SimKeyExchangeRefused : public ::testing::TestWithParam<ExchangeSetUp> {};

Bytes command64(uint8_t code, uint64_t value)
{
    Bytes out{code};
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

TEST_P(SimKeyExchangeRefused, WithoutAUsableGeneratorAndModulus)
{
    HostSide host(defaultDevice(DeviceType::Coriva, 30, 16));
    for (const Bytes& command : GetParam().before) ASSERT_EQ(host.reply(command), Bytes{0xF0});
    EXPECT_EQ(host.reply(command64(0x4C, 12345)), Bytes{0xF8});
    EXPECT_FALSE(host.device.keys().negotiatedKey);
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, SimKeyExchangeRefused,
    ::testing::Values(ExchangeSetUp{"NothingSet", {}}, ExchangeSetUp{"OnlyGenerator", {command64(0x4A, 5)}},
                      ExchangeSetUp{"OnlyModulus", {command64(0x4B, testModulus())}},
                      ExchangeSetUp{"ZeroGenerator", {command64(0x4A, 0), command64(0x4B, testModulus())}},
                      ExchangeSetUp{"ZeroModulus", {command64(0x4A, 5), command64(0x4B, 0)}}),
    [](const ::testing::TestParamInfo<ExchangeSetUp>& param) { return std::string(param.param.name); });

// Through the simulator: encrypted commands count under their own code, and
// `reset` with a selector reaches only the selected devices.
TEST(SimKeysInSimulator, EncryptedCommandsCountUnderTheirCodeAndResetIsSelective)
{
    SimConfig config;
    config.ports = {{30,
                     "ftdi_sio",
                     {defaultDevice(DeviceType::Lumera, 30, 0), defaultDevice(DeviceType::Coriva, 30, 16)}}};
    Simulator sim(config);
    Bus& bus = *sim.bus(30);

    // The key is agreed on a stand-alone copy of the device's logic, then
    // taken over: only the counting is under test here.
    HostSide host(bus.device(0)->config());
    ASSERT_TRUE(host.exchangeKeys());
    bus.device(0)->keys() = host.device.keys();
    const auto key = vxp::cipherKey(kDefaultFixedKey, *host.hostKey);
    sim.onFrame(bus, {{0x00, vxp::sealWrapper(key, 0x00, 1, vxp::Direction::HostToDevice, Bytes{0x20})}, 0},
                0);
    sim.onFrame(bus, {{0x80, vxp::sealWrapper(key, 0x80, 1, vxp::Direction::HostToDevice, Bytes{0x20})}, 0},
                0);
    EXPECT_EQ(runControlCommand(sim, "count COM30 0").lines,
              (std::vector<std::string>{"COM30 0 20 1", "OK"}));

    bus.device(16)->setProtocolVersion(6);
    EXPECT_EQ(runControlCommand(sim, "reset COM30 0").lines, std::vector<std::string>{"OK"});
    EXPECT_FALSE(bus.device(0)->keys().negotiatedKey);
    EXPECT_EQ(bus.device(16)->protocolVersion(), 6);
    EXPECT_EQ(runControlCommand(sim, "reset").lines, std::vector<std::string>{"OK"});
    EXPECT_EQ(bus.device(16)->protocolVersion(), 4);
    EXPECT_EQ(runControlCommand(sim, "reset COM31").lines,
              std::vector<std::string>{"ERR no such port: COM31"});
}

}  // namespace
}  // namespace kestrova::sim::test
