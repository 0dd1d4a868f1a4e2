// The device side of the link, in process: command table replies, the
// sequence flag, the reply cache and SYNC.
#include "sim/base_commands.h"
#include "sim/device.h"
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kestrova::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Every Device built in this file runs on the validator command table, so the expected replies
// below are those of that table.
std::shared_ptr<const CommandTable> table() { return commandsFor(DeviceType::Validator); }

// Starts from the default validator on bus 1 and overrides serial, firmware and dataset so that
// replies can be compared byte for byte. maxVersion defaults to 8, which is why
// HostProtocolHighest (8) is accepted and HostProtocolAboveHighest (9) is not.
DeviceConfig config(uint8_t address, uint8_t maxVersion = 8)
{
    DeviceConfig c = defaultDevice(DeviceType::Validator, 1, address, maxVersion);
    // The serial goes out most significant byte first: 0x01C2A3B4 reads back as 01 C2 A3 B4 after
    // the leading 0xF0 in the SerialNumber cases.
    c.serial = 0x01C2A3B4;
    c.firmware = "KSIM00610SIM";
    c.dataset = "EUR01610";
    return c;
}

// Pads with zero bytes up to width, and resize also cuts a longer string: "KSIM00610SIM" has 12
// characters and becomes 12 text bytes plus 4 zeros at width 16.
Bytes text(const std::string& s, std::size_t width)
{
    Bytes out(s.begin(), s.end());
    out.resize(width, 0);
    return out;
}

// a is taken by value, so the caller's vector stays as it was. The returned vector has b appended,
// and the cases use it to put the status byte in front of a padded text.
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// name becomes the test name through the lambda given to INSTANTIATE_TEST_SUITE_P. command and
// reply are frame data without the address byte.
struct CommandCase {
    const char* name;
    Bytes command;
    Bytes reply;
};

class CommandReplies : public ::testing::TestWithParam<CommandCase> {};

// Each case gets a fresh device at address 3, so its single frame is the first after power-up and
// always executes. The reply must keep the address, and the wire bytes must equal vxp::encodeFrame
// of that address and the expected data.
TEST_P(CommandReplies, AnswerAsTheProtocolSays)
{
    Device device(config(3), table());
    const auto answer = device.handle({0x03, GetParam().command});
    EXPECT_EQ(answer.reply.data, GetParam().reply);
    EXPECT_EQ(answer.reply.addr, 0x03);
    EXPECT_EQ(answer.wire, vxp::encodeFrame(0x03, GetParam().reply));
}

// HostProtocol accepts 1 up to the configured highest version, and 0 and 9 share one refusal byte.
// A missing or extra parameter gets a different reply, the same one that Sync, Poll, Firmware and
// Setup get for wrong parameter counts. SerialNumber takes units 0 to 2 but not 3. EventAck is
// answered like an unknown code because a fresh device is still at version 4.
INSTANTIATE_TEST_SUITE_P(
    BaseCommands, CommandReplies,
    ::testing::Values(
        CommandCase{"Sync", {0x11}, {0xF0}},
        CommandCase{"SyncWithParameter", {0x11, 0x00}, {0xF3}},
        CommandCase{"Poll", {0x07}, {0xF0}},
        CommandCase{"PollWithParameter", {0x07, 0x01}, {0xF3}},
        CommandCase{"HostProtocolLowest", {0x06, 1}, {0xF0}},
        CommandCase{"HostProtocolHighest", {0x06, 8}, {0xF0}},
        CommandCase{"HostProtocolAboveHighest", {0x06, 9}, {0xF8}},
        CommandCase{"HostProtocolZero", {0x06, 0}, {0xF8}},
        CommandCase{"HostProtocolNoVersion", {0x06}, {0xF3}},
        CommandCase{"HostProtocolTwoBytes", {0x06, 5, 5}, {0xF3}},
        CommandCase{"SerialNumber", {0x0C}, {0xF0, 0x01, 0xC2, 0xA3, 0xB4}},
        CommandCase{"SerialNumberUnit0", {0x0C, 0x00}, {0xF0, 0x01, 0xC2, 0xA3, 0xB4}},
        CommandCase{"SerialNumberUnit2", {0x0C, 0x02}, {0xF0, 0x01, 0xC2, 0xA3, 0xB4}},
        CommandCase{"SerialNumberUnit3", {0x0C, 0x03}, {0xF4}},
        CommandCase{"SerialNumberTwoBytes", {0x0C, 0x00, 0x00}, {0xF3}},
        CommandCase{"Firmware", {0x20}, cat({0xF0}, text("KSIM00610SIM", 16))},
        CommandCase{"FirmwareWithParameter", {0x20, 0x00}, {0xF3}},
        CommandCase{"Dataset", {0x21}, cat({0xF0}, text("EUR01610", 8))},
        CommandCase{"UnknownCode", {0x55}, {0xF2}},
        CommandCase{"UnknownCodeWithParameters", {0x55, 1, 2, 3}, {0xF2}},
        CommandCase{"KeyExchangeShort", {0x4C, 1, 2, 3}, {0xF3}},
        CommandCase{"SetupRequest", {0x05, 0x05}, {0xF0}},
        CommandCase{"SetupRequestOtherParameter", {0x05, 0x06}, {0xF4}},
        CommandCase{"SetupTwoParameters", {0x05, 0x05, 0x05}, {0xF3}},
        CommandCase{"DeviceCodeOtherParameters", {0x30, 0x05, 0x38}, {0xF4}},
        CommandCase{"DeviceCodeOneParameter", {0x30, 0x05}, {0xF3}},
        CommandCase{"EventAckBelowVersion8", {0x57}, {0xF2}},
        CommandCase{"EncryptedWrapperWithoutKey", {0x7E, 1, 0, 0, 0, 0x99}, {0xFA}}),
    [](const ::testing::TestParamInfo<CommandCase>& c) { return std::string(c.param.name); });

