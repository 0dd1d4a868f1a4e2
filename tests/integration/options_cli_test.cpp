// kestrova-cli address and host-key against the demo system of kestrova-sim
// (device 0: the Lumera at COM30 address 0; device 1: the validator at 1).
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

// Runs kestrova-cli's address and host-key commands as separate processes against the demo system.
// It checks the device's new address, the Startup settings the CLI stores, and that key material
// never shows in the output. OptionsCliTest puts the test-address and Lumera fixed-key settings
// back to their defaults before and after each test, because the settings folder is shared.
// keyFile() writes a key file to be read on standard input, startup() reads one Startup value, and
// contains() is a substring test.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class OptionsCliTest : public ::testing::Test {
protected:
    // The settings folder is shared by every test of the run: what these
    // commands store is put back to the defaults around each test.
    OptionsCliTest()
    {
        restoreDefaults();
        writeText(settings, keys::kSearchAddresses, "0, 1, 16");
    }
    ~OptionsCliTest() override { restoreDefaults(); }
    void restoreDefaults()
    {
        // Each listed setting is written back to its own default, def.
        for (const keys::SettingKey& key :
             {keys::kTestAddressNumber, keys::testAddress(2), keys::fixedKeyLow("Lumera"),
              keys::fixedKeyHigh("Lumera")})
            writeText(settings, key, key.def);
    }

    std::string keyFile(const std::string& key)
    {
        const std::string path = dir.filePath("host.key").toStdString();
        std::ofstream(path) << key << "\n";
        ::chmod(path.c_str(), 0600);
        return path;
    }
    std::string startup(const std::string& key)
    {
        // Using "absent" as the fallback tells a missing entry apart from any stored value.
        return settings.get(kApplication, keys::kSectionStartup, key, "absent");
    }

    test::SimProcess sim;
    SettingsStore settings;  // the test process's (temporary) settings folder
    QTemporaryDir dir;
};

}  // namespace

TEST_F(OptionsCliTest, AddressMovesTheDeviceAndTheNextScanFindsItThere)
{
    // Moves device 1, the validator at address 1, to 0x05; the RESET DEVICE line in the output
    // shows the CLI resets it afterwards.
    const auto moved = runCli("address --device 1 0x05");
    ASSERT_EQ(moved.status, 0) << moved.output;
    EXPECT_TRUE(contains(moved.output, "Banknote Validator: VXP address 05 (hex)\n")) << moved.output;
    EXPECT_TRUE(contains(moved.output, "RESET DEVICE Banknote Validator")) << moved.output;
    EXPECT_TRUE(contains(sim.control("list"), "COM30 5 ")) << sim.control("list");
    // The test-address count rises from its default of 2 to 3, the new address is stored as
    // TESTADDRESS2, and 5 is appended to the search addresses so the next scan looks there.
    EXPECT_EQ(startup("TESTADDRESSNUMBER"), "3");
    EXPECT_EQ(startup("TESTADDRESS2"), "5");
    EXPECT_EQ(startup("SEARCH_ADDRESSES"), "0, 1, 16, 5");

    // The scan finds the validator at 5 and no longer at 1.
    const auto scan = runCli("scan");
    ASSERT_EQ(scan.status, 0) << scan.output;
    EXPECT_TRUE(contains(scan.output, "Device found at Port 30 address 5\n")) << scan.output;
    EXPECT_FALSE(contains(scan.output, "Device found at Port 30 address 1\n")) << scan.output;
}

TEST_F(OptionsCliTest, BadAddressArgumentsAreRefusedBeforeAnyDeviceIsTouched)
{
    // Each case lacks the device or the address, has one argument too many, or gives an address
    // that is out of range or not a number; 128 and 0x80 are the same value written two ways.
    for (const char* args : {"address 5", "address --device 1", "address --device 1 128",
                             "address --device 1 0x80", "address --device 1 five",
                             "address --device 1 5 6"}) {
        const auto run = runCli(args);
        EXPECT_EQ(run.status, 2) << args << "\n" << run.output;
    }
    // No SYNC reached the device, and the stored test-address count still holds its default.
    EXPECT_EQ(sim.executions(30, 0, 0x11), 0u);
    EXPECT_EQ(startup("TESTADDRESSNUMBER"), "2");
}

TEST_F(OptionsCliTest, HostKeyLetsTheConsoleTalkToADeviceWhoseKeyChanged)
{
    // Byte 8 stays below 7F, because host-key refuses a higher value there, as the next test
    // shows.
    const std::string key = "1B2C3D4E5F6A7B0C";
    // The Lumera takes a new key at its reset; the host still has the old one.
    ASSERT_EQ(runCli("user-key --device 0 --key-file " + keyFile(key)).status, 0);
    ASSERT_EQ(runCli("reset --device 0").status, 0);
    const auto before = runCli("error-status --device 0");
    EXPECT_NE(before.status, 0) << before.output;

    const auto set = runCli("host-key --device 0 - < " + keyFile(key));
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_TRUE(contains(set.output, "Lumera: host key set\n")) << set.output;
    EXPECT_FALSE(contains(set.output, "RESET DEVICE")) << set.output;
    // The key is stored as two signed 32-bit halves, lowest byte first, written in decimal: 1B 2C
    // 3D 4E gives 0x4E3D2C1B for the low half, and 5F 6A 7B 0C gives 0x0C7B6A5F for the high half.
    EXPECT_EQ(settings.get(kApplication, keys::kSectionStartupUpper, "Lumera_KEY_LOW", ""),
              std::to_string(int32_t(0x4E3D2C1B)));
    EXPECT_EQ(settings.get(kApplication, keys::kSectionStartupUpper, "Lumera_KEY_HIGH", ""),
              std::to_string(int32_t(0x0C7B6A5F)));
    // No run of the key appears, whether packed together or spaced.
    for (const char* part : {"1B2C", "1B 2C", "3D4E", "3D 4E", "7B0C", "7B 0C"})
        EXPECT_FALSE(contains(set.output, part)) << part;

    const auto after = runCli("error-status --device 0");
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_TRUE(contains(after.output, "Lumera: error status 16 (0x10) NONE\n")) << after.output;
}

TEST_F(OptionsCliTest, AHostKeyIsNeverTakenFromTheCommandLineNorWithAByteAbove7F)
{
    // A key given as an argument is refused with status 2 and is not echoed.
    const auto argument = runCli("host-key --device 0 1B2C3D4E5F6A7B0C");
    EXPECT_EQ(argument.status, 2);
    EXPECT_TRUE(contains(argument.output, "a key is not taken on the command line")) << argument.output;
    EXPECT_FALSE(contains(argument.output, "1B2C")) << argument.output;

    // The last byte, 8C, is above 7F: the key is refused, and that byte is not quoted.
    const auto large = runCli("host-key --device 0 - < " + keyFile("1B2C3D4E5F6A7B8C"));
    EXPECT_EQ(large.status, 2);
    EXPECT_TRUE(contains(large.output, "byte 8 of the key is above 7F")) << large.output;
    EXPECT_FALSE(contains(large.output, "8C")) << large.output;

    // Without --device nothing is sent, and the Lumera's low key half keeps its default.
    const auto noDevice = runCli("host-key - < " + keyFile("1B2C3D4E5F6A7B0C"));
    EXPECT_EQ(noDevice.status, 2);
    EXPECT_EQ(sim.executions(30, 0, 0x11), 0u);
    EXPECT_EQ(readText(settings, keys::fixedKeyLow("Lumera")), keys::kDefaultFixedKeyHalf);
}
