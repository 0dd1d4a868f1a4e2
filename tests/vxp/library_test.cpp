#include "tests/support/memory_transport.h"
#include "vxp/library.h"

#include <gtest/gtest.h>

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
    auto peer = script({std::vector<uint8_t>{0xF0, 0x0A, 0xA5}});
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
    EXPECT_EQ(addrs, (std::vector<uint8_t>{0x10, 0x90, 0x90, 0x10, 0x90}));
}

TEST_F(LibraryTest, EachAddressHasItsOwnFlag)
{
    openPort();
    auto peer = script({std::vector<uint8_t>{0xF0}, std::vector<uint8_t>{0xF0},
                        std::vector<uint8_t>{0xF0}});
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
    auto peer = script({std::nullopt, std::vector<uint8_t>{0xF0}});
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_EQ(port.writes[0], port.writes[1]);
}

TEST_F(LibraryTest, RetryLevelIsTheNumberOfAttempts)
{
    openPort();
    for (int level : {0, 1, 2, 5}) {
        port.writes.clear();
        auto peer = script({});
        command.RetryLevel = uint8_t(level);
        const int64_t start = clock.now;
        library.send(command, info);
        EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
        EXPECT_EQ(int(port.writes.size()), std::max(level, 1)) << "level " << level;
        EXPECT_GE(clock.now - start, int64_t(command.TimeoutMs) * std::max(level, 1));
    }
}

TEST_F(LibraryTest, RepliesForAnotherAddressOrFlagAreAPacketError)
{
    openPort();
    port.peer = [](const std::vector<uint8_t>& written) {
        const Frame f = decodeOne(written);
        return encodeFrame(uint8_t(f.addr ^ 0x80), std::vector<uint8_t>{0xF0});
    };
    library.send(command, info);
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
        auto reply = encodeFrame(decodeOne(written).addr, std::vector<uint8_t>{0xF0});
        reply.back() ^= 0x5A;
        return reply;
    };
    library.send(command, info);
    EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
    EXPECT_EQ(port.writes.size(), 2u);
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
}

TEST_F(LibraryTest, RecordsTheLinkCannotCarryAreRefusedUnsent)
{
    openPort();
    struct Case {
        const char* name;
        uint8_t address, length, encrypted;
    };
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
    EXPECT_EQ(library.openSingle(command), 1);
    EXPECT_TRUE(library.isOpen(7));
    library.closeSingle();
    EXPECT_FALSE(library.isOpen(7));
}

TEST(LibraryVersion, FillsThreeBytes)
{
    uint8_t version[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_NE(GetProcDLLVersion(version), 0);
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[1], 0);
    EXPECT_EQ(version[2], 0);
    EXPECT_EQ(GetProcDLLVersion(nullptr), 0);
}
