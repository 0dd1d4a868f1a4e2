/*
 * Tests Link's exchanges over in-memory ports, with no serial hardware. The fixture wires a
 * settings store, a recording UI, a manual clock, memory ports holding port 4, a Library opened on
 * that port, and a Link whose pauses are recorded instead of slept. A ScriptedPeer answers each
 * frame written to port 4 with its next scripted reply, and tests check the result, the response
 * status, the pauses, the UI messages and the frames the peer received. The LostFrames tests use a
 * TableRig device that answers from a table and can drop frames.
 */
#include "link/exchange.h"
#include "platform/settings_keys.h"
#include "tests/support/memory_transport.h"
#include "tests/support/recording_ui.h"
#include "tests/support/table_device.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kestrova;
using namespace vxp;
using test::ManualClock;
using test::MemoryPorts;
using test::MemoryTransport;
using test::RecordingUi;
using test::ScriptedPeer;

namespace {

using Reply = std::optional<std::vector<uint8_t>>;
using Bytes = std::vector<uint8_t>;

class ExchangeTest : public ::testing::Test {
protected:
    // The initializers run in declaration order: dir before settings, and clock before ports, then
    // port taken from ports.add(4), library built on the ports factory and the clock, and link on
    // library, settings and ui.
    ExchangeTest()
        : settings(dir.path().toStdString()),
          ports(clock),
          port(ports.add(4)),
          library(ports.factory(), clock.clock()),
          link(library, settings, ui)
    {
        // Pauses are only recorded, so a test can check that a busy reply asks for one 500 ms
        // pause without waiting for it.
        link.setPause([this](int ms) { pauses.push_back(ms); });
        command.PortNumber = 4;
        command.VxpAddress = 0;
        command.setCommand({0x07});
        info.CommandName = "POLL_CMD";
        VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = 4;
        // Port 4 is opened here, so every test starts with it open; later checks of ports.opens(4)
        // count this opening.
        library.openMultiple(list);
    }

    // The tests read received() from the returned copy, so that copy sees the frames the one given
    // to the port records.
    ScriptedPeer script(std::vector<Reply> replies)
    {
        ScriptedPeer peer(std::move(replies));
        port.peer = peer;
        return peer;
    }

    QTemporaryDir dir;
    SettingsStore settings;
    RecordingUi ui;
    ManualClock clock;
    MemoryPorts ports;
    MemoryTransport& port;
    Library library;
    Link link;
    VxpCommand command;
    VxpCommandInfo info;
    std::vector<int> pauses;
};

}  // namespace

TEST_F(ExchangeTest, ReplyCodesDecideTheResult)
{
    struct Case {
        const char* name;
        Bytes reply;
        bool result;
        uint8_t status;
        bool paused;
    };
    // F0 succeeds. F5 with 01, 02 or 04 returns false yet keeps the status "reply received", with
    // no pause. Busy, F2, F8, a lone F5 and F5 05 with an extra byte all return true with the
    // failure-reply status and one 500 ms pause.
    const Case cases[] = {
        {"ok", {0xF0, 0x01}, true, kStatusReplyReceived, false},
        {"busy", {0xF5, 0x03}, true, kStatusFailureReply, true},
        {"level not sufficient", {0xF5, 0x01}, false, kStatusReplyReceived, false},
        {"not exact amount", {0xF5, 0x02}, false, kStatusReplyReceived, false},
        {"disabled", {0xF5, 0x04}, false, kStatusReplyReceived, false},
        {"unknown command", {0xF2}, true, kStatusFailureReply, true},
        {"fail", {0xF8}, true, kStatusFailureReply, true},
        {"one-byte F5", {0xF5}, true, kStatusFailureReply, true},
        {"three-byte F5 05", {0xF5, 0x05, 0x00}, true, kStatusFailureReply, true},
    };
    for (const auto& c : cases) {
        pauses.clear();
        ui.clearRecords();
        auto peer = script({c.reply});
        EXPECT_EQ(link.TransmitCommand(command, info, "Lumera"), c.result) << c.name;
        EXPECT_EQ(command.ResponseStatus, c.status) << c.name;
        EXPECT_EQ(pauses, c.paused ? std::vector<int>{500} : std::vector<int>{}) << c.name;
        EXPECT_TRUE(ui.messages().empty()) << c.name;
        EXPECT_EQ(peer.received().size(), 1u) << c.name << ": a failure reply is never resent";
    }
}

