// The comms log: every exchange with a device as a block of nine text lines,
// shown in a list and, when logging to file is on, appended to the log file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/ui.h"
#include "platform/settings.h"
#include "vxp/records.h"

namespace kestrova {

class CommsLog {
public:
    // A list holding this many lines or more is cleared before the next block,
    // so a long run does not grow it without bound.
    static constexpr int kMaxListLines = 2000;
    static constexpr int kLinesPerBlock = 9;

    CommsLog(SettingsStore& settings, Ui& ui);

    // The nine lines of one exchange; increments the packet counter (program
    // lifetime, starts at 0, shared by every CommsLog).
    std::vector<std::string> format(const vxp::VxpCommandInfo& info,
                                    const vxp::VxpCommand& command, const std::string& label);

    // Formats the exchange, clears `list` first when it holds kMaxListLines
    // or more, and adds the nine lines (selecting the last). When logging to
    // file is on (LOGENABLED), appends the lines to the log file (CVLOGPATH),
    // each ending with CR LF, opening and closing the file for the block, and
    // then lets pending window events run. File errors are ignored: the list
    // is always written.
    void write(LogList& list, const vxp::VxpCommandInfo& info, const vxp::VxpCommand& command,
               const std::string& label);

    // The comms log window is on (COMS_LOG_ENABLE).
    bool showEnabled() const;
    // The number of the last block formatted; 0 before the first.
    uint32_t packetCount() const;

    // A packet's bytes (as many as its length) as two upper-case hex digits
    // and one blank each: "7F 0A ".
    static std::string hexBytes(const vxp::VxpPacket& packet);

private:
    void appendToFile(const std::vector<std::string>& lines) const;

    SettingsStore& settings_;
    Ui& ui_;
};

}  // namespace kestrova
