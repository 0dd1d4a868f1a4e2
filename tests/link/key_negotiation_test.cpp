/*
 * Tests key negotiation on the link against a fake device reached through an in-memory transport.
 * Each frame the link writes is decoded, its payload is recorded in `sent`, and the FakeDevice
 * reply is framed back. The device derives its public value and the shared key by powMod with its
 * own exponent, so a matching negotiatedKey shows both sides did the same arithmetic. Other tests
 * cover the settings switch that skips negotiation, failure messages through the recording UI, the
 * comms log, and opening two devices at once, each starting from the fixture's open port 2 with a
 * fixed key set.
 */
#include "link/exchange.h"
#include "platform/settings_keys.h"
#include "tests/support/memory_transport.h"
#include "tests/support/recording_ui.h"
#include "vxp/crypto.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace kestrova;
using namespace vxp;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads 8 bytes from `at` as little-endian, least significant byte first; bytes {0x02, 0x01, 0, 0,
// 0, 0, 0, 0} give 0x0102. b.at throws when fewer than 8 bytes follow, so a command shorter than 9
// bytes fails loudly.
uint64_t le64(const Bytes& b, std::size_t at)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(b.at(at + i)) << (8 * i);
    return v;
}

// The device side of the key exchange, with a choice of secret exponent.
struct FakeDevice {
    // Generator and modulus are learnt from the 0x4A and 0x4B commands, so a 0x4C only gives a
    // matching key after both; `key` holds the result of the last 0x4C.
    uint64_t generator = 0, modulus = 0, key = 0, slaveRandom = 0;
    std::function<Bytes(uint8_t code)> override;  // a reply to force, or empty

    // Replies according to the payload's first byte. A non-empty reply from the override wins, so
    // a test can fail one command code and let the others go through normally.
    Bytes answer(const Bytes& cmd)
    {
        if (override)
            if (Bytes forced = override(cmd[0]); !forced.empty()) return forced;
        switch (cmd[0]) {
        case 0x11: return {0xF0};
        case 0x4A: generator = le64(cmd, 1); return {0xF0};
        case 0x4B: modulus = le64(cmd, 1); return {0xF0};
        // Computes the device's public value generator^slaveRandom mod modulus and the shared key
        // (host value)^slaveRandom mod modulus. The reply is the 0xF0 status byte followed by the
        // public value as 8 little-endian bytes, 9 bytes in all.
        case 0x4C: {
            const uint64_t slave = powMod(generator, slaveRandom, modulus);
            key = powMod(le64(cmd, 1), slaveRandom, modulus);
            Bytes reply{0xF0};
            for (int i = 0; i < 8; ++i) reply.push_back(uint8_t(slave >> (8 * i)));
            return reply;
        }
        // Codes the fake does not know get 0xF2 rather than the 0xF0 the known ones get.
        default: return {0xF2};
        }
    }
};

class KeyNegotiationTest : public ::testing::Test {
protected:
    KeyNegotiationTest()
        : settings(dir.path().toStdString()),
          ports(clock),
          port(ports.add(2)),
          library(ports.factory(), clock.clock()),
          link(library, settings, ui)
    {
        // Replaces the link's pause with one that returns at once, so tests do not wait.
        link.setPause([](int) {});
        // Each write on port 2 is decoded as one frame. Its payload is kept in `sent`, and the
        // device's answer goes back in a frame with the same address.
        port.peer = [this](const Bytes& written) {
            const Frame f = test::decodeOne(written);
            sent.push_back(f.data);
            return encodeFrame(f.addr, device.answer(f.data));
        };
        command.PortNumber = 2;
        command.VxpAddress = 0;
        // A known fixed key lets tests check that negotiation leaves it unchanged and that it
        // never shows in the comms log.
        command.setFixedKey(0x3A7C15E93A7C15E9);
        VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = 2;
        // Opens port 2 in the library, so negotiation starts on an open port;
        // OpenSystemPortsNegotiatesEveryDevice closes it first.
        library.openMultiple(list);
        device.slaveRandom = 0x1234567;
    }

