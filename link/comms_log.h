// The comms log: every exchange with a device as a block of nine text lines,
// shown in a list and, when logging to file is on, appended to the log file.
#pragma once

#include <cstdint>
#include <set>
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
    // is always written. Since the file holds every plain command, it is
    // created 0600, never reached through a symbolic link, must be a regular
    // file, and is narrowed to 0600 when others could read it; a file refused
    // for one of these reasons gets one message (until it is used again) and
    // nothing written.
    void write(LogList& list, const vxp::VxpCommandInfo& info, const vxp::VxpCommand& command,
               const std::string& label);

    // The comms log window is on (COMS_LOG_ENABLE).
    bool showEnabled() const;
    // The number of the last block formatted; 0 before the first.
    uint32_t packetCount() const;

    // A packet's bytes (as many as its length) as two upper-case hex digits
    // and one blank each: "7F 0A ".
    static std::string hexBytes(const vxp::VxpPacket& packet);

    // What format() shows for each byte of the information record's plain
    // and wire transmit packets. The secret bytes (SecretOffset,
    // SecretLength) become kMasked in the plain line; in a wire frame that
    // carries the command in plain they become kMasked too, one for each
    // secret byte even when it was doubled by stuffing, and so do the CRC
    // bytes that are computed over them. While a secret is set, a wire packet
    // that cannot be read as one frame is masked whole.
    static constexpr const char* kMasked = "** ";
    static std::string plainTransmitText(const vxp::VxpCommandInfo& info);
    static std::string wireTransmitText(const vxp::VxpCommandInfo& info);

private:
    void appendToFile(const std::vector<std::string>& lines);
    // Shows `text` the first time `path` is refused.
    void refuseFile(const std::string& path, const std::string& text);

    SettingsStore& settings_;
    Ui& ui_;
    std::set<std::string> refused_;  // log files refused and already told
};

// Marks bytes of the command about to be sent as secret for one exchange:
// the comms log masks them while the guard lives. On destruction the secret
// bytes are wiped from the command record and from the information record's
// plain packet (and the wire packet when it carried them in plain), and the
// range is cleared.
class SecretCommandBytes {
public:
    SecretCommandBytes(vxp::VxpCommand& command, vxp::VxpCommandInfo& info, uint8_t offset,
                       uint8_t length);
    ~SecretCommandBytes();
    SecretCommandBytes(const SecretCommandBytes&) = delete;
    SecretCommandBytes& operator=(const SecretCommandBytes&) = delete;

private:
    vxp::VxpCommand& command_;
    vxp::VxpCommandInfo& info_;
};

}  // namespace kestrova
