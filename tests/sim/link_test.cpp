// The simulator as a host sees it: frames over a real pty, faults injected
// through the control socket.
#include "tests/sim/host_port.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace kestrova::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kFlag = 0x80;
constexpr uint8_t kPoll = 0x07;
constexpr uint8_t kSync = 0x11;
constexpr uint8_t kSerial = 0x0C;

class SimLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<HostPort>(sim.linkPath(30));
        ASSERT_TRUE(host->isOpen()) << sim.linkPath(30);
    }
    Bytes reply(uint8_t addr, const Bytes& command)
    {
        const auto r = host->exchange(addr, command);
        if (!r) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        EXPECT_EQ(r->frame.addr, addr) << "the reply carries the command's ADDR byte";
        return r->frame.data;
    }
    uint64_t runs(uint8_t addr, uint8_t code) { return sim.executions(30, addr, code); }

    SimProcess sim{{"--demo"}};
    std::unique_ptr<HostPort> host;
};

TEST_F(SimLink, ReplyCarriesTheCommandsAddressAndFlag)
{
    for (uint8_t address : {uint8_t(0), uint8_t(1), uint8_t(16)}) {
        for (uint8_t flag : {uint8_t(0), kFlag}) {
            const auto r = host->exchange(uint8_t(address | flag), {kPoll});
            ASSERT_TRUE(r) << int(address) << " " << int(flag);
            EXPECT_EQ(r->frame.addr, address | flag);
            EXPECT_EQ(r->frame.data, Bytes{0xF0});
        }
    }
    EXPECT_EQ(runs(16, kPoll), 2u);
}

TEST_F(SimLink, IdentityCommandsOverTheWire)
{
    // 30000016 = 0x01C9C390, most significant byte first.
    EXPECT_EQ(reply(16, {kSerial, 0x02}), (Bytes{0xF0, 0x01, 0xC9, 0xC3, 0x90}));
    const Bytes firmware = reply(16 | kFlag, {0x20});
    ASSERT_EQ(firmware.size(), 17u);
    EXPECT_EQ(firmware[0], 0xF0);
    EXPECT_EQ(reply(16, {0x21}).size(), 9u);
    EXPECT_EQ(reply(16 | kFlag, {0x55}), Bytes{0xF2});
    EXPECT_EQ(reply(16, {0x06, 9}), Bytes{0xF8});
}

TEST_F(SimLink, RetryGetsTheIdenticalReplyAndIsNotExecutedAgain)
{
    const auto first = host->exchange(0x00, {0x06, 6});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame.data, Bytes{0xF0});
    // A retry carries the same flag; even with other bytes it is answered
    // from the cache.
    const auto retry = host->exchange(0x00, {0x55});
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->wire, first->wire);
    EXPECT_EQ(runs(0, 0x06), 1u);
    EXPECT_EQ(runs(0, 0x55), 0u);

    EXPECT_EQ(reply(kFlag, {0x55}), Bytes{0xF2});
    EXPECT_EQ(runs(0, 0x55), 1u);
}

TEST_F(SimLink, SyncForgetsTheFlag)
{
    EXPECT_EQ(reply(0x00, {kPoll}), Bytes{0xF0});
    EXPECT_EQ(reply(kFlag, {kSync}), Bytes{0xF0});
    EXPECT_EQ(reply(kFlag, {kSync}), Bytes{0xF0});
    // Same flag as the POLL before the SYNCs, yet a new command.
    EXPECT_EQ(reply(0x00, {0x55}), Bytes{0xF2});
    EXPECT_EQ(runs(0, kSync), 2u);
    EXPECT_EQ(runs(0, 0x55), 1u);
}

TEST_F(SimLink, DevicesKeepTheirOwnFlags)
{
    EXPECT_EQ(reply(0x00, {kPoll}), Bytes{0xF0});
    EXPECT_EQ(reply(0x01, {0x55}), Bytes{0xF2});  // same flag, another device
    EXPECT_EQ(runs(1, 0x55), 1u);
}

TEST_F(SimLink, FramesForOtherAddressesAndBadFramesAreIgnored)
{
    Bytes corrupted = vxp::encodeFrame(0x00, Bytes{0x55});
    corrupted[corrupted.size() - 1] ^= 0x01;
    ASSERT_TRUE(host->send(0x05, {kPoll}));  // no device at 5
    ASSERT_TRUE(host->sendRaw(corrupted));    // bad CRC
    ASSERT_TRUE(host->sendRaw({0xA5, 0x00, 0x00, 0x00, 0x00}));  // LEN 0
    // Had any of them been answered, its reply would come first.
    const auto r = host->exchange(0x00, {kPoll});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame.addr, 0x00);
    EXPECT_EQ(r->frame.data, Bytes{0xF0});
    EXPECT_EQ(runs(0, 0x55), 0u);
    EXPECT_EQ(sim.control("count COM30 5"), "ERR no device at address 5 on COM30");
}

