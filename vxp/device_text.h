// Text that a device sent, or that stands for it (firmware, dataset,
// currency codes, interface codes, event data), may hold any byte, including
// the escape sequences a terminal obeys and line ends that would split a
// line-based reply. Whatever prints such text goes through escapeDeviceText()
// first; the simulator's configuration reads the same \xNN form back.
#pragma once

#include <string>
#include <string_view>

namespace vxp {

// Printable ASCII (0x20 to 0x7E) stays as it is; every other byte is written
// as \xNN (two lower-case hex digits), and a backslash as \\, so an escape in
// the output always means a byte the device really sent.
inline std::string escapeDeviceText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b <= 0x7E) {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

// The same for text that the console laid out in lines around device text
// (events-window entries, status lines, messages): each line is escaped and
// the line ends are kept, a CR LF and a lone LF both ending a line with LF.
// A CR anywhere else is escaped, so it cannot return to the start of a line
// and overwrite what was printed there.
inline std::string escapeDeviceLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        const std::size_t next = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
        if (lf != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
        out += escapeDeviceText(text.substr(start, end - start));
        if (lf != std::string_view::npos) out.push_back('\n');
        start = next;
    }
    return out;
}

}  // namespace vxp
