// The setup sequence over an in-memory device that answers from a table
// (eVXP switched off, so every command is plain).
#include "devices/discovery.h"
#include "devices/setup.h"
#include "platform/settings_keys.h"
#include "tests/support/memory_transport.h"
#include "tests/support/recording_ui.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace kestrova;
using namespace vxp;

namespace {

using Bytes = std::vector<uint8_t>;

// Text as bytes, padded with NULs up to pad; a longer string is kept whole.
Bytes text(const std::string& s, std::size_t pad = 0)
{
    Bytes b(s.begin(), s.end());
    b.resize(std::max(b.size(), pad), 0);
    return b;
}

// Appends b to a copy of a, for building replies as a status byte plus payload.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A Lumera at protocol 6 with two EUR channels (5.00 and 10.00).
std::map<Bytes, Bytes> lumeraAnswers()
{
    // Layout A setup data: unit 6, EUR, multiplier 1, and two channels with value bytes 5 and 10
    // and scale byte 0. The values therefore become 5 × 1 × 100 = 500 and 1000.
    const Bytes setup{0xF0, 0x06, 0, 0, 0, 0, 'E', 'U', 'R', 0, 0, 1, 2, 5, 10, 0, 0, 0, 0, 0, 0};
    // Answers are keyed by the exact command bytes; any other command gets F2 from the peer.
    return {
        {{0x11}, {0xF0}},
        {{0x06, 6}, {0xF0}},
        {{0x20}, Bytes{0xF0} + text("LUM0000610ABC", 16)},
        {{0x0C, 0x00}, {0xF0, 0x01, 0x02, 0x03, 0x04}},
        {{0x05, 0x05}, {0xF0}},
        {{0x30, 0x05, 0x39}, setup},
        {{0x21}, Bytes{0xF0} + text("DS000123")},
    };
}

class SetupDeviceTest : public ::testing::Test {
protected:
    // Members are built in declaration order, which this list relies on: settings needs dir, ports
    // needs clock, port comes from ports, library takes the port factory and clock, and link takes
    // library, settings and ui.
    SetupDeviceTest()
        : settings(dir.path().toStdString()),
          ports(clock),
          port(ports.add(3)),
          library(ports.factory(), clock.clock()),
          link(library, settings, ui)
    {
        // Any pause the link asks for returns at once.
        link.setPause([](int) {});
        // With this value every command goes plain; the test that writes 0 instead makes the
        // exchange need a key.
        writeText(settings, keys::kRunEvxp, "1");
        // Each written frame is decoded and its data recorded in sent. It is then answered to the
        // same address from the table.
        port.peer = [this](const Bytes& written) {
            const Frame f = test::decodeOne(written);
            sent.push_back(f.data);
            auto it = answers.find(f.data);
            return encodeFrame(f.addr, it == answers.end() ? Bytes{0xF2} : it->second);
        };
        device.DeviceType = kTypeLumera;
        device.DeviceName = "Lumera";
        device.Command.PortNumber = 3;
        VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = 3;
        // Port 3 is opened before any test sends; device.Command.PortNumber above points at it.
        library.openMultiple(list);
    }

    QTemporaryDir dir;
    SettingsStore settings;
    test::RecordingUi ui;
    test::ManualClock clock;
    test::MemoryPorts ports;
    test::MemoryTransport& port;
    Library library;
    Link link;
    std::map<Bytes, Bytes> answers = lumeraAnswers();
    std::vector<Bytes> sent;
    PayDeviceRecord device;
};

}  // namespace