TEST_F(ExchangeTest, GettingDataResendsTheSameCommandUntilItIsDone)
{
    command.setCommand({0x33, 0x10, 0x27});
    // F5 05 is answered by sending the same command again, with no pause, until another reply
    // comes: here the third frame gets F0 09.
    auto peer = script({Bytes{0xF5, 0x05}, Bytes{0xF5, 0x05}, Bytes{0xF0, 0x09}});
    EXPECT_TRUE(link.TransmitCommand(command, info, "Lumera"));
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    ASSERT_EQ(peer.received().size(), 3u);
    for (const auto& frame : peer.received()) EXPECT_EQ(frame.data, (Bytes{0x33, 0x10, 0x27}));
    // Each resend is a new command to the device, so the flag moves on.
    EXPECT_NE(peer.received()[0].addr, peer.received()[1].addr);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(ui.processEventsCalls(), 0) << "no window events between resends";
}

TEST_F(ExchangeTest, GettingDataForEverEndsAsATimeOut)
{
    // The peer answers F5 05 with the address of each frame it decodes, so every reply is taken as
    // an answer. Writes total kMaxGettingDataResends + 1: the first send and each resend.
    port.peer = [](const Bytes& written) {
        return encodeFrame(test::decodeOne(written).addr, Bytes{0xF5, 0x05});
    };
    EXPECT_FALSE(link.TransmitCommand(command, info, "Lumera"));
    EXPECT_EQ(port.writes.size(), std::size_t(kMaxGettingDataResends + 1));
    EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, "VXP error to POLL_CMD command COMMAND TIME-OUT");
}

TEST_F(ExchangeTest, LinkFailuresShowOneMessageAndReturnFalse)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    // The cases are not undone between runs; each one's own cause yields the message checked.
    const Case cases[] = {
        {"time-out", [this] { script({}); }, "VXP error to POLL_CMD command COMMAND TIME-OUT"},
        {"write error", [this] { port.failWrites = true; },
         "VXP error to POLL_CMD command PORT_ERROR"},
        {"address out of range", [this] { command.VxpAddress = 200; },
         "VXP error to POLL_CMD command VXP PACKET ERROR"},
    };
    for (const auto& c : cases) {
        ui.clearRecords();
        c.arrange();
        EXPECT_FALSE(link.TransmitCommand(command, info, "Lumera")) << c.name;
        ASSERT_EQ(ui.messages().size(), 1u) << c.name;
        EXPECT_EQ(ui.messages()[0].text, c.text);
        EXPECT_EQ(ui.messages()[0].title, "Kestrova");
        EXPECT_EQ(ui.messages()[0].icon, MessageIcon::Exclamation);
    }
}

TEST_F(ExchangeTest, EncryptedWithoutAKeySendsNothing)
{
    // No negotiated key is set, so the command is refused before any byte reaches the port.
    command.Encrypted = 1;
    EXPECT_FALSE(link.TransmitCommand(command, info, "Lumera"));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, "The host has no key set");
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(ExchangeTest, WithEvxpDisabledAnEncryptedCommandGoesPlain)
{
    // kRunEvxp "1" switches eVXP off: the command's Encrypted flag is cleared and the same bytes
    // go plain.
    writeText(settings, keys::kRunEvxp, "1");
    command.Encrypted = 1;
    auto peer = script({Bytes{0xF0}});
    EXPECT_TRUE(link.TransmitCommand(command, info, "Lumera"));
    EXPECT_EQ(command.Encrypted, 0);
    EXPECT_TRUE(ui.messages().empty());
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(peer.received()[0].data, Bytes{0x07});
}

TEST_F(ExchangeTest, TheTransactionLogRequestWaitsLongerAndKeepsItsSettings)
{
    // For this command the link sets a 10000 ms timeout and OptionFlag 0xFF itself. The manual
    // clock shows that at least that long passed before the failure.
    command.setCommand({0x66, 0x00});
    auto peer = script({std::nullopt, std::nullopt});
    command.RetryLevel = 1;
    const int64_t start = clock.now;
    EXPECT_FALSE(link.TransmitCommand(command, info, "KORD"));
    EXPECT_EQ(command.TimeoutMs, 10000u);
    EXPECT_EQ(command.OptionFlag, 0xFF);
    EXPECT_GE(clock.now - start, 10000);
}

