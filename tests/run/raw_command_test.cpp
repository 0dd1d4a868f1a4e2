// The raw command utility's core: the definition file's lines as the parser
// reads them, the list filter, the packet composed from the byte boxes, and
// sending it to a table device (the comms-log blocks, a key kept out of
// them, the link made again after "Reset").
#include "run/raw_command.h"

#include "devices/maintenance.h"
#include "run/cash_system.h"
#include "tests/support/run_device.h"
#include "tests/support/table_device.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova {
// Google Test finds this overload by argument-dependent lookup, so a failing comparison prints
// each CommandDefinition as its name, code and length quoted and its group bare.
void PrintTo(const CommandDefinition& d, std::ostream* out)
{
    *out << "{\"" << d.name << "\", \"" << d.code << "\", \"" << d.length << "\", " << d.group
         << "}";
}
}  // namespace kestrova

using namespace kestrova;
using test::Bytes;
using test::operator+;

namespace {

// Builds a definition in field order (name, code, length, group), which keeps the case tables to
// one line each.
CommandDefinition def(std::string name, std::string code, std::string length, int16_t group)
{
    return {std::move(name), std::move(code), std::move(length), group};
}

// Wraps a byte as a filled box, so a box list can mix filled boxes with std::nullopt for empty
// ones.
std::optional<uint8_t> b(uint8_t v) { return v; }

// Matches a whole line exactly; a line that only contains the text does not count.
bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// ---- The definition file ---------------------------------------------------

TEST(CommandDefinitionParser, EachLineShapeIsReadAsTheFieldsItTerminates)
{
    // One definition line, parsed alone, and the single definition it must give.
    struct Case {
        const char* line;
        CommandDefinition expected;
    };
    // A field counts only when a comma ends it: "Unended length,11,v" keeps the code but leaves
    // the length empty. An empty code reads as "0" and a one-digit code gets a leading zero ("5"
    // becomes "05"). The group rounds half to even (2.5 gives 2, 3.5 gives 4) and is clamped to
    // int16_t (70000 gives 32767). A leading space stops "[" from marking a heading.
    const Case cases[] = {
        {"Reset,01,1,0,", def("Reset", "01", "1", 0)},
        {"Sync,5,1,0,", def("Sync", "05", "1", 0)},        // one digit gets a leading 0
        {"Empty code,,1,0,", def("Empty code", "0", "1", 0)},
        {"Long,300560,3,0,", def("Long", "300560", "3", 0)},
        {"Variable,33,v,2,", def("Variable", "33", "v", 2)},
        {"Extra,11,1,3,ignored,text", def("Extra", "11", "1", 3)},
        // A field without its comma is not read.
        {"No group,11,v,", def("No group", "11", "v", 0)},
        {"Unended length,11,v", def("Unended length", "11", "", 0)},
        {"Unended code,11", def("Unended code", "", "", 0)},
        {"Name only", def("", "", "", 0)},
        {",,,,", def("", "0", "", 0)},
        // Nothing is trimmed; the group is its leading number.
        {" Padded , 1 ,3 , 2 ,", def(" Padded ", " 1 ", "3 ", 2)},
        {"Words,11,1,abc,", def("Words", "11", "1", 0)},
        {"Half even,11,1,2.5,", def("Half even", "11", "1", 2)},
        {"Half even up,11,1,3.5,", def("Half even up", "11", "1", 4)},
        {"Other group,11,1,7,", def("Other group", "11", "1", 7)},
        // Held to the 16-bit range.
        {"Too big,11,1,70000,", def("Too big", "11", "1", 32767)},
        {"Too small,11,1,-70000,", def("Too small", "11", "1", -32768)},
        {" [not a heading,11,1,0,", def(" [not a heading", "11", "1", 0)},
    };
    // The size assertion comes first, so a line that parses to nothing stops its case before
    // parsed[0] is read.
    for (const auto& c : cases) {
        const auto parsed = ParseCommandDefinitions(c.line);
        ASSERT_EQ(parsed.size(), 1u) << c.line;
        EXPECT_EQ(parsed[0], c.expected) << c.line;
    }
}

TEST(CommandDefinitionParser, EmptyLinesAndHeadingsAreSkippedWhateverTheLineEnds)
{
    const std::vector<CommandDefinition> expected = {def("A", "01", "1", 0),
                                                     def("B", "02", "v", 3)};
    // LF, CRLF, CR alone, a missing final line end, a UTF-8 byte order mark and a heading that
    // holds commas must all give the same two definitions.
    const char* texts[] = {
        "[Generic]\nA,01,1,0,\n\n[Key]\nB,02,v,3,\n",
        "[Generic]\r\nA,01,1,0,\r\n\r\n[Key]\r\nB,02,v,3,\r\n",
        "[Generic]\rA,01,1,0,\r\r[Key]\rB,02,v,3,",  // CR alone, no end on the last line
        "\xEF\xBB\xBF[Generic]\nA,01,1,0,\n[Key]\nB,02,v,3,",  // a byte order mark first
        "A,01,1,0,\n[heading, with, commas,]\nB,02,v,3,\n",
    };
    for (const char* text : texts) EXPECT_EQ(ParseCommandDefinitions(text), expected) << text;
    // Empty text, and text made only of blank lines and a heading, both give an empty list.
    EXPECT_TRUE(ParseCommandDefinitions("").empty());
    EXPECT_TRUE(ParseCommandDefinitions("\n\r\n[only]\n").empty());
}

TEST(CommandDefinitionFile, AMissingFileGivesAnEmptyListAndSaysWhich)
{
    // QTemporaryDir removes the folder and anything written in it when the test ends.
    QTemporaryDir dir;
    const std::string missing = dir.filePath("vxpCommand.cfg").toStdString();
    const auto none = LoadCommandDefinitions(missing);
    EXPECT_TRUE(none.commands.empty());
    // The error must name the path it tried and say that the list is empty.
    EXPECT_NE(none.error.find(missing), std::string::npos) << none.error;
    EXPECT_NE(none.error.find("the command list is empty"), std::string::npos) << none.error;

    // A folder path cannot be read as the file, so it also gives an empty list and an error.
    const auto folder = LoadCommandDefinitions(dir.path().toStdString());
    EXPECT_TRUE(folder.commands.empty());
    EXPECT_FALSE(folder.error.empty());

    // The same path now exists, which shows that the earlier errors came from the missing file and
    // not from the path.
    QFile file(QString::fromStdString(missing));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Key]\nSet User Key,30058102,12,3,\n");
    file.close();
    const auto one = LoadCommandDefinitions(missing);
    EXPECT_TRUE(one.error.empty()) << one.error;
    EXPECT_EQ(one.commands, std::vector{def("Set User Key", "30058102", "12", 3)});
}

