/*
 * Tests Library::send over an in-memory port driven by a manual clock. It covers how a reply fills
 * the command record and the four packets in VxpCommandInfo, and the per-address sequence flag
 * carried in the address byte's 0x80 bit. Retries, and which replies are accepted, refused or
 * skipped, are also covered. A SYNC goes before the next command when the device's flag is in
 * doubt. Records the link cannot carry, secret bytes and port loss and reopening are tested too.
 * The fixture prepares a one-byte 0x07 command to address 0x10 on port 7 with two attempts. script
 * installs a ScriptedPeer that answers each written frame with the next scripted reply, where
 * nullopt means silence.
 */
#include "tests/support/memory_transport.h"
#include "vxp/library.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vxp;
using kestrova::test::decodeOne;
using kestrova::test::ManualClock;
using kestrova::test::MemoryPorts;
using kestrova::test::MemoryTransport;
using kestrova::test::ScriptedPeer;

namespace {

using Reply = std::optional<std::vector<uint8_t>>;

class LibraryTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: clock, ports, then port 7 added to ports, then
    // the library using the ports' factory.
    LibraryTest() : ports(clock), port(ports.add(7)), library(ports.factory(), clock.clock())
    {
        command.PortNumber = 7;
        command.VxpAddress = 0x10;
        command.TimeoutMs = 300;
        command.RetryLevel = 2;
        command.setCommand({0x07});
        info.CommandName = "POLL";
    }

    void openPort()
    {
        VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = 7;
        list.BaudRates[0] = 9600;
        ASSERT_EQ(library.openMultiple(list), 1);
    }

    // The copy installed on the port and the returned copy report the same received frames, which
    // is what tests read back.
    ScriptedPeer script(std::vector<Reply> replies)
    {
        ScriptedPeer peer(std::move(replies));
        port.peer = peer;
        return peer;
    }

    ManualClock clock;
    MemoryPorts ports;
    MemoryTransport& port;
    Library library;
    VxpCommand command;
    VxpCommandInfo info;
};

}  // namespace

TEST_F(LibraryTest, AReplyFillsTheRecordAndAllFourPackets)
{
    openPort();
    // The reply contains 0xA5, so its wire frame is stuffed.
    auto peer = script({std::vector<uint8_t>{0xF0, 0x0A, 0xA5}});
    // The 12 ms reply delay appears as WireReceive.PacketTimeMs.
    port.replyDelayMs = 12;
    library.send(command, info);

    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    ASSERT_EQ(command.ResponseLength, 3);
    EXPECT_EQ(command.ResponseBytes[1], 0x0A);
    EXPECT_EQ(command.ResponseBytes[2], 0xA5);
    EXPECT_EQ(info.PlainTransmit.PacketLength, 1);
    EXPECT_EQ(info.PlainTransmit.PacketData[0], 0x07);
    EXPECT_EQ(info.PlainReceive.PacketLength, 3);
    EXPECT_EQ(info.PlainReceive.PacketData[2], 0xA5);
    // The wire packets are the whole frames, stuffing included.
    EXPECT_EQ(std::vector<uint8_t>(info.WireTransmit.PacketData,
                                   info.WireTransmit.PacketData + info.WireTransmit.PacketLength),
              port.writes.at(0));
    // The expected reply frame is built with the written frame's address byte, flag included.
    const auto expectedReply = encodeFrame(port.writes.at(0)[1], std::vector<uint8_t>{0xF0, 0x0A, 0xA5});
    EXPECT_EQ(info.WireReceive.PacketLength, expectedReply.size());
    EXPECT_EQ(uint16_t(info.WireReceive.PacketTimeMs), 12);  // a copy: the field is packed
}

