// Feeds arbitrary text to the search-address parser: it must end, accept
// only lists of 1 to 201 addresses of 0 to 255, say why when it refuses, and
// what it accepts, written back as the settings hold it ("0, 1, 16"), must
// parse to the same list.
#include "devices/discovery.h"
#include "fuzz/fuzz_check.h"

#include <cstdlib>
#include <string>

namespace {

std::string written(const std::vector<uint8_t>& addresses)
{
    std::string out;
    for (uint8_t a : addresses) out += (out.empty() ? "" : ", ") + std::to_string(a);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto parsed = kestrova::ParseSearchAddresses(text, &error);
    if (!parsed) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(!parsed->empty() && parsed->size() <= kestrova::kMaxSearchAddresses);
    std::string again;
    const auto back = kestrova::ParseSearchAddresses(written(*parsed), &again);
    FUZZ_CHECK(back && *back == *parsed && again.empty());
    return 0;
}
