/*
 * Simulates a serial link in memory. Each write records its bytes and, when a peer function is
 * set, queues the peer's reply as input. That input becomes readable only replyDelayMs later on
 * the shared ManualClock, and reads move that clock forward instead of sleeping. MemoryPorts owns
 * one transport per port number, and its factory hands the library a forwarding Handle while
 * counting successful opens. ScriptedPeer decodes each written frame and answers from a queue of
 * scripted reply data.
 */
#include "tests/support/memory_transport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova::test {

bool MemoryTransport::write(std::span<const uint8_t> bytes)
{
    if (failWrites || hungUp) return false;
    writes.emplace_back(bytes.begin(), bytes.end());
    if (peer) {
        const auto reply = peer(writes.back());
        input.insert(input.end(), reply.begin(), reply.end());
        // Every write that has a peer resets the ready time, so all queued input waits for the
        // latest reply. For example, with now 100 and delay 5, input becomes readable at 105.
        readyAt_ = clock_.now + replyDelayMs;
    }
    return true;
}

int MemoryTransport::read(uint8_t* buf, std::size_t max, int timeoutMs)
{
    if (hungUp) return -1;
    if (input.empty()) {
        // An empty input still uses up the whole timeout, at least 1 ms, so a caller looping on a
        // deadline sees time pass and stops.
        clock_.now += std::max(timeoutMs, 1);
        return 0;
    }
    if (clock_.now < readyAt_) {
        // The read waits no longer than timeoutMs. With now 100, ready at 105 and timeout 3, the
        // clock moves to 103 and 0 is returned. A second read with timeout 3 moves the clock to
        // 105 and returns the data.
        const int64_t wait = std::min<int64_t>(readyAt_ - clock_.now, timeoutMs);
        clock_.now += std::max<int64_t>(wait, 1);
        if (clock_.now < readyAt_) return 0;
    }
    const std::size_t n = std::min(max, input.size());
    std::copy_n(input.begin(), n, buf);
    input.erase(input.begin(), input.begin() + long(n));
    return int(n);
}

void MemoryTransport::flushInput()
{
    ++flushes;
    input.clear();
}

namespace {
// Forwards to a MemoryTransport the test owns.
class Handle : public vxp::Transport {
public:
    explicit Handle(MemoryTransport& t) : t_(t) {}
    bool write(std::span<const uint8_t> bytes) override { return t_.write(bytes); }
    int read(uint8_t* buf, std::size_t max, int timeoutMs) override
    {
        return t_.read(buf, max, timeoutMs);
    }
    void flushInput() override { t_.flushInput(); }
    bool lost() const override { return t_.lost(); }
    std::string path() const override { return t_.path(); }

private:
    MemoryTransport& t_;
};
}  // namespace

MemoryTransport& MemoryPorts::add(uint8_t port)
{
    auto& slot = ports_[port];
    // Adding a port number again replaces its transport with a fresh one on the same clock.
    slot = std::make_unique<MemoryTransport>(clock_);
    return *slot;
}

vxp::TransportFactory MemoryPorts::factory()
{
    // The uint32_t argument is not used. A port that was never added, or one that is hung up,
    // fills error.message and returns null, and only successful opens are counted.
    return [this](uint8_t port, uint32_t, vxp::OpenError& error) -> std::unique_ptr<vxp::Transport> {
        auto it = ports_.find(port);
        if (it == ports_.end()) {
            error.message = "COM" + std::to_string(port) + " does not exist";
            return nullptr;
        }
        if (it->second->hungUp) {
            error.message = "COM" + std::to_string(port) + " is unplugged";
            return nullptr;
        }
        ++opens_[port];
        return std::make_unique<Handle>(*it->second);
    };
}

int MemoryPorts::opens(uint8_t port) const
{
    auto it = opens_.find(port);
    return it == opens_.end() ? 0 : it->second;
}

// The queues are held through shared_ptr, so copies of this peer stored in a std::function share
// the replies and the received frames with the test's own copy.
ScriptedPeer::ScriptedPeer(std::vector<std::optional<std::vector<uint8_t>>> replies)
    : replies_(std::make_shared<std::deque<std::optional<std::vector<uint8_t>>>>(
          replies.begin(), replies.end())),
      received_(std::make_shared<std::vector<vxp::Frame>>())
{
}

std::vector<uint8_t> ScriptedPeer::operator()(const std::vector<uint8_t>& written)
{
    const vxp::Frame frame = decodeOne(written);
    received_->push_back(frame);
    if (replies_->empty()) return {};
    auto reply = replies_->front();
    replies_->pop_front();
    // An exhausted script or a nullopt entry returns no bytes, so nothing is queued and the
    // caller's reads time out.
    if (!reply) return {};
    return vxp::encodeFrame(frame.addr, *reply);
}

vxp::Frame decodeOne(const std::vector<uint8_t>& wire)
{
    vxp::FrameDecoder decoder;
    // Bytes are fed one at a time with 0 as the second argument, and the first complete frame is
    // returned; any later bytes are ignored.
    for (uint8_t b : wire)
        if (auto frame = decoder.feed(b, 0)) return *frame;
    ADD_FAILURE() << "no frame in the bytes written";
    return {};
}

}  // namespace kestrova::test