// The 21-character firmware is cut to 16 bytes and the 9-character dataset to 8. The second frame
// uses address 0x80 so that its sequence flag differs from the first frame's and it is not
// answered from the reply cache.
TEST(DeviceIdentityTest, LongTextsAreCutToTheirWidth)
{
    DeviceConfig c = config(0);
    c.firmware = "ABCDEFGHIJKLMNOPQRSTU";
    c.dataset = "123456789";
    Device device(c, table());
    EXPECT_EQ(device.handle({0, {0x20}}).reply.data, cat({0xF0}, text("ABCDEFGHIJKLMNOP", 16)));
    EXPECT_EQ(device.handle({0x80, {0x21}}).reply.data, cat({0xF0}, text("12345678", 8)));
}

// Without a dataset the reply keeps its full 9 bytes. Only the first text byte is checked, and it
// must sort below '0'.
TEST(DeviceIdentityTest, NoDatasetStartsBelowZeroCharacter)
{
    DeviceConfig c = config(0);
    c.dataset.reset();
    Device device(c, table());
    const Bytes reply = device.handle({0, {0x21}}).reply.data;
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(reply[0], 0xF0);
    EXPECT_LT(reply[1], '0');
}

// This device's highest version is 6. An accepted HOST_PROTOCOL moves protocolVersion from 4 to 6,
// and the second frame is sent at 0x80 so it is new rather than a retry.
TEST(DeviceVersion, StartsAtFourAndFollowsAcceptedHostProtocol)
{
    Device device(config(0, 6), table());
    EXPECT_EQ(device.protocolVersion(), 4);
    EXPECT_EQ(device.handle({0x00, {0x06, 6}}).reply.data, Bytes{0xF0});
    EXPECT_EQ(device.protocolVersion(), 6);
    // Above this device's highest: refused, and the version stays.
    EXPECT_EQ(device.handle({0x80, {0x06, 7}}).reply.data, Bytes{0xF8});
    EXPECT_EQ(device.protocolVersion(), 6);
}

// Builds every registered type with bus 30, address 16 and highest version 7. checkDevice must
// return nullopt for each of them. The serial, firmware number and fixedKey must be the same for
// every type, and only unitByte differs, shown for two types built with the default highest
// version.
TEST(DefaultDevice, EveryTypesDefaultsAreAValidDevice)
{
    for (const auto& type : deviceTypes()) {
        const DeviceConfig c = defaultDevice(type.type, 30, 16, 7);
        EXPECT_EQ(checkDevice(c), std::nullopt) << type.name;
        EXPECT_EQ(c.serial, 30000016u) << type.name;
        EXPECT_EQ(c.maxVersion, 7) << type.name;
        // Characters 7 to 9 are the firmware number.
        EXPECT_EQ(c.firmware.substr(6, 3), "610") << type.name;
        EXPECT_EQ(c.fixedKey, 0x3A7C15E93A7C15E9u) << type.name;
    }
    EXPECT_EQ(defaultDevice(DeviceType::Pellis, 1, 0).unitByte, 34);
    EXPECT_EQ(defaultDevice(DeviceType::KordPayout, 1, 0).unitByte, 14);
}

// The sequence flag and the reply cache.
class DeviceSequence : public ::testing::Test {
protected:
    // Every frame goes through the refuse hook. The tests below show that the device asks it only
    // for a new frame that is neither SYNC nor the encrypted wrapper.
    Answer send(uint8_t addr, Bytes data) { return device.handle({addr, std::move(data)}, refuse); }

