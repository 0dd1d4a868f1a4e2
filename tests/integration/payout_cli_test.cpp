// Payouts from the command line against kestrova-sim: what the console reads
// back equals what the simulated devices hold and paid.
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace kestrova;
using test::runCli;

namespace {

// Every type that stores money: two devices on one port, three on the other.
const char* kRecyclers = R"(
port COM40
device COM40 0 lumera
    version 6
    channels EUR 5 10 20
    levels 4 4 4
device COM40 16 coriva
    version 6
    channels EUR 0.10 0.50 1 2
    levels 10 10 10 10
port COM41
device COM41 0 arvenis
    version 6
    channels EUR 0.10 0.50 1 2
    levels 10 10 10 10
device COM41 1 kord-payout
    version 6
    channels EUR 5 10 20
    levels 4 4 4
device COM41 16 pellis
    version 6
    channels EUR 5 10 20
    notes EUR 5 10 20 10
)";

// Channel number to level, from `kestrova-cli levels` ("1  5.00 EUR  4  Payout").
std::map<int, int> consoleLevels(const std::string& output)
{
    // Checks kestrova-cli's payout commands against simulated configurations. After each payout,
    // the levels the console prints must equal the stock the simulator reports. A refused payout
    // must leave that stock untouched, and a split payment must be paid out by the devices just as
    // printed. consoleLevels() and deviceLevels() turn the two text formats into channel-to-level
    // maps so they can be compared, and routeNotesToPayout() routes a device's first note channels
    // to payout in the settings. PayoutCliTest starts the simulator on kRecyclers; the other tests
    // start their own configuration.
    std::map<int, int> levels;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int channel = 0, level = 0;
        std::string value, currency;
        // Any line that does not begin with a number, a value, a three-letter currency and a
        // level, such as a header, is skipped, and a repeated channel keeps its last level; "1
        // 5.00 EUR  4  Payout" gives channel 1, level 4.
        if (fields >> channel >> value >> currency >> level && currency.size() == 3)
            levels[channel] = level;
    }
    return levels;
}

// Channel number to level, from the simulator's `stock` ("channel 1 5.00 EUR level 4 route payout").
std::map<int, int> deviceLevels(const std::string& stock)
{
    std::map<int, int> levels;
    std::istringstream in(stock);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string word, value, currency, levelWord;
        int channel = 0, level = 0;
        // Only lines of the form "channel N value currency level L" count; a line such as "cashbox
        // 0" fails the extraction and is skipped.
        if (fields >> word >> channel >> value >> currency >> levelWord >> level &&
            word == "channel" && levelWord == "level")
            levels[channel] = level;
    }
    return levels;
}

void routeNotesToPayout(SettingsStore& settings, const std::string& name, int channels)
{
    // Writes the payout route for channels 0 to channels-1 under the device's name.
    for (int i = 0; i < channels; ++i)
        writeText(settings, keys::noteRoute(i, name), keys::kRoutePayout);
}

class PayoutCliTest : public ::testing::Test {
protected:
    // The simulator loads the kRecyclers configuration in place of the demo system.
    PayoutCliTest() : sim({}, false, kRecyclers)
    {
        // Search addresses 0, 1 and 16 cover every device in kRecyclers, and Lumera and KORD
        // Payout each get their three note channels routed to payout.
        writeText(settings, keys::kSearchAddresses, "0, 1, 16");
        routeNotesToPayout(settings, "Lumera", 3);
        routeNotesToPayout(settings, "KORD Payout", 3);
    }

    test::SimProcess sim;
    SettingsStore settings;
};

}  // namespace

TEST_F(PayoutCliTest, LevelsReadBackAfterAPayoutEqualTheDevicesStock)
{
    struct Case {
        int index;  // in the scan's list: port by port, then by search address
        const char* where;
        const char* amount;
        const char* paid;
    };
    const Case cases[] = {
        {0, "COM40 0", "25.00", "EUR 25.00"},
        {1, "COM40 16", "1.60", "EUR 1.60"},
        {2, "COM41 0", "2.60", "EUR 2.60"},
        {3, "COM41 1", "15.00", "EUR 15.00"},
        {4, "COM41 16", "10.00", "EUR 10.00"},  // a Pellis: its levels are its stored notes
    };
    for (const auto& c : cases) {
        const std::string device = " --device " + std::to_string(c.index);
        // Every device but the Pellis first has a level set with the level command; the Pellis's
        // levels come from its stored notes.
        if (c.index != 4) {
            const auto level = runCli("level" + device + " 2 7");
            ASSERT_EQ(level.status, 0) << c.where << "\n" << level.output;
        }

        const auto payout = runCli("payout" + device + " " + c.amount + " EUR");
        ASSERT_EQ(payout.status, 0) << c.where << "\n" << payout.output;
        // The simulator reports the amount each device actually paid, followed by OK.
        EXPECT_EQ(sim.control(std::string("paid ") + c.where), std::string(c.paid) + "\nOK");

        const auto levels = runCli("levels" + device);
        ASSERT_EQ(levels.status, 0) << c.where << "\n" << levels.output;
        const auto shown = consoleLevels(levels.output);
        const auto held = deviceLevels(sim.control(std::string("stock ") + c.where));
        EXPECT_FALSE(held.empty()) << c.where;
        // The console's map must match the simulator's map channel for channel.
        EXPECT_EQ(shown, held) << c.where << "\n" << levels.output;
    }
}

