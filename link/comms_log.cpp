#include "link/comms_log.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>

#include "platform/settings_keys.h"

namespace kestrova {

namespace {

// Program-wide: every exchange gets the next number, whichever list it goes to.
uint32_t g_packetCounter = 0;

// Two blanks, 74 hyphens and one blank, between the port and the time.
const std::string kSeparator = "  " + std::string(74, '-') + " ";

// Local time in ISO 8601 form with milliseconds, so exchanges can be timed
// from the log.
std::string timestamp()
{
    return QDateTime::currentDateTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        .toStdString();
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

CommsLog::CommsLog(SettingsStore& settings, Ui& ui) : settings_(settings), ui_(ui) {}

std::string CommsLog::hexBytes(const vxp::VxpPacket& packet)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(std::size_t(packet.PacketLength) * 3);
    // PacketLength is a byte and PacketData holds 255 bytes, so every length
    // stays inside the packet.
    for (std::size_t i = 0; i < packet.PacketLength; ++i) {
        const uint8_t b = packet.PacketData[i];
        out += digits[b >> 4];
        out += digits[b & 0x0F];
        out += ' ';
    }
    return out;
}

std::vector<std::string> CommsLog::format(const vxp::VxpCommandInfo& info,
                                          const vxp::VxpCommand& command,
                                          const std::string& label)
{
    const uint32_t number = ++g_packetCounter;
    return {
        "Packet# " + std::to_string(number) + " " + label + " COM " +
            std::to_string(unsigned(command.PortNumber)) + kSeparator + timestamp(),
        "Command name: " + info.CommandName,
        "Plain Transmit data: " + hexBytes(info.PlainTransmit),
        "Plain Receive data : " + hexBytes(info.PlainReceive),
        " ",
        "Encrypted packet transmit: " + hexBytes(info.WireTransmit),
        "Encrypted packet receive : " + hexBytes(info.WireReceive),
        "Reply Time (ms): " + std::to_string(unsigned(info.WireReceive.PacketTimeMs)),
        " ",
    };
}

void CommsLog::write(LogList& list, const vxp::VxpCommandInfo& info,
                     const vxp::VxpCommand& command, const std::string& label)
{
    const std::vector<std::string> lines = format(info, command, label);
    if (list.lineCount() >= kMaxListLines) list.clear();
    list.addLines(lines);
    if (readBool(settings_, keys::kLogEnabled)) {
        appendToFile(lines);
        ui_.processEvents();
    }
}

void CommsLog::appendToFile(const std::vector<std::string>& lines) const
{
    const keys::SettingKey key = keys::cvLogPath();
    std::string path = readText(settings_, key);
    // An empty stored path would name no file at all; the default stands in.
    if (path.empty()) path = key.def;
    std::string block;
    for (const std::string& line : lines) {
        block += line;
        block += "\r\n";
    }
    // The log holds the plain bytes of every command, key changes included,
    // so a new file is readable by its owner only. One write per block keeps
    // the block whole for a reader that opens the file between blocks.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                          0600);
    if (fd < 0) return;
    writeAll(fd, block);  // a failed write is ignored like a failed open
    ::close(fd);
}

bool CommsLog::showEnabled() const
{
    return readBool(settings_, keys::kComsLogEnable);
}

uint32_t CommsLog::packetCount() const
{
    return g_packetCounter;
}

}  // namespace kestrova
