#include "link/comms_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>

#include "platform/settings_keys.h"
#include "vxp/frame.h"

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

void appendHex(std::string& out, uint8_t b)
{
    static const char digits[] = "0123456789ABCDEF";
    out += digits[b >> 4];
    out += digits[b & 0x0F];
    out += ' ';
}

bool inSecret(const vxp::VxpCommandInfo& info, std::size_t i)
{
    return i >= info.SecretOffset && i < std::size_t(info.SecretOffset) + info.SecretLength;
}

// Where one unstuffed frame byte lies in the wire bytes: its first position
// and its width (2 for a 0xA5 sent twice).
struct WireByte {
    std::size_t at;
    std::size_t width;
};

// The unstuffed bytes after the SOF (ADDR, LEN, DATA..., CRC low, CRC high)
// of the one frame `wire` holds; empty when it is not exactly one frame.
std::vector<WireByte> frameLayout(const vxp::VxpPacket& wire)
{
    const std::size_t n = wire.PacketLength;
    const uint8_t* b = wire.PacketData;
    if (n == 0 || b[0] != vxp::kSof) return {};
    std::vector<WireByte> out;
    for (std::size_t i = 1; i < n;) {
        if (b[i] != vxp::kSof) {
            out.push_back({i, 1});
            ++i;
        } else if (i + 1 < n && b[i + 1] == vxp::kSof) {
            out.push_back({i, 2});
            i += 2;
        } else {
            return {};
        }
    }
    if (out.size() < 2 || out.size() != 4 + std::size_t(b[out[1].at])) return {};
    return out;
}

// True when the frame's DATA is the plain command itself (the command went
// unencrypted).
bool carriesPlain(const vxp::VxpPacket& wire, const std::vector<WireByte>& layout,
                  const vxp::VxpPacket& plain)
{
    if (layout.size() != 4 + std::size_t(plain.PacketLength)) return false;
    for (std::size_t k = 0; k < plain.PacketLength; ++k)
        if (wire.PacketData[layout[2 + k].at] != plain.PacketData[k]) return false;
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

std::string CommsLog::plainTransmitText(const vxp::VxpCommandInfo& info)
{
    const vxp::VxpPacket& p = info.PlainTransmit;
    std::string out;
    for (std::size_t i = 0; i < p.PacketLength; ++i) {
        if (inSecret(info, i))
            out += kMasked;
        else
            appendHex(out, p.PacketData[i]);
    }
    return out;
}

std::string CommsLog::wireTransmitText(const vxp::VxpCommandInfo& info)
{
    const vxp::VxpPacket& wire = info.WireTransmit;
    if (info.SecretLength == 0) return hexBytes(wire);
    const std::vector<WireByte> layout = frameLayout(wire);
    if (layout.empty()) {
        // Nothing says where the secret lies in these bytes: show none of them.
        std::string out;
        for (std::size_t i = 0; i < wire.PacketLength; ++i) out += kMasked;
        return out;
    }
    if (!carriesPlain(wire, layout, info.PlainTransmit)) return hexBytes(wire);  // encrypted

    std::string out;
    appendHex(out, wire.PacketData[0]);
    for (std::size_t k = 0; k < layout.size(); ++k) {
        // DATA starts at unstuffed byte 2; the CRC (last two) is computed
        // over the secret bytes, so it would give part of them away.
        const bool secret = (k >= 2 && inSecret(info, k - 2)) || k + 2 >= layout.size();
        if (secret) {
            out += kMasked;
            continue;
        }
        for (std::size_t w = 0; w < layout[k].width; ++w)
            appendHex(out, wire.PacketData[layout[k].at + w]);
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
        "Plain Transmit data: " + plainTransmitText(info),
        "Plain Receive data : " + hexBytes(info.PlainReceive),
        " ",
        "Encrypted packet transmit: " + wireTransmitText(info),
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

void CommsLog::appendToFile(const std::vector<std::string>& lines)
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
    // The log holds the plain bytes of every command, so a new file is
    // readable by its owner only, a symbolic link is never followed (it could
    // lead the log into a file another user reads) and an existing file that
    // others can read is narrowed to 0600 before anything is added. One write
    // per block keeps the block whole for a reader that opens the file
    // between blocks.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW |
                              O_NONBLOCK,
                          0600);
    if (fd < 0) {
        if (errno == ELOOP)
            refuseFile(path, "The comms log file " + path +
                                 " is a symbolic link; nothing is written to it. Choose the "
                                 "file itself or another path.");
        return;  // any other failure is ignored, like a failed write
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuseFile(path, "The comms log file " + path +
                             " is not a regular file; nothing is written to it.");
        return;
    }
    if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        refuseFile(path, "The comms log file " + path +
                             " can be read by other users and its rights cannot be narrowed (" +
                             std::strerror(err) + "); nothing is written to it.");
        return;
    }
    refused_.erase(path);
    writeAll(fd, block);  // a failed write is ignored like a failed open
    ::close(fd);
}

void CommsLog::refuseFile(const std::string& path, const std::string& text)
{
    // Told once, not on every exchange; again only after the file was used.
    if (refused_.insert(path).second)
        ui_.messageBox(MessageIcon::Exclamation, kProductName, text);
}

bool CommsLog::showEnabled() const
{
    return readBool(settings_, keys::kComsLogEnable);
}

uint32_t CommsLog::packetCount() const
{
    return g_packetCounter;
}

SecretCommandBytes::SecretCommandBytes(vxp::VxpCommand& command, vxp::VxpCommandInfo& info,
                                       uint8_t offset, uint8_t length)
    : command_(command), info_(info)
{
    info_.SecretOffset = offset;
    info_.SecretLength = length;
}

SecretCommandBytes::~SecretCommandBytes()
{
    const std::size_t from = std::min<std::size_t>(info_.SecretOffset, vxp::kMaxData);
    const std::size_t to =
        std::min<std::size_t>(std::size_t(info_.SecretOffset) + info_.SecretLength, vxp::kMaxData);
    vxp::VxpPacket& wire = info_.WireTransmit;
    const std::vector<WireByte> layout = frameLayout(wire);
    if (layout.empty() || carriesPlain(wire, layout, info_.PlainTransmit)) {
        std::fill(std::begin(wire.PacketData), std::end(wire.PacketData), uint8_t(0));
        wire.PacketLength = 0;
    }
    std::fill(command_.CommandBytes + from, command_.CommandBytes + to, uint8_t(0));
    std::fill(info_.PlainTransmit.PacketData + from, info_.PlainTransmit.PacketData + to,
              uint8_t(0));
    info_.SecretOffset = 0;
    info_.SecretLength = 0;
}

}  // namespace kestrova
