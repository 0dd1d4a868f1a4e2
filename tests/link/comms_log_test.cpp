/*
 * Tests CommsLog, which turns one exchange into a nine-line text block: the command info's plain
 * and wire packets, plus the command's port and a device name. It appends that block to a
 * MemoryLogList and, when the settings store switches file logging on, appends the same lines to a
 * file with CRLF endings. Each test builds the same sample exchange in the fixture, calls format
 * or write, and then checks the lines, the program-wide packet counter, the file's contents and
 * permission bits, and the messages the recording UI received.
 */
#include "link/comms_log.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/settings_keys.h"
#include "tests/support/recording_ui.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The length is bytes.size() cast to uint8_t, so callers keep to 255 bytes or fewer, the most that
// length can hold. timeMs defaults to 0 and only matters for the wire receive packet, whose time
// is the one shown as the reply time.
void setPacket(vxp::VxpPacket& packet, std::vector<uint8_t> bytes, uint16_t timeMs = 0)
{
    // Bytes past the length must never be shown: fill them with a marker.
    std::fill(std::begin(packet.PacketData), std::end(packet.PacketData), uint8_t(0xEE));
    packet.PacketLength = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), packet.PacketData);
    packet.PacketTimeMs = timeMs;
}

// Binary mode keeps every CR LF as written, so file contents can be compared byte for byte. A file
// that cannot be opened yields an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Members are built in declaration order. dir_ exists before store_ is placed in its "config"
// folder, and store_ and ui_ exist before log_ takes both. Each test therefore gets its own
// settings and log folder.
class CommsLogTest : public ::testing::Test {
protected:
    CommsLogTest()
    {
        command_.PortNumber = 3;
        info_.CommandName = "cmd_SETUP_REQUEST";
        setPacket(info_.PlainTransmit, {0x05});
        // The lower-case 0x7c is printed as "7C": the first test expects upper-case hex.
        setPacket(info_.PlainReceive, {0xF0, 0x0A, 0x00, 0xFF, 0x7c});
        setPacket(info_.WireTransmit, {0x7F, 0x80, 0x11, 0x7E});
        // This 37 is the "Reply Time (ms): 37" line: the time is read from the wire receive
        // packet, not the plain one.
        setPacket(info_.WireReceive, {0x7F, 0x80, 0x0A}, 37);
    }

    // The "comms" subfolder is not created here; tests that need the file to be writable create it
    // themselves.
    std::string logPath() const { return dir_.path().toStdString() + "/comms/CVLOG.cvl"; }

    // Both settings are read when a block is written, so tests can change the path between writes
    // and the next write follows it.
    void logToFile(const std::string& path)
    {
        writeBool(store_, keys::kLogEnabled, true);
        writeText(store_, keys::cvLogPath(), path);
    }

    QTemporaryDir dir_;
    SettingsStore store_{dir_.path().toStdString() + "/config"};
    test::RecordingUi ui_;
    CommsLog log_{store_, ui_};
    vxp::VxpCommandInfo info_;
    vxp::VxpCommand command_;
};

