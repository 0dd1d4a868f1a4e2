// A firmware download to kestrova-sim over its pty, as the download library
// will run one: the frames cross a real line, and the device's restart runs
// on the simulator's own clock.
#include "tests/sim/host_port.h"
#include "tests/sim/update_rig.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kestrova::sim::test {
namespace {

namespace dl = download;
using kestrova::test::HostPort;
using kestrova::test::SimProcess;

constexpr uint8_t kAddress = 16;
constexpr uint8_t kSync = 0x11;

// SYNC every 50 ms until the device answers, for at most `ms`.
bool syncWithin(HostPort& host, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const auto r = host.exchange(kAddress | 0x80, {kSync}, 50);
        if (r && r->frame.data == Bytes{0xF0}) return true;
    }
    return false;
}

TEST(SimProcessDownload, FileCrossesThePtyAndTheDeviceRestartsWithIt)
{
    SimProcess sim({}, false, "port COM8\ndevice COM8 16 coriva\n    restart-time 100\n");
    HostPort host(sim.linkPath(8));
    ASSERT_TRUE(host.isOpen());
    const Update u({32, 40, 1000, 64, false, "CORV00702NEW", "EUR01702"});
    const auto reply = [&](const Bytes& command) {
        const auto r = host.exchange(kAddress, command, 2000);
        return r ? r->frame.data : Bytes{};
    };

    ASSERT_TRUE(syncWithin(host, 1000));
    ASSERT_EQ(reply(u.request()), Bytes{0xF0});
    for (uint32_t k = 0; k < u.ramBlocks(); ++k) ASSERT_EQ(reply(u.ramBlock(k)), blockReply(k, k + 1));
    ASSERT_TRUE(syncWithin(host, 3000));  // the loader starts
    ASSERT_EQ(reply(u.headerCommand()), Bytes{0xF0});
    // The image four blocks at a time, written at once.
    for (uint32_t first = 0; first < u.imageBlocks(); first += 4) {
        Bytes burst;
        const uint32_t end = std::min(first + 4, u.imageBlocks());
        for (uint32_t k = first; k < end; ++k) {
            const Bytes frame = vxp::encodeFrame(kAddress, u.imageBlock(k));
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        ASSERT_TRUE(host.sendRaw(burst));
        for (uint32_t k = first; k < end; ++k) {
            const auto r = host.receive(2000);
            ASSERT_TRUE(r) << "block " << k;
            EXPECT_EQ(r->frame.data, blockReply(k, k + 1));
        }
    }
    ASSERT_EQ(reply({dl::kCmdUpdateStatus}), Bytes{0xF0});
    ASSERT_EQ(reply({dl::kCmdReset}), Bytes{0xF0});

    // No frame follows: the simulator's loop ends the restart on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string image = sha256Hex(u.image);
    EXPECT_EQ(sim.control("download COM8 16"),
              "mode normal\nram blocks 1 of 1\nimage blocks 16 of 16\nrepeats 0\nout of order 0\n"
              "status passed\nreceived " + image + "\nrunning " + image +
              "\nfirmware CORV00702NEW\ndataset EUR01702\nOK");
    ASSERT_TRUE(syncWithin(host, 1000));
    const auto firmware = host.exchange(kAddress, {0x20});
    ASSERT_TRUE(firmware);
    EXPECT_EQ(std::string(firmware->frame.data.begin() + 1, firmware->frame.data.begin() + 13), "CORV00702NEW");
}

}  // namespace
}  // namespace kestrova::sim::test
