// In-memory link for unit tests: a manual clock, a transport whose peer is a
// function of the bytes written, and a factory that hands out such ports.
#pragma once

#include "vxp/frame.h"
#include "vxp/transport.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// Time only moves when a test (or a read that waits) moves it.
struct ManualClock {
    int64_t now = 0;
    vxp::Clock clock()
    {
        return [this] { return now; };
    }
};

class MemoryTransport : public vxp::Transport {
public:
    explicit MemoryTransport(ManualClock& clock) : clock_(clock) {}

    // Called with each write; returns the bytes the peer sends back.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& written)> peer;
    // Time the peer takes before its reply is readable.
    int replyDelayMs = 5;
    // A write error on a port that is still there.
    bool failWrites = false;
    // The port went away (a USB adaptor pulled): reads and writes fail, the
    // transport reports itself lost, and MemoryPorts will not open it again
    // until this is cleared.
    bool hungUp = false;
    std::string ttyPath = "/dev/ttyMEM";

    std::vector<std::vector<uint8_t>> writes;
    std::deque<uint8_t> input;
    int flushes = 0;

    bool write(std::span<const uint8_t> bytes) override;
    int read(uint8_t* buf, std::size_t max, int timeoutMs) override;
    void flushInput() override;
    bool lost() const override { return hungUp; }
    std::string path() const override { return ttyPath; }

private:
    ManualClock& clock_;
    int64_t readyAt_ = 0;
};

// Hands out transports for the ports registered with it; the test keeps
// ownership of each MemoryTransport (the library gets a forwarding handle).
class MemoryPorts {
public:
    explicit MemoryPorts(ManualClock& clock) : clock_(clock) {}
    MemoryTransport& add(uint8_t port);
    vxp::TransportFactory factory();
    int opens(uint8_t port) const;

private:
    ManualClock& clock_;
    std::map<uint8_t, std::unique_ptr<MemoryTransport>> ports_;
    std::map<uint8_t, int> opens_;
};

// A peer that answers each command frame with the next scripted reply data,
// carrying the command's ADDR byte; std::nullopt means no reply at all.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<std::optional<std::vector<uint8_t>>> replies);
    std::vector<uint8_t> operator()(const std::vector<uint8_t>& written);

    // The command frames received, decoded.
    const std::vector<vxp::Frame>& received() const { return *received_; }

private:
    std::shared_ptr<std::deque<std::optional<std::vector<uint8_t>>>> replies_;
    std::shared_ptr<std::vector<vxp::Frame>> received_;
};

// Decodes the one frame in `wire` (test helper; fails the test if none).
vxp::Frame decodeOne(const std::vector<uint8_t>& wire);

}  // namespace kestrova::test