TEST_F(LibraryTest, TheSequenceFlagTogglesPerCommandAndSyncResetsIt)
{
    openPort();
    auto peer = script({std::vector<uint8_t>{0xF0}, std::vector<uint8_t>{0xF0},
                        std::vector<uint8_t>{0xF0}, std::vector<uint8_t>{0xF0},
                        std::vector<uint8_t>{0xF0}});
    const std::vector<uint8_t> codes{0x07, 0x07, 0x11, 0x07, 0x11};
    for (uint8_t code : codes) {
        command.setCommand({code});
        library.send(command, info);
        ASSERT_EQ(command.ResponseStatus, kStatusReplyReceived);
    }
    std::vector<uint8_t> addrs;
    for (const auto& f : peer.received()) addrs.push_back(f.addr);
    // The flag toggles after each command, starting clear. A SYNC (0x11) always goes with the flag
    // set, and the command after it goes clear: 0x10, 0x90, SYNC 0x90, 0x10, SYNC 0x90.
    EXPECT_EQ(addrs, (std::vector<uint8_t>{0x10, 0x90, 0x90, 0x10, 0x90}));
}

TEST_F(LibraryTest, EachAddressHasItsOwnFlag)
{
    openPort();
    auto peer = script({std::vector<uint8_t>{0xF0}, std::vector<uint8_t>{0xF0},
                        std::vector<uint8_t>{0xF0}});
    // The third send sees 0x10's flag toggled by the first; the send to 0x00 in between does not
    // affect it.
    for (uint8_t address : {uint8_t(0x10), uint8_t(0x00), uint8_t(0x10)}) {
        command.VxpAddress = address;
        library.send(command, info);
    }
    ASSERT_EQ(peer.received().size(), 3u);
    EXPECT_EQ(peer.received()[0].addr, 0x10);
    EXPECT_EQ(peer.received()[1].addr, 0x00);
    EXPECT_EQ(peer.received()[2].addr, 0x90);
}

TEST_F(LibraryTest, ALostReplyIsRetriedWithTheSameFrame)
{
    openPort();
    // The first attempt gets silence, and the second gets the reply.
    auto peer = script({std::nullopt, std::vector<uint8_t>{0xF0}});
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    ASSERT_EQ(port.writes.size(), 2u);
    // The retry repeats the frame unchanged, flag included.
    EXPECT_EQ(port.writes[0], port.writes[1]);
}

TEST_F(LibraryTest, RetryLevelIsTheNumberOfAttempts)
{
    openPort();
    for (int level : {0, 1, 2, 5}) {
        port.writes.clear();
        // A peer that never answers.
        auto peer = script({});
        command.RetryLevel = uint8_t(level);
        const int64_t start = clock.now;
        library.send(command, info);
        EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
        // RetryLevel 0 still makes one attempt.
        EXPECT_EQ(int(port.writes.size()), std::max(level, 1)) << "level " << level;
        // Each attempt waits the full timeout on the manual clock.
        EXPECT_GE(clock.now - start, int64_t(command.TimeoutMs) * std::max(level, 1));
    }
}

TEST_F(LibraryTest, RepliesForAnotherAddressOrFlagAreAPacketError)
{
    openPort();
    // The reply's address byte has the flag flipped.
    port.peer = [](const std::vector<uint8_t>& written) {
        const Frame f = decodeOne(written);
        return encodeFrame(uint8_t(f.addr ^ 0x80), std::vector<uint8_t>{0xF0});
    };
    library.send(command, info);
    // A well-formed frame for the wrong flag or address ends as a packet error, not a timeout.
    EXPECT_EQ(command.ResponseStatus, kStatusPacketError);

    port.peer = [](const std::vector<uint8_t>& written) {
        const Frame f = decodeOne(written);
        return encodeFrame(uint8_t(f.addr + 1), std::vector<uint8_t>{0xF0});
    };
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusPacketError);
}

TEST_F(LibraryTest, AStaleReplyBeforeTheRightOneIsSkipped)
{
    openPort();
    port.peer = [](const std::vector<uint8_t>& written) {
        const Frame f = decodeOne(written);
        // The stale frame is followed, in the same read, by the proper reply, which is the one
        // taken.
        auto stale = encodeFrame(uint8_t(f.addr ^ 0x80), std::vector<uint8_t>{0xF2});
        const auto good = encodeFrame(f.addr, std::vector<uint8_t>{0xF0, 0x01});
        stale.insert(stale.end(), good.begin(), good.end());
        return stale;
    };
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(command.ResponseLength, 2);
}

