// The interface a simulated device talks to its host over: a note device's
// interface table (0x30 0x05 0x68), taken at the next power up, and a coin
// device's interface (0x30 0x05 0x81 0x0D), taken at once; `info` shows what
// the device uses.
#include "sim/config_file.h"
#include "sim/control_commands.h"
#include "sim/simulator.h"
#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace kestrova::sim::test {
namespace {

const Bytes kOk{0xF0};
const Bytes kTableRead{0x30, 0x05, 0x68, 0x01};

// One device of `type` at COM1 address 0 with the interfaces VXP, CC1 and
// CCT, driven frame by frame.
class InterfaceDevice {
public:
    explicit InterfaceDevice(const std::string& type) : sim(config(type)) {}

    static SimConfig config(const std::string& type)
    {
        std::string error;
        auto ports = parseConfig("port COM1\ndevice COM1 0 " + type + "\ninterfaces VXP CC1 CCT\n",
                                 "interfaces.conf", error);
        if (!ports) throw std::runtime_error(error);
        SimConfig c;
        c.ports = std::move(*ports);
        return c;
    }

    Bytes send(const Bytes& data)
    {
        flag_ ^= 0x80;
        return sim.bus(1)->device(0)->handle({flag_, data}).reply.data;
    }
    // The interface lines of `info`.
    std::vector<std::string> interfaceLines()
    {
        std::vector<std::string> out;
        for (const std::string& line : runControlCommand(sim, "info COM1 0").lines)
            if (line.rfind("interface", 0) == 0) out.push_back(line);
        return out;
    }

    Simulator sim;

private:
    uint8_t flag_ = 0x80;
};

// The table as the device holds it: the interface at 9 to 11, the mark at 127.
Bytes table(const std::string& code, uint8_t mark = 0x55)
{
    Bytes t(128, 0);
    std::copy(code.begin(), code.end(), t.begin() + 9);
    t[127] = mark;
    return t;
}

Bytes tableWrite(const Bytes& t) { return Bytes{0x30, 0x05, 0x68, 0x11} + t; }

Bytes coinWrite(const std::string& code)
{
    return Bytes{0x30, 0x05, 0x81, 0x0D} + Bytes(code.begin(), code.end());
}

class NoteDeviceInterface : public ::testing::TestWithParam<const char*> {};

TEST_P(NoteDeviceInterface, TheTableNamesTheInterfaceInUseAndAWrittenOneCountsFromTheReset)
{
    InterfaceDevice d(GetParam());
    EXPECT_EQ(d.send(kTableRead), kOk + table("VXP"));
    EXPECT_EQ(d.interfaceLines(),
              (std::vector<std::string>{"interfaces VXP CC1 CCT", "interface in use VXP"}));

    Bytes written = table("CC1");
    written[40] = 0x12;  // the rest of the table is kept as written
    EXPECT_EQ(d.send(tableWrite(written)), kOk);
    EXPECT_EQ(d.send(kTableRead), kOk + written);
    EXPECT_EQ(d.interfaceLines(), (std::vector<std::string>{"interfaces VXP CC1 CCT", "interface in use VXP",
                                                            "interface after reset CC1"}));

    EXPECT_EQ(d.send({0x01}), kOk);
    EXPECT_EQ(d.interfaceLines(),
              (std::vector<std::string>{"interfaces VXP CC1 CCT", "interface in use CC1"}));
    EXPECT_EQ(d.send(kTableRead), kOk + written) << "the table outlives the reset";
}

TEST_P(NoteDeviceInterface, RefusesATableItCannotTake)
{
    InterfaceDevice d(GetParam());
    const std::pair<Bytes, Bytes> cases[] = {
        {tableWrite(table("CC1", 0x00)), {0xF4}},  // no mark
        {tableWrite(table("CC2")), {0xF4}},        // an interface it does not have
        {tableWrite(table("cc1")), {0xF4}},
        {Bytes{0x30, 0x05, 0x68, 0x11} + Bytes(127, 0x55), {0xF3}},
        {tableWrite(table("CC1")) + Bytes{0x00}, {0xF3}},
        {Bytes{0x30, 0x05, 0x68, 0x01, 0x00}, {0xF3}},
        {Bytes{0x30, 0x05, 0x68, 0x02}, {0xF4}},
        {Bytes{0x30, 0x05, 0x68}, {0xF4}},
        {coinWrite("CC1"), {0xF4}},  // the coin devices' command
    };
    for (const auto& [command, reply] : cases) EXPECT_EQ(d.send(command), reply) << command.size();
    EXPECT_EQ(d.send(kTableRead), kOk + table("VXP")) << "nothing was taken";
    EXPECT_EQ(d.send({0x01}), kOk);
    EXPECT_EQ(d.interfaceLines().back(), "interface in use VXP");
}

INSTANTIATE_TEST_SUITE_P(Types, NoteDeviceInterface,
                         ::testing::Values("lumera", "pellis", "kord", "kord-payout"));

class CoinDeviceInterface : public ::testing::TestWithParam<const char*> {};

TEST_P(CoinDeviceInterface, TakesANewInterfaceAtOnceAndKeepsItOverAReset)
{
    InterfaceDevice d(GetParam());
    EXPECT_EQ(d.send(coinWrite("CCT")), kOk);
    EXPECT_EQ(d.interfaceLines().back(), "interface in use CCT");
    EXPECT_EQ(d.send({0x01}), kOk);
    EXPECT_EQ(d.interfaceLines(),
              (std::vector<std::string>{"interfaces VXP CC1 CCT", "interface in use CCT"}));
}

TEST_P(CoinDeviceInterface, RefusesAnInterfaceItDoesNotHaveAndTheNoteTable)
{
    InterfaceDevice d(GetParam());
    EXPECT_EQ(d.send(coinWrite("CC2")), (Bytes{0xF4}));
    EXPECT_EQ(d.send(Bytes{0x30, 0x05, 0x81, 0x0D, 'C', 'C'}), (Bytes{0xF3}));
    EXPECT_EQ(d.send(coinWrite("CCT") + Bytes{'T'}), (Bytes{0xF3}));
    EXPECT_EQ(d.send(kTableRead), (Bytes{0xF4}));
    EXPECT_EQ(d.interfaceLines().back(), "interface in use VXP");
}

INSTANTIATE_TEST_SUITE_P(Types, CoinDeviceInterface, ::testing::Values("coriva", "arvenis"));

TEST(ValidatorInterface, HasNeitherSetting)
{
    InterfaceDevice d("validator");
    EXPECT_EQ(d.send(kTableRead), (Bytes{0xF4}));
    EXPECT_EQ(d.send(coinWrite("CC1")), (Bytes{0xF4}));
}

}  // namespace
}  // namespace kestrova::sim::test
