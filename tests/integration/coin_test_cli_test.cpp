// kestrova-cli coin-test against the demo system of kestrova-sim (device 2:
// the Coriva at COM30 address 16): the readings as lines, the test payout,
// the arguments it refuses, and a device lost in the middle of the cycles.
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <vector>

using namespace kestrova;
using test::runCli;

namespace {

// Each test gets its own simulator process and its own settings, so search addresses and counters
// written in one test never reach the next.
class CoinTestCliTest : public ::testing::Test {
protected:
    // The search addresses are stored before any runCli call, so every kestrova-cli run in these
    // tests scans addresses 0, 1 and 16, and finds the Coriva at 16.
    CoinTestCliTest() { writeText(settings, keys::kSearchAddresses, "0, 1, 16"); }

    test::SimProcess sim;
    SettingsStore settings;  // the test process's (temporary) settings folder
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One parsed block; the -1 defaults are never seen in results because readings() fills all three
// fields before pushing a block.
struct Reading {
    int avs = -1, avc = -1, avct = -1;
};

// The blocks of readings in the output; a block out of order is a failure.
std::vector<Reading> readings(const std::string& output)
{
    // Splits the output into lines first, so a block can be checked by looking ahead three lines
    // from its AVS line.
    std::vector<Reading> out;
    std::istringstream in(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 only matches at the start, so this is a prefix test and an "AVS: "
        // inside another line is not taken as a block.
        if (lines[i].rfind("AVS: ", 0) != 0) continue;
        EXPECT_LT(i + 3, lines.size()) << "a block cut short";
        // The EXPECT above records the failure, and this break keeps the lookahead from indexing
        // past the last line.
        if (i + 3 >= lines.size()) break;
        EXPECT_EQ(lines[i + 1].rfind("AVC: ", 0), 0u) << lines[i + 1];
        EXPECT_EQ(lines[i + 2].rfind("AVCT: ", 0), 0u) << lines[i + 2];
        EXPECT_EQ(lines[i + 3], "-");
        // The offsets skip the labels: "AVS: " and "AVC: " are 5 characters, "AVCT: " is 6, so the
        // block "AVS: 0", "AVC: 40", "AVCT: 25", "-" gives {0, 40, 25}.
        out.push_back({std::stoi(lines[i].substr(5)), std::stoi(lines[i + 1].substr(5)),
                       std::stoi(lines[i + 2].substr(6))});
    }
    return out;
}

}  // namespace

TEST_F(CoinTestCliTest, OneCycleReadsTheCorivaAtRestAndPaysNothing)
{
    // With --seconds 0 exactly one block is printed, which the size check below holds.
    const auto run = runCli("coin-test --device 2 --seconds 0");
    EXPECT_EQ(run.status, 0) << run.output;
    // The leading newline ties the block to the start of a line, so "AVS: 0" cannot be matched as
    // the tail of a longer number.
    EXPECT_TRUE(contains(run.output, "\nAVS: 0\nAVC: 40\nAVCT: 25\n-\n")) << run.output;
    EXPECT_EQ(readings(run.output).size(), 1u);
    EXPECT_EQ(sim.executions(30, 16, 0x33), 0u);
    EXPECT_EQ(sim.executions(30, 16, 0x07), 1u);
}

TEST_F(CoinTestCliTest, APayoutRunsTheMotorWhileTheCoinsLeave)
{
    const auto run = runCli("coin-test --device 2 --seconds 3 --pay");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Pay 10.00 EUR: accepted\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "DISPENSED 10.00")) << run.output;
    EXPECT_TRUE(contains(sim.control("paid COM30 16"), "EUR 10.00"));

    const auto blocks = readings(run.output);
    // An ASSERT here, because the peak and last-block checks below need a non-empty list.
    ASSERT_GE(blocks.size(), 5u) << run.output;
    int topSpeed = 0, topCurrent = 0;
    for (const Reading& r : blocks) {
        topSpeed = std::max(topSpeed, r.avs);
        topCurrent = std::max(topCurrent, r.avc);
    }
    // The peaks only have to be reached in some block; the at-rest values from the first test are
    // speed 0 and current 40.
    EXPECT_GT(topSpeed, 500) << run.output;
    EXPECT_GT(topCurrent, 390) << run.output;
    EXPECT_EQ(blocks.back().avc, 40) << "the motor is off again by the end";
}

TEST_F(CoinTestCliTest, RefusesWhatItCannotTest)
{
    struct Case {
        const char* args;
        const char* message;
    };
    // Every case must exit with status 2, whether the arguments are malformed or the device cannot
    // be coin-tested; for device 9 only the number is required in the message.
    const Case cases[] = {
        {"coin-test", "usage: kestrova-cli coin-test --device N"},
        {"coin-test --device 2 --seconds soon", "usage:"},
        {"coin-test --device 2 --seconds -1", "usage:"},
        {"coin-test --device 2 --pay now", "usage:"},
        {"coin-test --device 0 --seconds 0", "Lumera is not a coin recycler"},
        {"coin-test --device 9 --seconds 0", "9"},
    };
    for (const Case& c : cases) {
        const auto run = runCli(c.args);
        EXPECT_EQ(run.status, 2) << c.args << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c.message)) << c.args << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "AVS: ")) << c.args;
    }
    // Counted after all six runs, so no refused run may have sent 0x33 to address 16.
    EXPECT_EQ(sim.executions(30, 16, 0x33), 0u) << "nothing was paid";
}

TEST_F(CoinTestCliTest, APortLostMidwayEndsTheTestWithAFailure)
{
    // popen is used instead of runCli so that output can be read while the program is still
    // running. The 30 seconds keep it running while the port is unplugged, and 2>&1 captures the
    // stop message.
    const std::string cmd =
        std::string(KESTROVA_CLI_PATH) + " coin-test --device 2 --seconds 30 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[512];
    // Lose the port once the first readings are out.
    while (std::fgets(line, sizeof line, pipe)) {
        output += line;
        // A "-" line closes a block, so at least one full reading is in the output before the port
        // goes.
        if (std::string(line) == "-\n") break;
    }
    sim.control("unplug COM30");
    while (std::fgets(line, sizeof line, pipe)) output += line;
    const int status = ::pclose(pipe);
    // pclose returns a wait status, and WEXITSTATUS is only meaningful once WIFEXITED holds. Exit
    // code 1 is the runtime failure here, as opposed to code 2 for refused arguments.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_TRUE(contains(output, "coin-test stopped")) << output;
    EXPECT_GE(readings(output).size(), 1u);
}
