// kestrova-cli commands: the raw command definitions listed end to end, from
// the shipped file and from a file of the test's own.
#include "tests/support/cli_run.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kestrova::test::runCli;

namespace {

// Writes `text` into commands.cfg inside `dir` and returns its path. QFile closes the file when it
// goes out of scope, so the contents are on disk before runCli reads them. A failed open is
// recorded, but the path is still returned.
std::string definitionFile(const QTemporaryDir& dir, const char* text)
{
    const QString path = dir.filePath("commands.cfg");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path.toStdString();
}

}  // namespace

TEST(CommandsCli, TheShippedDefinitionsAreListedAndFilteredByGroup)
{
    const auto all = runCli("commands");
    ASSERT_EQ(all.status, 0) << all.output;
    // The column widths follow the widest cell in the listing, which is why the full list pads
    // Group to 9 characters and the Key-only list below pads it to 7.
    EXPECT_EQ(all.output.rfind("Group    Header            Length  Command\n", 0), 0u) << all.output;
    EXPECT_NE(all.output.find("\nGeneric  01                1       Reset\n"), std::string::npos)
        << all.output;
    EXPECT_NE(all.output.find("\nKey      30058102          12      Set User Key\n"),
              std::string::npos)
        << all.output;

    // A lowercase filter selects group Key, and later GENERIC selects Generic, so group matching
    // ignores case.
    const auto key = runCli("commands key");
    ASSERT_EQ(key.status, 0) << key.output;
    EXPECT_EQ(key.output,
              "Group  Header    Length  Command\n"
              "Key    4A        9       Set Generator\n"
              "Key    4B        9       Set Modulus\n"
              "Key    4C        9       Request Key Exchange\n"
              "Key    30058102  12      Set User Key\n");
}

TEST(CommandsCli, AnotherFileIsReadWithTheSameParser)
{
    QTemporaryDir dir;
    // The file has CRLF line ends and a blank line. The expected output shows headers written as
    // two uppercase hex digits (5 becomes 05, 0a becomes 0A), the text length "v" kept as is, and
    // the section name Odd appearing nowhere.
    const std::string path = definitionFile(
        dir, "[Generic]\r\nSync,11,1,0,\r\n\r\n[Odd]\r\nShort code,5,v,7,\r\nNo group,0a,2\r\n");
    const auto all = runCli("commands --file " + path + " All");
    ASSERT_EQ(all.status, 0) << all.output;
    EXPECT_EQ(all.output,
              "Group    Header  Length  Command\n"
              "Generic  11      1       Sync\n"
              "7        05      v       Short code\n"
              "Generic  0A              No group\n");
    // Here the filter comes before --file, while the run above puts it after, so both orders are
    // accepted.
    const auto filtered = runCli("commands GENERIC --file " + path);
    ASSERT_EQ(filtered.status, 0) << filtered.output;
    EXPECT_EQ(filtered.output.find("Short code"), std::string::npos) << filtered.output;
    EXPECT_NE(filtered.output.find("No group"), std::string::npos) << filtered.output;
}

TEST(CommandsCli, AMissingFileOrAnUnknownFilterFails)
{
    QTemporaryDir dir;
    const std::string missing = dir.filePath("none.cfg").toStdString();
    const auto none = runCli("commands --file " + missing);
    // A file that cannot be read exits with status 1, and the message includes the system's error
    // text and the full path.
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "kestrova-cli commands: The command definition file " + missing +
                               " cannot be read (No such file or directory): the command list "
                               "is empty.\n");

    // An unknown group, two filters, and --file without a path all count as argument errors with
    // status 2.
    for (const char* args : {"commands Coins", "commands Key Bnv", "commands --file"}) {
        const auto bad = runCli(args);
        EXPECT_EQ(bad.status, 2) << args;
        EXPECT_NE(bad.output.find("usage: kestrova-cli commands"), std::string::npos) << args;
    }
}
