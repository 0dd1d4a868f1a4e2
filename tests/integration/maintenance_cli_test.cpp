// The maintenance subcommands of kestrova-cli against the demo system of
// kestrova-sim (device 0: the Lumera at COM30 address 0).
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/sim_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>


using namespace kestrova;
using test::runCli;

namespace {

// Runs kestrova-cli maintenance subcommands as separate processes against the simulator's demo
// system and checks both their printed lines and what the device saw. The fixture starts the
// simulator and writes the search addresses into the settings, which the CLI processes also read.
// Its destructor sets RUN_EVXP back to 0 and switches the comms log off, the two values the key
// test changes. contains() is a plain substring test on captured output. keyFile() writes a key
// into the temporary folder, for the CLI to read on standard input.
class MaintenanceCliSimTest : public ::testing::Test {
protected:
    MaintenanceCliSimTest() { writeText(settings, keys::kSearchAddresses, "0, 1, 16"); }
    ~MaintenanceCliSimTest() override
    {
        // The CLI processes read these same settings, so without this the values the key test
        // writes would carry into later tests.
        writeText(settings, keys::kRunEvxp, "0");
        writeBool(settings, keys::kComsLogEnable, false);
    }

    // A key file of the user's own, holding `key`.
    std::string keyFile(const std::string& key)
    {
        // Every call uses the same file, so a later call replaces the earlier key.
        const std::string path = dir.filePath("user.key").toStdString();
        // The temporary ofstream is flushed and closed at the end of this statement, before chmod
        // narrows the file to owner read and write and before any CLI reads it.
        std::ofstream(path) << key << "\n";
        ::chmod(path.c_str(), 0600);
        return path;
    }

    test::SimProcess sim;
    SettingsStore settings;  // the test process's (temporary) settings folder
    QTemporaryDir dir;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(MaintenanceCliSimTest, StatusCommandsPrintTheDevicesAnswers)
{
    struct Case {
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        {"error-status", "Lumera: error status 16 (0x10) NONE\n"},
        {"reject-reason --device 0", "Lumera: reject reason 0 (0x00) No reject reason detected\n"},
        {"reset", "Lumera: reset\n"},
    };
    for (const Case& c : cases) {
        const auto run = runCli(c.args);
        EXPECT_EQ(run.status, 0) << c.args << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c.line)) << c.args << "\n" << run.output;
    }
    EXPECT_EQ(sim.executions(30, 0, 0x01), 1u);

    const auto interfaces = runCli("interface");
    EXPECT_EQ(interfaces.status, 0) << interfaces.output;
    EXPECT_TRUE(contains(interfaces.output, " interface codes\n  1 ")) << interfaces.output;

    const auto smart = runCli("smart-empty --device 2");
    EXPECT_EQ(smart.status, 0) << smart.output;
    EXPECT_TRUE(contains(smart.output, "smart emptying\n \nSmart Empty data------")) << smart.output;
    EXPECT_TRUE(contains(smart.output, "Unknown count:0\n----")) << smart.output;
}

TEST_F(MaintenanceCliSimTest, OptionsAreWrittenAndReadBack)
{
    const auto set = runCli("options --device 0 --set 0x21 --flag on");
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_TRUE(contains(set.output, "Lumera: option table written\n")) << set.output;

    // Read back without --device, the option table is printed in rows, and the value 0x21 written
    // above shows in the first row.
    const auto read = runCli("options");
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_TRUE(contains(read.output, "  00: 00 00 00 00 00 00 21 00")) << read.output;
    EXPECT_TRUE(contains(read.output, "  32: 00 00 00 EE 00")) << read.output;

    // Changing a device needs it named.
    EXPECT_EQ(runCli("options --set 1").status, 2);
}

TEST_F(MaintenanceCliSimTest, TheUserKeyNeverAppearsInTheOutput)
{
    writeBool(settings, keys::kComsLogEnable, true);
    // The loop variable holds RUN_EVXP values: under "1" the key must be withheld, and under "0"
    // it is sent and the log shows it masked.
    for (const char* evxpOff : {"0", "1"}) {
        writeText(settings, keys::kRunEvxp, evxpOff);
        // The key reaches the CLI on standard input, "-" plus a redirection, so it never appears
        // on a command line.
        const auto run = runCli("user-key --device 0 - < " + keyFile("1B2C3D4E5F6A7B8C"));
        if (std::string(evxpOff) == "1") {
            // With eVXP off the key would cross the line plain: not sent.
            EXPECT_NE(run.status, 0) << run.output;
            EXPECT_TRUE(contains(run.output, "SET_VXP_USER_KEY was not sent: with eVXP switched "
                                             "off the key would cross the line in the clear."))
                << run.output;
            // Neither the command's log block nor any part of the key shows up.
            EXPECT_FALSE(contains(run.output, "Command name: SET_VXP_USER_KEY")) << run.output;
            EXPECT_FALSE(contains(run.output, "1B2C3D4E")) << run.output;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, "Lumera: user key set\n")) << run.output;
        // The comms log prints the plain transmit line with each key byte replaced by asterisks.
        EXPECT_TRUE(contains(run.output, "Command name: SET_VXP_USER_KEY\n"
                                         "Plain Transmit data: 30 05 81 02 ** ** ** ** ** ** ** ** \n"))
            << run.output;
        // Runs of 4 bytes: the encrypted lines are random, and a shorter run
        // could turn up in them by chance.
        for (const char* part : {"1B2C3D4E", "1B 2C 3D 4E", "5F 6A 7B 8C"})
            EXPECT_FALSE(contains(run.output, part)) << "RUN_EVXP " << evxpOff << ": " << part;
    }
    // A key that is not 8 bytes is refused without quoting it.
    const auto bad = runCli("user-key --device 0 - < " + keyFile("1B2C3D4E5F6A7B"));
    // Fourteen hex digits make seven bytes, which is refused with status 2, and the digits are not
    // echoed.
    EXPECT_EQ(bad.status, 2);
    EXPECT_FALSE(contains(bad.output, "1B2C")) << bad.output;
}
