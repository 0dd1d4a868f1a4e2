// The stock control commands on the demo system: stock, set-level, take and
// paid, with frames going straight to the simulator.
#include "sim/config_file.h"
#include "sim/control_commands.h"
#include "sim/simulator.h"
#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova::sim::test {
namespace {

using Lines = std::vector<std::string>;

class StockControl : public ::testing::Test {
protected:
    StockControl() : sim(config()) {}

    static SimConfig config()
    {
        SimConfig c;
        c.ports = demoSystem();
        return c;
    }
    Lines run(const std::string& line) { return runControlCommand(sim, line).lines; }
    // A new command to a device of the demo (the flag toggled per device).
    void frame(uint8_t port, uint8_t address, const Bytes& data)
    {
        uint8_t& flag = flags[port * 128 + address];
        flag ^= 0x80;
        sim.onFrame(*sim.bus(port), {{uint8_t(address | flag), data}, 0}, 0);
    }
    void pollUntilQuiet(uint8_t port, uint8_t address)
    {
        for (int i = 0; i < 50; ++i) {
            const std::size_t before = sim.bus(port)->device(address)->state().events.size();
            frame(port, address, {0x07});
            if (before == 0 && !sim.bus(port)->device(address)->state().operation) return;
        }
        ADD_FAILURE() << "still busy";
    }

