// Feeds arbitrary bytes, with arbitrary pauses, to the frame decoder; every
// frame it delivers must re-encode to a frame that decodes to itself.
#include "vxp/frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vxp::FrameDecoder decoder;
    int64_t now = 0;
    for (size_t i = 0; i < size; ++i) {
        // Bytes with the top three bits set in odd positions also move time,
        // so the inter-byte gap rule is exercised.
        if ((i & 1) && (data[i] & 0xE0) == 0xE0) now += data[i] & 0x3F;
        auto frame = decoder.feed(data[i], now);
        if (!frame) continue;
        if (frame->data.empty() || frame->data.size() > 255) std::abort();
        const auto wire = vxp::encodeFrame(frame->addr, frame->data);
        vxp::FrameDecoder again;
        std::optional<vxp::Frame> back;
        for (uint8_t b : wire)
            if (auto f = again.feed(b, 0)) back = f;
        if (!back || back->addr != frame->addr || back->data != frame->data) std::abort();
    }
    return 0;
}
