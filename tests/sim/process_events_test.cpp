// Events raised through kestrova-sim's control socket and standard input,
// read over its pty, and decoded by the console's own run loop
// (kestrova-cli run) without a byte out of step.
#include "platform/settings_keys.h"
#include "tests/sim/host_port.h"
#include "tests/support/cli_run.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kestrova::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A host on one device of the simulator: each new command toggles the flag.
class DeviceHost {
public:
    DeviceHost(SimProcess& sim, uint8_t port, uint8_t address) : port_(sim.linkPath(port)), address_(address) {}

    bool isOpen() const { return port_.isOpen(); }
    Bytes send(const Bytes& data)
    {
        flag_ ^= 0x80;
        const auto reply = port_.exchange(uint8_t(address_ | flag_), data);
        EXPECT_TRUE(reply) << "no reply";
        return reply ? reply->frame.data : Bytes{};
    }

private:
    HostPort port_;
    uint8_t address_;
    uint8_t flag_ = 0x80;
};

const char* kSystem = R"(
port COM5
device COM5 0 validator
    version 4
device COM5 1 kord
    version 6
device COM5 16 coriva
    version 6
    levels 5 5 5 5 5 5 5 5
)";

TEST(SimProcessEvents, ActionsOnStdinAndTheSocketReachTheHostsPolls)
{
    SimProcess sim({}, true, kSystem);
    DeviceHost validator(sim, 5, 0);
    DeviceHost coriva(sim, 5, 16);
    ASSERT_TRUE(validator.isOpen());
    ASSERT_TRUE(coriva.isOpen());
    ASSERT_EQ(validator.send({0x0A}), Bytes{0xF0});

    EXPECT_EQ(sim.stdinCommand("insert COM5 0 note 2"), "OK");
    const std::vector<Bytes> expected{{0xF0, 0xEF, 0x00}, {0xF0, 0xEF, 0x02}, {0xF0, 0xCC},
                                      {0xF0, 0xEB},       {0xF0, 0xEE, 0x02}, {0xF0}};
    std::vector<Bytes> polls;
    for (std::size_t i = 0; i < expected.size(); ++i) polls.push_back(validator.send({0x07}));
    EXPECT_EQ(polls, expected);
    EXPECT_NE(sim.control("stock COM5 0").find("\ncashbox 1\n"), std::string::npos);
    // What the device sent, as an oracle reads it back.
    EXPECT_EQ(sim.control("events COM5 0"),
              "EF NOTE_READ 00\nEF NOTE_READ 02\nCC STACKING -\nEB STACKED -\nEE CREDIT 02\nOK");

    EXPECT_EQ(sim.control("insert COM5 16 coin 8"), "ERR the device is disabled: the coin comes back");
    ASSERT_EQ(coriva.send({0x0A}), Bytes{0xF0});
    EXPECT_EQ(sim.control("insert COM5 16 coin 8"), "OK");
    EXPECT_EQ(sim.stdinCommand("lid COM5 16 open"), "OK");
    EXPECT_EQ(coriva.send({0x07}), (Bytes{0xF0, 0xDF, 200, 0, 0, 0, 0x81}));  // version 4: the value alone
    EXPECT_NE(sim.control("stock COM5 16").find("channel 8 2.00 EUR level 6 route payout"), std::string::npos);

    EXPECT_EQ(sim.stdinCommand("reset COM5 16"), "OK");
    EXPECT_EQ(coriva.send({0x07}), (Bytes{0xF0, 0xE8, 0xF1}));
}

// Waits until `holds` or the bound has passed.
bool eventually(const std::function<bool()>& holds, std::chrono::seconds bound = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return holds();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(SimProcessEvents, TheConsolesRunLoopDecodesEveryEventInStep)
{
    SimProcess sim({}, false, kSystem);
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, "0, 1, 16");

    // Waiting for the run: a note in the validator's slot, the hopper's lid
    // opened and shut and a calibration asked for, the KORD's cash box out.
    ASSERT_EQ(sim.control("insert COM5 0 note 2"), "OK");
    ASSERT_EQ(sim.control("lid COM5 16 open"), "OK");
    ASSERT_EQ(sim.control("lid COM5 16 close"), "OK");
    ASSERT_EQ(sim.control("calibration-required COM5 16"), "OK");
    ASSERT_EQ(sim.control("cashbox COM5 1 out removed"), "OK");

    auto run = std::async(std::launch::async, [] { return runCli("run --seconds 6"); });
    // Once the run has enabled the Coriva (again, after the lid), coins and
    // the cash box coming back.
    ASSERT_TRUE(eventually([&] { return sim.executions(5, 16, 0x48) > 0; }));
    ASSERT_TRUE(eventually([&] { return contains(sim.control("stock COM5 16"), "\nenabled yes\n"); }));
    EXPECT_EQ(sim.control("insert COM5 16 coin 8"), "OK");
    EXPECT_EQ(sim.control("insert COM5 16 coins 1=3,7=1"), "OK");
    EXPECT_EQ(sim.control("cashbox COM5 1 back"), "OK");
    const CliRun result = run.get();

    const std::string& out = result.output;
    EXPECT_EQ(result.status, 0) << out;
    for (const char* text : {"READING", "VALID NOTE EUR 10.00", "STACKING", "STACKED", "CREDIT EUR 10.00",
                             "HOPPER LID OPEN", "HOPPER LID CLOSED", "HOPPER CALIBRATION REQUIRED",
                             "COIN ADDED 2.00 EUR", "VALUE ADDED 1.03 EUR", "CASHBOX OUT OF SERVICE Removed",
                             "CASHBOX BACK IN SERVICE"})
        EXPECT_TRUE(contains(out, text)) << text << "\n" << out;
    EXPECT_FALSE(contains(out, "DISABLED")) << out;
    EXPECT_TRUE(contains(sim.control("stock COM5 16"), "\ncalibration required no\n"));
    // The bar code is read at the start and again once the bag is back.
    EXPECT_GE(sim.executions(5, 1, 0x65), 2u);
    EXPECT_NE(sim.control("stock COM5 0").find("\ncashbox 1\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::test