TEST_F(SetupDeviceTest, ALumeraIsSetUpFromItsReplies)
{
    // The first UI message, if there is one, explains a failure.
    ASSERT_TRUE(SetupDevice(link, device)) << (ui.messages().empty() ? "" : ui.messages()[0].text);
    EXPECT_EQ(device.Present, 1);
    EXPECT_EQ(device.ProtocolVersion, 6);
    EXPECT_EQ(device.Firmware, "LUM0000610ABC");  // trailing NULs dropped
    EXPECT_EQ(device.FirmwareNumber, 61);
    // The serial bytes 01 02 03 04 are read big-endian: 0x01020304.
    EXPECT_EQ(device.SerialNumber, 0x01020304);
    EXPECT_EQ(device.DatasetVersion, "DS000123");
    EXPECT_EQ(device.ModelCode, 16);
    EXPECT_EQ(device.ChannelValues, (std::vector<int32_t>{500, 1000}));
    EXPECT_EQ(device.EventAckMode, 0);
    EXPECT_TRUE(ui.messages().empty());
    // Each command goes once, in this order: sync, host protocol at 6, firmware, serial, setup
    // request, setup data, dataset.
    const std::vector<Bytes> order{{0x11}, {0x06, 6}, {0x20}, {0x0C, 0x00}, {0x05, 0x05},
                                   {0x30, 0x05, 0x39}, {0x21}};
    EXPECT_EQ(sent, order);
}

TEST_F(SetupDeviceTest, ProtocolLevelFollowsTheSettingAndTheDevicesAnswer)
{
    // The level offered comes from the setting of the device's type; a device
    // that refuses it with F8 runs at 4.
    writeInt(settings, keys::kPayoutPrLevel, 8);
    // An F8 reply to the offered level 8 drops the device to version 4 and leaves EventAckMode at
    // 0.
    answers[{0x06, 8}] = {0xF8};
    ASSERT_TRUE(SetupDevice(link, device));
    EXPECT_EQ(device.ProtocolVersion, 4);
    EXPECT_EQ(device.EventAckMode, 0);

    // At 8 the device is asked whether it takes acknowledged polling.
    sent.clear();
    answers[{0x06, 8}] = {0xF0};
    // The 0x57 query answered with F0 or with a two-byte F5 still sets mode 1; only F2 leaves it
    // at 0.
    for (const auto& [reply, mode] : {std::pair{Bytes{0xF0}, 1}, {Bytes{0xF5, 0x03}, 1},
                                      {Bytes{0xF2}, 0}}) {
        answers[{0x57}] = reply;
        ASSERT_TRUE(SetupDevice(link, device));
        EXPECT_EQ(device.ProtocolVersion, 8);
        EXPECT_EQ(device.EventAckMode, mode) << int(reply[0]);
    }
}

TEST_F(SetupDeviceTest, SerialNumberCommandDependsOnTheType)
{
    // The serial bytes 00 00 01 00, read big-endian, give 256.
    const Bytes serial{0xF0, 0, 0, 0x01, 0x00};
    struct Case {
        uint8_t type;
        Bytes command;
    };
    for (const Case& c : {Case{kTypeLumera, {0x0C, 0x00}}, Case{kTypeKord, {0x0C, 0x02}},
                          Case{kTypeKordPayout, {0x0C, 0x02}}, Case{kTypeValidator, {0x0C}}}) {
        answers = lumeraAnswers();
        answers[c.command] = serial;
        sent.clear();
        device.DeviceType = c.type;
        ASSERT_TRUE(SetupDevice(link, device)) << int(c.type);
        // The serial command is the fourth one sent, after sync, host protocol and firmware.
        EXPECT_EQ(sent.at(3), c.command);
        EXPECT_EQ(device.SerialNumber, 256);
    }
}

TEST_F(SetupDeviceTest, DatasetBelowZeroIsUnknown)
{
    // A dataset reply of two zero bytes gives the text Unknown instead of a version string.
    answers[{0x21}] = {0xF0, 0x00, 0x00};
    ASSERT_TRUE(SetupDevice(link, device));
    EXPECT_EQ(device.DatasetVersion, "Unknown");
}