    // Address 5: 0x05 and 0x85 are the same device with the two values of the sequence flag, which
    // is the 0x80 bit.
    Device device{config(5), table()};
    // A one-shot refusal: the hook hands it out and resets it, so only the next frame that asks is
    // refused.
    std::optional<uint8_t> refusal;
    // Counts how many times the device consulted the hook.
    int refuseAsked = 0;
    // The hook captures this, so it must not outlive the fixture. It moves the pending refusal
    // out, leaving nullopt for later frames.
    Device::RefuseHook refuse = [this] {
        ++refuseAsked;
        auto r = refusal;
        refusal.reset();
        return r;
    };
};

// The first frame at 0x05 sets the version to 5. The next frame has the same flag and asks for 9,
// but it is replayed from the cache and the version stays 5. At 0x85 the request for 9 really
// executes, is refused because 9 is above this device's highest of 8, and the reply carries the
// flag in its address.
TEST_F(DeviceSequence, SameFlagIsARetryAnsweredFromTheCache)
{
    const auto first = send(0x05, {0x06, 5});
    EXPECT_TRUE(first.executed);
    EXPECT_EQ(device.protocolVersion(), 5);

    // Even a different command with the same flag is a retry: not executed,
    // the remembered reply byte for byte.
    const auto retry = send(0x05, {0x06, 9});
    EXPECT_FALSE(retry.executed);
    EXPECT_TRUE(retry.retry);
    EXPECT_EQ(retry.wire, first.wire);
    EXPECT_EQ(device.protocolVersion(), 5);

    const auto next = send(0x85, {0x06, 9});
    EXPECT_TRUE(next.executed);
    EXPECT_EQ(next.reply.data, Bytes{0xF8});
    EXPECT_EQ(next.reply.addr, 0x85);
}

// After power-up no flag has been seen, so 0x85 executes. Repeating 0x85 right after it is then a
// retry.
TEST_F(DeviceSequence, FirstFrameAfterPowerUpIsNewWhateverItsFlag)
{
    EXPECT_TRUE(send(0x85, {0x07}).executed);
    EXPECT_FALSE(send(0x85, {0x07}).executed);
}

// Both SYNCs have the same flag and both execute. Afterwards 0x05, the flag of the POLL before
// them, counts as new again.
TEST_F(DeviceSequence, SyncIsNeverARetryAndForgetsTheFlag)
{
    EXPECT_TRUE(send(0x05, {0x07}).executed);
    const auto sync1 = send(0x85, {0x11});
    const auto sync2 = send(0x85, {0x11});
    EXPECT_TRUE(sync1.executed);
    EXPECT_TRUE(sync2.executed);
    EXPECT_EQ(sync2.reply.data, Bytes{0xF0});
    // The flag of the POLL before the SYNC is forgotten: the same flag is new.
    const auto poll = send(0x05, {0x0C});
    EXPECT_TRUE(poll.executed);
    EXPECT_EQ(poll.reply.data.front(), 0xF0);
    EXPECT_EQ(refuseAsked, 2);  // the POLL and the 0x0C, never a SYNC
}

// A refusal byte of 0x05 yields the reply F5 05, nothing runs and the version stays at its
// power-up 4. The retry replays exactly those wire bytes without calling the hook again.
TEST_F(DeviceSequence, RefusalIsRememberedLikeAnyReply)
{
    refusal = 0x05;
    const auto refused = send(0x05, {0x06, 5});
    EXPECT_FALSE(refused.executed);
    EXPECT_EQ(refused.reply.data, (Bytes{0xF5, 0x05}));
    EXPECT_EQ(device.protocolVersion(), 4);

    const auto retry = send(0x05, {0x06, 5});
    EXPECT_EQ(retry.wire, refused.wire);
    EXPECT_FALSE(retry.executed);
    EXPECT_EQ(refuseAsked, 1);  // a retry does not ask again
}

// A refusal is primed but never consumed, because the wrapper does not ask the hook and the
// refusal stays set afterwards. The POLL that follows has the same flag 0x05, so it is a retry and
// gets the cached wrapper reply.
TEST_F(DeviceSequence, EncryptedWrapperIsRememberedButNeverRefusedOrExecuted)
{
    refusal = 0x03;
    const auto wrapped = send(0x05, {0x7E, 0, 0, 0, 0, 0x42});
    EXPECT_EQ(wrapped.reply.data, Bytes{0xFA});
    EXPECT_FALSE(wrapped.executed);
    EXPECT_EQ(refuseAsked, 0);
    EXPECT_EQ(send(0x05, {0x07}).reply.data, Bytes{0xFA});
}

}  // namespace
}  // namespace kestrova::sim
