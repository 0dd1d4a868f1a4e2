// Feeds arbitrary bytes to the update file reader: it must never crash or read
// outside the data, and a file it accepts must be consistent and write again
// to exactly the same bytes. Each input also builds a file of its own, which
// must read back to what was written and be refused with any byte changed.
//
// Input: the update file bytes; for the built file, byte 0 picks the unit
// type and the byte to change, the rest is the payload.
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

    if (size < 2) return 0;
    const uint8_t control = data[0];
    const auto payload = input.subspan(1);
    std::string error;
    UpdateFileSpec spec{control, "FW" + std::to_string(size), "DS", payload, std::size_t(16) + control,
                        payload.size() / 2, (control & 1) != 0};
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
