/*
 * Turns the command definition file into a list, turns an engineer's byte boxes into a packet, and
 * sends that packet to one device. LoadCommandDefinitions reads the file with QFile and passes its
 * text to ParseCommandDefinitions, which cuts it into lines; parseDefinition cuts each line into
 * fields. CommandCodeBytes and ShownPacketBoxes fill and size the box row, ComposePacket checks it
 * and gives the bytes, and SendRawCommand writes them into the device's own command record and
 * sends them through link.sendDirect. Because that record is shared, DeviceLastResponse reads the
 * reply of the latest exchange, whether it came from here or from polling.
 */
#include "run/raw_command.h"

#include "devices/maintenance.h"
#include "devices/setup.h"
#include "platform/folders.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "run/payout_panel.h"
#include "run/reconnect.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace kestrova {

namespace {

// The group field: its leading number rounded half to even, held to the
// 16-bit range.
int16_t groupValue(const std::string& text)
{
    // nearbyintl rounds in the default mode, to nearest with ties to even, so "2.5" gives 2 and
    // "3.5" gives 4; "40000" is then held to 32767.
    const long double rounded = std::nearbyintl(LeadingNumber(text));
    constexpr auto lowest = std::numeric_limits<int16_t>::min();
    constexpr auto highest = std::numeric_limits<int16_t>::max();
    if (std::isnan(rounded)) return 0;
    if (rounded <= lowest) return lowest;
    if (rounded >= highest) return highest;
    return int16_t(rounded);
}

CommandDefinition parseDefinition(std::string_view line)
{
    CommandDefinition out;
    int field = 0;
    std::size_t start = 0;
    // The loop stops at the fourth comma. A field is stored only when its comma is found, so
    // "Poll,7,1,0," gives name "Poll", code "07", length "1" and group 0, while "Poll,7" leaves
    // the code empty.
    for (std::size_t i = 0; i < line.size() && field < 4; ++i) {
        if (line[i] != ',') continue;
        std::string text(line.substr(start, i - start));
        switch (field) {
        case 0: out.name = std::move(text); break;
        case 1: out.code = text.size() < 2 ? "0" + text : std::move(text); break;
        case 2: out.length = std::move(text); break;
        case 3: out.group = groupValue(text); break;
        }
        ++field;
        start = i + 1;
    }
    return out;
}

// A list that stands for the window's list on the system thread: it starts
// with the window's line count and records what the formatter does to it.
class ForwardedList : public LogList {
public:
    // A negative line count is read as 0.
    explicit ForwardedList(int lines) : count_(std::max(lines, 0)) {}
    int lineCount() const override { return count_; }
    // cleared_ is recorded so that the window clears its own list before it adds the lines
    // collected after the clear.
    void clear() override
    {
        cleared_ = true;
        lines_.clear();
        count_ = 0;
    }
    void addLines(const std::vector<std::string>& lines) override
    {
        lines_.insert(lines_.end(), lines.begin(), lines.end());
        count_ += int(lines.size());
    }
    bool cleared() const { return cleared_; }
    std::vector<std::string>& lines() { return lines_; }

private:
    int count_;
    bool cleared_ = false;
    std::vector<std::string> lines_;
};

PayDeviceRecord* deviceAt(RunContext& run, int device)
{
    if (device < 0 || device >= int(run.system.Devices.size())) return nullptr;
    return &run.system.Devices[std::size_t(device)];
}

// The size must be strictly greater than the prefix, so a packet holding only the SET_VXP_USER_KEY
// bytes has no key bytes and is not treated as secret.
bool setsUserKey(const std::vector<uint8_t>& bytes)
{
    return bytes.size() > kSetUserKeyCommand.size() &&
           std::equal(kSetUserKeyCommand.begin(), kSetUserKeyCommand.end(), bytes.begin());
}

// After a reset the device has lost its key and runs protocol version 4:
// the ports are opened again, its key agreed again with the fixed key from
// the settings, and the version the system set it up with asked for again.
bool reconnectAfterReset(RunContext& run, PayDeviceRecord& device)
{
    // The steps short-circuit: the key is agreed only once the ports are open again, and the
    // protocol is set only once the key is agreed.
    return ReopenSystemPorts(run, kResetWaitMs) && NegotiateStoredKey(run.link, device) &&
           SyncAndSetProtocol(run.link, device, device.ProtocolVersion);
}

}  // namespace

