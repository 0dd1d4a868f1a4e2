// Keys given to kestrova-cli: never taken from its arguments, read from
// standard input or a file of the user's own, and never printed. Against the
// demo system of kestrova-sim (device 0: the Lumera at COM30 address 0).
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

constexpr uint8_t kSync = 0x11;
constexpr uint8_t kFirmware = 0x20;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class CliKeysTest : public ::testing::Test {
protected:
    CliKeysTest() { writeText(settings, keys::kSearchAddresses, "0, 1, 16"); }
    ~CliKeysTest() override
    {
        writeText(settings, keys::fixedKeyLow("Lumera"), keys::kDefaultFixedKeyHalf);
        writeText(settings, keys::fixedKeyHigh("Lumera"), keys::kDefaultFixedKeyHalf);
    }

    // A file in the test's folder holding `text`, with the given mode.
    std::string file(const std::string& name, const std::string& text, mode_t mode = 0600)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // No key text in any form the command line could have printed it in.
    static void expectNoKeyIn(const std::string& output)
    {
        for (const char* part : {"1B2C3D4E", "1B 2C 3D 4E", "5F6A7B8C", "1b2c3d4e", "4E3D2C1B",
                                 "8C7B6A5F", "1312631835", "-1938068897"})
            EXPECT_FALSE(contains(output, part)) << part << " in:\n" << output;
    }

    test::SimProcess sim;
    SettingsStore settings;  // the test process's (temporary) settings folder
    QTemporaryDir dir;
};

}  // namespace

// The user key goes to the device byte for byte from standard input; after
// the device's reset it is the fixed key, which the console then needs in its
// settings, given from a file and from standard input.
TEST_F(CliKeysTest, KeysComeFromStandardInputOrAPrivateFileAndReachTheDevice)
{
    const std::string userKey = file("user.key", "1B2C3D4E5F6A7B8C\n");

    // On the command line: refused before any device is touched.
    struct Refused {
        std::string args;
        const char* says;
    };
    const Refused refused[] = {
        {"user-key --device 0 1B2C3D4E5F6A7B8C", "not taken on the command line"},
        {"user-key --device 0 1B2C3D4E5F6A7B8C - < " + userKey, "not taken on the command line"},
        {"user-key --device 0 --key-file " + file("open.key", "1B2C3D4E5F6A7B8C", 0644),
         "make it private with chmod 600"},
        {"user-key --device 0 --key-file " + file("shared.key", "1B2C3D4E5F6A7B8C", 0660),
         "can be read or changed by other users (mode 0660)"},
        {"user-key --device 0 --key-file " + dir.path().toStdString(), "not a regular file"},
        {"user-key --device 0 - < " + file("short.key", "1B2C3D4E5F6A7B"), "16 hexadecimal digits"},
        {"user-key --device 0 - < /dev/null", "no key on standard input"},
        {"settings set Kestrova STARTUP Lumera_KEY_LOW 0x4E3D2C1B", "not taken on the command line"},
        {"settings set Kestrova STARTUP lumera_key_high -1938068897", "not taken on the command line"},
        {"settings set Kestrova SETTINGS StartupString 1B2C3D4E", "not taken on the command line"},
        {"settings set Kestrova STARTUP Lumera_KEY_LOW - < " + file("word.key", "4E3D2C1B"),
         "signed 32-bit number"},
        {"send --port 30 --address 0 30 05 81 02 1B 2C 3D 4E 5F 6A 7B 8C", "use kestrova-cli user-key"},
    };
    for (const Refused& r : refused) {
        const auto run = runCli(r.args);
        EXPECT_EQ(run.status, 2) << r.args << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, r.says)) << r.args << "\n" << run.output;
        expectNoKeyIn(run.output);
    }
    EXPECT_EQ(sim.executions(30, 0, kSync), 0u) << "a refused key started a scan";
    EXPECT_EQ(readText(settings, keys::fixedKeyLow("Lumera")), keys::kDefaultFixedKeyHalf);

    const auto set = runCli("user-key --device 0 - < " + userKey);
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_TRUE(contains(set.output, "Lumera: user key set\n")) << set.output;
    expectNoKeyIn(set.output);

    // The key becomes the fixed key at the reset; the console's default key
    // no longer opens the Lumera's encrypted commands.
    ASSERT_EQ(sim.control("reset COM30 0"), "OK");
    EXPECT_TRUE(contains(sim.control("info COM30 0"), "fixed key user key\n"));
    const auto stale = runCli("scan");
    EXPECT_EQ(stale.status, 1) << stale.output;
    EXPECT_TRUE(contains(stale.output, "the host's fixed key does not match")) << stale.output;

    // The key sent first byte first is 0x8C7B6A5F4E3D2C1B: low half 0x4E3D2C1B,
    // high half 0x8C7B6A5F, stored as the signed numbers the store holds.
    const auto low = runCli("settings set Kestrova STARTUP Lumera_KEY_LOW --key-file " +
                            file("low.key", "0x4E3D2C1B\n"));
    ASSERT_EQ(low.status, 0) << low.output;
    const auto high = runCli("settings set Kestrova STARTUP Lumera_KEY_HIGH - < " +
                             file("high.key", " -1938068897 \n"));
    ASSERT_EQ(high.status, 0) << high.output;
    EXPECT_EQ(readText(settings, keys::fixedKeyLow("Lumera")), "1312631835");
    EXPECT_EQ(readText(settings, keys::fixedKeyHigh("Lumera")), "-1938068897");

    // The Lumera is set up over eVXP again. (The discovery keys every device
    // not at address 16 with the Lumera's key settings, so the validator and
    // the Pellis now fail: only the Lumera's result counts here.)
    const uint64_t firmwareReads = sim.executions(30, 0, kFirmware);
    const auto scan = runCli("scan");
    EXPECT_EQ(sim.executions(30, 0, kFirmware), firmwareReads + 1) << scan.output;
    EXPECT_FALSE(contains(scan.output, "Lumera did not accept")) << scan.output;
    EXPECT_TRUE(contains(scan.output, "0      COM30  0        Lumera              LUMR00610SIM"))
        << scan.output;

    // Reading a key setting back does not print it either.
    const auto get = runCli("settings get Kestrova STARTUP Lumera_KEY_LOW");
    EXPECT_EQ(get.status, 2) << get.output;
    EXPECT_TRUE(contains(get.output, "holds a key, which is not printed")) << get.output;
    expectNoKeyIn(get.output);
}
