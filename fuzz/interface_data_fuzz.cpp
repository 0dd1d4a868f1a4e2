// Feeds arbitrary interface data (the reply data after the generic code) to
// the reader: no read may leave the data, and what it accepts must be the
// codes at the places the data's entry count names.
#include "devices/maintenance.h"
#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so a read past the end is caught.
    auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    std::copy(data, data + size, copy.get());
    const kestrova::InterfaceRead read = kestrova::ReadInterfaceData({copy.get(), size}, "Unit");
    if (!read.ok) {
        FUZZ_CHECK(read.codes.empty() && read.error.find("Unit") != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(read.error.empty() && size >= kestrova::kInterfaceDataBytes);
    FUZZ_CHECK(read.codes.size() == data[125] &&
          read.codes.size() <= kestrova::kMaxInterfaceEntriesInData &&
          read.codes.size() <= kestrova::kMaxInterfaceCodes);
    for (std::size_t k = 0; k < read.codes.size(); ++k) {
        const uint8_t* at = data + 112 - 16 * k;
        FUZZ_CHECK(read.codes[k] == std::string(at, at + 3));
    }
    return 0;
}
