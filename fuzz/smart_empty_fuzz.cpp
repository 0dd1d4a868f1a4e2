// Feeds arbitrary smart-empty reports (the reply data after the generic code)
// to the reader: no read may leave the report, and what it accepts must hold
// every entry it states and give one line per entry.
#include "devices/maintenance.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so a read past the end is caught.
    auto report = std::make_unique<uint8_t[]>(size ? size : 1);
    std::copy(data, data + size, report.get());
    const kestrova::SmartEmptyRead read =
        kestrova::ReadSmartEmptyReport({report.get(), size}, "Device");
    if (!read.ok) {
        if (read.error.empty()) std::abort();
        return 0;
    }
    const std::size_t n = data[0];
    if (size < 1 + 9 * n + 4 || read.report.Entries.size() != n) std::abort();
    for (const auto& e : read.report.Entries)
        if (e.Country.size() != 3) std::abort();
    if (kestrova::SmartEmptyReportLines(read.report).size() != n + 5) std::abort();
    return 0;
}
