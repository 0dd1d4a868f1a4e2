// The host's end of a simulated port for tests: opens the published link
// like the protocol library does and speaks frames through the codec.
#pragma once

#include "vxp/frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

struct ReceivedFrame {
    vxp::Frame frame;
    std::vector<uint8_t> wire;  // the bytes read for it, SOF to CRC
};

class HostPort {
public:
    // Opens `path` raw and non-blocking; check isOpen().
    explicit HostPort(const std::string& path);
    ~HostPort();
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool sendRaw(const std::vector<uint8_t>& bytes);
    bool send(uint8_t addr, const std::vector<uint8_t>& data);
    // The next valid frame, or nothing when none arrives within `timeoutMs`.
    std::optional<ReceivedFrame> receive(int timeoutMs = 5000);
    // Sends and receives.
    std::optional<ReceivedFrame> exchange(uint8_t addr, const std::vector<uint8_t>& data, int timeoutMs = 5000);
    // Waits until the decoder has dropped a frame (a bad CRC, for one).
    bool waitForDroppedFrame(int timeoutMs = 5000);
    // Waits for the port to report a hang-up or an I/O error.
    bool waitForHangUp(int timeoutMs = 5000);

private:
    // Reads what is there within the deadline into pending_; false on timeout or error.
    bool readMore(int64_t deadlineMs);

    int fd_ = -1;
    vxp::FrameDecoder decoder_;
    std::vector<uint8_t> pending_;  // bytes read, not yet fed to the decoder
    std::vector<uint8_t> current_;  // bytes fed since the last frame
};

}  // namespace kestrova::test