// Checks the definition file from the source tree's resources folder, not a test copy.
TEST(CommandDefinitionFile, TheShippedFileIsWellFormedAndFiledInTheFourGroups)
{
    const auto file = LoadCommandDefinitions(std::string(KESTROVA_SOURCE_DIR) +
                                             "/resources/vxpCommand.cfg");
    ASSERT_TRUE(file.error.empty()) << file.error;
    ASSERT_FALSE(file.commands.empty());
    // Indexed by group. This is only in range because the assertion on the group stops a bad entry
    // first.
    int perGroup[4] = {};
    for (const auto& c : file.commands) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.group >= 0 && c.group <= 3);
        ++perGroup[c.group];
        const auto code = CommandCodeBytes(c.code);
        ASSERT_TRUE(code.has_value());
        // "v" entries take the whole row, so only fixed lengths are checked. std::stoi would throw
        // on "v".
        if (c.length != "v") {
            // For a fixed length, the boxes shown must equal the length the file gives.
            EXPECT_EQ(ShownPacketBoxes(c, code->size()), std::stoi(c.length));
        }
    }
    for (int n : perGroup) EXPECT_GT(n, 0);
    // The reset path is keyed on this name.
    EXPECT_TRUE(std::any_of(file.commands.begin(), file.commands.end(), [](const auto& c) {
        // The reset handling is chosen by this name together with code "01" (see the Reset test
        // below).
        return c.name == kResetCommandName && c.code == "01";
    }));
}

