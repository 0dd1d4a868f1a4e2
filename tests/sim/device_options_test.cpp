// What a simulated device does with the options the console's options
// dialog writes: the bus address in option-table byte 6 and the user options
// take effect as the device starts again, on the demo system in process.
#include "sim/base_commands.h"
#include "sim/config_file.h"
#include "sim/control_commands.h"
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Tests how a device on the demo system's COM30 treats writes to its option table and user
// options. A write is stored at once but takes effect only when the device starts again, by the 01
// command or by the console's reset. The fixture builds that simulator for each test and hands
// frames straight to Device::handle with a toggling flag, so no serial port is involved. Results
// are read from the device's state, from the bus's address lookup, and from the console's list and
// info lines.
const Bytes kOk{0xF0};
const Bytes kOutOfRange{0xF4};
const Bytes kReadTable{0x30, 0x05, 0x72, 0x01};

Bytes writeTable(const std::array<uint8_t, kOptionTableBytes>& table)
{
    // The same 30 05 72 prefix as kReadTable, with 11 in place of 01, followed by the whole table.
    Bytes command{0x30, 0x05, 0x72, 0x11};
    command.insert(command.end(), table.begin(), table.end());
    return command;
}

// The demo system in process; frames go straight to a device of COM30, each
// with a fresh sequence flag.
class SimDeviceOptions : public ::testing::Test {
protected:
    SimDeviceOptions() : sim(config()) {}

    static SimConfig config()
    {
        SimConfig c;
        c.ports = demoSystem();
        return c;
    }
    Bus& bus() { return *sim.bus(30); }
    Bytes send(uint8_t address, const Bytes& data)
    {
        Device* device = bus().device(address);
        // An empty reply stands for no device at that address.
        if (!device) return {};
        flag_ ^= 0x80;
        // The flag is ORed into the top bit of the address byte, so a device address must stay at
        // or below 0x7F, the limit the table write also enforces.
        return device->handle({uint8_t(address | flag_), data}).reply.data;
    }
    std::array<uint8_t, kOptionTableBytes> table(uint8_t address)
    {
        return bus().device(address)->state().optionTable;
    }
    Lines run(const std::string& line) { return runControlCommand(sim, line).lines; }
    bool listed(const std::string& line)
    {
        const Lines lines = run("list");
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(line, 0) == 0; });
    }

    Simulator sim;
    uint8_t flag_ = 0x80;
};

TEST_F(SimDeviceOptions, TheTableStartsWithTheDevicesOwnAddress)
{
    const Bytes reply = send(16, kReadTable);
    ASSERT_EQ(reply.size(), 1 + kOptionTableBytes);
    EXPECT_EQ(reply[0], 0xF0);
    // Reply byte 0 is F0, so table byte 6 sits at index 7 and holds the device's own address, 16.
    EXPECT_EQ(reply[1 + 6], 16);
    EXPECT_EQ(table(0)[6], 0);
}

TEST_F(SimDeviceOptions, ANewAddressIsTakenAtTheResetAndTheDeviceAnswersThereOnly)
{
    auto t = table(16);
    t[6] = 0x05;
    ASSERT_EQ(send(16, writeTable(t)), kOk);
    // Still at 16 until it starts again.
    EXPECT_NE(bus().device(16), nullptr);
    EXPECT_EQ(bus().device(5), nullptr);

    ASSERT_EQ(send(16, {0x01}), kOk);  // reset: the reply comes from the old address
    EXPECT_EQ(bus().device(16), nullptr);
    ASSERT_NE(bus().device(5), nullptr);
    EXPECT_EQ(bus().device(5)->config().type, DeviceType::Coriva);
    EXPECT_EQ(send(5, {0x11}), kOk);
    EXPECT_TRUE(listed("COM30 5 - Coriva"));
    EXPECT_FALSE(listed("COM30 16 "));
}

