// The library's encrypted exchange over the in-memory transport, against a
// scripted device that negotiates a key, decrypts commands and encrypts its
// replies.
#include "tests/support/memory_transport.h"
#include "vxp/crypto.h"
#include "vxp/library.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vxp;
using kestrova::test::decodeOne;
using kestrova::test::ManualClock;
using kestrova::test::MemoryPorts;
using kestrova::test::MemoryTransport;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a 64-bit value from eight bytes, least significant first, so bytes 05 00 00 00 00 00 00
// 00 give 5. This is the order withValue writes and the device's 0x4C reply uses. The caller must
// have eight readable bytes at p.
uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Copies the PacketLength bytes of a packet into a vector so that whole packets can be compared
// with EXPECT_EQ.
Bytes packet(const VxpPacket& p)
{
    return Bytes(p.PacketData, p.PacketData + p.PacketLength);
}

// COUNT of the wrapper in a command frame written to the line.
uint32_t wireCount(const Bytes& written)
{
    // Decodes the one frame in the written bytes and reads COUNT little-endian from data bytes 1
    // to 4, behind the wrapper mark at byte 0. For example, 02 00 00 00 gives 2. Data shorter than
    // five bytes returns ~0u, so a comparison against a real count fails without reading past the
    // end.
    const Frame f = decodeOne(written);
    EXPECT_TRUE(looksLikeWrapper(f.data));
    if (f.data.size() < 5) return ~0u;
    return uint32_t(f.data[1]) | uint32_t(f.data[2]) << 8 | uint32_t(f.data[3]) << 16 |
           uint32_t(f.data[4]) << 24;
}

// A device on the bus, as the protocol describes it: key exchange over plain
// commands, encrypted commands accepted only with a greater COUNT, plain FA
// otherwise, and a retry answered with the remembered reply.
struct Device {
    // Copied from the command's fixed key in the fixture. cipherKey combines it with the
    // negotiated key, so host and device seal with the same key.
    uint64_t fixedKey = 0;
    // generator and modulus are set by the plain commands 0x4A and 0x4B, and key by 0x4C. While
    // generator or modulus is 0, 0x4C is refused with kReplyFail; one test forces a refused
    // exchange this way.
    uint64_t generator = 0, modulus = 0, key = 0;
    // Until a 0x4C succeeds, every wrapper is answered with a plain kReplyKeyNotSet.
    bool hasKey = false;
    // COUNT of the last encrypted command executed. A new one must be strictly greater. It is
    // cleared by each completed key exchange, so COUNT 0 is taken again after that.
    std::optional<uint32_t> lastCount;
    // Flag of the last non-SYNC frame answered. A frame carrying the same flag is a retry. After a
    // SYNC it is empty, so the next frame executes whatever its flag.
    std::optional<uint8_t> lastFlag;
    Bytes lastReply;

    std::vector<uint32_t> executedCounts;  // COUNT of each encrypted command executed
    // While positive, each reply is dropped and this is decremented. The state above has already
    // been updated by then, so the host's retry gets the remembered reply and the command is not
    // executed a second time.
    int loseReplies = 0;                   // replies to drop on the line
    // Replaces the sealed reply of an executed encrypted command.
    std::function<Bytes(const CipherKey&, uint8_t addr, uint32_t count, const Bytes& reply)>
        forgeReply;

    // Peer of the in-memory port: it takes the bytes the host wrote and returns the bytes to put
    // on the line. Take non-SYNC frames with flags 0x00, 0x80, 0x80: the third gets the second's
    // stored reply, and answer is not called for it.
    Bytes operator()(const Bytes& written)
    {
        const Frame f = decodeOne(written);
        const uint8_t flag = f.addr & kSequenceFlag;
        const bool sync = !f.data.empty() && f.data[0] == kCommandSync;
        Bytes data;
        if (!sync && lastFlag == flag) {
            data = lastReply;  // a retry: not executed again
        } else {
            data = answer(f);
            // A SYNC clears the remembered flag, so the next frame is never mistaken for a retry.
            lastFlag = sync ? std::nullopt : std::optional(flag);
            lastReply = data;
        }
        if (loseReplies > 0) {
            --loseReplies;
            return {};
        }
        // The reply is framed with the command's own address byte, flag included, which is what
        // the host matches a reply against.
        return encodeFrame(f.addr, data);
    }

