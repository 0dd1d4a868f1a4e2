// The coin mechanism behind a Coriva's real-time data: the motor model on a
// clock the test sets, the command that reports it, and the values moving
// while a payout or coins paid in move through the device.
#include "sim/coin_mechanism.h"

#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

namespace kestrova::sim::test {
namespace {

// Times are in microseconds: a millisecond is 1000 and a second 1,000,000.
constexpr int64_t kMs = 1000;
constexpr int64_t kSecond = 1'000'000;
// Speed, current and temperature in that order, as readingsReply and readAt encode and decode
// them.
const MechanismReadings kAtRest{0, 40, 25};

TEST(CoinMechanismModel, CoinsRunTheMotorForTheirTimeFromTheNextAdvance)
{
    CoinMechanism m;
    // The first advance sets the model's clock; the readings start at rest.
    m.advance(0, false, false);
    EXPECT_EQ(m.readings(), kAtRest);

    // Five coins moved, seen by the device ten seconds later: their time
    // starts then, not at the last advance.
    m.addCoins(5);
    // The coins' run time starts at this advance, ten seconds after they were added, not at the
    // advance at time 0.
    m.advance(10 * kSecond, false, false);
    EXPECT_TRUE(m.powered());
    EXPECT_EQ(m.readings().speed, 0) << "the motor has not turned yet";
    EXPECT_GT(m.readings().current, kRunningCurrentMa) << "switching on draws more";

    m.advance(10 * kSecond + 400 * kMs, false, false);
    const MechanismReadings running = m.readings();
    EXPECT_TRUE(m.powered());
    EXPECT_GT(running.speed, 1000);
    EXPECT_GT(running.current, kIdleCurrentMa);

    // 5 x 120 ms: powered to 600 ms, then it coasts down on the idle current.
    m.advance(10 * kSecond + 600 * kMs, false, false);
    EXPECT_FALSE(m.powered());
    EXPECT_EQ(m.readings().current, 40);
    m.advance(20 * kSecond, false, false);
    EXPECT_EQ(m.readings().speed, 0);
}

TEST(CoinMechanismModel, ABusyDeviceKeepsItRunningAndWarmsIt)
{
    CoinMechanism m;
    // The second argument keeps the motor running for as long as it is true.
    m.advance(0, true, false);
    // After 60 s of running the readings are expected at speed 1500, current 390 and a temperature
    // between 45 and 55.
    m.advance(60 * kSecond, true, false);
    const MechanismReadings hot = m.readings();
    EXPECT_EQ(hot.speed, 1500);
    EXPECT_EQ(hot.current, 390);
    EXPECT_GT(hot.temperature, 45);
    EXPECT_LE(hot.temperature, 55);

    // A minute at rest brings speed to 0, while the temperature is still between 25 and its warm
    // value.
    m.advance(120 * kSecond, false, false);
    EXPECT_EQ(m.readings().speed, 0);
    EXPECT_LT(m.readings().temperature, hot.temperature) << "it cools at rest";
    EXPECT_GT(m.readings().temperature, 25) << "more slowly than it warmed";
}

TEST(CoinMechanismModel, AStallDrawsTheStallCurrentUntilTheProtectionCutsIn)
{
    CoinMechanism m;
    m.advance(0, true, false);
    m.advance(2 * kSecond, true, false);
    // Jammed since the advance at 2 s: the protection cuts in at 4 s.
    m.advance(2 * kSecond + 500 * kMs, false, true);
    EXPECT_EQ(m.readings().current, 1800);
    EXPECT_LT(m.readings().speed, 300) << "a jammed motor stops turning";
    // At 3.9 s the cut has not yet come, so the stall current of 1800 still flows.
    m.advance(3 * kSecond + 900 * kMs, false, true);
    EXPECT_EQ(m.readings().current, 1800);
    m.advance(4 * kSecond + 100 * kMs, false, true);
    EXPECT_FALSE(m.powered());
    EXPECT_EQ(m.readings().current, 40);
}

TEST(CoinMechanismModel, TimeNeverGoesBackAndHugeCountsStayBounded)
{
    CoinMechanism m;
    m.advance(5 * kSecond, true, false);
    m.advance(6 * kSecond, true, false);
    const MechanismReadings before = m.readings();
    // An advance to an earlier time is ignored, so the readings stay as they were at 6 s.
    m.advance(1 * kSecond, false, false);
    EXPECT_EQ(m.readings(), before);

    // Two maximal counts must not wrap around; coin time is capped at an hour, so the motor is
    // still powered at 3599 s after the 7 s advance and off at 3601 s.
    m.addCoins(UINT64_MAX);
    m.addCoins(UINT64_MAX);
    m.advance(7 * kSecond, false, false);
    m.advance(7 * kSecond + 3599 * kSecond, false, false);
    EXPECT_TRUE(m.powered()) << "an hour of coin time at most";
    m.advance(7 * kSecond + 3601 * kSecond, false, false);
    EXPECT_FALSE(m.powered());
}

// ---- The command --------------------------------------------------------------

const Bytes kRead{0x30, 0x05, 0x81, 0x12, 0x00};

// The expected reply: one leading byte, speed and current as 16-bit little-endian values, and the
// temperature byte; six bytes in all, as readAt checks.
Bytes readingsReply(const MechanismReadings& r)
{
    return Bytes{0xF0} + le16(r.speed) + le16(r.current) + Bytes{r.temperature};
}

TEST(CoinRealTimeData, OnlyACorivaAnswersTheExactRead)
{
    struct Case {
        const char* name;
        DeviceConfig config;
        Bytes command;
        Bytes reply;
    };
    // Only the exact five-byte read to a Coriva gets the readings; a different last byte, a
    // missing or extra byte, or another device type gets a one-byte reply instead.
    const Case cases[] = {
        {"Coriva at rest", coriva(), kRead, readingsReply(kAtRest)},
        {"another mode byte", coriva(), {0x30, 0x05, 0x81, 0x12, 0x01}, {0xF4}},
        {"no mode byte", coriva(), {0x30, 0x05, 0x81, 0x12}, {0xF3}},
        {"a byte too many", coriva(), kRead + Bytes{0x00}, {0xF3}},
        {"Lumera", lumera(), kRead, {0xF4}},
        {"Arvenis", defaultDevice(DeviceType::Arvenis, 1, 0), kRead, {0xF4}},
    };
    for (const Case& c : cases) {
        // A fresh host for each case, with its mechanism brought to time 0 before the command is
        // answered.
        StockHost host(c.config);
        advanceMechanism(host.device.state(), 0);
        EXPECT_EQ(host.reply(c.command), c.reply) << c.name;
    }
}

// The device driven as the simulator drives it: the mechanism brought to
// each frame's time before the frame is answered.
class CorivaOnAClock : public StockHost {
public:
    // The device is enabled once at construction, before any command of a test.
    CorivaOnAClock() : StockHost(coriva()) { enable(); }
    Bytes at(int64_t us, const Bytes& command)
    {
        advanceMechanism(device.state(), us);
        return reply(command);
    }
    MechanismReadings readAt(int64_t us)
    {
        const Bytes r = at(us, kRead);
        EXPECT_EQ(r.size(), 6u);
        // A wrong size returns zero readings, so the test goes on after the size check fails
        // rather than reading past the reply.
        if (r.size() != 6) return {};
        // Low byte first: r[1] | r[2] << 8 gives the speed, r[3] | r[4] << 8 the current.
        return {uint16_t(r[1] | r[2] << 8), uint16_t(r[3] | r[4] << 8), r[5]};
    }
};

TEST(CoinRealTimeData, TheValuesMoveWhileAPayoutRunsAndSettleAfterIt)
{
    CorivaOnAClock host;
    EXPECT_EQ(host.readAt(0), kAtRest);
    // 10.00 from ten of each coin: 5 x 2.00, four coins a poll.
    ASSERT_EQ(host.at(0, Bytes{0x33} + le32(1000) + cur("EUR") + Bytes{0x58}), Bytes{0xF0});

    uint16_t topSpeed = 0, topCurrent = 0;
    int64_t t = 0;
    // Six cycles each move time by 200 ms and send a one-byte command, then read 20 ms later; the
    // largest speed and current seen during the payout are kept.
    for (int cycle = 0; cycle < 6; ++cycle) {
        t += 200 * kMs;
        host.at(t, {0x07});
        t += 20 * kMs;
        const MechanismReadings r = host.readAt(t);
        topSpeed = std::max(topSpeed, r.speed);
        topCurrent = std::max(topCurrent, r.current);
    }
    // The amount sent as le32(1000) is the 10.00 of the comment above, so paid() counts in
    // hundredths.
    EXPECT_EQ(host.paid("EUR"), 1000u);
    EXPECT_GT(topSpeed, 1000);
    EXPECT_GT(topCurrent, 390);

    // Ten seconds after the last read the motor has stopped and draws only the idle current.
    const MechanismReadings settled = host.readAt(t + 10 * kSecond);
    EXPECT_EQ(settled.speed, 0);
    EXPECT_EQ(settled.current, 40);
}

TEST(CoinRealTimeData, CoinsPaidInRunTheMotorToo)
{
    CorivaOnAClock host;
    EXPECT_EQ(host.readAt(0), kAtRest);
    // Ten coins are inserted on channel 0; the motor runs from the next advance, at 1 s.
    ASSERT_TRUE(insertCoins(host.device.state(), {{0, 10}}));
    host.at(1 * kSecond, {0x07});
    EXPECT_GT(host.readAt(1 * kSecond + 500 * kMs).speed, 500);
    // Ten coins at 120 ms are 1.2 s of run time, long over by 10 s.
    EXPECT_EQ(host.readAt(10 * kSecond).current, 40) << "ten coins take 1.2 s";
}

TEST(CoinRealTimeData, ALidOpenHoldsThePayoutAndTheMotor)
{
    CorivaOnAClock host;
    ASSERT_EQ(host.at(0, Bytes{0x33} + le32(1000) + cur("EUR") + Bytes{0x58}), Bytes{0xF0});
    // The lid is opened after the payout was accepted; two seconds later the readings are still
    // those at rest.
    host.device.state().lidOpen = true;
    host.at(200 * kMs, {0x07});
    EXPECT_EQ(host.readAt(2 * kSecond), kAtRest);
}

}  // namespace
}  // namespace kestrova::sim::test
