// The simulator's line during a download, in process with a manual clock:
// inbound pacing, frames damaged on the way in, the faults during a
// download, the devices' own timers and the control commands. The port is
// a real pty so replies can be read; the host's bytes are handed to the
// simulator directly, at the time the test says.
#include "sim/control_commands.h"
#include "sim/simulator.h"
#include "tests/sim/host_port.h"
#include "tests/sim/update_rig.h"
#include "vxp/frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

namespace kestrova::sim::test {
namespace {

namespace dl = download;
using Lines = std::vector<std::string>;

constexpr int64_t kMs = 1000;
constexpr uint8_t kCoriva = 16;
constexpr uint8_t kLumera = 0;

class SimLine : public ::testing::Test {
protected:
    SimLine() : folder_(makeFolder()), sim(config(folder_)) {}
    ~SimLine() override
    {
        host_.reset();
        sim.unplugAll();
        std::filesystem::remove_all(folder_);
    }
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim.plugAll(error)) << error;
        host_ = std::make_unique<kestrova::test::HostPort>(sim.bus(30)->port().linkPath());
        ASSERT_TRUE(host_->isOpen());
    }

    static std::string makeFolder()
    {
        std::string pattern = ::testing::TempDir() + "/simlineXXXXXX";
        return ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    static SimConfig config(const std::string& folder)
    {
        SimConfig c;
        c.portFolder = folder;
        DeviceConfig lumera = defaultDevice(DeviceType::Lumera, 30, kLumera);
        lumera.dataset.reset();
        c.ports.push_back({30, "ftdi_sio", {lumera, defaultDevice(DeviceType::Coriva, 30, kCoriva)}});
        return c;
    }

    Bus& bus() { return *sim.bus(30); }
    Lines run(const std::string& line) { return runControlCommand(sim, line).lines; }
    // The host's bytes, read by the simulator at `atUs`.
    void write(const Bytes& bytes, int64_t atUs) { sim.receive(bus(), bytes, atUs); }
    void write(uint8_t addr, const Bytes& data, int64_t atUs) { write(vxp::encodeFrame(addr, data), atUs); }
    // Sends what is due at `atUs` and reads the next reply's data.
    std::optional<Bytes> replyAt(int64_t atUs)
    {
        const auto due = bus().nextDueUs();
        sim.flush(atUs);
        // A reply sent before is read at once; none is waited for briefly.
        return nextReply(due && *due <= atUs ? 1000 : 100);
    }
    std::optional<Bytes> nextReply(int timeoutMs)
    {
        const auto r = host_->receive(timeoutMs);
        return r ? std::optional<Bytes>(r->frame.data) : std::nullopt;
    }
    // Sends what is due at `atUs`: a reply the host drops for its CRC.
    bool damagedReplyAt(int64_t atUs)
    {
        sim.flush(atUs);
        return host_->waitForDroppedFrame(1000);
    }
    // A frame to the Coriva and its reply, unpaced, at the next millisecond.
    std::optional<Bytes> exchange(const Bytes& data)
    {
        nowUs += kMs;
        write(kCoriva, data, nowUs);
        return replyAt(nowUs);
    }
    // When each queued chunk leaves, sending them all.
    std::vector<int64_t> leaveTimes()
    {
        std::vector<int64_t> out;
        while (const auto due = bus().nextDueUs()) {
            out.push_back(*due);
            sim.flush(*due);
        }
        return out;
    }
    uint64_t runs(uint8_t address, uint8_t code)
    {
        const auto it = sim.counts().find({30, address, code});
        return it == sim.counts().end() ? 0 : it->second;
    }

private:
    std::string folder_;

protected:
    Simulator sim;
    int64_t nowUs = 1'000'000;

private:
    std::unique_ptr<kestrova::test::HostPort> host_;
};

// A command longer than its reply (F2 for an unknown code): written back to
// back, a host that writes several at once learns how fast the line takes them.
Bytes longCommand(std::size_t params)
{
    Bytes c{0x55};
    c.resize(1 + params, 0x11);
    return c;
}

struct PaceCase {
    const char* name;
    uint32_t baud;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class InboundPacing : public SimLine, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(InboundPacing, FramesWrittenAtOnceAreAnsweredAsTheLineDeliversThem)
{
    const uint32_t baud = GetParam().baud;
    sim.setPaceBaud(baud);
    const Bytes command = longCommand(100);
    Bytes burst;
    for (uint8_t flag : {uint8_t(0x00), uint8_t(0x80), uint8_t(0x00)}) {
        const Bytes frame = vxp::encodeFrame(uint8_t(kCoriva | flag), command);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    const auto frameBytes = int64_t(vxp::encodeFrame(kCoriva, command).size());
    const auto replyBytes = int64_t(vxp::encodeFrame(kCoriva, Bytes{0xF2}).size());
    const int64_t start = nowUs;
    write(burst, start);
    EXPECT_EQ(runs(kCoriva, 0x55), 3u);

    const std::vector<int64_t> leave = leaveTimes();
    if (baud == 0) {
        // Unpaced, all three leave at once.
        EXPECT_EQ(leave, std::vector<int64_t>{start});
        for (int k = 0; k < 3; ++k) EXPECT_EQ(nextReply(1000), Bytes{0xF2}) << k;
        return;
    }
    const int64_t byteUs = 10'000'000 / baud;
    ASSERT_EQ(leave.size(), std::size_t(3 * replyBytes));
    for (int64_t k = 1; k <= 3; ++k) {
        // Reply k starts once frame k has arrived and ends its own line time later.
        const int64_t lastByte = leave[std::size_t(k * replyBytes - 1)];
        EXPECT_EQ(lastByte, start + k * frameBytes * byteUs + replyBytes * byteUs) << "reply " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Bauds, InboundPacing,
                         ::testing::Values(PaceCase{"Unpaced", 0}, PaceCase{"At9600", 9600},
                                           PaceCase{"At115200", 115200}),
                         [](const ::testing::TestParamInfo<PaceCase>& p) { return std::string(p.param.name); });

struct GapCase {
    const char* name;
    uint32_t baud;
    std::size_t firstPart;  // bytes of the frame read at once
    int64_t restAfterUs;    // the rest read this much later
    bool answered;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class InboundGap : public SimLine, public ::testing::WithParamInterface<GapCase> {};

TEST_P(InboundGap, TheFiftyMillisecondGapIsMeasuredOnArrivalTimes)
{
    const GapCase& c = GetParam();
    sim.setPaceBaud(c.baud);
    const Bytes frame = vxp::encodeFrame(kCoriva, longCommand(100));
    write(Bytes(frame.begin(), frame.begin() + long(c.firstPart)), nowUs);
    write(Bytes(frame.begin() + long(c.firstPart), frame.end()), nowUs + c.restAfterUs);
    EXPECT_EQ(runs(kCoriva, 0x55), c.answered ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InboundGap,
    ::testing::Values(
        GapCase{"UnpacedPause40ms", 0, 50, 40 * kMs, true}, GapCase{"UnpacedPause60ms", 0, 50, 60 * kMs, false},
        // 100 bytes at 9600 take 104 ms to arrive: read 60 ms later, the rest
        // follows them on the line without a pause.
        GapCase{"PacedLineStillBusy", 9600, 100, 60 * kMs, true},
        // 3 bytes have arrived after 3 ms: 57 ms of silence on the line.
        GapCase{"PacedLineIdle", 9600, 3, 60 * kMs, false}),
    [](const ::testing::TestParamInfo<GapCase>& p) { return std::string(p.param.name); });

TEST_F(SimLine, DamagedFramesFailTheirCrcAndTheNextOnesAreRead)
{
    EXPECT_EQ(run("damage 2 COM30 16"), Lines{"OK"});
    EXPECT_EQ(run("damage 1 COM30"), Lines{"OK"});
    // A frame whose last byte is a stuffed SOF: the damage falls on it too.
    Bytes stuffedEnd;
    for (int v = 0; v < 256 && stuffedEnd.empty(); ++v) {
        const Bytes wire = vxp::encodeFrame(kCoriva | 0x80, Bytes{0x55, uint8_t(v)});
        if (wire.back() == vxp::kSof && wire[wire.size() - 2] == vxp::kSof) stuffedEnd = wire;
    }
    ASSERT_FALSE(stuffedEnd.empty());
    const Bytes poll{0x07};
    Bytes burst = vxp::encodeFrame(kLumera, poll);  // taken by the port's damage
    for (const Bytes& frame : {vxp::encodeFrame(kCoriva, poll), stuffedEnd, vxp::encodeFrame(kCoriva, poll),
                               vxp::encodeFrame(kLumera | 0x80, poll)})
        burst.insert(burst.end(), frame.begin(), frame.end());
    write(burst, nowUs);
    EXPECT_EQ(runs(kLumera, 0x07), 1u);
    EXPECT_EQ(runs(kCoriva, 0x55), 0u);
    EXPECT_EQ(runs(kCoriva, 0x07), 1u);  // the third frame, the damage used up
    // Only the third and the last were answered.
    EXPECT_EQ(replyAt(nowUs), Bytes{0xF0});
    EXPECT_EQ(replyAt(nowUs), Bytes{0xF0});
    EXPECT_EQ(replyAt(nowUs), std::nullopt);
}

TEST_F(SimLine, DownloadGoesOnThroughLostDamagedAndDelayedFrames)
{
    const Update u({32, 0, 70, 16});  // 5 image blocks
    ASSERT_EQ(exchange(u.request()), Bytes{0xF0});
    ASSERT_EQ(exchange(u.headerCommand()), Bytes{0xF0});
    EXPECT_EQ(exchange(u.imageBlock(0)), blockReply(0, 1));
    ASSERT_EQ(run("drop 1 COM30 16"), Lines{"OK"});
    EXPECT_EQ(exchange(u.imageBlock(1)), std::nullopt);  // lost on its way
    EXPECT_EQ(exchange(u.imageBlock(2)), blockReply(2, 1));
    ASSERT_EQ(run("damage 1 COM30 16"), Lines{"OK"});
    EXPECT_EQ(exchange(u.imageBlock(3)), std::nullopt);  // dropped for its CRC
    ASSERT_EQ(run("corrupt 1 COM30 16"), Lines{"OK"});
    nowUs += kMs;
    write(kCoriva, u.imageBlock(4), nowUs);
    EXPECT_TRUE(damagedReplyAt(nowUs));  // taken; its reply damaged
    // The host goes back to block 1; a delay holds the reply back.
    ASSERT_EQ(run("delay 100 COM30 16"), Lines{"OK"});
    nowUs += kMs;
    write(kCoriva, u.imageBlock(1), nowUs);
    EXPECT_EQ(bus().nextDueUs(), nowUs + 100 * kMs);
    EXPECT_EQ(replyAt(nowUs + 100 * kMs - 1), std::nullopt);
    EXPECT_EQ(replyAt(nowUs + 100 * kMs), blockReply(1, 2));
    ASSERT_EQ(run("delay 0"), Lines{"OK"});
    nowUs += 100 * kMs;
    for (uint32_t k = 2; k < 5; ++k) EXPECT_EQ(exchange(u.imageBlock(k)), blockReply(k, k + 1));
    EXPECT_EQ(exchange({dl::kCmdUpdateStatus}), Bytes{0xF0});

    const Lines state = run("download COM30 16");
    EXPECT_EQ(Lines(state.begin() + 1, state.begin() + 6),
              (Lines{"ram blocks 0 of 0", "image blocks 5 of 5", "repeats 0", "out of order 2", "status passed"}));
}

TEST_F(SimLine, DownloadStateBeforeAndAfter)
{
    const Lines before{"mode normal",    "ram blocks 0 of 0", "image blocks 0 of 0", "repeats 0",
                       "out of order 0", "status not checked", "received none", "running none",
                       "firmware CORV00610SIM", "dataset EUR01610", "OK"};
    EXPECT_EQ(run("download COM30 16"), before);
    const Lines lumera = run("download COM30 0");
    EXPECT_EQ(lumera[lumera.size() - 2], "dataset none");

    const Update u({32, 20, 100, 16, false, "CORV00701NEW", "EUR01701"});
    ASSERT_EQ(exchange(u.request()), Bytes{0xF0});
    EXPECT_EQ(run("download COM30 16")[0], "mode update");
    for (uint32_t k = 0; k < 2; ++k) ASSERT_EQ(exchange(u.ramBlock(k)), blockReply(k, k + 1));
    nowUs += kLoaderStartUs;
    ASSERT_EQ(exchange(u.headerCommand()), Bytes{0xF0});
    for (uint32_t k = 0; k < 7; ++k) ASSERT_EQ(exchange(u.imageBlock(k)), blockReply(k, k + 1));
    ASSERT_EQ(exchange({dl::kCmdUpdateStatus}), Bytes{0xF0});
    ASSERT_EQ(exchange({dl::kCmdReset}), Bytes{0xF0});
    EXPECT_EQ(run("download COM30 16")[0], "mode restarting");
    nowUs += 500 * kMs;
    sim.advance(nowUs);

    const std::string image = sha256Hex(u.image);
    EXPECT_EQ(run("download COM30 16"),
              (Lines{"mode normal", "ram blocks 2 of 2", "image blocks 7 of 7", "repeats 0", "out of order 0",
                     "status passed", "received " + image, "running " + image, "firmware CORV00701NEW",
                     "dataset EUR01701", "OK"}));
    const Lines info = run("info COM30 16");
    EXPECT_NE(std::find(info.begin(), info.end(), "firmware CORV00701NEW"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "dataset EUR01701"), info.end());
    EXPECT_EQ(run("download COM30"), Lines{"ERR usage: download COMn ADDR"});
}

TEST_F(SimLine, AQuietDownloadEndsOnTheSimulatorsClockEvenUnplugged)
{
    const Update u({32, 0, 70, 16});
    ASSERT_EQ(exchange(u.request()), Bytes{0xF0});
    ASSERT_EQ(exchange(u.headerCommand()), Bytes{0xF0});
    ASSERT_EQ(run("unplug COM30"), Lines{"OK"});
    // The event loop sleeps until the device's time-out, then runs it.
    EXPECT_EQ(sim.nextDueUs(), nowUs + kUpdateIdleUs);
    sim.advance(nowUs + kUpdateIdleUs - 1);
    EXPECT_EQ(run("download COM30 16")[0], "mode update");
    sim.advance(nowUs + kUpdateIdleUs);
    EXPECT_EQ(run("download COM30 16")[0], "mode restarting");
    EXPECT_EQ(sim.nextDueUs(), nowUs + kUpdateIdleUs + 500 * kMs);
    sim.advance(nowUs + kUpdateIdleUs + 500 * kMs);
    EXPECT_EQ(run("download COM30 16")[0], "mode normal");
    EXPECT_EQ(sim.nextDueUs(), std::nullopt);
}

TEST_F(SimLine, ControlResetLeavesUpdateMode)
{
    const Update u({32, 0, 70, 16});
    ASSERT_EQ(exchange(u.request()), Bytes{0xF0});
    EXPECT_EQ(run("reset COM30 16"), Lines{"OK"});
    EXPECT_EQ(run("download COM30 16")[0], "mode normal");
    // Powered up: a poll is answered again (DISABLED and RESET), not F2.
    const auto poll = exchange({0x07});
    ASSERT_TRUE(poll);
    EXPECT_GT(poll->size(), 1u);
    EXPECT_EQ(poll->front(), 0xF0);
}

TEST_F(SimLine, DeviceTakesAFrameAtItsArrivalTime)
{
    // Paced, the SYNC written right after the last RAM block arrives a
    // frame later; the loader's 200 ms count from the block's arrival.
    sim.setPaceBaud(9600);
    const Update u({32, 240, 240, 240});
    write(kCoriva, u.request(), nowUs);
    nowUs += 100 * kMs;  // the request has arrived
    Bytes burst = vxp::encodeFrame(kCoriva, u.ramBlock(0));
    const int64_t blockArrives = nowUs + int64_t(burst.size()) * (10'000'000 / 9600);
    const Bytes sync = vxp::encodeFrame(kCoriva | 0x80, Bytes{0x11});
    burst.insert(burst.end(), sync.begin(), sync.end());
    write(burst, nowUs);
    EXPECT_EQ(runs(kCoriva, 0x11), 0u);  // silent: the loader is starting
    // Written 1 ms before the loader is up, the SYNC arrives after it is.
    write(sync, blockArrives + kLoaderStartUs - kMs);
    EXPECT_EQ(runs(kCoriva, 0x11), 1u);
}

}  // namespace
}  // namespace kestrova::sim::test