TEST_F(LibraryTest, CorruptRepliesEndInATimeOut)
{
    openPort();
    port.peer = [](const std::vector<uint8_t>& written) {
        // The CRC is corrupted, so the decoder drops the frame.
        auto reply = encodeFrame(decodeOne(written).addr, std::vector<uint8_t>{0xF0});
        reply.back() ^= 0x5A;
        return reply;
    };
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
    // Nothing is ever accepted, so both attempts are sent and the send times out.
    EXPECT_EQ(port.writes.size(), 2u);
}

TEST_F(LibraryTest, AnExchangeWithoutAUsableReplyPutsASyncBeforeTheNextCommand)
{
    // How the first command ends; the second is answered OK. A SYNC must go
    // first exactly when the first frame left and no usable reply came back,
    // since only then may the device hold a flag the host does not know.
    struct Case {
        const char* name;
        std::function<void()> arrange;  // makes the first command end so
        uint8_t status;
        bool sync;
    };
    // Makes the peer answer every frame with data at the written address byte.
    const auto reply = [this](std::vector<uint8_t> data) {
        port.peer = [data](const std::vector<uint8_t>& written) {
            return encodeFrame(decodeOne(written).addr, data);
        };
    };
    const Case cases[] = {
        {"OK reply", [&] { reply({0xF0}); }, kStatusReplyReceived, false},
        {"refusal", [&] { reply({0xF2}); }, kStatusReplyReceived, false},
        {"no reply", [&] { script({}); }, kStatusTimeout, true},
        {"reply to the other flag",
         [&] {
             // Answers with the other flag, which leaves the host unsure of the device's flag.
             port.peer = [](const std::vector<uint8_t>& written) {
                 return encodeFrame(uint8_t(decodeOne(written).addr ^ 0x80), std::vector<uint8_t>{0xF0});
             };
         },
         kStatusPacketError, true},
        {"write error", [&] { port.failWrites = true; }, kStatusPortError, true},
        {"refused before sending", [&] { command.CommandLength = 0; }, kStatusPacketError, false},
    };
    openPort();
    for (const Case& c : cases) {
        command.setCommand({0x07});
        script({std::vector<uint8_t>{0xF0}});
        library.send(command, info);  // the link is in a known state
        ASSERT_EQ(command.ResponseStatus, kStatusReplyReceived) << c.name;

        c.arrange();
        library.send(command, info);
        EXPECT_EQ(command.ResponseStatus, c.status) << c.name;
        // syncPending takes a port and an address.
        EXPECT_EQ(library.syncPending(7, 0x10), c.sync) << c.name;

        // Lets the follow-up command write again after the write-error case.
        port.failWrites = false;
        command.setCommand({0x33, 0x10});
        // Two replies: one for a SYNC if it is sent, then one for the command.
        auto peer = script({std::vector<uint8_t>{0xF0}, std::vector<uint8_t>{0xF0, 0x01}});
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> synced;
        // The callback reports the SYNC exchange with its own record and packets.
        library.send(command, info, [&](const VxpCommand& sync, const VxpCommandInfo& syncInfo) {
            synced.emplace_back(sync.ResponseStatus,
                                std::vector<uint8_t>(syncInfo.PlainTransmit.PacketData,
                                                     syncInfo.PlainTransmit.PacketData +
                                                         syncInfo.PlainTransmit.PacketLength));
            EXPECT_EQ(syncInfo.CommandName, "SYNC");
        });
        ASSERT_EQ(command.ResponseStatus, kStatusReplyReceived) << c.name;
        EXPECT_FALSE(library.syncPending(7, 0x10)) << c.name;
        const auto& frames = peer.received();
        if (c.sync) {
            ASSERT_EQ(frames.size(), 2u) << c.name;
            EXPECT_EQ(frames[0].addr, 0x90) << c.name << ": SYNC carries the flag";
            // The SYNC command is the single byte 0x11.
            EXPECT_EQ(frames[0].data, std::vector<uint8_t>{0x11}) << c.name;
            EXPECT_EQ(frames[1].addr, 0x10) << c.name << ": the first command after a SYNC";
            ASSERT_EQ(synced.size(), 1u) << c.name;
            EXPECT_EQ(synced[0].first, kStatusReplyReceived);
            EXPECT_EQ(synced[0].second, std::vector<uint8_t>{0x11});
            // The command's own record holds its own exchange.
            EXPECT_EQ(command.ResponseLength, 2) << c.name;
        } else {
            // No SYNC means the command goes out alone. This includes the refused-before-sending
            // case, where nothing left the host.
            ASSERT_EQ(frames.size(), 1u) << c.name;
            EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0x33, 0x10})) << c.name;
            EXPECT_TRUE(synced.empty()) << c.name;
        }
    }
}