TEST_F(ExchangeTest, EveryExchangeIsLoggedWhenTheLogIsShown)
{
    // The first exchange's F5 05 causes a resend, and each exchange gets its own block: index 3
    // and index 12 are the plain receive lines of blocks one and two.
    auto peer = script({Bytes{0xF5, 0x05}, Bytes{0xF0, 0x0A}});
    writeBool(settings, keys::kComsLogEnable, true);
    EXPECT_TRUE(link.TransmitCommand(command, info, "Lumera"));
    const auto& lines = ui.commsLog().lines();
    ASSERT_EQ(lines.size(), 18u) << "one block per exchange, resends included";
    EXPECT_EQ(lines[3], "Plain Receive data : F5 05 ");
    EXPECT_EQ(lines[12], "Plain Receive data : F0 0A ");

    writeBool(settings, keys::kComsLogEnable, false);
    ui.clearRecords();
    auto again = script({Bytes{0xF0}});
    EXPECT_TRUE(link.TransmitCommand(command, info, "Lumera"));
    EXPECT_TRUE(ui.commsLog().lines().empty());
}

TEST_F(ExchangeTest, AVanishedPortIsReportedOnceAndComesBackWithItsDevice)
{
    writeBool(settings, keys::kComsLogEnable, true);
    // The tty path is part of the message, which names COM4 and the device path together.
    port.ttyPath = "/dev/ttyUSB3";
    port.hungUp = true;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(link.TransmitCommand(command, info, "Lumera")) << i;
    link.sendDirect(command, info, "Lumera");
    EXPECT_EQ(command.ResponseStatus, kStatusPortError);
    // Five failed commands and a direct send give a single message: the loss is reported once
    // until the port is back.
    ASSERT_EQ(ui.messages().size(), 1u) << "one message for the loss, not one per command";
    EXPECT_EQ(ui.messages()[0].text,
              "COM4 (/dev/ttyUSB3) is gone: the port was unplugged or its device lost power. "
              "Connect it again, then press StartSystem, or Halt and Run.");
    EXPECT_EQ(ui.messages()[0].icon, MessageIcon::Exclamation);

    // Back again: the next command reopens the port, a SYNC first (the
    // command that met the loss may or may not have reached the device).
    port.hungUp = false;
    ui.clearRecords();
    // The reopened port gets a SYNC (0x11) before the command, and both exchanges are logged, SYNC
    // first. ports.opens(4) == 2 counts the fixture's open and this reopen.
    auto peer = script({Bytes{0xF0}, Bytes{0xF0, 0x01}});
    EXPECT_TRUE(link.TransmitCommand(command, info, "Lumera"));
    EXPECT_EQ(ports.opens(4), 2);
    ASSERT_EQ(peer.received().size(), 2u);
    EXPECT_EQ(peer.received()[0].data, Bytes{0x11});
    const auto& lines = ui.commsLog().lines();
    ASSERT_EQ(lines.size(), 2u * CommsLog::kLinesPerBlock);
    EXPECT_EQ(lines[1], "Command name: SYNC");
    EXPECT_EQ(lines[CommsLog::kLinesPerBlock + 1], "Command name: POLL_CMD");
    EXPECT_TRUE(ui.messages().empty());

    // A second loss is told again.
    port.hungUp = true;
    // After recovery the loss report is armed again, so this second loss gives one new message.
    EXPECT_FALSE(link.TransmitCommand(command, info, "Lumera"));
    EXPECT_EQ(ui.messages().size(), 1u);
}