    // Declaration order is construction order: dir exists before settings reads its path, clock
    // before ports, ports before port and library, and library, settings and ui before link.
    QTemporaryDir dir;
    SettingsStore settings;
    test::RecordingUi ui;
    test::ManualClock clock;
    test::MemoryPorts ports;
    test::MemoryTransport& port;
    Library library;
    Link link;
    FakeDevice device;
    std::vector<Bytes> sent;
    VxpCommand command;
    VxpCommandInfo info;
};

}  // namespace

// A successful exchange sends exactly four payloads: the lone byte 0x11, then 0x4A, 0x4B and 0x4C,
// each carrying an 8-byte value. Both sides end with the same non-zero key.
TEST_F(KeyNegotiationTest, HostAndDeviceAgreeOnTheKey)
{
    ASSERT_TRUE(link.NegotiateKeys(command, info));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], Bytes{0x11});
    EXPECT_EQ(sent[1][0], 0x4A);
    EXPECT_EQ(sent[2][0], 0x4B);
    EXPECT_EQ(sent[3][0], 0x4C);
    for (const auto& cmd : {sent[1], sent[2], sent[3]}) EXPECT_EQ(cmd.size(), 9u);
    EXPECT_NE(command.negotiatedKey(), 0u);
    EXPECT_EQ(command.negotiatedKey(), device.key);
    EXPECT_EQ(command.fixedKey(), 0x3A7C15E93A7C15E9u) << "the fixed key is not touched";
    EXPECT_EQ(info.CommandName, "cmd_VXP_REQ_KEY_EXCHANGE");
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(KeyNegotiationTest, DeviceValuesWithHighBytesAreReadUnsigned)
{
    // Pick a device exponent whose public value has its byte 4 (and, when the
    // modulus allows, byte 8) at 0x80 or more.
    for (uint64_t s = 2;; ++s) {
        // Each pass runs a full negotiation with a new exponent; clearing `sent` keeps earlier
        // passes' payloads from piling up.
        device.slaveRandom = s;
        sent.clear();
        ASSERT_TRUE(link.NegotiateKeys(command, info));
        const uint64_t slave = powMod(device.generator, s, device.modulus);
        // (slave >> 24 & 0xFF) is the fourth byte counted from the least significant end. A
        // matching key then shows the host read that byte as unsigned.
        if ((slave >> 24 & 0xFF) >= 0x80) break;
        ASSERT_LT(s, 64u) << "no device value with a high byte 4 found";
    }
    EXPECT_EQ(command.negotiatedKey(), device.key);
}

// With "1" stored under kRunEvxp, NegotiateKeys reports success without sending anything and
// leaves the earlier negotiated key as it was.
TEST_F(KeyNegotiationTest, WithEvxpDisabledNothingIsSent)
{
    writeText(settings, keys::kRunEvxp, "1");
    command.setNegotiatedKey(0x55);
    EXPECT_TRUE(link.NegotiateKeys(command, info));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(command.negotiatedKey(), 0x55u);
}

// Before negotiation an encrypted command is refused with the no-key message. Afterwards the same
// command no longer gets that message, whatever else TransmitCommand reports.
TEST_F(KeyNegotiationTest, AfterNegotiationAnEncryptedCommandPassesTheKeyCheck)
{
    command.Encrypted = 1;
    command.setCommand({0x07});
    EXPECT_FALSE(link.TransmitCommand(command, info, "Lumera"));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, "The host has no key set");

    ASSERT_TRUE(link.NegotiateKeys(command, info));
    ui.clearRecords();
    command.Encrypted = 1;
    command.setCommand({0x07});
    // Its result is not checked; the test only needs the no-key message to be absent.
    link.TransmitCommand(command, info, "Lumera");
    for (const auto& m : ui.messages()) EXPECT_NE(m.text, "The host has no key set");
}