TEST_F(PayoutCliTest, ARefusedPayoutLeavesTheStockAndSaysWhy)
{
    const auto before = deviceLevels(sim.control("stock COM40 16"));
    // Device 1 is the Coriva at COM40 16, which holds ten each of 0.10, 0.50, 1 and 2, 36.00 in
    // all, far below 1000.00.
    const auto payout = runCli("payout --device 1 1000.00 EUR");
    EXPECT_EQ(payout.status, 1) << payout.output;
    EXPECT_NE(payout.output.find("LEVEL_NOT_SUFFICIENT"), std::string::npos) << payout.output;
    EXPECT_EQ(deviceLevels(sim.control("stock COM40 16")), before);
    // Nothing went to the cashbox, and nothing was paid.
    EXPECT_NE(sim.control("stock COM40 16").find("cashbox 0\n"), std::string::npos);
    EXPECT_EQ(sim.control("paid COM40 16"), "EUR 0.00\nOK");
}

TEST(PayCli, SplitsAcrossNotesAndCoinsAndPaysWhatTheDevicesDispensed)
{
    // One Lumera with 10 x 5.00 and 3 x 20.00, one Coriva.
    test::SimProcess sim({}, false, R"(
port COM40
device COM40 0 lumera
    version 6
    channels EUR 5 20
    levels 10 3
device COM40 16 coriva
    version 6
    channels EUR 0.10 0.20 0.50 1 2
    levels 20 20 20 20 20
)");
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, "0, 16");
    routeNotesToPayout(settings, "Lumera", 2);

    // 67.30 splits into 65.00 for the Lumera, three 20.00 notes and one 5.00 note, and the
    // remaining 2.30 for the Coriva's coins; --timeout is given in seconds.
    const auto pay = runCli("pay 67.30 EUR --timeout 60");
    ASSERT_EQ(pay.status, 0) << pay.output;
    EXPECT_NE(pay.output.find("PAYOUT AMOUNT SPLIT Lumera EUR 65.00"), std::string::npos)
        << pay.output;
    EXPECT_NE(pay.output.find("PAYOUT AMOUNT SPLIT Coriva EUR 2.30"), std::string::npos);
    EXPECT_NE(pay.output.find("DISPENSED "), std::string::npos);
    EXPECT_NE(pay.output.find("Paid: 67.30 EUR"), std::string::npos) << pay.output;
    // Each device paid exactly its own share.
    EXPECT_EQ(sim.control("paid COM40 0"), "EUR 65.00\nOK");
    EXPECT_EQ(sim.control("paid COM40 16"), "EUR 2.30\nOK");
}

TEST(PayoutTestCli, ATestBelowProtocolSixPaysNothingAndSaysWhy)
{
    // Below protocol 6 the payout command has no test form.
    test::SimProcess sim({}, false, R"(
port COM40
device COM40 0 coriva
    version 5
    channels EUR 0.10 0.50 1 2
    levels 10 10 10 10
)");
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, "0");
    const auto before = deviceLevels(sim.control("stock COM40 0"));

    // This Coriva runs protocol 5, so the test payout is refused with status 1, nothing is paid,
    // and no can-pay line is printed.
    const auto test = runCli("payout --device 0 --test 2.30 EUR");
    EXPECT_EQ(test.status, 1) << test.output;
    EXPECT_NE(test.output.find("has no test payout"), std::string::npos) << test.output;
    EXPECT_EQ(test.output.find("can pay"), std::string::npos) << test.output;
    EXPECT_EQ(sim.control("paid COM40 0"), "EUR 0.00\nOK");
    EXPECT_EQ(deviceLevels(sim.control("stock COM40 0")), before);
}

TEST(LevelsCliTest, OnlyDevicesThatPayOutShowAMinimumPayout)
{
    test::SimProcess sim({}, false, R"(
port COM42
device COM42 0 kord
    version 8
    channels EUR 5 10 20
device COM42 1 validator
    version 6
    channels EUR 5 10
device COM42 16 lumera
    version 6
    channels EUR 5 10 20
    levels 4 4 4
)");
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, "0, 1, 16");
    struct Case {
        int index;
        bool minimumShown;
    };
    // Indices follow the search order on COM42: the KORD at 0, the validator at 1 and the Lumera
    // at 16; only the Lumera, configured with levels, shows a minimum payout.
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}}) {
        const auto levels = runCli("levels --device " + std::to_string(c.index));
        EXPECT_EQ(levels.status, 0) << c.index << "\n" << levels.output;
        EXPECT_EQ(levels.output.find("Minimum payout") != std::string::npos, c.minimumShown)
            << c.index << "\n" << levels.output;
        // The validator has two channels; the other two devices have three each.
        EXPECT_EQ(consoleLevels(levels.output).size(), c.index == 1 ? 2u : 3u) << levels.output;
    }
}

TEST(RunCli, WaitsTooLongToCountInMillisecondsAreRefusedBeforeAnythingStarts)
{
    // 3,000,000 s is 3e9 ms, more than the wait's int holds: refused with a
    // clear message, not wrapped into a wait that ends at once.
    struct Case {
        const char* args;
        int status;
    };
    // Both options take seconds, and each is refused with status 2 and the same message.
    for (const Case c : {Case{"run --seconds 3000000", 2}, Case{"pay 1.00 --timeout 3000000", 2}}) {
        const auto r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find("needs a number of seconds"), std::string::npos) << r.output;
    }
}
