// The transfer against the fake device: whole downloads, each failure from
// its cause, recovery from a bad line, progress, and stopping.
#include "tests/download/rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

namespace kestrova::download {
namespace {

using test::FaultRule;
using test::FileSpec;
using test::HostFrame;
using test::kDevicePort;
using test::kSyncCode;
using test::LineFault;
using test::Rig;

std::vector<uint8_t> le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Transfer, WholeDownloadLeavesTheDeviceHoldingThePayload)
{
    struct Case {
        const char* name;
        FileSpec spec;
    };
    const Case cases[] = {
        {"image of one short block", {100, 240, 0}},
        {"image of many full blocks", {4800, 240, 0}},
        {"RAM part and image", {3000, 64, 700}},
        {"smallest blocks, RAM part ending on a block boundary", {1000, 16, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string path = rig.writeFile(c.spec);
        ASSERT_EQ(rig.download(path), kFinished);

        ASSERT_TRUE(rig.bus.device.installed);
        EXPECT_EQ(*rig.bus.device.installed, rig.payload);
        rig.expectEveryBlockWrittenOnce();
        const RamDownloadStatus ram = rig.downloader->ramStatus();
        EXPECT_EQ(ram.total, int32_t(rig.ramBlocks()));
        EXPECT_EQ(ram.current, int32_t(rig.ramBlocks()));
        EXPECT_EQ(ram.status, kRamIdle);
        // The download port is closed once the download has ended.
        EXPECT_EQ(rig.bus.opens(kDevicePort), 1);
        EXPECT_FALSE(rig.bus.isOpen(kDevicePort));

        // SYNC with the flag set, the request with the next flag; in update
        // mode the loader's SYNC and the status check with the flag set, so
        // that a late answer to one cannot pass for the next command's,
        // everything else with flag 0; the header is the file's; RESET last.
        const auto sent = rig.bus.sent();
        const uint8_t address = rig.bus.device.address;
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent[0].addr, address | vxp::kSequenceFlag);
        EXPECT_EQ(sent[0].data, std::vector<uint8_t>{kSyncCode});
        EXPECT_EQ(sent[1].addr, address);
        std::vector<uint8_t> request{kCmdUpdateRequest};
        for (uint8_t b : le32(uint32_t(c.spec.ramLength))) request.push_back(b);
        request.push_back(uint8_t(c.spec.blockSize));
        request.push_back(0);
        EXPECT_EQ(sent[1].data, request);
        for (std::size_t i = 2; i < sent.size(); ++i) {
            const bool flagged = sent[i].command() == kSyncCode || sent[i].command() == kCmdUpdateStatus;
            EXPECT_EQ(sent[i].addr, flagged ? address | vxp::kSequenceFlag : address) << i;
        }
        EXPECT_EQ(sent.back().data, std::vector<uint8_t>{kCmdReset});
        const auto file = fileBytes(path);
        std::vector<uint8_t> header{kCmdUpdateHeader};
        header.insert(header.end(), file.begin(), file.begin() + kHeaderLength);
        EXPECT_EQ(rig.bus.sentCount(kCmdUpdateHeader), 1);
        EXPECT_EQ(rig.bus.device.header, std::vector<uint8_t>(header.begin() + 1, header.end()));
        // Without a RAM part there is no loader to wait for: one SYNC only.
        EXPECT_EQ(rig.bus.sentCount(kSyncCode), c.spec.ramLength ? 2 : 1);
        EXPECT_EQ(rig.bus.sentCount(kCmdRamBlock), int(rig.ramBlocks()));
        EXPECT_EQ(rig.bus.sentCount(kCmdDataBlock), int(rig.imageBlocks()));
    }
}

// Each failure from its cause; once the device is in update mode, giving up
// sends it RESET once.
TEST(Transfer, EachFailureEndsWithItsResult)
{
    struct Case {
        const char* name;
        std::function<void(Rig&, FileSpec&)> cause;
        int32_t result;
        int resets;
        // A command (and block) and the number of times it was sent.
        uint8_t counted = 0;
        std::optional<uint32_t> block = std::nullopt;
        int times = 0;
    };
    const Case cases[] = {
        {"no answer to SYNC", [](Rig& r, FileSpec&) { r.bus.device.silentTo = {kSyncCode}; },
         kSyncConnectionFail, 0, kSyncCode, {}, 5},
        {"a download is not allowed now",
         [](Rig& r, FileSpec&) { r.bus.device.requestAnswer = {{0xF5, kRefuseDisabled}}; },
         kDownloadNotAllowed, 0, kCmdUpdateRequest, {}, 1},
        {"the request's lengths are out of range",
         [](Rig& r, FileSpec&) { r.bus.device.requestAnswer = {{0xF4}}; }, kProgCommandFail, 0,
         kCmdUpdateRequest, {}, 1},
        {"no answer to the request",
         [](Rig& r, FileSpec&) { r.bus.device.silentTo = {kCmdUpdateRequest}; },
         kProgCommandFail, 0, kCmdUpdateRequest, {}, 5},
        {"the loader never answers: SYNC every 250 ms for 3 s",
         [](Rig& r, FileSpec& f) {
             f.ramLength = 200;
             r.bus.device.loaderIgnoresSyncs = INT_MAX;
         },
         kSyncConnectionFail, 1, kSyncCode, {}, 1 + 12},
        {"a header for another unit type",
         [](Rig& r, FileSpec&) { r.bus.device.unitType = 32; }, kHeaderFail, 1},
        {"a protected file the device does not take",
         [](Rig&, FileSpec& f) { f.isProtected = true; }, kSecurityProtectedFile, 1},
        {"an image too large for the device",
         [](Rig& r, FileSpec&) { r.bus.device.capacity = 500; }, kHeaderFail, 1},
        {"no answer to the header",
         [](Rig& r, FileSpec&) { r.bus.device.silentTo = {kCmdUpdateHeader}; }, kHeaderFail, 1,
         kCmdUpdateHeader, {}, 5},
        {"block frames never acknowledged: 5 time-outs",
         [](Rig& r, FileSpec&) { r.bus.device.silentTo = {kCmdDataBlock}; }, kDataTransferFail,
         1, kCmdDataBlock, 0, 5},
        {"the device takes another block size: F3 ends it at once",
         [](Rig& r, FileSpec&) { r.bus.device.assumedBlockSize = 32; }, kDataTransferFail, 1,
         kCmdDataBlock, 0, 1},
        {"RAM blocks never acknowledged",
         [](Rig& r, FileSpec& f) {
             f.ramLength = 200;
             r.bus.device.silentTo = {kCmdRamBlock};
         },
         kDataTransferFail, 1, kCmdRamBlock, 0, 5},
        {"the image's digest differs in the device",
         [](Rig& r, FileSpec&) { r.bus.device.damagesStoredImage = true; }, kProgStatusFail, 1,
         kCmdUpdateStatus, {}, 1},
        {"no answer to the status check",
         [](Rig& r, FileSpec&) { r.bus.device.silentTo = {kCmdUpdateStatus}; }, kProgStatusFail,
         1, kCmdUpdateStatus, {}, 5},
        {"no answer to RESET: ten tries",
         [](Rig& r, FileSpec&) { r.bus.device.silentTo = {kCmdReset}; }, kProgResetFail, 10},
        {"a protected file the device takes",
         [](Rig& r, FileSpec& f) {
             f.isProtected = true;
             r.bus.device.takesProtected = true;
         },
         kFinished, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FileSpec spec;
        c.cause(rig, spec);
        const int32_t result = rig.download(rig.writeFile(spec));
        EXPECT_EQ(result, c.result) << downloadResultText(result);
        EXPECT_EQ(rig.bus.sentCount(kCmdReset), c.resets);
        if (c.times) {
            EXPECT_EQ(rig.bus.sentCount(c.counted, c.block), c.times);
        }
        // The result stays until the next download; the port is free again.
        EXPECT_EQ(rig.downloader->downloadData(), c.result);
        EXPECT_EQ(rig.downloader->ramStatus().status, kRamIdle);
        EXPECT_FALSE(rig.bus.isOpen(kDevicePort));
        EXPECT_EQ(rig.bus.device.installed.has_value(), c.result == kFinished);
    }
}

// Lost and damaged frames are made good with every block written once, and
// the host goes back once per loss: at most a window's worth of blocks is
// sent again for each.
TEST(Transfer, ABadLineIsRecoveredWithEveryBlockWrittenOnce)
{
    const auto data = [](uint32_t block, LineFault fault, int times = 1) {
        return FaultRule{kCmdDataBlock, block, fault, times};
    };
    struct Case {
        const char* name;
        std::vector<FaultRule> faults;
        int blocksSentAgain;  // at most
        // Block time-outs: a loss that a later reply shows costs no waiting.
        int timeOuts;
    };
    // 40 image blocks (0 to 39) and 8 RAM blocks of 32 bytes.
    const Case cases[] = {
        {"a lost block", {data(9, LineFault::LoseFrame)}, 4, 0},
        {"a damaged block", {data(9, LineFault::DamageFrame)}, 4, 0},
        {"a lost block reply", {data(9, LineFault::LoseReply)}, 0, 0},
        {"several losses in one window",
         {data(9, LineFault::LoseFrame), data(10, LineFault::LoseReply),
          data(11, LineFault::DamageFrame)},
         4, 0},
        {"a whole window lost: a time-out",
         {data(12, LineFault::LoseFrame), data(13, LineFault::LoseFrame),
          data(14, LineFault::LoseFrame), data(15, LineFault::LoseFrame)},
         4, 1},
        {"the last block lost four times: four time-outs in a row",
         {data(39, LineFault::LoseFrame, 4)}, 4, 4},
        {"six time-outs, never five in a row",
         [&] {
             std::vector<FaultRule> rules{data(39, LineFault::LoseFrame)};
             for (uint32_t first : {0u, 8u, 16u, 24u, 32u})
                 for (uint32_t b = first; b < first + 4; ++b)
                     rules.push_back(data(b, LineFault::LoseFrame));
             return rules;
         }(),
         21, 6},
        {"losses in separate windows",
         {data(2, LineFault::LoseFrame), data(20, LineFault::DamageFrame),
          data(33, LineFault::LoseFrame)},
         12, 0},
        {"RAM blocks lost and a reply lost, the last RAM block damaged",
         {{kCmdRamBlock, 2, LineFault::LoseFrame}, {kCmdRamBlock, 5, LineFault::LoseReply},
          {kCmdRamBlock, 7, LineFault::DamageFrame}},
         8, 1},
        {"replies to the single commands lost",
         {{kSyncCode, 0, LineFault::LoseReply, 2},
          {kCmdUpdateRequest, 0, LineFault::LoseReply},
          {kCmdUpdateHeader, 0, LineFault::LoseReply},
          {kCmdUpdateStatus, 0, LineFault::LoseReply},
          {kCmdReset, 0, LineFault::LoseReply, 2}},
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.bus.faults = c.faults;
        // When each frame was sent. Time moves only while the library waits
        // for a reply that does not come.
        std::vector<std::pair<uint8_t, int64_t>> sentAt;
        const vxp::Clock clock = rig.bus.clock();
        rig.bus.onSend = [&](const HostFrame& f) { sentAt.emplace_back(f.command(), clock()); };
        ASSERT_EQ(rig.download(rig.writeFile({1536, 32, 256})), kFinished);
        // The time from each part's first block to the frame after its last.
        int64_t waited = 0;
        for (const uint8_t code : {kCmdRamBlock, kCmdDataBlock}) {
            const auto isBlock = [&](const auto& s) { return s.first == code; };
            const auto first = std::find_if(sentAt.begin(), sentAt.end(), isBlock);
            const auto after = std::find_if(sentAt.rbegin(), sentAt.rend(), isBlock).base();
            ASSERT_NE(after, sentAt.end());
            waited += after->second - first->second;
        }
        EXPECT_GE(waited, 250 * c.timeOuts);
        EXPECT_LE(waited, 1000 * c.timeOuts);
        ASSERT_TRUE(rig.bus.device.installed);
        EXPECT_EQ(*rig.bus.device.installed, rig.payload);
        rig.expectEveryBlockWrittenOnce();
        const int blocksSent = rig.bus.sentCount(kCmdRamBlock) + rig.bus.sentCount(kCmdDataBlock);
        EXPECT_LE(blocksSent, int(rig.ramBlocks() + rig.imageBlocks()) + c.blocksSentAgain);
        for (const FaultRule& rule : rig.bus.faults) EXPECT_EQ(rule.times, 0) << "fault not met";
    }
}

TEST(Transfer, TheLastBlockLostFiveTimesFails)
{
    Rig rig;
    rig.bus.faults = {{kCmdDataBlock, 39, LineFault::LoseFrame, 5}};
    EXPECT_EQ(rig.download(rig.writeFile({1280, 32, 0})), kDataTransferFail);
    EXPECT_EQ(rig.bus.sentCount(kCmdDataBlock, 39), 5);
    EXPECT_EQ(rig.bus.sentCount(kCmdReset), 1);
}

// The status check's answer comes late, after the reset has gone out and
// been lost: it must not pass for the reset's answer, or a device that never
// restarted with its new image would be reported updated.
TEST(Transfer, ALateStatusAnswerIsNotTakenForTheResetsAnswer)
{
    Rig rig;
    rig.bus.faults = {{kCmdUpdateStatus, 0, LineFault::HoldReply, 1},
                      {kCmdReset, 0, LineFault::LoseFrame, 10}};
    EXPECT_EQ(rig.download(rig.writeFile({1280, 32, 0})), kProgResetFail);
    EXPECT_FALSE(rig.bus.device.installed);
}

// A poll from another thread sees the phases in order and the acknowledged
// blocks only growing; at chosen frames the transfer is held to check what a
// poll reads there.
TEST(Transfer, ProgressPolledFromAnotherThreadOnlyMovesForward)
{
    Rig rig;
    const std::string path = rig.writeFile({16 * 45, 16, 16 * 5});  // 5 RAM, 40 image blocks
    const auto isHeldAt = [](const HostFrame& f) {
        return f.command() == kCmdUpdateHeader ||
               (f.command() == kCmdRamBlock && f.block() == 3u) ||
               (f.command() == kCmdDataBlock && (f.block() == 10u || f.block() == 30u));
    };
    std::set<std::pair<uint8_t, uint32_t>> heldOnce;
    rig.bus.onSend = [&](const HostFrame& f) {
        // The first time only: a frame sent again passes.
        if (isHeldAt(f) && heldOnce.insert({f.command(), f.block().value_or(0)}).second)
            rig.gate.hold(f);
    };

    ASSERT_EQ(rig.downloader->downloadFile(path, kDevicePort), 40);
    std::atomic<bool> polling{true};
    std::atomic<int> pollsTaken{0};
    // What the polls read, each change once.
    std::vector<std::pair<int32_t, RamDownloadStatus>> polls;
    std::thread poller([&] {
        const auto same = [](const auto& a, const auto& b) {
            return a.first == b.first && a.second.total == b.second.total &&
                   a.second.current == b.second.current && a.second.status == b.second.status;
        };
        while (polling) {
            const std::pair poll{rig.downloader->downloadData(), rig.downloader->ramStatus()};
            if (polls.empty() || !same(polls.back(), poll)) polls.push_back(poll);
            ++pollsTaken;
        }
    });

    // Returns once the poller has made a whole poll after the call.
    const auto awaitWholePoll = [&] {
        const int before = pollsTaken;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pollsTaken < before + 2 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    for (int i = 0; i < 4; ++i) {
        const auto held = rig.gate.waitHeld();
        ASSERT_TRUE(held) << "the transfer was not held";
        // The poller reads the held state too.
        awaitWholePoll();
        const int32_t data = rig.downloader->downloadData();
        const RamDownloadStatus ram = rig.downloader->ramStatus();
        EXPECT_EQ(ram.total, 5);
        if (held->command() == kCmdRamBlock) {
            EXPECT_EQ(ram.status, kRamDownloading);
            EXPECT_EQ(data, 0);
            EXPECT_GE(ram.current, 0);  // at most 4 blocks in flight
            EXPECT_LE(ram.current, 3);
        } else if (held->command() == kCmdUpdateHeader) {
            EXPECT_EQ(ram.status, kRamHeader);
            EXPECT_EQ(data, 0);
            EXPECT_EQ(ram.current, 5);
        } else {
            EXPECT_EQ(ram.status, kRamData);
            const auto block = int32_t(*held->block());
            EXPECT_GE(data, block - 3);
            EXPECT_LE(data, block);
        }
        rig.gate.release();
    }
    rig.downloader->waitIdle();
    awaitWholePoll();
    polling = false;
    poller.join();
    EXPECT_EQ(rig.downloader->downloadData(), kFinished);

    // Steps in order, the end last.
    const auto step = [](int32_t status) {
        switch (status) {
        case kRamInitiate: return 1;
        case kRamUpdateCommand: return 2;
        case kRamDownloading: return 3;
        case kRamHeader: return 4;
        case kRamData: return 5;
        case kRamIdle: return 6;
        default: return 0;
        }
    };
    // At least the four held states and the end.
    ASSERT_GE(polls.size(), 5u);
    EXPECT_EQ(polls.back().first, kFinished);
    for (std::size_t i = 1; i < polls.size(); ++i) {
        const auto& [data, ram] = polls[i];
        const auto& [lastData, lastRam] = polls[i - 1];
        EXPECT_NE(step(ram.status), 0) << i;
        EXPECT_GE(step(ram.status), step(lastRam.status)) << i;
        EXPECT_GE(ram.current, lastRam.current) << i;
        if (lastData == kFinished) {
            EXPECT_EQ(data, kFinished) << i;
        }
        EXPECT_TRUE(data == kFinished || (data >= lastData && data <= 40)) << i;
    }
}

// Destroying the library stops a transfer that waits on a silent line; a
// device in update mode is sent RESET once, one before it nothing.
TEST(Transfer, DestroyingTheLibraryStopsTheTransfer)
{
    struct Case {
        const char* name;
        uint8_t quietAfter;  // the line goes quiet from this frame on
        std::optional<uint32_t> block;
        int resets;
    };
    const Case cases[] = {
        {"in update mode", kCmdDataBlock, 12, 1},
        {"before update mode", kSyncCode, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string path = rig.writeFile({1280, 32, 0});
        rig.bus.onSend = [&](const HostFrame& f) {
            if (f.command() == c.quietAfter && f.block() == c.block) {
                // Time stands still: only the stop can end the transfer now.
                rig.bus.freeze();
                rig.gate.hold(f);
            }
        };
        ASSERT_EQ(rig.downloader->downloadFile(path, kDevicePort), 40);
        ASSERT_TRUE(rig.gate.waitHeld());
        rig.gate.open();
        rig.downloader.reset();

        EXPECT_EQ(rig.bus.sentCount(kCmdReset), c.resets);
        if (c.resets) {
            EXPECT_EQ(rig.bus.sent().back().command(), kCmdReset);
        }
        EXPECT_EQ(rig.bus.sentCount(kCmdUpdateStatus), 0);
        EXPECT_FALSE(rig.bus.isOpen(kDevicePort));
        EXPECT_FALSE(rig.bus.device.installed);
    }
}

}  // namespace
}  // namespace kestrova::download