TEST_F(ExchangeTest, ACommandWithSecretBytesIsNeverSentPlain)
{
    writeText(settings, keys::kRunEvxp, "1");
    // The 8 secret bytes start at offset 4, as SecretOffset and SecretLength describe below.
    command.setCommand({0x30, 0x05, 0x81, 0x02, 1, 2, 3, 4, 5, 6, 7, 8});
    command.Encrypted = 1;
    command.setNegotiatedKey(0x1234);
    info.CommandName = "SET_VXP_USER_KEY";
    info.SecretOffset = 4;
    info.SecretLength = 8;
    // With eVXP off, both TransmitCommand and sendDirect refuse, one message each, and no frame is
    // written.
    EXPECT_FALSE(link.TransmitCommand(command, info, "Lumera"));
    link.sendDirect(command, info, "Lumera");
    EXPECT_TRUE(port.writes.empty());
    ASSERT_EQ(ui.messages().size(), 2u);
    EXPECT_EQ(ui.messages()[0].text,
              "SET_VXP_USER_KEY was not sent: with eVXP switched off the key would cross the "
              "line in the clear. Switch eVXP on to set a key.");
}

// The device lost both frames of a payout (eVXP off). The next command must
// reach it as a new command: with the flag it had before the loss it would
// be taken for a retry of the last command the device saw and answered from
// its cache, without being executed.
TEST(LostFrames, TheNextCommandIsExecutedNotAnsweredFromTheDevicesCache)
{
    test::TableRig rig;
    VxpCommand command;
    VxpCommandInfo info;
    rig.prepare(command);
    rig.link.setCommsLogShown(true);
    const Bytes poll{0x07};
    const Bytes payout{0x33, 0x64, 0x19, 0x00, 0x00, 'E', 'U', 'R', 0x58};
    rig.device.answers[{0x11}] = {0xF0};
    rig.device.answers[poll] = {0xF0};
    rig.device.answers[payout] = {0xF0};
    const auto send = [&](const Bytes& bytes, const char* name) {
        command.CommandLength = uint8_t(bytes.size());
        std::copy(bytes.begin(), bytes.end(), command.CommandBytes);
        info.CommandName = name;
        return rig.link.TransmitCommand(command, info, "Lumera");
    };

    ASSERT_TRUE(send(poll, "POLL_CMD"));
    // Both the payout and its reply are lost. The poll that follows is preceded by a SYNC, so the
    // device logs the SYNC and the poll as new commands, with no retry.
    rig.device.dropNext(2);
    EXPECT_FALSE(send(payout, "SET_PAYOUT_AMOUNT"));
    EXPECT_EQ(command.ResponseStatus, kStatusTimeout);

    rig.device.answers[poll] = {0xF0, 0xDA};  // what a fresh poll reports now
    rig.device.clearReceived();
    rig.ui.clearRecords();
    ASSERT_TRUE(send(poll, "POLL_CMD"));
    EXPECT_EQ(Bytes(command.ResponseBytes, command.ResponseBytes + command.ResponseLength),
              (Bytes{0xF0, 0xDA}));
    // The device saw exactly the SYNC and the poll, and counted no retry: the poll was executed,
    // which is why it reports the new 0xF0 0xDA.
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{{0x11}, poll}));
    EXPECT_EQ(rig.device.retries(), 0);
    // The SYNC shows in the comms log as an exchange of its own.
    const auto& lines = rig.ui.commsLog().lines();
    ASSERT_EQ(lines.size(), 2u * CommsLog::kLinesPerBlock);
    EXPECT_EQ(lines[1], "Command name: SYNC");
    EXPECT_EQ(lines[3], "Plain Receive data : F0 ");

    // The payout asked again is executed once.
    rig.device.clearReceived();
    ASSERT_TRUE(send(payout, "SET_PAYOUT_AMOUNT"));
    EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{payout});
}

// An encrypted link keeps its key and COUNT across the SYNC: the command
// after the lost one goes with the next COUNT and is accepted.
TEST(LostFrames, TheSyncLeavesTheEncryptedLinkAlone)
{
    // The rig starts with an encrypted link, so the SYNC after the lost frames goes plain while
    // the commands stay encrypted.
    test::TableRig rig(test::TableRig::Mode::Encrypted);
    VxpCommand command;
    VxpCommandInfo info;
    rig.prepare(command);
    info.CommandName = "POLL_CMD";
    rig.device.answers[{0x07}] = {0xF0, 0xDA};
    command.Encrypted = 1;
    command.setCommand({0x07});
    ASSERT_TRUE(rig.link.TransmitCommand(command, info, "Lumera"));
    rig.device.dropNext(2);
    EXPECT_FALSE(rig.link.TransmitCommand(command, info, "Lumera"));
    rig.device.clearReceived();
    ASSERT_TRUE(rig.link.TransmitCommand(command, info, "Lumera"));
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(command.ResponseLength, 2);
    ASSERT_EQ(rig.device.received().size(), 2u);
    EXPECT_FALSE(rig.device.received()[0].encrypted) << "SYNC is plain";
    EXPECT_TRUE(rig.device.received()[1].encrypted);
}

