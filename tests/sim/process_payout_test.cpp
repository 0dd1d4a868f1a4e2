// A payout through kestrova-sim's pty, checked with the stock control
// commands on its control socket.
#include "tests/sim/host_port.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A host on one device of the simulator: each new command toggles the flag.
class DeviceHost {
public:
    // Opens the simulator's published link for the port, not the pty path itself; address_ keeps
    // the device address without the flag bit.
    DeviceHost(SimProcess& sim, uint8_t port, uint8_t address) : port_(sim.linkPath(port)), address_(address) {}

    bool isOpen() const { return port_.isOpen(); }
    Bytes send(const Bytes& data)
    {
        // Because flag_ starts at 0x80, the first command carries address | 0x00 and later ones
        // alternate, e.g. 16, 144, 16 for address 16.
        flag_ ^= 0x80;
        const auto reply = port_.exchange(uint8_t(address_ | flag_), data);
        EXPECT_TRUE(reply) << "no reply";
        // With no reply the test fails, but the caller still gets an empty DATA, which
        // pollUntilQuiet treats as quiet.
        return reply ? reply->frame.data : Bytes{};
    }
    std::vector<Bytes> pollUntilQuiet()
    {
        std::vector<Bytes> out;
        // Sends up to 50 polls of 0x07 and keeps, in order, every reply other than exactly {0xF0}.
        // Running out of polls fails the test and returns the 50 replies collected so far.
        for (int i = 0; i < 50; ++i) {
            Bytes r = send({0x07});
            if (r == Bytes{0xF0} || r.empty()) return out;
            out.push_back(std::move(r));
        }
        ADD_FAILURE() << "still reporting events";
        return out;
    }

private:
    HostPort port_;
    uint8_t address_;
    uint8_t flag_ = 0x80;
};

// Payout command with the amount as four little-endian bytes, 0x84 0x01 0x00 0x00 = 0x0184 = 388,
// then the currency and the option byte 0x58, read back below as EUR 3.88.
const Bytes kPay388{0x33, 0x84, 0x01, 0x00, 0x00, 'E', 'U', 'R', 0x58};

TEST(SimProcessPayout, WhatThePollsReportIsWhatTheStockAndPaidShow)
{
    SimProcess sim({"--demo"});
    DeviceHost coriva(sim, 30, 16);
    ASSERT_TRUE(coriva.isOpen());
    // Sets protocol version 6, whose payout layout carries the currency and option byte that
    // kPay388 sends.
    ASSERT_EQ(coriva.send({0x06, 6}), Bytes{0xF0});
    EXPECT_EQ(coriva.send(kPay388), (Bytes{0xF5, 0x04}));  // not enabled yet
    ASSERT_EQ(coriva.send({0x0A}), Bytes{0xF0});
    ASSERT_EQ(coriva.send(kPay388), Bytes{0xF0});
    // Right after the accepted payout, before any poll, the stock already reports the device as
    // paying.
    EXPECT_NE(sim.control("stock COM30 16").find("state paying"), std::string::npos);

    const auto events = coriva.pollUntilQuiet();
    // Three event replies arrive before a poll answers {0xF0} alone; the last one repeats the
    // requested 0x0184 = 388 in EUR.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), (Bytes{0xF0, 0xD2, 0x01, 0x84, 0x01, 0x00, 0x00, 'E', 'U', 'R'}));
    EXPECT_EQ(sim.control("paid COM30 16"), "EUR 3.88\nOK");
    // The eight denominations sum to 2.00+1.00+0.50+0.20+0.10+0.05+0.02+0.01 = 3.88, and the state
    // is back to idle once the polls are quiet.
    EXPECT_EQ(sim.control("stock COM30 16"),
              "channel 1 0.01 EUR level 99 route payout\nchannel 2 0.02 EUR level 99 route payout\n"
              "channel 3 0.05 EUR level 79 route payout\nchannel 4 0.10 EUR level 79 route payout\n"
              "channel 5 0.20 EUR level 59 route payout\nchannel 6 0.50 EUR level 49 route payout\n"
              "channel 7 1.00 EUR level 39 route payout\nchannel 8 2.00 EUR level 29 route payout\n"
              "cashbox 0\nmin payout EUR 0.01\nenabled yes\nstate idle\nlid closed\ncalibration required no\nOK");
}

TEST(SimProcessPayout, TakeDuringAPayoutEndsItIncomplete)
{
    SimProcess sim({"--demo"});
    DeviceHost coriva(sim, 30, 16);
    ASSERT_TRUE(coriva.isOpen());
    ASSERT_EQ(coriva.send({0x06, 6}), Bytes{0xF0});
    ASSERT_EQ(coriva.send({0x0A}), Bytes{0xF0});
    ASSERT_EQ(coriva.send(kPay388), Bytes{0xF0});
    // The first poll pays 2.00, 1.00, 0.50 and 0.20; then the 0.10 coins vanish.
    ASSERT_EQ(coriva.send({0x07}).size(), 10u);
    // Removes 80 coins from channel 4, the 0.10 channel in the stock listing, while 0.18 of the
    // payout is still owed.
    EXPECT_EQ(sim.control("take COM30 16 4 80"), "OK");
    // The ending event carries the paid 0x0172 = 370 and the requested 0x0184 = 388, both
    // little-endian, then EUR and a trailing byte.
    EXPECT_EQ(coriva.send({0x07}),
              (Bytes{0xF0, 0xDC, 0x01, 0x72, 0x01, 0x00, 0x00, 0x84, 0x01, 0x00, 0x00, 'E', 'U', 'R', 0x00}));
    // Only the amount paid by the first poll is counted.
    EXPECT_EQ(sim.control("paid COM30 16"), "EUR 3.70\nOK");
}

}  // namespace
}  // namespace kestrova::test