// Each case makes one command code fail. NegotiateKeys must then return false, leave the
// negotiated key at 0 and show exactly one message with the expected text.
TEST_F(KeyNegotiationTest, FailuresStopTheNegotiation)
{
    struct Case {
        const char* name;
        uint8_t failAt;
        Bytes reply;  // empty: no reply at all
        std::string text;
    };
    const Case cases[] = {
        {"no reply to the modulus", 0x4B, {}, "VXP error to VXP_SET_MODULUS command COMMAND TIME-OUT"},
        {"key exchange refused", 0x4C, {0xF8}, "Error creating host key"},
        {"key exchange reply short", 0x4C, {0xF0, 1, 2, 3}, "Error creating host key"},
    };
    for (const auto& c : cases) {
        ui.clearRecords();
        // An earlier key never survives a failed exchange: the device may
        // already have moved to a new one.
        command.setNegotiatedKey(c.failAt == 0x4C ? 0x77 : 0);
        // Only the failing code is forced. For the silent case the override still returns a
        // non-empty {0xFF, 0xFF} so that it wins, but the peer below never asks the device for
        // that code.
        device.override = [&c](uint8_t code) -> Bytes {
            if (code != c.failAt) return {};
            return c.reply.empty() ? Bytes{0xFF, 0xFF} : c.reply;
        };
        // This peer replaces the fixture's. For a silent case it returns nothing for the failing
        // code, which the link reports with the time-out text.
        port.peer = [this, &c](const Bytes& written) {
            const Frame f = test::decodeOne(written);
            if (c.reply.empty() && f.data[0] == c.failAt) return Bytes{};  // silence
            return encodeFrame(f.addr, device.answer(f.data));
        };
        EXPECT_FALSE(link.NegotiateKeys(command, info)) << c.name;
        EXPECT_EQ(command.negotiatedKey(), 0u) << c.name;
        ASSERT_EQ(ui.messages().size(), 1u) << c.name;
        EXPECT_EQ(ui.messages()[0].text, c.text) << c.name;
    }
}

// With the comms log on, no line may contain the negotiated key as spaced hex, or the fixed key's
// high four bytes written most significant first.
TEST_F(KeyNegotiationTest, TheCommsLogNeverShowsTheKey)
{
    writeBool(settings, keys::kComsLogEnable, true);
    ASSERT_TRUE(link.NegotiateKeys(command, info));
    std::string keyHex;
    // Spells the key low byte first, as two upper-case hex digits and a space per byte; key 0x0102
    // gives "02 01 00 00 00 00 00 00 ".
    for (int i = 0; i < 8; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", unsigned(command.negotiatedKey() >> (8 * i) & 0xFF));
        keyHex += b;
    }
    const auto& lines = ui.commsLog().lines();
    // The log must hold exactly 4 × 9 = 36 lines for the four commands.
    ASSERT_EQ(lines.size(), 4u * 9u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(keyHex), std::string::npos) << line;
        EXPECT_EQ(line.find("3A 7C 15 E9"), std::string::npos) << line;
    }
    // The first line starts with "Packet# " and names the port as " KEY COM 2 ".
    EXPECT_EQ(lines[0].find("Packet# "), 0u);
    EXPECT_NE(lines[0].find(" KEY COM 2 "), std::string::npos) << lines[0];
}

// Two copies of the command, at addresses 0 and 16 on port 2, each get their own non-zero key from
// eight payloads, four per device.
TEST_F(KeyNegotiationTest, OpenSystemPortsNegotiatesEveryDevice)
{
    // Closes the port the fixture opened, so OpenSystemPorts starts with no open port.
    library.closeMultiple();
    std::vector<VxpCommand> records(2, command);
    std::vector<VxpCommandInfo> infos(2);
    records[1].VxpAddress = 16;
    std::vector<LinkTarget> targets;
    for (int i = 0; i < 2; ++i) targets.push_back({&records[i], &infos[i], "Lumera"});
    ASSERT_TRUE(link.OpenSystemPorts(targets));
    EXPECT_NE(records[0].negotiatedKey(), 0u);
    EXPECT_NE(records[1].negotiatedKey(), 0u);
    EXPECT_EQ(sent.size(), 8u);

    // A failed negotiation fails the whole opening.
    device.override = [](uint8_t code) { return code == 0x4C ? Bytes{0xF8} : Bytes{}; };
    EXPECT_FALSE(link.OpenSystemPorts(targets));
}