// ---- The list --------------------------------------------------------------

TEST(CommandFilter, AllShowsEveryGroupAndEachOtherItemItsOwn)
{
    struct Case {
        int filter;
        int16_t group;
        bool shown;
    };
    // Filter 0 is All and shows every group, even 7 and -1. Any other filter shows only the group
    // with its own number.
    const Case cases[] = {
        {0, 0, true}, {0, 3, true}, {0, 7, true}, {0, -1, true},
        {1, 0, true}, {1, 1, false}, {2, 1, true}, {4, 3, true}, {4, 2, false}, {4, 7, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesCommandFilter(c.filter, c.group), c.shown) << c.filter << " " << c.group;

    // An index outside 0..4 (5 or -1) falls back to 0, All.
    EXPECT_EQ(CommandFilterIndex(0), 0);
    EXPECT_EQ(CommandFilterIndex(4), 4);
    EXPECT_EQ(CommandFilterIndex(5), 0);
    EXPECT_EQ(CommandFilterIndex(-1), 0);
    EXPECT_EQ(CommandGroupName(3), "Key");
    // A group with no name is shown as its number.
    EXPECT_EQ(CommandGroupName(7), "7");
}

TEST(CommandCode, PairsOfHexDigitsFillTheBoxesFromTheFirst)
{
    // Hex digits are read two at a time in either case, up to 16 bytes (32 digits).
    EXPECT_EQ(CommandCodeBytes("05"), Bytes{0x05});
    EXPECT_EQ(CommandCodeBytes("0a"), Bytes{0x0A});
    EXPECT_EQ(CommandCodeBytes("300560"), (Bytes{0x30, 0x05, 0x60}));
    EXPECT_EQ(CommandCodeBytes(std::string(32, 'F'))->size(), 16u);
    // 34 digits would make 17 bytes, one more than the row holds.
    const std::string seventeenBytes(34, '0');
    // Refused: empty text, an odd digit count, non-hex letters, a "0x" prefix, a space, and more
    // than 16 bytes.
    for (const std::string& bad : {std::string(), std::string("123"), std::string("GG"),
                                   std::string("0x11"), std::string(" 1"), seventeenBytes})
        EXPECT_FALSE(CommandCodeBytes(bad).has_value()) << bad;

    struct Case {
        const char* length;
        std::size_t codeBytes;
        int shown;
    };
    // "v" or "V" shows the full 16-box row. A number is capped at 16 and raised to at least 1, so
    // box 0 is always shown. Text that is not a number shows 1. The count is never below the
    // number of code bytes: length "1" with a 3-byte code shows 3.
    const Case cases[] = {
        {"v", 1, 16}, {"V", 1, 16}, {"1", 1, 1}, {"9", 1, 9}, {"16", 1, 16},
        {"99", 1, 16},  // never more than the row
        {"0", 1, 1},  {"", 1, 1},   {"abc", 1, 1},  // box 0 always
        {"1", 3, 3},   // every code byte is shown
        {"2.5", 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownPacketBoxes(def("X", "11", c.length, 0), c.codeBytes), c.shown) << c.length;
}

// ---- The packet ------------------------------------------------------------

TEST(ComposePacket, TheBoxesAreSentInOrderUpToTheLastFilledOne)
{
    using Boxes = std::vector<std::optional<uint8_t>>;
    struct Case {
        Boxes boxes;
        Bytes sent;
    };
    // Trailing empty boxes are dropped. An empty first box, or a row with nothing typed, sends
    // 0x00 in the code position.
    const Case cases[] = {
        {Boxes(16), {0x00}},                          // nothing typed: a zero code
        {{b(0x11)}, {0x11}},
        {{b(0x0C), b(0x00)}, {0x0C, 0x00}},
        {{std::nullopt, b(0x05)}, {0x00, 0x05}},       // an empty code box counts as 0
        {{b(0x33), b(1), b(2), std::nullopt, std::nullopt}, {0x33, 1, 2}},
    };
    for (const auto& c : cases) {
        const auto packet = ComposePacket(c.boxes);
        EXPECT_TRUE(packet.ok()) << packet.error;
        EXPECT_EQ(packet.bytes, c.sent);
    }
    // With every box filled, all 16 bytes are sent.
    Boxes full(16);
    for (std::size_t i = 0; i < 16; ++i) full[i] = uint8_t(i);
    EXPECT_EQ(ComposePacket(full).bytes.size(), 16u);
}

TEST(ComposePacket, AnEmptyBoxBeforeAFilledOneIsRefusedRatherThanSentAsZero)
{
    // A gap between filled boxes is refused rather than sent as zero. The error numbers boxes from
    // 1, so the third box is "Byte 3".
    const auto packet = ComposePacket({b(0x33), b(0x01), std::nullopt, b(0x03)});
    EXPECT_FALSE(packet.ok());
    EXPECT_TRUE(packet.bytes.empty());
    EXPECT_NE(packet.error.find("Byte 3 of the packet is empty but byte 4"), std::string::npos)
        << packet.error;
}

TEST(PacketInsert, BytesThatWouldGoPastTheLastBoxAreRefusedWhole)
{
    // The check takes a label, a 0-based start box and a byte count. It returns empty text when
    // start plus count is at most 16: 14+2=16 fits, and so does a 16-byte insert at 0.
    EXPECT_EQ(PacketInsertRefusal("The 2-byte value", 14, 2), "");
    EXPECT_EQ(PacketInsertRefusal("The last response", 0, 16), "");
    // 15+2=17 goes past the row. The message counts from 1 (start 15 becomes "byte 16") and says
    // that nothing was written.
    EXPECT_EQ(PacketInsertRefusal("The 2-byte value", 15, 2),
              "The 2-byte value takes 2 bytes from byte 16, but the packet ends at byte 16: "
              "nothing was written.");
    EXPECT_NE(PacketInsertRefusal("The 4-byte value", 13, 4), "");
    EXPECT_NE(PacketInsertRefusal("The last response", 1, 16), "");
    // A start of -1 or 16 lies outside the row, whatever the count.
    EXPECT_NE(PacketInsertRefusal("The 1-byte value", -1, 1), "");
    EXPECT_NE(PacketInsertRefusal("The 1-byte value", 16, 1), "");
}

TEST(PacketInsert, TheLastResponseIsItsBytesAfterTheStatusByteHeldToTheRow)
{
    // 0xF0+i wraps past 0xFF in uint8_t, but the bytes next to each other still differ, so any
    // shift would show.
    Bytes reply(20);
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = uint8_t(0xF0 + i);
    const Bytes inserted = LastResponseBytes(reply);
    // A 20-byte reply fills boxes 0 to 14 with reply bytes 1 to 15.
    EXPECT_EQ(inserted, Bytes(reply.begin() + 1, reply.begin() + 16));
    // The status byte is dropped, so a short reply gives just its data.
    EXPECT_EQ(LastResponseBytes(Bytes{0xF0, 0x12, 0x34}), (Bytes{0x12, 0x34}));
    // A status-only reply or an empty reply has nothing to insert.
    EXPECT_TRUE(LastResponseBytes(Bytes{0xF0}).empty());
    EXPECT_TRUE(LastResponseBytes(Bytes{}).empty());
}

// ---- Sending ---------------------------------------------------------------

namespace {

// One Lumera with a single 500 value, at index 0. The members are initialised in the order they
// are declared, so run is built after the rig and system it takes.
class RawCommandTest : public ::testing::Test {
protected:
    explicit RawCommandTest(test::TableRig::Mode mode = test::TableRig::Mode::Plain)
        : rig(mode), run{rig.link, system, {}}
    {
        PayDeviceRecord d = test::RunDevice(kTypeLumera, {500});
        rig.prepare(d.Command);
        system.Devices = {std::move(d)};
        system.DeviceCount = 1;
    }
    PayDeviceRecord& device() { return system.Devices[0]; }

    test::TableRig rig;
    SystemDevices system;
    RunContext run;
};

// The same fixture with the table rig in encrypted mode.
class EncryptedRawCommandTest : public RawCommandTest {
protected:
    EncryptedRawCommandTest() : RawCommandTest(test::TableRig::Mode::Encrypted) {}
};

}  // namespace

TEST_F(RawCommandTest, TheExchangeComesBackAsACommsLogBlockUnderTheCommandsName)
{
    rig.device.answers[{0x0C, 0x00}] = {0xF0, 0x01, 0x02, 0x03, 0x04};
    // The arguments are the context, device index, command name, packet, encrypted flag and the
    // tool list's current line count.
    const auto result = SendRawCommand(run, 0, "Get Serial Number", {0x0C, 0x00}, false, 0);
    EXPECT_TRUE(result.sent);
    EXPECT_FALSE(result.clearList);
    // Nine lines. The first names the device and its port, the next the command, then the transmit
    // and receive bytes, each followed by a space.
    ASSERT_EQ(result.lines.size(), 9u);
    EXPECT_NE(result.lines[0].find("Lumera COM 3"), std::string::npos) << result.lines[0];
    EXPECT_EQ(result.lines[1], "Command name: Get Serial Number");
    EXPECT_EQ(result.lines[2], "Plain Transmit data: 0C 00 ");
    EXPECT_EQ(result.lines[3], "Plain Receive data : F0 01 02 03 04 ");
    EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{(Bytes{0x0C, 0x00})});
    // Not the comms log window's: the tool has its own list.
    EXPECT_EQ(rig.ui.commsLog().lineCount(), 0);
    // The stored last response leaves out the F0 status byte.
    EXPECT_EQ(DeviceLastResponse(run, 0), (Bytes{0x01, 0x02, 0x03, 0x04}));

    // A list at the comms log's bound is cleared before the next block.
    const auto next = SendRawCommand(run, 0, "Sync", {0x11}, false, CommsLog::kMaxListLines);
    EXPECT_TRUE(next.clearList);
    EXPECT_EQ(next.lines.size(), 9u);
    EXPECT_FALSE(SendRawCommand(run, 0, "Sync", {0x11}, false, CommsLog::kMaxListLines - 1)
                     .clearList);
}

TEST_F(RawCommandTest, ANoReplyExchangeIsStillShownAndAnUnknownDeviceGetsNothing)
{
    // With no reply the exchange still counts as sent. The receive line is empty and there is no
    // last response.
    rig.device.unknownReply = std::nullopt;
    const auto silent = SendRawCommand(run, 0, "Nothing", {0x99}, false, 0);
    EXPECT_TRUE(silent.sent);
    ASSERT_EQ(silent.lines.size(), 9u);
    EXPECT_EQ(silent.lines[3], "Plain Receive data : ");
    EXPECT_TRUE(DeviceLastResponse(run, 0).empty());

    rig.device.clearReceived();
    // Index 1 is past DeviceCount 1. Nothing goes on the wire and no block is made.
    const auto none = SendRawCommand(run, 1, "Sync", {0x11}, false, 0);
    EXPECT_FALSE(none.sent);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_TRUE(rig.device.commands().empty());
}

TEST_F(RawCommandTest, AfterResetThePortsAreOpenedAgainAndTheVersionAskedForAgain)
{
    // After the reset the tool reconnects and sends 0x11, then 0x06 0x06, so both get F0 replies.
    rig.device.answers[{0x01}] = {0xF0};
    rig.device.answers[{0x11}] = {0xF0};
    rig.device.answers[{0x06, 0x06}] = {0xF0};
    const int opensBefore = rig.ports.opens(test::TableRig::kPort);
    const auto result = SendRawCommand(run, 0, "Reset", {0x01}, false, 0);
    EXPECT_TRUE(result.sent);
    EXPECT_TRUE(result.reconnected);
    EXPECT_EQ(result.lines.size(), 9u) << "only the reset itself is the tool's block";
    // One pause of kResetWaitMs, then a single extra open of the port, before the follow-up
    // commands.
    EXPECT_EQ(rig.pauses, std::vector<int>{kResetWaitMs});
    EXPECT_EQ(rig.ports.opens(test::TableRig::kPort), opensBefore + 1);
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{{0x01}, {0x11}, {0x06, 0x06}}));

    // The same code under another name is only sent.
    rig.device.clearReceived();
    rig.pauses.clear();
    // The reset handling depends on the name as well as the code.
    SendRawCommand(run, 0, "Device Reset", {0x01}, false, 0);
    EXPECT_TRUE(rig.pauses.empty());
    EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{{0x01}});
}