std::vector<CommandDefinition> ParseCommandDefinitions(std::string_view text)
{
    // The UTF-8 byte order mark is dropped only at the very start of the text.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    std::vector<CommandDefinition> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        const std::string_view line = text.substr(i, end - i);
        // CR LF is one line end.
        i = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        if (line.empty() || line.front() == '[') continue;
        out.push_back(parseDefinition(line));
    }
    return out;
}

std::string CommandDefinitionPath()
{
    return resourceFolder() + "/" + kCommandDefinitionFile;
}

CommandDefinitionFile LoadCommandDefinitions(const std::string& path)
{
    CommandDefinitionFile out;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = "The command definition file " + path + " cannot be read (" +
                    file.errorString().toStdString() + "): the command list is empty.";
        return out;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        out.error = "The command definition file " + path + " cannot be read (" +
                    file.errorString().toStdString() + "): the command list is empty.";
        return out;
    }
    out.commands = ParseCommandDefinitions(std::string_view(text.constData(), std::size_t(text.size())));
    return out;
}

bool MatchesCommandFilter(int filterIndex, int16_t group)
{
    // Index 0 ("All") matches every group; index 3 ("Payout") matches group 2 only.
    return filterIndex == 0 || group == filterIndex - 1;
}

int CommandFilterIndex(int32_t setting)
{
    return setting >= 0 && setting < int32_t(kCommandFilters.size()) ? int(setting) : 0;
}

std::string CommandGroupName(int16_t group)
{
    // group + 1 < 5 admits groups 0 to 3; for example group 2 gives "Payout" and group 7 gives
    // "7".
    if (group >= 0 && group + 1 < int(kCommandFilters.size())) return kCommandFilters[std::size_t(group) + 1];
    return std::to_string(group);
}

std::optional<std::vector<uint8_t>> CommandCodeBytes(std::string_view code)
{
    // An odd number of digits is refused, and so is a code of more than 16 bytes.
    if (code.empty() || code.size() % 2 != 0 || code.size() / 2 > std::size_t(kPacketBoxes))
        return std::nullopt;
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < code.size(); i += 2) {
        // Two digits exactly: an unsigned read takes no sign and no prefix.
        unsigned value = 0;
        const char* first = code.data() + i;
        // The end check refuses a pair that is not two hex digits: for "3G", parsing stops after
        // "3".
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        if (error != std::errc() || end != first + 2) return std::nullopt;
        out.push_back(uint8_t(value));
    }
    return out;
}

int ShownPacketBoxes(const CommandDefinition& command, std::size_t codeBytes)
{
    // Even an empty code shows box 0, and a code can show at most 16 boxes.
    const int least = int(std::clamp<std::size_t>(codeBytes, 1, kPacketBoxes));
    if (command.length == "v" || command.length == "V") return kPacketBoxes;
    const long double length = std::nearbyintl(LeadingNumber(command.length));
    // The negated comparison also catches NaN. For example, length "1" with a 2-byte code shows 2
    // boxes.
    if (!(length >= least)) return least;
    return length >= kPacketBoxes ? kPacketBoxes : int(length);
}