TEST_F(LibraryTest, ACommandIsNotSentWhenItsSyncGetsNoReply)
{
    openPort();
    // Silence leaves the device's flag in doubt.
    script({});
    library.send(command, info);
    ASSERT_EQ(command.ResponseStatus, kStatusTimeout);

    port.writes.clear();
    auto peer = script({});
    command.setCommand({0x33, 0x10});
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
    // Every attempt is a SYNC that is never answered, so the command is held back.
    ASSERT_EQ(peer.received().size(), std::size_t(command.RetryLevel));
    for (const auto& frame : peer.received()) EXPECT_EQ(frame.data, std::vector<uint8_t>{0x11});
    EXPECT_EQ(info.WireTransmit.PacketLength, 0) << "the command itself never left";
    EXPECT_TRUE(library.syncPending(7, 0x10));

    // Once the device answers, the SYNC and then the command go.
    auto answered = script({std::vector<uint8_t>{0xF0}, std::vector<uint8_t>{0xF0}});
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    ASSERT_EQ(answered.received().size(), 2u);
    EXPECT_EQ(answered.received()[1].data, (std::vector<uint8_t>{0x33, 0x10}));
}

TEST_F(LibraryTest, ASecretNeverGoesPlain)
{
    openPort();
    script({std::vector<uint8_t>{0xF0}});
    // SecretOffset 4 and SecretLength 8 mark the bytes 1 to 8 at positions 4 to 11 as secret.
    command.setCommand({0x30, 0x05, 0x81, 0x02, 1, 2, 3, 4, 5, 6, 7, 8});
    info.SecretOffset = 4;
    info.SecretLength = 8;
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusPacketError);
    // The send is refused before any write, so no SYNC is pending afterwards either.
    EXPECT_TRUE(port.writes.empty());
    EXPECT_FALSE(library.syncPending(7, 0x10));
}

TEST_F(LibraryTest, AVanishedPortIsLostUntilItCanBeOpenedAgain)
{
    openPort();
    ASSERT_EQ(ports.opens(7), 1);
    // The port hangs up, so the send fails and the port is closed and marked lost.
    port.hungUp = true;
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusPortError);
    EXPECT_FALSE(library.isOpen(7));
    ASSERT_TRUE(library.isLost(7));
    EXPECT_EQ(library.lostPath(7), "/dev/ttyMEM");
    // claimLossReport returns true only the first time for each loss.
    EXPECT_TRUE(library.claimLossReport(7));
    EXPECT_FALSE(library.claimLossReport(7)) << "a loss is reported once";

    // While it stays away every command fails at once, trying to open it.
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusPortError);
    EXPECT_TRUE(port.writes.empty());

    port.hungUp = false;
    // After a reopen the flag is in doubt, so a SYNC precedes the command and two replies are
    // needed.
    auto peer = script({std::vector<uint8_t>{0xF0}, std::vector<uint8_t>{0xF0}});
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(ports.opens(7), 2);
    EXPECT_TRUE(library.isOpen(7));
    EXPECT_FALSE(library.isLost(7));
    ASSERT_EQ(peer.received().size(), 2u);
    EXPECT_EQ(peer.received()[0].data, std::vector<uint8_t>{0x11}) << "the flag was in doubt";

    // A second loss is a new one, reported again.
    port.hungUp = true;
    library.send(command, info);
    EXPECT_TRUE(library.claimLossReport(7));

    // Closing the list gives the lost port up: nothing reopens it.
    port.hungUp = false;
    // closeMultiple also forgets the lost port, so later sends do not try to open it.
    library.closeMultiple();
    EXPECT_FALSE(library.isLost(7));
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusPortError);
    EXPECT_EQ(ports.opens(7), 2);
}

