#include "vxp/port_folder.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace vxp {

std::string portFolder()
{
    if (const char* dir = std::getenv("KESTROVA_PORT_DIR"); dir && *dir) return dir;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/kestrova/ports";
    return "/tmp/kestrova-" + std::to_string(getuid()) + "/ports";
}

std::vector<PublishedPort> publishedPorts(const std::string& folder)
{
    std::vector<PublishedPort> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("COM", 0) != 0) continue;
        const auto dot = name.find('.', 3);
        if (dot == std::string::npos || dot == 3 || dot + 1 >= name.size()) continue;
        unsigned n = 0;
        const char* first = name.data() + 3;
        const char* last = name.data() + dot;
        auto [ptr, err] = std::from_chars(first, last, n);
        if (err != std::errc() || ptr != last || n < 1 || n > 255) continue;
        out.push_back({uint8_t(n), name.substr(dot + 1), entry.path().string()});
    }
    std::sort(out.begin(), out.end(),
              [](const PublishedPort& a, const PublishedPort& b) { return a.number < b.number; });
    return out;
}

std::optional<std::string> resolvePort(uint8_t number)
{
    for (const auto& port : publishedPorts(portFolder()))
        if (port.number == number) return port.linkPath;
    return std::nullopt;
}

}  // namespace vxp