    Bytes answer(const Frame& f)
    {
        if (looksLikeWrapper(f.data)) {
            // A wrapper sent before any key exchange gets a plain FA.
            if (!hasKey) return {kReplyKeyNotSet};
            const CipherKey k = cipherKey(fixedKey, key);
            const auto opened = openWrapper(k, f.addr, Direction::HostToDevice, f.data);
            // The reply is a plain FA if the wrapper fails to open under the current key and
            // address byte, or if its COUNT is not above the last one. A repeated COUNT is
            // therefore refused rather than executed.
            if (!opened || (lastCount && opened->count <= *lastCount)) return {kReplyKeyNotSet};
            lastCount = opened->count;
            executedCounts.push_back(opened->count);
            // The reply says which command it answers and how long it was.
            const Bytes reply{kReplyOk, opened->plain[0], uint8_t(opened->plain.size())};
            // A test hook that replaces the reply. forgeReply is handed the same key, address and
            // COUNT, so a forgery can differ from the genuine reply in exactly one respect.
            if (forgeReply) return forgeReply(k, f.addr, opened->count, reply);
            // Sealed under the command's COUNT with the device-to-host direction, the values the
            // host checks the reply against.
            return sealWrapper(k, f.addr, opened->count, Direction::DeviceToHost, reply);
        }
        switch (f.data[0]) {
        case 0x4A:
            generator = le64(&f.data[1]);
            return {kReplyOk};
        case 0x4B:
            modulus = le64(&f.data[1]);
            return {kReplyOk};
        // The device draws its own exponent r. Its key is hostIntermediate^r mod p, which equals
        // the host's slaveIntermediate^a mod p, because both are g^(a·r).
        case 0x4C: {
            if (generator == 0 || modulus == 0) return {kReplyFail};
            const uint64_t slaveRandom = *randomBetween(1, modulus - 1);
            key = powMod(le64(&f.data[1]), slaveRandom, modulus);
            hasKey = true;
            // A new key starts a new counter, so the first encrypted command after a completed
            // exchange may use COUNT 0.
            lastCount.reset();
            const uint64_t slaveIntermediate = powMod(generator, slaveRandom, modulus);
            Bytes reply{kReplyOk};
            // OK followed by eight little-endian bytes makes nine, the ResponseLength that
            // negotiate asserts.
            for (int i = 0; i < 8; ++i) reply.push_back(uint8_t(slaveIntermediate >> (8 * i)));
            return reply;
        }
        default:
            // Every other plain command is answered OK.
            return {kReplyOk};
        }
    }
};