TEST_F(LibraryTest, PortFailuresArePortErrors)
{
    // Not open.
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusPortError);

    openPort();
    port.failWrites = true;
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusPortError);

    port.failWrites = false;
    port.hungUp = true;
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusPortError);
    EXPECT_TRUE(library.isLost(7));
}

TEST_F(LibraryTest, RecordsTheLinkCannotCarryAreRefusedUnsent)
{
    openPort();
    struct Case {
        const char* name;
        uint8_t address, length, encrypted;
    };
    // Addresses above 0x7F would collide with the flag bit. A zero length carries nothing. 235
    // encrypted bytes exceed what the wrapper holds.
    for (const Case c : {Case{"address above 0x7F", 200, 1, 0}, Case{"no command bytes", 0x10, 0, 0},
                         Case{"encrypted, longer than the wrapper holds", 0x10, 235, 1}}) {
        command.VxpAddress = c.address;
        command.CommandLength = c.length;
        command.Encrypted = c.encrypted;
        library.send(command, info);
        EXPECT_EQ(command.ResponseStatus, kStatusPacketError) << c.name;
    }
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(LibraryTest, ALongCommandsWirePacketHoldsItsFirst255Bytes)
{
    openPort();
    auto peer = script({std::vector<uint8_t>{0xF0}});
    command.CommandLength = 255;
    std::fill_n(command.CommandBytes, 255, uint8_t(0xA5));
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(info.WireTransmit.PacketLength, 255);
    // Stuffing makes the frame longer than 255 bytes, but WireTransmit keeps only its first 255.
    EXPECT_GT(port.writes.at(0).size(), 255u);
    EXPECT_EQ(info.PlainTransmit.PacketLength, 255);
}

TEST_F(LibraryTest, OpeningPorts)
{
    // A missing port fails the whole list and leaves nothing open.
    ports.add(8);
    VxpPortList list;
    list.PortCount = 3;
    list.Ports[0] = 7;
    list.Ports[1] = 8;
    list.Ports[2] = 9;
    OpenError error;
    EXPECT_EQ(library.openMultiple(list, &error), 0);
    EXPECT_NE(error.message.find("COM9"), std::string::npos);
    // Port 7 opened but was closed again when port 9 failed.
    EXPECT_FALSE(library.isOpen(7));

    list.PortCount = 2;
    EXPECT_EQ(library.openMultiple(list), 1);
    EXPECT_TRUE(library.isOpen(8));

    // The single-port open on a port already open shares it and says so.
    command.ResponseStatus = 0;
    EXPECT_EQ(library.openSingle(command), 1);
    EXPECT_EQ(command.ResponseStatus, kStatusPortAlreadyOpen);
    EXPECT_EQ(ports.opens(7), 2);  // once in the failed list, once in the good one

    library.closeMultiple();
    EXPECT_FALSE(library.isOpen(7));
    // After closeMultiple, openSingle opens port 7 afresh.
    EXPECT_EQ(library.openSingle(command), 1);
    EXPECT_TRUE(library.isOpen(7));
    library.closeSingle();
    EXPECT_FALSE(library.isOpen(7));
}

TEST(LibraryVersion, FillsThreeBytes)
{
    uint8_t version[3] = {0xFF, 0xFF, 0xFF};
    // The version bytes are written only when the buffer is non-null, and a null buffer returns 0.
    EXPECT_NE(GetProcDLLVersion(version), 0);
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[1], 0);
    EXPECT_EQ(version[2], 0);
    EXPECT_EQ(GetProcDLLVersion(nullptr), 0);
}