TEST_F(SetupDeviceTest, UnsupportedTypesStopWithTheirMessage)
{
    struct Case {
        uint8_t type;
        std::string text;
    };
    const Case cases[] = {
        {15, "Incompatible KORD unit was detected.\n\n"
             "ZELD can only be used with a KORD unit that has a Lumera attached."},
        {42, "Unknown device type 42"},
    };
    // The one-byte serial command, which the Validator case uses, gets a full four-byte reply
    // here.
    answers[{0x0C}] = {0xF0, 0, 0, 0, 1};
    for (const auto& c : cases) {
        ui.clearRecords();
        device.DeviceType = c.type;
        EXPECT_FALSE(SetupDevice(link, device));
        ASSERT_EQ(ui.messages().size(), 1u);
        EXPECT_EQ(ui.messages()[0].text, c.text);
    }
}

TEST_F(SetupDeviceTest, RefusedOrShortRepliesStopTheSetupWithAMessage)
{
    struct Case {
        const char* name;
        Bytes command;
        Bytes reply;
        const char* says;
    };
    // The F5 reason byte is shown by name where one exists; 9 has none, so its number appears in
    // the message.
    const Case cases[] = {
        {"key not accepted", {0x20}, {0xFA}, "fixed key"},
        {"refused", {0x30, 0x05, 0x39}, {0xF4}, "refused the command cmd_GET_DEVICE_CODE"},
        {"short serial", {0x0C, 0x00}, {0xF0, 0x01}, "serial number"},
        {"short setup data", {0x30, 0x05, 0x39}, {0xF0, 0x06, 0, 0, 0, 0, 'E', 'U', 'R', 0, 0, 1, 9},
         "too short"},
        {"no channels", {0x30, 0x05, 0x39},
         {0xF0, 0x06, 0, 0, 0, 0, 'E', 'U', 'R', 0, 0, 1, 0, 0}, "no value channels"},
        // A two-byte F5 ends the exchange without a message of its own.
        {"sync cannot be done now", {0x11}, {0xF5, 0x01},
         "Lumera cannot carry out the command SYNC_CMD during setup (LEVEL_NOT_SUFFICIENT)"},
        {"firmware while disabled", {0x20}, {0xF5, 0x04},
         "Lumera cannot carry out the command cmd_GET_FIRMWARE_VERSION during setup "
         "(DEVICE_DISABLED)"},
        {"dataset, unnamed reason", {0x21}, {0xF5, 0x09},
         "cmd_GET_DATASET_VERSION during setup (reason 9)"},
    };
    for (const auto& c : cases) {
        answers = lumeraAnswers();
        answers[c.command] = c.reply;
        ui.clearRecords();
        EXPECT_FALSE(SetupDevice(link, device)) << c.name;
        ASSERT_EQ(ui.messages().size(), 1u) << c.name;
        EXPECT_NE(ui.messages()[0].text.find(c.says), std::string::npos)
            << c.name << ": " << ui.messages()[0].text;
    }
}

TEST_F(SetupDeviceTest, ACommandRefusedBeforeSendingIsNotBlamedOnTheLastReply)
{
    // eVXP on without a key: the exchange refuses the first encrypted setup
    // command itself, after HOST_PROTOCOL was answered F5 04.
    writeText(settings, keys::kRunEvxp, "0");
    // The expected message names the missing key, not the F5 04 that answered the previous
    // command.
    answers[{0x06, 6}] = {0xF5, 0x04};
    EXPECT_FALSE(SetupDevice(link, device));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, "The host has no key set");
}

TEST_F(SetupDeviceTest, ASetupCommandWithoutReplyStopsTheSetup)
{
    answers.erase({0x05, 0x05});
    // Wraps the table peer so that the setup request alone gets no bytes back, which the link
    // reports as a time-out.
    port.peer = [this, inner = port.peer](const Bytes& written) {
        if (test::decodeOne(written).data == Bytes{0x05, 0x05}) return Bytes{};
        return inner(written);
    };
    EXPECT_FALSE(SetupDevice(link, device));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, "VXP error to cmd_SETUP_REQUEST command COMMAND TIME-OUT");
    EXPECT_EQ(device.Firmware, "LUM0000610ABC") << "what was read so far stays";
}
