// kestrova-cli kord-log and interface --set against kestrova-sim's small
// KORD system (tests/support/kord_system.h): the unit's log after a bag
// change, and interfaces switched on a coin and a note device, read back from
// the devices afterwards.
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/kord_system.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

using namespace kestrova;
using test::runCli;

namespace {

class KordInterfaceCliTest : public ::testing::Test {
protected:
    // The simulator runs the KORD configuration, and the CLI is pointed at that system's own
    // search addresses instead of the demo's.
    KordInterfaceCliTest() : sim({}, false, test::kKordSystemConfig)
    {
        writeText(settings, keys::kSearchAddresses, test::kKordSystemSearchAddresses);
    }
    bool infoHas(const std::string& device, const std::string& line)
    {
        // Wrapping the line in newlines makes only a whole line of the info reply match.
        return sim.control("info " + device).find("\n" + line + "\n") != std::string::npos;
    }

    test::SimProcess sim;
    SettingsStore settings;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(KordInterfaceCliTest, KordLogPrintsTheFivePagesOfTheUnitsLog)
{
    // A new bag goes in: the first one moves to entry 1.
    ASSERT_EQ(sim.control("cashbox COM42 0 out 4"), "OK");
    // Both control calls must answer OK before the log is read; otherwise the pages below would
    // not show the bag change.
    ASSERT_EQ(sim.control("cashbox COM42 0 back 11223344"), "OK");

    // Without --device the log comes from address 0 on COM42, as the 0x66 count there shows.
    const auto run = runCli("kord-log");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "KORD - Transaction Log (1/5)\n"
                                     "  Table Number  2\n"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "  Barcode       11223344\n"
                                     "  Country       GBP\n"))
        << run.output;
    // Page 2 shows the earlier bag at table 1, with its own barcode and counts, under the newer
    // one on page 1.
    EXPECT_TRUE(contains(run.output, "KORD - Transaction Log (2/5)\n"
                                     "  Table Number  1\n"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "  Barcode       20241212\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "  Unknown       7\n"
                                     "  Total         7\n"))
        << run.output;
    for (const char* page : {"3/5", "4/5", "5/5"})
        EXPECT_TRUE(contains(run.output, "KORD - Transaction Log (" + std::string(page) +
                                             ")\n  No data found for this log\n"))
            << page << "\n" << run.output;
    // One 0x66 request is sent per page, five in all, including the three empty pages.
    EXPECT_EQ(sim.executions(42, 0, 0x66), 5u);

    const auto lumera = runCli("kord-log --device 1");
    // A device that keeps no log fails with status 1 before anything is sent to it, so address 1
    // sees no 0x66.
    EXPECT_EQ(lumera.status, 1);
    EXPECT_TRUE(contains(lumera.output, "device 1 (Lumera) keeps no transaction log")) << lumera.output;
    EXPECT_EQ(sim.executions(42, 1, 0x66), 0u);
}

TEST_F(KordInterfaceCliTest, ACoinDeviceTakesItsNewInterfaceWithoutAReset)
{
    const auto run = runCli("interface --device 2 --set CCT");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Arvenis: interface set to CCT (ccTalk)\n")) << run.output;
    // Read back from the simulator itself, so the test does not rest only on what the CLI claims.
    EXPECT_TRUE(infoHas("COM42 16", "interface in use CCT"));
    EXPECT_EQ(sim.executions(42, 16, 0x01), 0u) << "the coin write ends without a reset";
}

TEST_F(KordInterfaceCliTest, ANoteDeviceIsResetAndStartsWithTheNewInterface)
{
    const auto run = runCli("interface --device 1 --set CC1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Lumera: interface set to CC1 (ccTalk 1); the device was reset"))
        << run.output;
    // The note device gets exactly one 0x01, unlike the coin device above, which gets none.
    EXPECT_EQ(sim.executions(42, 1, 0x01), 1u);
    EXPECT_TRUE(infoHas("COM42 1", "interface in use CC1"));

    // Read again, the device's interface table names the new interface.
    const auto read = runCli("send --port 42 --address 1 30 05 68 01");
    EXPECT_EQ(read.status, 0) << read.output;
    // The raw reply to the table read is compared byte for byte, so the interface is checked as
    // stored in the device.
    EXPECT_TRUE(contains(read.output, "Plain Receive data : F0 00 00 00 00 00 00 00 00 00 43 43 31 00"))
        << read.output;
}

TEST_F(KordInterfaceCliTest, RefusalsChangeNothing)
{
    struct Case {
        const char* args;
        int status;
        const char* output;
    };
    // Status 1 marks a refusal by a device, and status 2 marks arguments rejected before any
    // device is asked.
    const Case cases[] = {
        {"interface --device 3 --set CC1", 1, "Not Supported"},
        {"interface --device 1 --set CCT", 1, "Error interface not supported"},
        {"interface --set CC1", 2, "--device N is needed to change a device"},
        {"interface --device 1 --set CC", 2, "an interface code is three characters"},
        {"interface --device 1 --set", 2, "--set: 1 required CODE missing"},
        {"interface --device 1 --set CC1 CC2", 2, "not expected: CC2"},
    };
    for (const Case& c : cases) {
        const auto run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c.output)) << c.args << "\n" << run.output;
    }
    // After every case, both the Lumera and the validator on COM43 still report VXP.
    EXPECT_TRUE(infoHas("COM42 1", "interface in use VXP"));
    EXPECT_TRUE(infoHas("COM43 0", "interface in use VXP"));
    EXPECT_EQ(sim.executions(42, 1, 0x01), 0u);
    // Neither the validator nor the Lumera got a write: the validator's
    // expansion commands are its setup's only (one per session started).
    const uint64_t validatorExpansions = sim.executions(43, 0, 0x30);
    const auto scan = runCli("scan");
    ASSERT_EQ(scan.status, 0) << scan.output;
    // If two sessions sent the validator 3 setup commands each, the baseline is 6, and the scan's
    // one session makes it 9. Any extra command from a refused write breaks this sum.
    EXPECT_EQ(sim.executions(43, 0, 0x30), validatorExpansions + validatorExpansions / 2)
        << "two sessions reached the validator before the scan";
}
