// The start of the system from the command line against the demo system of
// kestrova-sim: discovery, key negotiation and setup over real ptys.
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_text_system.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

using namespace kestrova;
using test::runCli;

namespace {

class ScanTest : public ::testing::Test {
protected:
    ScanTest() { writeText(settings, keys::kSearchAddresses, "0, 1, 16"); }
    ~ScanTest() override
    {
        writeText(settings, keys::kRunEvxp, "0");
        writeText(settings, keys::fixedKeyLow("Lumera"), keys::kDefaultFixedKeyHalf);
    }

    test::SimProcess sim;
    SettingsStore settings;  // the test process's (temporary) settings folder
};

constexpr uint8_t kKeyExchange = 0x4C;
constexpr uint8_t kFirmware = 0x20;

}  // namespace

TEST_F(ScanTest, FindsAndSetsUpEveryDemoDeviceOverEvxp)
{
    const auto run = runCli("scan");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* line : {" Serial com port(s) found", "Device found at Port 30 address 0",
                             "Device found at Port 30 address 16", "Device found at Port 31 address 0",
                             "4 found.", "Lumera found", "Banknote Validator found", "Coriva found",
                             "Pellis found"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_NE(run.output.find("1:5.00 EUR, 2:10.00 EUR"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("8:2.00 EUR"), std::string::npos) << run.output;
    // Keys were agreed (at scan and again when the ports were opened
    // together), and setup ran encrypted.
    EXPECT_GE(sim.executions(30, 0, kKeyExchange), 2u);
    EXPECT_GE(sim.executions(31, 0, kKeyExchange), 2u);
    EXPECT_EQ(sim.executions(30, 16, kFirmware), 1u);
}

TEST_F(ScanTest, WithEvxpSwitchedOffTheScanRunsPlainAndAgreesNoKey)
{
    writeText(settings, keys::kRunEvxp, "1");
    const auto run = runCli("scan");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Pellis found"), std::string::npos) << run.output;
    for (uint8_t address : {uint8_t(0), uint8_t(1), uint8_t(16)})
        EXPECT_EQ(sim.executions(30, address, kKeyExchange), 0u);
    EXPECT_EQ(sim.executions(30, 0, kFirmware), 1u);
}

TEST_F(ScanTest, AWrongFixedKeyFailsTheEncryptedSetupWithAClearMessage)
{
    writeText(settings, keys::fixedKeyLow("Lumera"), "12345");
    const auto run = runCli("scan");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Lumera did not accept the encrypted command "
                              "cmd_GET_FIRMWARE_VERSION: the host's fixed key does not match"),
              std::string::npos)
        << run.output;
    // The Coriva at address 16 has its own key setting and is unaffected.
    EXPECT_EQ(sim.executions(30, 16, kFirmware), 1u);
}

TEST_F(ScanTest, BadSearchAddressesStopTheScanBeforeAnyProbe)
{
    writeText(settings, keys::kSearchAddresses, "0-300");
    const auto run = runCli("scan");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Too many search addresses"), std::string::npos) << run.output;
    EXPECT_EQ(sim.executions(30, 0, 0x11), 0u);
}

// A device whose firmware and dataset texts hold terminal controls: the
// scan's table shows them escaped and no control byte reaches the terminal.
TEST(ScanDeviceText, ControlBytesFromADeviceArePrintedEscaped)
{
    test::SimProcess sim({}, false, test::kDeviceTextSystemConfig);
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, "0");

    const auto run = runCli("scan");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Lumera              LUMR00610\\x9b2J[0m "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" EUR\\x1b[2J1 "), std::string::npos) << run.output;
    for (const char ch : run.output) {
        const auto byte = static_cast<unsigned char>(ch);
        EXPECT_TRUE(ch == '\n' || (byte >= 0x20 && byte < 0x7F))
            << "byte " << unsigned(byte) << " printed raw:\n" << run.output;
    }
}

TEST_F(ScanTest, ARepeatedSearchAddressFindsEachDeviceOnceAndKeysItOnce)
{
    writeText(settings, keys::kSearchAddresses, "16, 0, 16, 1, 0");
    const auto run = runCli("scan");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("4 found."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("fixed key does not match"), std::string::npos) << run.output;
    EXPECT_EQ(sim.executions(30, 16, kFirmware), 1u);
}