TEST_F(SimLink, StalledFrameIsDropped)
{
    const Bytes frame = vxp::encodeFrame(0x00, Bytes{0x55});
    ASSERT_TRUE(host->sendRaw(Bytes(frame.begin(), frame.begin() + 3)));
    // No reply to a frame cut short; waiting for one makes the gap.
    EXPECT_FALSE(host->receive(120));
    // Past the inter-byte gap the rest no longer completes the frame.
    ASSERT_TRUE(host->sendRaw(Bytes(frame.begin() + 3, frame.end())));
    EXPECT_EQ(reply(0x00, {kPoll}), Bytes{0xF0});
    EXPECT_EQ(runs(0, 0x55), 0u);
}

TEST_F(SimLink, DropIgnoresTheNextFramesOfTheSelectedDevice)
{
    ASSERT_EQ(sim.control("drop 1 COM30 0"), "OK");
    EXPECT_EQ(reply(0x01, {kPoll}), Bytes{0xF0});  // another device: not dropped
    ASSERT_TRUE(host->send(0x00, {kPoll}));         // dropped: no reply, not executed
    // So the same flag is still new for the device.
    EXPECT_EQ(reply(0x00, {0x55}), Bytes{0xF2});
    EXPECT_EQ(runs(0, kPoll), 0u);
}

TEST_F(SimLink, CorruptedReplyThenRetryGetsTheGoodOne)
{
    ASSERT_EQ(sim.control("corrupt 1"), "OK");
    ASSERT_TRUE(host->send(0x10, {kSerial}));
    EXPECT_TRUE(host->waitForDroppedFrame());
    EXPECT_EQ(reply(0x10, {kSerial}), (Bytes{0xF0, 0x01, 0xC9, 0xC3, 0x90}));
    EXPECT_EQ(runs(16, kSerial), 1u);
}

TEST_F(SimLink, RefuseAnswersF5WithTheReasonWithoutExecuting)
{
    ASSERT_EQ(sim.control("refuse 2 0x03 COM30 0"), "OK");
    EXPECT_EQ(reply(0x00, {0x06, 6}), (Bytes{0xF5, 0x03}));
    EXPECT_EQ(reply(0x00, {0x06, 6}), (Bytes{0xF5, 0x03}));  // the retry, from the cache
    EXPECT_EQ(reply(kFlag, {kSync}), Bytes{0xF0});           // SYNC is always answered
    EXPECT_EQ(reply(0x00, {0x06, 6}), (Bytes{0xF5, 0x03}));
    EXPECT_EQ(reply(kFlag, {0x06, 6}), Bytes{0xF0});
    EXPECT_EQ(runs(0, 0x06), 1u);
}

TEST_F(SimLink, DelayHoldsRepliesBack)
{
    using namespace std::chrono;
    ASSERT_EQ(sim.control("delay 200 COM30 0"), "OK");
    auto start = steady_clock::now();
    EXPECT_EQ(reply(0x00, {kPoll}), Bytes{0xF0});
    EXPECT_GE(steady_clock::now() - start, milliseconds(200));

    ASSERT_EQ(sim.control("delay 0"), "OK");
    start = steady_clock::now();
    EXPECT_EQ(reply(kFlag, {kPoll}), Bytes{0xF0});
    EXPECT_LT(steady_clock::now() - start, milliseconds(200));
}

TEST_F(SimLink, PaceSendsAtTheLineRate)
{
    using namespace std::chrono;
    ASSERT_EQ(sim.control("pace 1200"), "OK");
    // 6 command bytes, then 10 reply bytes, at 8.33 ms a byte.
    const auto start = steady_clock::now();
    EXPECT_EQ(reply(0x00, {kSerial}).size(), 5u);
    EXPECT_GE(steady_clock::now() - start, milliseconds(133));
    ASSERT_EQ(sim.control("pace 0"), "OK");
    const auto again = steady_clock::now();
    EXPECT_EQ(reply(kFlag, {kSerial}).size(), 5u);
    EXPECT_LT(steady_clock::now() - again, milliseconds(133));
}

TEST_F(SimLink, UnplugHangsUpAndPlugPublishesANewPty)
{
    namespace fs = std::filesystem;
    const std::string link = sim.linkPath(30);
    ASSERT_EQ(sim.control("unplug COM30"), "OK");
    EXPECT_TRUE(host->waitForHangUp());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(sim.control("list"), "COM30 0 - Lumera\nCOM30 1 - Banknote Validator\nCOM30 16 - Coriva\nCOM31 0 " +
                                       sim.ptyPath(31) + " Pellis\nOK");

    // A stale link of the same name is replaced.
    fs::create_symlink("/nonexistent/pts", link);
    const std::string plugged = sim.control("plug COM30");
    EXPECT_EQ(plugged, "port COM30 " + link + " -> " + sim.ptyPath(30) + "\nOK");
    EXPECT_EQ(fs::read_symlink(link), sim.ptyPath(30));

    HostPort again(link);
    ASSERT_TRUE(again.isOpen());
    const auto r = again.exchange(0x00, {kPoll});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame.data, Bytes{0xF0});
}

}  // namespace
}  // namespace kestrova::test