TEST_F(ExchangeTest, OpenSystemPortsListsEachPortOnce)
{
    writeText(settings, keys::kRunEvxp, "1");  // no key negotiation here
    ports.add(5);
    library.closeMultiple();
    std::vector<VxpCommand> records(3);
    std::vector<VxpCommandInfo> infos(3);
    records[0].PortNumber = 4;
    records[1].PortNumber = 5;
    records[2].PortNumber = 4;  // a second device on the first port
    std::vector<LinkTarget> targets;
    // Port 4 appears twice but is opened only once here; port 5, added after the fixture's open,
    // is opened once.
    for (int i = 0; i < 3; ++i) targets.push_back({&records[i], &infos[i], "Lumera"});
    EXPECT_TRUE(link.OpenSystemPorts(targets));
    EXPECT_EQ(ports.opens(4), 2);  // once at set-up, once here
    EXPECT_EQ(ports.opens(5), 1);
    EXPECT_TRUE(library.isOpen(5));
}

TEST_F(ExchangeTest, OpenSystemPortsRefusesWhatItCannotOpen)
{
    library.closeMultiple();
    // 21 distinct ports cannot be listed.
    std::vector<VxpCommand> records(21);
    std::vector<VxpCommandInfo> infos(21);
    std::vector<LinkTarget> targets;
    for (int i = 0; i < 21; ++i) {
        ports.add(uint8_t(10 + i));
        records[i].PortNumber = uint8_t(10 + i);
        targets.push_back({&records[i], &infos[i], "Lumera"});
    }
    EXPECT_FALSE(link.OpenSystemPorts(targets));
    EXPECT_FALSE(library.isOpen(10));
    ASSERT_EQ(ui.messages().size(), 1u);

    // A port that does not exist: the message says which.
    ui.clearRecords();
    targets.resize(1);
    // Port 99 was never added to the memory ports, so opening it fails and the message names
    // COM99.
    records[0].PortNumber = 99;
    EXPECT_FALSE(link.OpenSystemPorts(targets));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_NE(ui.messages()[0].text.find("COM99"), std::string::npos);
}

TEST(EventLoopPause, RunsTimersWhileItWaits)
{
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    // eventLoopPause runs the event loop while it waits, so the 10 ms timer fires within the 50 ms
    // pause.
    eventLoopPause(50);
    EXPECT_TRUE(fired);
}

TEST(EventLoopWaitUntil, SleepsBetweenChecksAndEndsWhenTheConditionHolds)
{
    // A condition that never holds: the wait lasts its time and checks it
    // only at its timer's pace (a spinning wait would check it thousands of
    // times and keep a core busy).
    int checks = 0;
    // A 300 ms wait checked every 100 ms: between two and five checks, then false.
    EXPECT_FALSE(eventLoopWaitUntil(300, [&] {
        ++checks;
        return false;
    }, 100));
    EXPECT_GE(checks, 2);
    EXPECT_LE(checks, 5);

    // Timers and queued calls run meanwhile; the wait ends at the first
    // check after the condition came to hold.
    bool set = false;
    QTimer::singleShot(20, [&] { set = true; });
    checks = 0;
    // The flag is set after 20 ms and checked every 10 ms: true after a few checks, far fewer than
    // 50.
    EXPECT_TRUE(eventLoopWaitUntil(5000, [&] {
        ++checks;
        return set;
    }, 10));
    EXPECT_TRUE(set);
    EXPECT_LE(checks, 50);

    // A condition that holds at once does not wait at all.
    EXPECT_TRUE(eventLoopWaitUntil(5000, [] { return true; }, 1000));
}