TEST_F(CommsLogTest, FormatsTheNineLinesOfAnExchange)
{
    const QDateTime before = QDateTime::currentDateTime();
    // packetCount() is read after the call, so the header carries the number this very block took.
    // For example, if the counter stands at 5 afterwards, the header begins "Packet# 5 Lumera COM
    // 3  ".
    const std::vector<std::string> lines = log_.format(info_, command_, "Lumera");
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_EQ(lines.size(), 9u);

    // The header layout is the number, the device name, "COM" and the port, two spaces, 74 dashes,
    // one space, then the timestamp.
    const std::string head = "Packet# " + std::to_string(log_.packetCount()) + " Lumera COM 3  " +
                             std::string(74, '-') + " ";
    ASSERT_EQ(lines[0].substr(0, head.size()), head);
    const std::string stamp = lines[0].substr(head.size());
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
        << stamp;
    // The stamp is parsed with the same pattern the regex checked. If parsing failed, the time
    // comparisons below would mean nothing, hence ASSERT.
    const QDateTime when =
        QDateTime::fromString(QString::fromStdString(stamp), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(when.isValid()) << stamp;
    // Local time, to the millisecond: it lies between the two clock readings.
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);

    // Each byte prints as two hex digits and a space. The blank separator lines are a single
    // space, and the reply time comes last.
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "Command name: cmd_SETUP_REQUEST",
                        "Plain Transmit data: 05 ",
                        "Plain Receive data : F0 0A 00 FF 7C ",
                        " ",
                        "Encrypted packet transmit: 7F 80 11 7E ",
                        "Encrypted packet receive : 7F 80 0A ",
                        "Reply Time (ms): 37",
                        " ",
                    }));
}

// With no bytes the labels end at their own text: the trailing space seen elsewhere belongs to
// each byte, not to the label.
TEST_F(CommsLogTest, EmptyPacketsGiveTheBareLabels)
{
    setPacket(info_.PlainTransmit, {});
    setPacket(info_.PlainReceive, {});
    setPacket(info_.WireTransmit, {});
    setPacket(info_.WireReceive, {}, 0);
    info_.CommandName.clear();
    const std::vector<std::string> lines = log_.format(info_, command_, "Coriva");
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], "Command name: ");
    EXPECT_EQ(lines[2], "Plain Transmit data: ");
    EXPECT_EQ(lines[3], "Plain Receive data : ");
    EXPECT_EQ(lines[5], "Encrypted packet transmit: ");
    EXPECT_EQ(lines[6], "Encrypted packet receive : ");
    EXPECT_EQ(lines[7], "Reply Time (ms): 0");
}

// This checks the limits: the longest packet (255 bytes), the largest uint16_t reply time and the
// largest uint8_t port number.
TEST_F(CommsLogTest, LongestPacketsAndLargestNumbersAreShownWhole)
{
    std::vector<uint8_t> all(255);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i);
    setPacket(info_.WireTransmit, all);
    setPacket(info_.WireReceive, {0x10}, 65535);
    command_.PortNumber = 255;
    const std::vector<std::string> lines = log_.format(info_, command_, "Lumera");

    std::string expected = "Encrypted packet transmit: ";
    const char* hex = "0123456789ABCDEF";
    // Each i gives its two hex digits and a space, e.g. i = 171 gives "AB ", up to "FE " for the
    // last byte.
    for (int i = 0; i < 255; ++i) expected += {hex[i >> 4], hex[i & 15], ' '};
    EXPECT_EQ(lines[5], expected);
    EXPECT_EQ(lines[7], "Reply Time (ms): 65535");
    EXPECT_NE(lines[0].find(" COM 255  --"), std::string::npos) << lines[0];
}

// The second log starts from where log_ left the counter: log_'s block took start + 1, so other's
// block takes start + 2, and both report start + 2.
TEST_F(CommsLogTest, EveryBlockTakesTheNextPacketNumber)
{
    const uint32_t start = log_.packetCount();
    log_.format(info_, command_, "Lumera");
    EXPECT_EQ(log_.packetCount(), start + 1);

    // The counter is program-wide: another log continues it.
    test::RecordingUi otherUi;
    CommsLog other(store_, otherUi);
    const std::vector<std::string> lines = other.format(info_, command_, "Coriva");
    EXPECT_EQ(other.packetCount(), start + 2);
    EXPECT_EQ(log_.packetCount(), start + 2);
    EXPECT_EQ(lines[0].rfind("Packet# " + std::to_string(start + 2) + " Coriva COM 3 ", 0), 0u)
        << lines[0];
}