    Simulator sim;
    std::vector<uint8_t> flags = std::vector<uint8_t>(256 * 128, 0x80);
};

TEST_F(StockControl, StockShowsChannelsCashboxMinimumAndState)
{
    EXPECT_EQ(run("stock COM30 0"),
              (Lines{"channel 1 5.00 EUR level 30 route payout", "channel 2 10.00 EUR level 25 route payout",
                     "channel 3 20.00 EUR level 20 route payout", "channel 4 50.00 EUR level 10 route payout",
                     "channel 5 100.00 EUR level 5 route payout", "channel 6 200.00 EUR level 2 route payout",
                     "channel 7 500.00 EUR level 0 route payout", "cashbox 0", "min payout EUR 5.00",
                     "enabled no, payout enabled no", "state idle", "OK"}));
    const Lines pellis = run("stock COM31 0");
    EXPECT_NE(std::find(pellis.begin(), pellis.end(), "notes 8 5.00 10.00 5.00 20.00 10.00 50.00 5.00 20.00"),
              pellis.end());
    EXPECT_NE(std::find(pellis.begin(), pellis.end(), "report by value"), pellis.end());
    const Lines validator = run("stock COM30 1");
    EXPECT_EQ(validator[0], "channel 1 5.00 EUR level 0 route cashbox");
    EXPECT_EQ(std::count_if(validator.begin(), validator.end(),
                            [](const std::string& l) { return l.rfind("min payout", 0) == 0; }),
              0);
}

TEST_F(StockControl, PaidCountsWhatLeftTheDevice)
{
    EXPECT_EQ(run("paid COM30 0"), (Lines{"EUR 0.00", "OK"}));
    frame(30, 0, {0x06, 6});
    frame(30, 0, {0x0A});
    frame(30, 0, {0x5C});
    frame(30, 0, Bytes{0x33} + le32(16500) + cur("EUR") + Bytes{0x58});
    EXPECT_EQ(run("stock COM30 0")[10], "state paying");
    pollUntilQuiet(30, 0);
    EXPECT_EQ(run("paid COM30 0"), (Lines{"EUR 165.00", "OK"}));
    EXPECT_EQ(run("stock COM30 0")[4], "channel 5 100.00 EUR level 4 route payout");
}

TEST_F(StockControl, SetLevelAndTake)
{
    EXPECT_EQ(run("set-level COM30 16 8 5"), Lines{"OK"});
    EXPECT_EQ(run("stock COM30 16")[7], "channel 8 2.00 EUR level 5 route payout");
    EXPECT_EQ(run("take COM30 16 8 2"), Lines{"OK"});
    EXPECT_EQ(run("stock COM30 16")[7], "channel 8 2.00 EUR level 3 route payout");
    EXPECT_EQ(run("take COM30 16 8 4"), Lines{"ERR channel 8 holds 3"});
    EXPECT_EQ(run("set-level COM30 16 9 5"), Lines{"ERR no channel 9: the device has channels 1 to 8"});
    EXPECT_EQ(run("set-level COM30 1 1 5"), Lines{"ERR the device stores nothing for paying out"});
    EXPECT_EQ(run("set-level COM30 16 1 65536"), Lines{"ERR bad count (0 to 65535): 65536"});
    EXPECT_EQ(run("set-level COM30 16 1"), Lines{"ERR usage: set-level COMn ADDR CHANNEL COUNT"});
    // A Pellis gets notes of that value on top, or loses its newest ones.
    EXPECT_EQ(run("set-level COM31 0 1 1"), Lines{"OK"});
    EXPECT_EQ(run("stock COM31 0")[6], "notes 6 5.00 10.00 20.00 10.00 50.00 20.00");
    EXPECT_EQ(run("set-level COM31 0 5 25"), Lines{"ERR a Pellis holds at most 30 notes"});
}

TEST_F(StockControl, TakingWhatAPayoutNeedsMakesItIncomplete)
{
    frame(30, 16, {0x06, 6});
    frame(30, 16, {0x0A});
    frame(30, 16, Bytes{0x33} + le32(400) + cur("EUR") + Bytes{0x58});  // two 2.00 coins
    EXPECT_EQ(run("take COM30 16 8 30"), Lines{"OK"});
    pollUntilQuiet(30, 16);
    EXPECT_EQ(run("paid COM30 16"), (Lines{"EUR 0.00", "OK"}));
    EXPECT_EQ(run("stock COM30 16")[11], "state idle");
}

// Each request the device took is listed with what it asked for and what
// left; refusals, tests and retries are not requests.
TEST_F(StockControl, RequestsListsEachRequestAndHowItEnded)
{
    EXPECT_EQ(run("requests COM30 16"), Lines{"OK"});
    frame(30, 16, {0x06, 6});
    frame(30, 16, {0x0A});
    const Bytes pay = Bytes{0x33} + le32(388) + cur("EUR") + Bytes{0x58};
    frame(30, 16, Bytes{0x33} + le32(388) + cur("EUR") + Bytes{0x19});  // a test only
    frame(30, 16, pay);
    // The same frame again (same flag): a retry, answered from memory.
    sim.onFrame(*sim.bus(30), {{uint8_t(16 | flags[30 * 128 + 16]), pay}, 0}, 0);
    frame(30, 16, pay);  // refused busy
    EXPECT_EQ(run("requests COM30 16"), (Lines{"1 33 payout running EUR 3.88 0.00", "OK"}));
    pollUntilQuiet(30, 16);
    // Two of the three coins it plans are gone when the payout reaches them.
    frame(30, 16, Bytes{0x33} + le32(600) + cur("EUR") + Bytes{0x58});
    EXPECT_EQ(run("take COM30 16 8 28"), Lines{"OK"});
    pollUntilQuiet(30, 16);
    // A float cut short by a reset, then an empty.
    frame(30, 16, {0x0A});
    frame(30, 16, Bytes{0x3D} + le16(5) + le32(8000) + cur("EUR") + Bytes{0x58});
    frame(30, 16, {0x07});
    EXPECT_EQ(run("reset COM30 16"), Lines{"OK"});
    frame(30, 16, {0x3F});
    pollUntilQuiet(30, 16);
    const Lines listed = run("requests COM30 16");
    ASSERT_EQ(listed.size(), 5u) << ::testing::PrintToString(listed);
    EXPECT_EQ(listed[0], "1 33 payout done EUR 3.88 3.88");
    EXPECT_EQ(listed[1], "2 33 payout incomplete EUR 6.00 2.00");
    // The float had sent four 1.00 coins to the cash box when the reset came.
    EXPECT_EQ(listed[2], "3 3D float reset EUR 10.12 4.00");
    EXPECT_EQ(listed[3], "4 3F empty done EUR 0.00 86.12");
    EXPECT_EQ(run("paid COM30 16"), (Lines{"EUR 5.88", "OK"}));
    EXPECT_EQ(run("requests COM30 99"), Lines{"ERR no device at address 99 on COM30"});
}

TEST_F(StockControl, StaleCountsNewCommandsAnsweredFromTheCacheNotTrueRetries)
{
    // Sends `data` to the Coriva with the flag it used last (no toggle).
    const auto again = [&](const Bytes& data) {
        sim.onFrame(*sim.bus(30), {{uint8_t(16 | flags[30 * 128 + 16]), data}, 0}, 0);
    };
    const Bytes pay = Bytes{0x33} + le32(388) + cur("EUR") + Bytes{0x58};
    frame(30, 16, {0x0A});
    frame(30, 16, pay);
    again(pay);  // a true retry: the same frame again
    EXPECT_EQ(run("stale COM30 16"), (Lines{"0", "OK"}));
    again({0x07});  // a new command with the old flag: taken for a retry
    EXPECT_EQ(run("stale COM30 16"), (Lines{"1", "OK"}));
    EXPECT_EQ(run("stale COM30 0"), (Lines{"0", "OK"}));
    EXPECT_EQ(run("stale COM30 99"), Lines{"ERR no device at address 99 on COM30"});
}

}  // namespace
}  // namespace kestrova::sim::test