// The fixture opens port 3 at 9600 baud with a Device as its peer. The command is addressed to
// 0x10 with a 300 ms timeout and RetryLevel 2. The fixed key is copied into the device so both
// sides derive the same cipher key.
class EncryptedLinkTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order. clock is ready before ports, and port refers
    // to port 3 added to ports before library takes the factory.
    EncryptedLinkTest() : ports(clock), port(ports.add(3)), library(ports.factory(), clock.clock())
    {
        command.PortNumber = 3;
        command.VxpAddress = 0x10;
        command.TimeoutMs = 300;
        command.RetryLevel = 2;
        command.setFixedKey(0x0123456701234567);
        device.fixedKey = command.fixedKey();
        // The lambda captures this, so tests can change device fields or forgeReply between sends.
        port.peer = [this](const Bytes& written) { return device(written); };
        VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = 3;
        list.BaudRates[0] = 9600;
        EXPECT_EQ(library.openMultiple(list), 1);
    }

    // Sends bytes unencrypted. The outcome lands in command (status, response) and info (packets).
    // bytes must fit in CommandBytes.
    void sendPlain(const Bytes& bytes)
    {
        command.Encrypted = 0;
        command.CommandLength = uint8_t(bytes.size());
        std::copy(bytes.begin(), bytes.end(), command.CommandBytes);
        library.send(command, info);
    }

    // A code byte followed by the value little-endian, nine bytes in all. For example,
    // withValue(0x4B, 23) gives 4B 17 00 00 00 00 00 00 00.
    static Bytes withValue(uint8_t code, uint64_t value)
    {
        Bytes b{code};
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(value >> (8 * i)));
        return b;
    }

    // The key exchange as the console runs it, through this library.
    void negotiate()
    {
        VxpKeySet keys;
        // Fills generator, modulus, the host's random exponent and host intermediate.
        ASSERT_EQ(InitiateVXPHostKeys(&keys, &command), 1);
        // A SYNC first clears the device's remembered flag, so none of the following plain
        // commands can be taken as a retry.
        sendPlain({kCommandSync});
        sendPlain(withValue(0x4A, keys.Generator));
        sendPlain(withValue(0x4B, keys.Modulus));
        sendPlain(withValue(0x4C, keys.HostIntermediate));
        ASSERT_EQ(command.ResponseStatus, kStatusReplyReceived);
        ASSERT_EQ(command.ResponseLength, 9);
        // The slave intermediate follows the OK byte at index 0.
        keys.SlaveIntermediate = le64(&command.ResponseBytes[1]);
        ASSERT_EQ(CreateVXPHostEncryptionKey(&keys), 1);
        // From here on encrypted sends use this key, which equals device.key.
        command.setNegotiatedKey(keys.HostKey);
    }

    void sendEncrypted(const Bytes& bytes)
    {
        command.Encrypted = 1;
        command.CommandLength = uint8_t(bytes.size());
        std::copy(bytes.begin(), bytes.end(), command.CommandBytes);
        library.send(command, info);
    }

    Bytes response() const
    {
        return Bytes(command.ResponseBytes, command.ResponseBytes + command.ResponseLength);
    }

    ManualClock clock;
    MemoryPorts ports;
    MemoryTransport& port;
    Library library;
    Device device;
    VxpCommand command;
    VxpCommandInfo info;
};

}  // namespace