TEST_F(SimDeviceOptions, AnAddressThatCannotBeTakenIsRefusedAndTheTableKept)
{
    struct Case {
        const char* name;
        uint8_t address;
    };
    const Case cases[] = {
        {"held by the Lumera", 0x00},
        {"held by the validator", 0x01},
        {"above 0x7F", 0x80},
    };
    for (const Case& c : cases) {
        auto t = table(16);
        t[6] = c.address;
        // Byte 35 shows that a refused write keeps none of the new table, not just byte 6.
        t[35] = 0xEE;
        EXPECT_EQ(send(16, writeTable(t)), kOutOfRange) << c.name;
        EXPECT_EQ(table(16)[6], 16) << c.name;
        EXPECT_EQ(table(16)[35], 0x00) << c.name;
    }
    // Its own address is no conflict.
    auto t = table(16);
    t[35] = 0xEE;
    EXPECT_EQ(send(16, writeTable(t)), kOk);
    EXPECT_EQ(table(16)[35], 0xEE);
}

TEST_F(SimDeviceOptions, AnAddressTakenMeanwhileKeepsTheDeviceWhereItIs)
{
    auto t = table(16);
    t[6] = 0x07;
    ASSERT_EQ(send(16, writeTable(t)), kOk);
    auto v = table(1);
    v[6] = 0x07;
    ASSERT_EQ(send(1, writeTable(v)), kOk);
    // The validator's reset takes address 7, so the Coriva's later reset finds it taken.
    ASSERT_EQ(send(1, {0x01}), kOk);  // the validator moves to 7 first
    ASSERT_NE(bus().device(7), nullptr);
    EXPECT_EQ(bus().device(7)->config().type, DeviceType::Validator);

    ASSERT_EQ(send(16, {0x01}), kOk);
    ASSERT_NE(bus().device(16), nullptr);
    EXPECT_EQ(bus().device(16)->config().type, DeviceType::Coriva);
    // The Coriva stays at 16, and table byte 6 goes back to 16 instead of the refused 7.
    EXPECT_EQ(table(16)[6], 16);
}

TEST_F(SimDeviceOptions, TheControlResetMovesTheDeviceToo)
{
    auto t = table(0);
    t[6] = 0x20;
    ASSERT_EQ(send(0, writeTable(t)), kOk);
    EXPECT_EQ(run("reset COM30 0"), Lines{"OK"});
    EXPECT_TRUE(listed("COM30 32 - Lumera"));
}

TEST_F(SimDeviceOptions, UserOptionsTakeEffectAtTheReset)
{
    // 81 08 01 writes four user option bytes and 81 08 00 reads them back.
    ASSERT_EQ(send(16, {0x30, 0x05, 0x81, 0x08, 0x01, 0xFE, 0xFE, 0xFD, 0xFE}), kOk);
    // Read back at once, in effect only after the reset.
    EXPECT_EQ(send(16, {0x30, 0x05, 0x81, 0x08, 0x00}), (Bytes{0xF0, 0xFE, 0xFE, 0xFD, 0xFE}));
    Lines info = run("info COM30 16");
    EXPECT_NE(std::find(info.begin(), info.end(), "user options 00 00 00 00"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "user options at reset FE FE FD FE"), info.end());

    ASSERT_EQ(send(16, {0x01}), kOk);
    info = run("info COM30 16");
    EXPECT_NE(std::find(info.begin(), info.end(), "user options FE FE FD FE"), info.end());
    // Once the device has restarted, no pending line remains in info.
    EXPECT_EQ(std::count_if(info.begin(), info.end(),
                            [](const std::string& l) { return l.rfind("user options at reset", 0) == 0; }),
              0);
}

TEST(SimArvenisBlock, AnswersItsExpansionRequestWith64Bytes)
{
    Device arvenis(defaultDevice(DeviceType::Arvenis, 1, 0), commandsFor(DeviceType::Arvenis));
    // The Arvenis answers F0 and 64 bytes, while a Lumera answers the same request with F4.
    const Bytes reply = arvenis.handle({0x00, {0x30, 0x05, 0x49, 0x00, 0x01, 0x1F}}).reply.data;
    ASSERT_EQ(reply.size(), 65u);
    EXPECT_EQ(reply[0], 0xF0);

    Device lumera(defaultDevice(DeviceType::Lumera, 1, 0), commandsFor(DeviceType::Lumera));
    EXPECT_EQ(lumera.handle({0x00, {0x30, 0x05, 0x49, 0x00, 0x01, 0x1F}}).reply.data, kOutOfRange);
}

}  // namespace
}  // namespace kestrova::sim