TEST_F(CommsLogTest, AFullListIsClearedBeforeTheNextBlock)
{
    // The list keeps appending until it already holds 2000 lines, then is cleared before the new
    // block. Traced: 1991 + 9 = 2000 and 1999 + 9 = 2008 are appended, while 2000, 2008 and 5000
    // are cleared and leave only the new 9.
    const struct {
        int linesBefore;
        int linesAfter;
    } cases[] = {{0, 9}, {1991, 2000}, {1999, 2008}, {2000, 9}, {2008, 9}, {5000, 9}};
    for (const auto& c : cases) {
        MemoryLogList list;
        list.addLines(std::vector<std::string>(std::size_t(c.linesBefore), "old"));
        log_.write(list, info_, command_, "Lumera");
        EXPECT_EQ(list.lineCount(), c.linesAfter) << c.linesBefore << " lines before";
        EXPECT_EQ(list.lines().back(), " ");
        // lineCount - 8 is the second line of the last block, its command name, so this confirms
        // the block sits at the end intact.
        EXPECT_EQ(list.lines()[std::size_t(list.lineCount() - 8)],
                  "Command name: cmd_SETUP_REQUEST");
    }
}

// kLogEnabled is left unset here, so a stored path and an existing folder are not enough: no file
// is written, not even at the default path, and window events are not run.
TEST_F(CommsLogTest, FileFlagOffWritesNoFile)
{
    writeText(store_, keys::cvLogPath(), logPath());
    fs::create_directories(fs::path(logPath()).parent_path());
    MemoryLogList list;
    log_.write(list, info_, command_, "Lumera");
    EXPECT_EQ(list.lineCount(), 9);
    EXPECT_FALSE(fs::exists(logPath()));
    EXPECT_FALSE(fs::exists(defaultCommsLogPath()));
    EXPECT_EQ(ui_.processEventsCalls(), 0);
}

// The earlier line is kept and both blocks are appended after it, each line ending in CR LF. The
// second block differs only in its plain receive data, and 18 list lines make two blocks.
TEST_F(CommsLogTest, FileGetsEachBlockAppendedWithCrLf)
{
    fs::create_directories(fs::path(logPath()).parent_path());
    std::ofstream(logPath(), std::ios::binary) << "earlier run\r\n";
    logToFile(logPath());

    MemoryLogList list;
    log_.write(list, info_, command_, "Lumera");
    EXPECT_EQ(ui_.processEventsCalls(), 1) << "window events run after the file is written";
    setPacket(info_.PlainReceive, {0x0A});
    log_.write(list, info_, command_, "Coriva");
    EXPECT_EQ(ui_.processEventsCalls(), 2);

    std::string expected = "earlier run\r\n";
    for (const std::string& line : list.lines()) expected += line + "\r\n";
    EXPECT_EQ(list.lineCount(), 18);
    EXPECT_EQ(readFile(logPath()), expected);
}

// With logging on and no stored path, the block goes to defaultCommsLogPath().
TEST_F(CommsLogTest, WithoutAStoredPathTheDefaultFileIsUsed)
{
    writeBool(store_, keys::kLogEnabled, true);
    MemoryLogList list;
    log_.write(list, info_, command_, "Lumera");
    const std::string text = readFile(defaultCommsLogPath());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("Plain Receive data : F0 0A 00 FF 7C \r\n"), std::string::npos);
}

