// Frame codec of the VXP link: SOF, ADDR, LEN, DATA, CRC (low byte first),
// with every 0xA5 after the SOF sent twice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vxp {

inline constexpr uint8_t kSof = 0xA5;
inline constexpr uint8_t kSequenceFlag = 0x80;
inline constexpr uint8_t kAddressMask = 0x7F;
// A frame that stops for longer than this between two bytes is dropped.
inline constexpr int64_t kInterByteGapMs = 50;

struct Frame {
    uint8_t addr = 0;  // bit 7: sequence flag; bits 0-6: bus address
    std::vector<uint8_t> data;
};

// Builds the stuffed wire bytes of one frame. `data` must hold 1 to 255
// bytes; anything else gives an empty result.
std::vector<uint8_t> encodeFrame(uint8_t addr, std::span<const uint8_t> data);

// Receives frames from a byte stream. Bad CRCs, a LEN of 0, frames cut short
// by a new SOF and frames that pause too long are dropped silently.
class FrameDecoder {
public:
    // Feeds one byte received at `nowMs` (a monotonic time in milliseconds);
    // returns the frame it completes, if any.
    std::optional<Frame> feed(uint8_t byte, int64_t nowMs);
    void reset();
    // Frames dropped since construction (bad CRC, LEN 0, cut short, stalled).
    uint64_t dropped() const { return dropped_; }

private:
    void startFrame();
    std::optional<Frame> accept(uint8_t byte);

    bool inFrame_ = false;
    bool escape_ = false;
    int64_t lastByteMs_ = 0;
    std::vector<uint8_t> buf_;  // unstuffed ADDR, LEN, DATA, CRC
    uint64_t dropped_ = 0;
};

}  // namespace vxp