ComposedPacket ComposePacket(const std::vector<std::optional<uint8_t>>& boxes)
{
    ComposedPacket out;
    const std::size_t count = std::min<std::size_t>(boxes.size(), kPacketBoxes);
    // When only box 0 is filled, last stays 0 and the packet is the code byte alone.
    std::size_t last = 0;  // the last filled box after box 0
    for (std::size_t i = 1; i < count; ++i)
        if (boxes[i]) last = i;
    // Example: boxes 1 and 3 filled and box 2 empty gives "Byte 3 … byte 4" and an empty bytes
    // vector.
    for (std::size_t i = 1; i < last; ++i) {
        if (boxes[i]) continue;
        out.error = "Byte " + std::to_string(i + 1) + " of the packet is empty but byte " +
                    std::to_string(last + 1) +
                    " after it is filled: the bytes are sent in order, so fill the empty box "
                    "(00 for a zero) or clear the boxes after it. Nothing was sent.";
        return out;
    }
    out.bytes.push_back(count > 0 && boxes[0] ? *boxes[0] : 0);
    for (std::size_t i = 1; i <= last; ++i) out.bytes.push_back(*boxes[i]);
    return out;
}

std::string PacketInsertRefusal(const std::string& what, int first, std::size_t count)
{
    // The test is written as count <= 16 - first, so it cannot overflow. From box 14, 2 bytes fit
    // (boxes 14 and 15), but 3 are refused.
    if (first >= 0 && first < kPacketBoxes && count <= std::size_t(kPacketBoxes - first))
        return {};
    const std::string bytes = count == 1 ? "1 byte" : std::to_string(count) + " bytes";
    return what + " takes " + bytes + " from byte " + std::to_string(first + 1) +
           ", but the packet ends at byte " + std::to_string(kPacketBoxes) +
           ": nothing was written.";
}

std::vector<uint8_t> LastResponseBytes(std::span<const uint8_t> reply)
{
    // A reply of 0 or 1 bytes holds at most the generic code, so there is nothing to insert.
    const std::size_t n = std::min<std::size_t>(reply.size(), kPacketBoxes);
    if (n < 2) return {};
    return {reply.begin() + 1, reply.begin() + std::ptrdiff_t(n)};
}

RawCommandResult SendRawCommand(RunContext& run, int index, const std::string& name,
                                const std::vector<uint8_t>& bytes, bool encrypted, int listLines)
{
    RawCommandResult out;
    PayDeviceRecord* device = deviceAt(run, index);
    // For a bad index, an empty packet or an oversized packet, nothing is sent and sent stays
    // false.
    if (!device || bytes.empty() || bytes.size() > std::size_t(kPacketBoxes)) return out;

    const bool secret = setsUserKey(bytes);
    // The refusal comes before the command record is touched, so the record still holds the
    // previous exchange.
    if (secret && !encrypted) {
        run.link.warn(name + " carries a key: it is sent only with \"Encrypted\" ticked, so that "
                             "the key never crosses the line in the clear. Nothing was sent.");
        return out;
    }

    // This is the device's shared record: the poll and setup exchanges use it too, and it keeps
    // this exchange's reply afterwards.
    vxp::VxpCommand& c = device->Command;
    c.Encrypted = encrypted ? 1 : 0;
    c.CommandLength = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), c.CommandBytes);
    device->CommandInfo.CommandName = name;
    ForwardedList list(listLines);
    {
        // The key bytes are masked in the blocks and wiped from the records
        // once the exchange is over.
        std::unique_ptr<SecretCommandBytes> guard;
        // The guard is built only for a key packet; it masks from just past the command prefix to
        // the end of the packet.
        if (secret)
            guard = std::make_unique<SecretCommandBytes>(
                c, device->CommandInfo, uint8_t(kSetUserKeyCommand.size()),
                uint8_t(bytes.size() - kSetUserKeyCommand.size()));
        run.link.sendDirect(c, device->CommandInfo, device->DeviceName, list);
    }
    out.sent = true;
    out.clearList = list.cleared();
    out.lines = std::move(list.lines());
    // The reconnect runs for the name "Reset" whatever the reply was; for every other name,
    // reconnected keeps its default of true.
    if (name == kResetCommandName) out.reconnected = reconnectAfterReset(run, *device);
    return out;
}

std::vector<uint8_t> DeviceLastResponse(RunContext& run, int index)
{
    const PayDeviceRecord* device = deviceAt(run, index);
    if (!device) return {};
    return LastResponseBytes({device->Command.ResponseBytes, device->Command.ResponseLength});
}

}  // namespace kestrova
