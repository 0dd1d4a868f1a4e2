// A device for the download library's tests: the device side of
// docs/download.md, kept minimal, on an in-memory line that can lose or
// damage frames and replies. Time moves only while the library waits for
// input, so time-outs cost no real time.
#pragma once

#include "vxp/frame.h"
#include "vxp/transport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kestrova::test {

inline constexpr uint8_t kSyncCode = 0x11;

// The device: answers the frames that reach it intact.
struct FakeDevice {
    // Set by the test before the download.
    uint8_t address = 0x10;
    uint8_t unitType = 24;
    bool takesProtected = false;
    std::size_t capacity = 1 << 20;  // image bytes it can hold
    // Replaces the F0 of UPDATE_REQUEST (F5 nn, F4 ...).
    std::optional<std::vector<uint8_t>> requestAnswer;
    // A block size other than the one the host announced (0: the host's).
    uint16_t assumedBlockSize = 0;
    // Command codes it never answers, in any mode.
    std::set<uint8_t> silentTo;
    // SYNCs the loader lets pass before it answers.
    int loaderIgnoresSyncs = 0;
    // One byte of the stored image goes bad before the status check.
    bool damagesStoredImage = false;

    // What happened.
    bool updateMode = false;
    std::vector<uint8_t> ram;    // RAM blocks written, in order
    std::vector<uint8_t> image;  // image blocks written, in order
    std::vector<uint8_t> header;
    bool statusPassed = false;
    // Times each (command code, block) was written.
    std::map<std::pair<uint8_t, uint32_t>, int> writes;
    // What it runs after the RESET that followed a passed status check: the
    // RAM part and the image.
    std::optional<std::vector<uint8_t>> installed;

    // The reply to an intact frame, or nothing.
    std::optional<std::vector<uint8_t>> handle(const vxp::Frame& frame);

private:
    std::vector<uint8_t> request(const std::vector<uint8_t>& data);
    std::vector<uint8_t> block(const std::vector<uint8_t>& data);
    std::vector<uint8_t> takeHeader(const std::vector<uint8_t>& data);
    std::vector<uint8_t> status();
    uint32_t blockCount(std::size_t partLength) const;

    uint32_t ramLength_ = 0;
    uint16_t blockSize_ = 0;
    uint32_t imageLength_ = 0;
    uint32_t expectedRam_ = 0;
    uint32_t expectedImage_ = 0;
};

// A frame as the host wrote it, before any fault.
struct HostFrame {
    uint8_t addr = 0;
    std::vector<uint8_t> data;
    uint8_t command() const { return data.empty() ? 0 : data[0]; }
    // The block number of a RAM_BLOCK or DATA_BLOCK frame.
    std::optional<uint32_t> block() const;
};

// HoldReply: the reply comes late, just after the host's next frame with
// another command code.
enum class LineFault { LoseFrame, DamageFrame, LoseReply, HoldReply };

// A fault for the next `times` frames with this command code (and block
// number, for the block commands).
struct FaultRule {
    uint8_t command = 0;
    uint32_t block = 0;
    LineFault fault = LineFault::LoseFrame;
    int times = 1;
};

// The ports of the test: `devicePort` leads to the device, every other added
// port only records what is written to it.
class FakeBus {
public:
    explicit FakeBus(uint8_t devicePort);
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    void addPort(uint8_t port);
    vxp::TransportFactory factory();
    vxp::Clock clock();

    // The device. Read it while no transfer runs, or from a hook that holds
    // the transfer.
    FakeDevice device;
    std::vector<FaultRule> faults;
    // Called with each frame the host writes to the device port, on the
    // writing thread, before the frame goes on; it may block to hold the
    // transfer at that point.
    std::function<void(const HostFrame&)> onSend;

    // From now on the line carries nothing and reads wait in real time
    // without moving the clock: the host waits until it is stopped.
    void freeze();

    std::vector<HostFrame> sent() const;
    int sentCount(uint8_t command, std::optional<uint32_t> block = std::nullopt) const;
    std::vector<std::vector<uint8_t>> writes(uint8_t port) const;
    int opens(uint8_t port) const;
    bool isOpen(uint8_t port) const;
    uint32_t baudOf(uint8_t port) const;

private:
    struct Port {
        int opens = 0;
        bool open = false;
        uint32_t baud = 0;
        std::vector<std::vector<uint8_t>> writes;
        // Reply frames not read yet; a read returns bytes of one frame at
        // most, as replies come apart on a real line.
        std::deque<std::vector<uint8_t>> input;
    };
    class Handle;

    bool write(uint8_t port, std::span<const uint8_t> bytes);
    int read(uint8_t port, uint8_t* buf, std::size_t max, int timeoutMs);
    void flushInput(uint8_t port);
    void close(uint8_t port);
    void deliver(std::vector<uint8_t> wire, const HostFrame& frame);

    const uint8_t devicePort_;
    std::atomic<int64_t> now_{1000};
    mutable std::mutex mutex_;
    std::condition_variable frozenWait_;
    bool frozen_ = false;
    std::map<uint8_t, Port> ports_;
    std::vector<HostFrame> sent_;
    vxp::FrameDecoder deviceDecoder_;
    // A reply held back (LineFault::HoldReply) and the command it answers.
    std::optional<std::pair<uint8_t, std::vector<uint8_t>>> held_;
};

}  // namespace kestrova::test
