/*
 * Encodes and decodes link frames. encodeFrame checksums ADDR, LEN and DATA, then doubles every
 * 0xA5 after the leading SOF. FrameDecoder undoes this one byte at a time: escape_ tells a doubled
 * SOF from a new frame's start, lastByteMs_ catches stalled frames, and every discarded frame is
 * counted in dropped_.
 */
#include "vxp/frame.h"

#include "vxp/crc.h"

namespace vxp {

std::vector<uint8_t> encodeFrame(uint8_t addr, std::span<const uint8_t> data)
{
    // LEN is a single byte, and the decoder drops a LEN of 0.
    if (data.empty() || data.size() > 255) return {};
    std::vector<uint8_t> body;
    body.reserve(data.size() + 4);
    body.push_back(addr);
    body.push_back(uint8_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    // The CRC is computed before stuffing and also covers ADDR and LEN; its own bytes are stuffed
    // like the rest.
    const uint16_t crc = crc16(body);
    body.push_back(uint8_t(crc & 0xFF));
    body.push_back(uint8_t(crc >> 8));

    std::vector<uint8_t> wire;
    wire.reserve(body.size() * 2 + 1);
    wire.push_back(kSof);
    for (uint8_t b : body) {
        wire.push_back(b);
        if (b == kSof) wire.push_back(kSof);
    }
    return wire;
}

void FrameDecoder::reset()
{
    inFrame_ = false;
    escape_ = false;
    buf_.clear();
}

void FrameDecoder::startFrame()
{
    // Only a frame that had already received bytes counts as dropped.
    if (inFrame_ && !buf_.empty()) ++dropped_;
    inFrame_ = true;
    escape_ = false;
    buf_.clear();
}

std::optional<Frame> FrameDecoder::feed(uint8_t byte, int64_t nowMs)
{
    // The gap is checked before the byte is handled, so a SOF arriving after a stall drops the old
    // frame and starts a new one.
    if (inFrame_ && nowMs - lastByteMs_ > kInterByteGapMs) {
        if (!buf_.empty() || escape_) ++dropped_;
        reset();
    }
    lastByteMs_ = nowMs;

    if (!inFrame_) {
        if (byte == kSof) startFrame();
        return std::nullopt;
    }
    if (escape_) {
        escape_ = false;
        // A doubled SOF is one data byte of 0xA5.
        if (byte == kSof) return accept(byte);
        // A lone SOF inside a frame starts a new one; this byte is its ADDR.
        startFrame();
        return accept(byte);
    }
    if (byte == kSof) {
        escape_ = true;
        return std::nullopt;
    }
    return accept(byte);
}

std::optional<Frame> FrameDecoder::accept(uint8_t byte)
{
    buf_.push_back(byte);
    // A LEN of 0 is refused as soon as it arrives.
    if (buf_.size() == 2 && buf_[1] == 0) {
        ++dropped_;
        reset();
        return std::nullopt;
    }
    // A frame is complete at ADDR, LEN, LEN data bytes and two CRC bytes: LEN 3 needs 7 bytes.
    if (buf_.size() < 2 || buf_.size() < std::size_t(buf_[1]) + 4) return std::nullopt;

    const std::size_t len = buf_[1];
    const uint16_t got = uint16_t(buf_[len + 2] | (buf_[len + 3] << 8));
    const uint16_t want = crc16(std::span(buf_.data(), len + 2));
    std::optional<Frame> out;
    if (got == want) {
        out = Frame{buf_[0], std::vector<uint8_t>(buf_.begin() + 2, buf_.begin() + 2 + long(len))};
    } else {
        ++dropped_;
    }
    reset();
    return out;
}

}  // namespace vxp
