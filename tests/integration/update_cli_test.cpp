// kestrova-cli update against the demo system of kestrova-sim: a download to
// the Coriva (COM30 address 16) that the next scan sees, and the failures,
// each with its result text and exit status.
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/update_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

using namespace kestrova;
using test::runCli;

namespace {

class UpdateCliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(files.isValid()); }

    std::string file(const char* name, const test::UpdateFileRequest& request)
    {
        return test::MakeUpdateFile(files.path().toStdString(), name, request);
    }

    test::SimProcess sim;
    QTemporaryDir files;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(UpdateCliTest, ADownloadPrintsItsStepsAndTheNextScanReadsTheNewFirmware)
{
    // 13 image blocks after a RAM part of 2.
    const auto path = file("coriva.cf1", {"coriva", "CORV00999NEW", "EUR09990", 12 * 240 + 7, 480});
    // The first SYNCs go unanswered and every reply comes a little late, so
    // the phases last long enough to be printed.
    sim.control("drop 2 COM30 16");
    sim.control("delay 40 COM30 16");
    const auto run = runCli("update --port 30 --address 0x10 " + path);
    ASSERT_EQ(run.status, 0) << run.output;
    // Into a pipe: whole lines, no carriage return, in this order.
    EXPECT_FALSE(contains(run.output, "\r"));
    const std::regex steps(
        "^Downloading block 0 of 13\n"
        "(Block 0 of 13\n)?"
        "Block 0 of 13  Initiate communication\n"
        "(Block \\d+ of 13  [A-Za-z ]+\n)*"
        "Update complete at \\d\\d:\\d\\d:\\d\\d\n$");
    EXPECT_TRUE(std::regex_match(run.output, steps)) << run.output;
    EXPECT_TRUE(contains(run.output, "  Send update data\n")) << run.output;

    sim.control("delay 0");
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, "16");
    // The device restarts with the new image and its setup reports it.
    test::CliRun scan;
    for (int i = 0; i < 20 && !contains(scan.output, "CORV00999NEW"); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        scan = runCli("scan");
    }
    EXPECT_TRUE(contains(scan.output, "CORV00999NEW")) << scan.output;
}

TEST_F(UpdateCliTest, AFailurePrintsFailAndTheResultTextAndExitsOne)
{
    struct Case {
        const char* what;
        std::string args;
        const char* text;
    };
    const std::string coriva = file("coriva.cf1", {"coriva", "CORV00999NEW", "EUR09990"});
    const Case cases[] = {
        {"a file for another unit type",
         "--port 30 --address 16 " + file("lumera.qb1", {"lumera", "LUMR00999NEW", "EUR09990"}),
         "FAIL\nDownload error HEADER_FAIL\n"},
        {"a protected file",
         "--port 30 --address 16 " +
             file("protected.cf1", {"coriva", "CORV00999NEW", "EUR09990", 2000, 0, true}),
         "FAIL\nDownload error SECURITY_PROTECTED_FILE\n"},
        {"no such file", "--port 30 --address 16 " + files.path().toStdString() + "/none.cf1",
         "FAIL\nDownload error OPEN_FILE_ERROR\n"},
        {"no such port", "--port 99 --address 16 " + coriva,
         "FAIL\nDownload error PORT_OPEN_FAIL\nCOM99 could not be opened: another program"},
    };
    for (const Case& c : cases) {
        const auto run = runCli("update " + c.args);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c.text)) << c.what << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "Update complete")) << c.what;
    }
    // The device kept the image it had.
    EXPECT_TRUE(contains(sim.control("info COM30 16"), "CORV00610SIM"));
}

TEST_F(UpdateCliTest, BadArgumentsExitTwoBeforeAnythingIsSent)
{
    const std::string coriva = file("coriva.cf1", {"coriva", "CORV00999NEW", "EUR09990"});
    const std::vector<std::string> bad = {
        "--port 30 --address 128 " + coriva, "--port 0 --address 16 " + coriva,
        "--port 30 " + coriva,               "--port 30 --address 16",
        "--port 30 --address 16 " + coriva + " " + coriva,
        "--port 30 --address 16 --fast " + coriva};
    for (const std::string& args : bad) {
        const auto run = runCli("update " + args);
        EXPECT_EQ(run.status, 2) << args << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "usage: kestrova-cli update --port N --address A FILE"))
            << run.output;
    }
    EXPECT_EQ(sim.executions(30, 16, 0x11), 0u);
}

}  // namespace