TEST_F(EncryptedLinkTest, AfterTheKeyExchangeCommandsAndRepliesTravelEncrypted)
{
    negotiate();
    EXPECT_EQ(command.negotiatedKey(), device.key) << "host and device agree on the key";

    // Repeating 0x07 shows that identical plaintexts at different COUNTs are each executed.
    const Bytes codes{0x07, 0x22, 0x07};
    for (uint8_t code : codes) {
        const Bytes plain{code, 0xA5, 0x00};
        sendEncrypted(plain);
        ASSERT_EQ(command.ResponseStatus, kStatusReplyReceived);
        // The device answers OK, the command's first byte and its length, here 3.
        EXPECT_EQ(response(), (Bytes{kReplyOk, code, 3}));

        // The plain packets hold the plain bytes, the wire packets the frames.
        EXPECT_EQ(packet(info.PlainTransmit), plain);
        EXPECT_EQ(packet(info.PlainReceive), response());
        EXPECT_EQ(packet(info.WireTransmit), port.writes.back());
        const Frame sent = decodeOne(port.writes.back());
        // The wrapper adds kWrapperOverhead bytes to the three plain bytes.
        EXPECT_EQ(sent.data.size(), plain.size() + kWrapperOverhead);
        const Frame received = decodeOne(packet(info.WireReceive));
        EXPECT_EQ(received.addr, sent.addr);
        EXPECT_EQ(received.data.size(), 3 + kWrapperOverhead);
        EXPECT_EQ(received.data[0], kWrapperMark);
    }
    // The first encrypted command after the exchange carries COUNT 0, and each later one carries
    // one more.
    EXPECT_EQ(device.executedCounts, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(EncryptedLinkTest, OnlyACompletedKeyExchangeResetsTheCounter)
{
    negotiate();
    sendEncrypted({0x07});
    sendEncrypted({0x07});
    // The second completed exchange resets both sides, so the third command goes out with COUNT 0
    // again.
    negotiate();
    sendEncrypted({0x07});
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(device.executedCounts, (std::vector<uint32_t>{0, 1, 0}));

    // A key exchange the device refuses (F8) changes nothing.
    device.generator = 0;
    // The value sent is irrelevant, because the device refuses before reading it.
    sendPlain(withValue(0x4C, 12345));
    ASSERT_EQ(response(), Bytes{kReplyFail});
    sendEncrypted({0x07});
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    // The host carried on from its counter, as shown by COUNT 1 after the refused exchange.
    EXPECT_EQ(device.executedCounts, (std::vector<uint32_t>{0, 1, 0, 1}));

    // Another address on the same port keeps a counter of its own.
    command.VxpAddress = 0x11;
    sendEncrypted({0x07});
    EXPECT_EQ(wireCount(port.writes.back()), 0u);
    command.VxpAddress = 0x10;
    sendEncrypted({0x07});
    // 0x10 resumes at 2: the send to 0x11 did not use up 0x10's counter.
    EXPECT_EQ(wireCount(port.writes.back()), 2u);
}

TEST_F(EncryptedLinkTest, ARetryResendsTheSameFrameWithTheSameCount)
{
    negotiate();
    sendEncrypted({0x07});
    // The device executes the next command but its reply is lost, so the host has to retry.
    device.loseReplies = 1;
    const std::size_t before = port.writes.size();
    sendEncrypted({0x07});
    ASSERT_EQ(command.ResponseStatus, kStatusReplyReceived);
    ASSERT_EQ(port.writes.size(), before + 2);
    // The retry is byte for byte the same frame, with the same flag and COUNT. The device takes it
    // as a retry and replays the stored reply.
    EXPECT_EQ(port.writes[before], port.writes[before + 1]);
    EXPECT_EQ(wireCount(port.writes[before]), 1u);
    EXPECT_EQ(response(), (Bytes{kReplyOk, 0x07, 1}));

    sendEncrypted({0x07});
    EXPECT_EQ(wireCount(port.writes.back()), 2u);
    // COUNT 1 appears once, even though it went on the line twice.
    EXPECT_EQ(device.executedCounts, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(EncryptedLinkTest, RepliesThatAreNotAuthenticForTheCommandAreNotTaken)
{
    using Forge = std::function<Bytes(const CipherKey&, uint8_t, uint32_t, const Bytes&)>;
    struct Case {
        const char* name;
        Forge forge;
    };
    // Each case turns the genuine reply into one the host must refuse.
    const Case cases[] = {
        {"another key",
         [](const CipherKey&, uint8_t addr, uint32_t count, const Bytes& reply) {
             // The key is built from (1, 2) instead of the negotiated key.
             return sealWrapper(cipherKey(1, 2), addr, count, Direction::DeviceToHost, reply);
         }},
        {"another COUNT",
         [](const CipherKey& k, uint8_t addr, uint32_t count, const Bytes& reply) {
             return sealWrapper(k, addr, count + 1, Direction::DeviceToHost, reply);
         }},
        {"the command's direction",
         [](const CipherKey& k, uint8_t addr, uint32_t count, const Bytes& reply) {
             return sealWrapper(k, addr, count, Direction::HostToDevice, reply);
         }},
        {"another sequence flag in the AAD",
         [](const CipherKey& k, uint8_t addr, uint32_t count, const Bytes& reply) {
             // The sealed address byte has its flag flipped, while the frame carries the real one.
             return sealWrapper(k, uint8_t(addr ^ kSequenceFlag), count, Direction::DeviceToHost,
                                reply);
         }},
        {"a tampered tag",
         [](const CipherKey& k, uint8_t addr, uint32_t count, const Bytes& reply) {
             auto w = sealWrapper(k, addr, count, Direction::DeviceToHost, reply);
             w.back() ^= 0x01;
             return w;
         }},
        {"a plain OK",
         [](const CipherKey&, uint8_t, uint32_t, const Bytes&) { return Bytes{kReplyOk}; }},
        {"a plain FA with data",
         [](const CipherKey&, uint8_t, uint32_t, const Bytes&) {
             // A plain FA with a data byte is refused, whereas a lone FA is delivered (see
             // APlainFAIsDeliveredAsTheReply).
             return Bytes{kReplyKeyNotSet, 0};
         }},
    };
    negotiate();
    for (const Case& c : cases) {
        device.forgeReply = c.forge;
        // After the first case the link is in doubt: a plain SYNC goes first.
        const std::size_t sync = library.syncPending(3, 0x10) ? 1 : 0;
        const std::size_t before = port.writes.size();
        sendEncrypted({0x07});
        EXPECT_EQ(command.ResponseStatus, kStatusPacketError) << c.name;
        EXPECT_EQ(command.ResponseLength, 0) << c.name;
        EXPECT_EQ(info.PlainReceive.PacketLength, 0) << c.name;
        // Both attempts are sent and both are refused. The retry repeats the flag, so the device
        // replays the same forged reply.
        EXPECT_EQ(port.writes.size(), before + sync + command.RetryLevel)
            << c.name << ": every attempt";
    }
}

TEST_F(EncryptedLinkTest, AnUnacceptableReplyIsSkippedForAGoodOneInTheSameAttempt)
{
    negotiate();
    // The device's first frame is forged, then the genuine reply follows.
    port.peer = [this](const Bytes& written) {
        Bytes out = device(written);
        const Frame f = decodeOne(out);
        Bytes forged = f.data;
        // Flipping a bit inside the sealed body makes the first frame fail authentication. The
        // host reads on within the same attempt and takes the genuine frame that follows.
        forged[6] ^= 0x40;  // a body byte
        Bytes both = encodeFrame(f.addr, forged);
        both.insert(both.end(), out.begin(), out.end());
        return both;
    };
    sendEncrypted({0x33});
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(response(), (Bytes{kReplyOk, 0x33, 1}));
    EXPECT_EQ(port.writes.size(), 5u) << "four for the key exchange, one attempt";
}

TEST_F(EncryptedLinkTest, APlainFAIsDeliveredAsTheReply)
{
    // No key exchange: the device has no key and answers FA in plain.
    command.setNegotiatedKey(0x1111);
    sendEncrypted({0x07, 0x01});
    ASSERT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(response(), Bytes{kReplyKeyNotSet});
    EXPECT_EQ(packet(info.PlainReceive), Bytes{kReplyKeyNotSet});
    EXPECT_EQ(decodeOne(packet(info.WireReceive)).data, Bytes{kReplyKeyNotSet});
    // The FA is accepted on the first attempt, so there is no retry.
    EXPECT_EQ(port.writes.size(), 1u);
}

TEST_F(EncryptedLinkTest, The234ByteLimit)
{
    negotiate();
    const std::size_t before = port.writes.size();
    // Too long for the wrapper: refused, nothing sent, nothing used up.
    sendEncrypted(Bytes(235, 0x5A));
    EXPECT_EQ(command.ResponseStatus, kStatusPacketError);
    EXPECT_EQ(port.writes.size(), before);

    // The longest that fits fills a frame's 255 DATA bytes, and the refused
    // command moved neither the counter nor the sequence flag (the device
    // would take a repeated flag as a retry and not execute it).
    sendEncrypted(Bytes(234, 0x5A));
    ASSERT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(response(), (Bytes{kReplyOk, 0x5A, 234}));
    EXPECT_EQ(decodeOne(port.writes.back()).data.size(), 255u);
    // COUNT 0 goes to the 234-byte command, so the refused one did not take it.
    EXPECT_EQ(device.executedCounts, (std::vector<uint32_t>{0}));
}
