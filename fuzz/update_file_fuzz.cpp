// Feeds arbitrary bytes to the update file reader: it must never crash or read
// outside the data, a file it accepts must be consistent and write again to
// exactly the same bytes, and the header read alone must agree with it. Each
// input also builds a file of its own, which must read back to what was
// written and be refused with any byte changed.
//
// Input: the update file bytes; for the built file, byte 0 picks the unit
// type, the block size and the byte to change, the rest is the payload.
#include "download/update_file.h"
#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kestrova::download;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    const auto read = readUpdateFile(input);
    const bool accepted = read.result == ReadResult::Ok || read.result == ReadResult::Protected;
    FUZZ_CHECK(accepted == read.header.has_value());
    if (accepted) {
        const UpdateHeader& h = *read.header;
        FUZZ_CHECK(h.isProtected == (read.result == ReadResult::Protected));
        FUZZ_CHECK(read.payload.size() == h.payloadLength);
        FUZZ_CHECK(read.payload.data() == data + kHeaderLength);
        FUZZ_CHECK(h.ramLength < h.payloadLength);
        FUZZ_CHECK(h.imageBlockCount() >= 1 &&
                   uint64_t(h.ramBlockCount() + h.imageBlockCount()) * h.blockSize >= h.payloadLength);
        std::string error;
        const auto again = writeUpdateFile(
            {h.unitType, h.firmware, h.dataset, read.payload, h.blockSize, h.ramLength, h.isProtected},
            error);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(std::equal(again->begin(), again->end(), input.begin(), input.end()));
    }

    // The header read alone (as a device reads it) fails where the file's
    // header fails, and reads the same fields.
    const auto head = readUpdateHeader(input);
    FUZZ_CHECK((head.result == ReadResult::Ok) == head.header.has_value());
    FUZZ_CHECK(head.payload.empty());
    switch (read.result) {
    case ReadResult::Ok:
    case ReadResult::Protected:
    case ReadResult::DigestMismatch: FUZZ_CHECK(head.result == ReadResult::Ok); break;
    case ReadResult::BadLengths:
        FUZZ_CHECK(head.result == ReadResult::Ok || head.result == ReadResult::BadLengths);
        break;
    default: FUZZ_CHECK(head.result == read.result); break;
    }
    if (accepted) {
        const UpdateHeader& a = *head.header;
        const UpdateHeader& b = *read.header;
        FUZZ_CHECK(a.unitType == b.unitType && a.isProtected == b.isProtected && a.blockSize == b.blockSize &&
                   a.payloadLength == b.payloadLength && a.ramLength == b.ramLength && a.firmware == b.firmware &&
                   a.dataset == b.dataset && a.digest == b.digest);
    }

    if (size < 2) return 0;
    const uint8_t control = data[0];
    const auto payload = input.subspan(1);
    std::string error;
    const std::size_t blockSize = kMinBlockSize + control % (kMaxBlockSize - kMinBlockSize + 1);
    UpdateFileSpec spec{control, "FW" + std::to_string(size), "DS", payload, blockSize, payload.size() / 2,
                        (control & 1) != 0};
    const auto file = writeUpdateFile(spec, error);
    FUZZ_CHECK(file.has_value());
    const auto back = readUpdateFile(*file);
    FUZZ_CHECK(back.result == (spec.isProtected ? ReadResult::Protected : ReadResult::Ok));
    FUZZ_CHECK(back.header && back.header->unitType == control);
    FUZZ_CHECK(std::equal(back.payload.begin(), back.payload.end(), payload.begin(), payload.end()));

    auto changed = *file;
    changed[(size_t(control) * 131 + size) % changed.size()] ^= 0x01;
    const auto refused = readUpdateFile(changed);
    FUZZ_CHECK(refused.result != ReadResult::Ok && refused.result != ReadResult::Protected);
    return 0;
}
