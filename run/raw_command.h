// The raw command utility's core, without widgets: the command definition
// file and its parser, the packet an engineer composes in sixteen byte
// boxes, and sending that packet to one device of the system. The window
// (tools/send_command_window.h) and `kestrova-cli commands` use it.
#pragma once

#include "run/run_context.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// ---- The definition file ---------------------------------------------------

// The definition file's name in the resource folder.
inline constexpr const char* kCommandDefinitionFile = "vxpCommand.cfg";

// The group a definition is filed under; any other number is kept as it is
// (only the filter "All" shows it).
enum CommandGroup : int16_t { kGroupGeneric = 0, kGroupBnv = 1, kGroupPayout = 2, kGroupKey = 3 };

// One definition line.
struct CommandDefinition {
    std::string name;    // shown in the list and used as the exchange's command name
    std::string code;    // hexadecimal as written; one character gets a leading "0"
    std::string length;  // packet length in bytes, code included (decimal), or "v"
    int16_t group = 0;

    bool operator==(const CommandDefinition&) const = default;
};

// Reads the definition file's text line by line (a line ends at LF, CR LF
// or CR; a UTF-8 byte order mark before the first line is dropped). An
// empty line is skipped and a line starting with "[" is a section heading,
// skipped too. Every other line is one definition whose fields each end
// with a comma: name, code, length, group. The name is everything before
// the first comma, the code the text between the first and second (a code
// shorter than two characters gets a leading "0"), the length the text
// between the second and third, the group the number between the third and
// fourth (its leading number, rounded half to even and held to the 16-bit
// range). Nothing is trimmed; text after the fourth comma is ignored; a
// field without its comma is not read and stays empty (the group 0).
std::vector<CommandDefinition> ParseCommandDefinitions(std::string_view text);

// resourceFolder()/vxpCommand.cfg.
std::string CommandDefinitionPath();

struct CommandDefinitionFile {
    std::vector<CommandDefinition> commands;
    std::string error;  // why the file could not be read; the list is then empty
};

// The file at `path`, parsed. A file that is missing or cannot be read
// gives an empty list and a message that names the file and the reason.
CommandDefinitionFile LoadCommandDefinitions(const std::string& path);

// ---- The list and its filter -----------------------------------------------

// The filter's items, by list index: 0 shows every group, n > 0 group n - 1.
inline constexpr std::array<const char*, 5> kCommandFilters{"All", "Generic", "Bnv", "Payout",
                                                            "Key"};

bool MatchesCommandFilter(int filterIndex, int16_t group);

// The filter's list index for the stored setting; a value that names no
// item gives 0 ("All").
int CommandFilterIndex(int32_t setting);

// "Generic", "Bnv", "Payout", "Key", or the number of any other group.
std::string CommandGroupName(int16_t group);

// The code's bytes: pairs of hexadecimal digits ("300560" is 30 05 60).
// nullopt when the code is not such pairs or holds more bytes than the
// packet has boxes.
std::optional<std::vector<uint8_t>> CommandCodeBytes(std::string_view code);

// The packet's boxes, box 0 for the code.
inline constexpr int kPacketBoxes = 16;

// How many boxes a selected definition shows: all of them for the length
// "v" (or "V"), else its length read as a number, but never fewer than the
// code's bytes (at least box 0) nor more than the packet's boxes.
int ShownPacketBoxes(const CommandDefinition& command, std::size_t codeBytes);

// ---- Composing the packet --------------------------------------------------

struct ComposedPacket {
    std::vector<uint8_t> bytes;  // the code byte first
    std::string error;           // why it cannot be sent; `bytes` is then empty
    bool ok() const { return error.empty(); }
};

// The packet the boxes hold (nullopt for an empty box): box 0, read as 0
// when empty, then boxes 1 onward up to the last filled one. A packet whose
// filled boxes after box 0 do not follow one another (an empty box before
// a filled one) is refused, since it would not be sent as it is shown.
ComposedPacket ComposePacket(const std::vector<std::optional<uint8_t>>& boxes);

// Why `count` bytes written from box `first` cannot be written: they would
// go past the last box (or start outside the row). Empty when they fit.
// `what` names them in the message ("The 2-byte value", "The last
// response").
std::string PacketInsertRefusal(const std::string& what, int first, std::size_t count);

// The bytes "Insert Last Response" writes: with n the reply's length held to
// the number of boxes, the reply bytes 1 to n - 1 (the generic code
// dropped).
std::vector<uint8_t> LastResponseBytes(std::span<const uint8_t> reply);

// ---- Sending (on the system thread) ----------------------------------------

// The name after which the device's link is made again.
inline constexpr const char* kResetCommandName = "Reset";

struct RawCommandResult {
    bool sent = false;        // the packet went to the library
    bool clearList = false;   // the window's list is to be cleared before `lines`
    std::vector<std::string> lines;  // the comms-log blocks of the exchange
    bool reconnected = true;  // after "Reset": the ports are open and the key agreed
};

// Sends `bytes` (the code byte first, at most kPacketBoxes) to `device`
// straight through the library with the device's command record, the
// encryption flag `encrypted` and the command name `name`; the exchange (and
// a SYNC the library sends first) is formatted as comms-log blocks into the
// result, for a list that holds `listLines` lines now (it is cleared first
// when that reaches the comms log's bound). A SET_VXP_USER_KEY packet
// carries a key: its key bytes are masked in the blocks and wiped from the
// records afterwards, and unencrypted it is refused with a message and not
// sent. After a command named "Reset", whatever its reply: every port is
// closed, the system waits kResetWaitMs (window events run), the system's
// ports are opened again, the device's fixed key is read from the settings,
// its key is agreed again and its protocol version set again to the one in
// use before (a reset puts a device back to version 4). Nothing is sent for
// a device index the list does not hold.
RawCommandResult SendRawCommand(RunContext& run, int device, const std::string& name,
                                const std::vector<uint8_t>& bytes, bool encrypted,
                                int listLines);

// LastResponseBytes of the device's last reply; empty for an index the list
// does not hold.
std::vector<uint8_t> DeviceLastResponse(RunContext& run, int device);

}  // namespace kestrova