TEST_F(RawCommandTest, AKeyIsNotSentUnencrypted)
{
    const Bytes key{1, 2, 3, 4, 5, 6, 7, 8};
    // The kSetUserKeyCommand prefix followed by eight key bytes, with Encrypted not ticked.
    const Bytes packet = Bytes(kSetUserKeyCommand.begin(), kSetUserKeyCommand.end()) + key;
    const auto result = SendRawCommand(run, 0, "Set User Key", packet, false, 0);
    EXPECT_FALSE(result.sent);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_TRUE(rig.device.commands().empty());
    // The refusal is a single message; no comms-log lines and no command are sent.
    ASSERT_EQ(rig.ui.messages().size(), 1u);
    EXPECT_EQ(rig.ui.messages()[0].text,
              "Set User Key carries a key: it is sent only with \"Encrypted\" ticked, so that "
              "the key never crosses the line in the clear. Nothing was sent.");
}

TEST_F(EncryptedRawCommandTest, AKeySentEncryptedIsMaskedInTheBlockAndWipedAfterwards)
{
    // The reply is keyed on the whole packet, so an F0 comes back only if the bytes arrive exactly
    // as built.
    rig.device.answers[Bytes{0x30, 0x05, 0x81, 0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17,
                             0x28}] = {0xF0};
    const Bytes packet{0x30, 0x05, 0x81, 0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17, 0x28};
    const auto result = SendRawCommand(run, 0, "Set User Key", packet, true, 0);
    EXPECT_TRUE(result.sent);
    ASSERT_EQ(rig.device.received().size(), 1u);
    EXPECT_EQ(rig.device.received()[0].command, packet);
    EXPECT_TRUE(rig.device.received()[0].encrypted);
    // After the first four bytes, every byte is shown as "**" in the transmit line.
    EXPECT_TRUE(hasLine(result.lines, "Plain Transmit data: 30 05 81 02 ** ** ** ** ** ** ** ** "))
        << ::testing::PrintToString(result.lines);
    EXPECT_TRUE(hasLine(result.lines, "Plain Receive data : F0 "));
    for (const std::string& line : result.lines)
        EXPECT_EQ(line.find("A1 B2 C3"), std::string::npos) << line;
    // After sending, the device's command buffer is zeroed where the key sat (bytes 4 to 11), and
    // the secret length is reset to 0.
    EXPECT_TRUE(std::all_of(device().Command.CommandBytes + 4, device().Command.CommandBytes + 12,
                            [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(device().CommandInfo.SecretLength, 0);
}