TEST_F(CommsLogTest, NewLogFileIsReadableByItsOwnerOnly)
{
    fs::create_directories(fs::path(logPath()).parent_path());
    logToFile(logPath());
    // With umask 0 the resulting mode shows only what the log itself asks for on creation. The old
    // mask is restored at once so later tests are unaffected.
    const mode_t saved = ::umask(0);
    MemoryLogList list;
    log_.write(list, info_, command_, "Lumera");
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// This covers files that group or others could read, and one that is already 0600. Each ends at
// 0600 with its earlier text kept and the new block appended directly after it, and no message is
// shown.
TEST_F(CommsLogTest, AnExistingLogOthersCanReadIsNarrowedBeforeItGrows)
{
    fs::create_directories(fs::path(logPath()).parent_path());
    logToFile(logPath());
    for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0604), mode_t(0666), mode_t(0600)}) {
        fs::remove(logPath());
        std::ofstream(logPath(), std::ios::binary) << "earlier run\r\n";
        ASSERT_EQ(::chmod(logPath().c_str(), mode), 0);
        MemoryLogList list;
        log_.write(list, info_, command_, "Lumera");
        struct stat st {};
        ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << mode;
        const std::string text = readFile(logPath());
        EXPECT_EQ(text.rfind("earlier run\r\nPacket# ", 0), 0u) << std::oct << mode;
    }
    EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(CommsLogTest, TheLogIsNeverWrittenThroughALinkOrIntoAnythingButAFile)
{
    const std::string folder = dir_.path().toStdString();
    const std::string target = folder + "/shared.txt";
    std::ofstream(target) << "someone else's";
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    };
    // The cases are a link to an existing file, a link whose target does not exist yet, and a
    // device node.
    const Case cases[] = {
        {"link to a file", folder + "/link.cvl",
         "The comms log file " + folder +
             "/link.cvl is a symbolic link; nothing is written to it. Choose the file itself or "
             "another path."},
        {"link to nothing yet", folder + "/dangling.cvl",
         "The comms log file " + folder +
             "/dangling.cvl is a symbolic link; nothing is written to it. Choose the file itself "
             "or another path."},
        {"device", "/dev/null",
         "The comms log file /dev/null is not a regular file; nothing is written to it."},
    };
    fs::create_symlink(target, folder + "/link.cvl");
    fs::create_symlink(folder + "/created-by-the-log.txt", folder + "/dangling.cvl");
    // ui_ is cleared per case, so the single message each case expects comes from that case's path
    // alone.
    for (const Case& c : cases) {
        ui_.clearRecords();
        logToFile(c.path);
        for (int i = 0; i < 3; ++i) {
            MemoryLogList list;
            log_.write(list, info_, command_, "Lumera");
            EXPECT_EQ(list.lineCount(), 9) << c.name << ": the list is always written";
        }
        ASSERT_EQ(ui_.messages().size(), 1u) << c.name << ": told once, not per exchange";
        EXPECT_EQ(ui_.messages()[0].text, c.message);
        EXPECT_EQ(ui_.messages()[0].icon, MessageIcon::Exclamation);
    }
    // Neither the link's target nor the dangling link's target is touched: nothing is written
    // through either link.
    EXPECT_EQ(readFile(target), "someone else's");
    EXPECT_FALSE(fs::exists(folder + "/created-by-the-log.txt"));
}

TEST_F(CommsLogTest, AnUnwritableFileStillFillsTheList)
{
    // A path under a regular file cannot be opened, even by root.
    const std::string blocker = dir_.path().toStdString() + "/plain-file";
    std::ofstream(blocker) << "x";
    // The second path is the temporary folder itself, a directory, which also cannot be opened as
    // the log file.
    const std::string paths[] = {blocker + "/CVLOG.cvl", dir_.path().toStdString()};
    for (const std::string& path : paths) {
        logToFile(path);
        MemoryLogList list;
        log_.write(list, info_, command_, "Lumera");
        EXPECT_EQ(list.lineCount(), 9) << path;
    }
    EXPECT_EQ(readFile(blocker), "x");
}

// showEnabled() is false while kComsLogEnable is unset and follows each later change to it.
TEST_F(CommsLogTest, ShowFlagFollowsTheSetting)
{
    EXPECT_FALSE(log_.showEnabled());
    writeBool(store_, keys::kComsLogEnable, true);
    EXPECT_TRUE(log_.showEnabled());
    writeBool(store_, keys::kComsLogEnable, false);
    EXPECT_FALSE(log_.showEnabled());
}

}  // namespace
}  // namespace kestrova
