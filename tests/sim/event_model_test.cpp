// The device model behind the events: every event the devices send, raised
// through the control commands at every protocol version and read back as
// the poll reply's bytes; the state the fault events leave behind; events
// held until acknowledged; and the log of what was sent.
#include "sim/config_file.h"
#include "sim/control_commands.h"
#include "sim/simulator.h"
#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova::sim::test {
namespace {

const Bytes kOk{0xF0};
const Bytes kEur = cur("EUR");

// A value and its currency, as the value events carry them.
Bytes eur(uint32_t value) { return le32(value) + kEur; }
// A list of one currency.
Bytes list(uint32_t value) { return Bytes{0x01} + eur(value); }

// One device at COM1 address 0, driven by a small script:
//   "host 0A 5C"   a command (hex bytes) that must be answered F0
//   "pay N"        SET_PAYOUT_AMOUNT of N in the layout of the version in use
//   "float N"      SET_FLOAT_AMOUNT keeping N
//   "poll"         a poll whose reply is not checked
//   "version"      HOST_PROTOCOL again (after a power-up)
//   anything else  a control command that must answer OK
class Rig {
public:
    Rig(const std::string& type, uint8_t version, const std::string& lines)
        : sim(config("port COM1\ndevice COM1 0 " + type + "\nversion 8\n" + lines)), version_(version)
    {
        setVersion();
    }

    Device& device() { return *sim.bus(1)->device(0); }
    DeviceState& state() { return device().state(); }

    Bytes send(const Bytes& data)
    {
        flag_ ^= 0x80;
        return device().handle({flag_, data}).reply.data;
    }
    Bytes poll(uint8_t code = 0x07) { return send({code}); }
    std::vector<Bytes> polls(std::size_t n, uint8_t code = 0x07)
    {
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(poll(code));
        return out;
    }
    std::string run(const std::string& line)
    {
        std::string out;
        for (const std::string& l : runControlCommand(sim, line).lines) out += (out.empty() ? "" : "\n") + l;
        return out;
    }
    bool stockHas(const std::string& line)
    {
        return ("\n" + run("stock COM1 0") + "\n").find("\n" + line + "\n") != std::string::npos;
    }

    Bytes payout(uint32_t amount) const
    {
        return version_ >= 6 ? Bytes{0x33} + eur(amount) + Bytes{0x58} : Bytes{0x33} + le32(amount);
    }
    Bytes floatKeeping(uint32_t amount) const
    {
        const Bytes head = Bytes{0x3D} + le32(0) + le32(amount);  // a minimum payout of 0
        return version_ >= 6 ? head + kEur + Bytes{0x58} : head;
    }

    void step(const std::string& line)
    {
        SCOPED_TRACE(line);
        if (line.rfind("host ", 0) == 0) {
            Bytes command;
            for (std::size_t at = 5; at + 1 < line.size() + 1; at += 3)
                command.push_back(uint8_t(std::stoul(line.substr(at, 2), nullptr, 16)));
            EXPECT_EQ(send(command), kOk);
        } else if (line.rfind("pay ", 0) == 0) {
            EXPECT_EQ(send(payout(uint32_t(std::stoul(line.substr(4))))), kOk);
        } else if (line.rfind("float ", 0) == 0) {
            EXPECT_EQ(send(floatKeeping(uint32_t(std::stoul(line.substr(6))))), kOk);
        } else if (line == "poll") {
            poll();
        } else if (line == "version") {
            setVersion();
        } else {
            EXPECT_EQ(run(line), "OK");
        }
    }

    Simulator sim;

private:
    static SimConfig config(const std::string& text)
    {
        std::string error;
        auto ports = parseConfig(text, "rig.conf", error);
        if (!ports) throw std::runtime_error(error);
        SimConfig c;
        c.ports = std::move(*ports);
        return c;
    }
    void setVersion() { EXPECT_EQ(send({0x06, version_}), kOk); }

    uint8_t version_;
    uint8_t flag_ = 0x80;
};

// ---- every event, at every version ------------------------------------------

struct RaiseCase {
    RaiseCase(const char* name_, const char* type_, const char* config_, std::vector<std::string> steps_,
              Bytes modern_, std::optional<Bytes> legacy_ = std::nullopt, uint8_t since_ = 0, Bytes absent_ = {})
        : name(name_), type(type_), config(config_), steps(std::move(steps_)), modern(std::move(modern_)),
          legacy(std::move(legacy_)), since(since_), absent(std::move(absent_))
    {
    }
    const char* name;
    const char* type;
    const char* config;
    std::vector<std::string> steps;
    Bytes modern;                 // the next poll's reply from version 6
    std::optional<Bytes> legacy;  // below 6 (nothing: as from 6)
    uint8_t since;                // below this version the event is not sent...
    Bytes absent;                 // ...and the poll reads this instead
};

void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.name; }

class RaisedEvent : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(RaisedEvent, ReadsAsTheDeviceSendsItAtEveryVersion)
{
    const RaiseCase& c = GetParam();
    for (uint8_t version = 4; version <= 8; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        Rig rig(c.type, version, c.config);
        for (const std::string& line : c.steps) rig.step(line);
        const Bytes expected = version < c.since ? c.absent : version < 6 ? c.legacy.value_or(c.modern) : c.modern;
        EXPECT_EQ(rig.poll(), expected);
    }
}

const char* kLumera = "levels 3 2 2 1 0 0 0\n";  // 5, 10, 20, 50 EUR: 125.00
const std::vector<std::string> kPaying = {"host 0A", "host 5C", "pay 8500", "poll"};  // the 50 has left

std::vector<std::string> paying(std::vector<std::string> more)
{
    std::vector<std::string> out = kPaying;
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

const Bytes kIncomplete50Of85 = Bytes{0xDC, 0x01} + le32(5000) + le32(8500) + kEur + Bytes{0x00};
const Bytes kIncomplete50Of85Legacy = Bytes{0xDC} + le32(5000) + le32(8500);

std::string pellisWith(int notes)
{
    std::string out = "notes EUR";
    for (int i = 0; i < notes; ++i) out += " 5";
    return out + "\n";
}
const std::string kPellis29 = pellisWith(29);

INSTANTIATE_TEST_SUITE_P(
    Events, RaisedEvent,
    ::testing::Values(
        // Paying in.
        RaiseCase{"Reading", "validator", "", {"host 0A", "insert COM1 0 note 2"}, {0xF0, 0xEF, 0x00}},
        RaiseCase{"ValidNote", "validator", "", {"host 0A", "insert COM1 0 note 2", "poll"}, {0xF0, 0xEF, 0x02}},
        RaiseCase{"Stacking", "validator", "", {"host 0A", "insert COM1 0 note 2", "poll", "poll"}, {0xF0, 0xCC}},
        RaiseCase{"Stacked", "validator", "", {"host 0A", "insert COM1 0 note 2", "poll", "poll", "poll"},
                  {0xF0, 0xEB}},
        RaiseCase{"Credit", "validator", "",
                  {"host 0A", "insert COM1 0 note 2", "poll", "poll", "poll", "poll"}, {0xF0, 0xEE, 0x02}},
        RaiseCase{"Rejecting", "validator", "", {"insert COM1 0 note 2"}, {0xF0, 0xED}},
        RaiseCase{"Rejected", "validator", "", {"insert COM1 0 note 2", "poll"}, {0xF0, 0xEC}},
        RaiseCase{"NoteStoredWithItsValue", "pellis", "notes EUR 5\n",
                  {"host 5C 01", "host 0A", "insert COM1 0 note 2", "poll", "poll", "poll"},
                  Bytes{0xF0, 0xDB} + list(1000), Bytes{0xF0, 0xDB}},
        RaiseCase{"PayoutFullAfterTheNoteThatFillsTheStore", "pellis", kPellis29.c_str(),
                  {"host 5C", "host 0A", "insert COM1 0 note 1", "poll", "poll", "poll"}, {0xF0, 0xDB, 0xCF}},
        RaiseCase{"FraudWithTheValueItPassesFor", "validator", "", {"host 0A", "fraud COM1 0 3", "poll"},
                  Bytes{0xF0, 0xE6} + list(2000), Bytes{0xF0, 0xE6} + le32(2000)},
        RaiseCase{"FraudOfNoKnownValue", "validator", "", {"host 0A", "fraud COM1 0", "poll"}, {0xF0, 0xE6, 0x00},
                  Bytes{0xF0, 0xE6, 0, 0, 0, 0}},
        RaiseCase{"FalseCoin", "coriva", "", {"host 0A", "fraud COM1 0 8"}, Bytes{0xF0, 0xE6} + list(200),
                  Bytes{0xF0, 0xE6} + le32(200)},
        RaiseCase{"TicketValid", "kord", "", {"host 0A", "insert COM1 0 ticket", "poll"}, {0xF0, 0xE5}},
        RaiseCase{"TicketAck", "validator", "", {"host 0A", "insert COM1 0 ticket", "poll", "poll", "poll"},
                  {0xF0, 0xD1}},
        RaiseCase{"CoinAdded", "coriva", "", {"host 0A", "insert COM1 0 coin 8"}, Bytes{0xF0, 0xDF} + eur(200),
                  Bytes{0xF0, 0xDF} + le32(200)},
        RaiseCase{"ValueAdded", "arvenis", "", {"host 0A", "insert COM1 0 coins 1=5,6=2"},
                  Bytes{0xF0, 0xBF} + list(425)},
        RaiseCase{"CoinMechJam", "coriva", "", {"coin-mech COM1 0 jam"}, {0xF0, 0xC4}},
        RaiseCase{"CoinMechReturn", "arvenis", "", {"coin-mech COM1 0 return"}, {0xF0, 0xC5}},
        // Paying out, floating, emptying.
        RaiseCase{"Dispensing", "lumera", kLumera, {"host 0A", "host 5C", "pay 8500"},
                  Bytes{0xF0, 0xDA} + list(5000), Bytes{0xF0, 0xDA} + le32(5000)},
        RaiseCase{"DispensingByChannel", "pellis", "notes EUR 5 20\n", {"host 45 01", "host 5C", "host 0A", "host 42"},
                  Bytes{0xF0, 0xDA, 0x01, 0x03} + kEur, Bytes{0xF0, 0xDA, 0x03, 0, 0, 0}},
        RaiseCase{"Dispensed", "lumera", kLumera, {"host 0A", "host 5C", "pay 500", "poll"},
                  Bytes{0xF0, 0xD2} + list(500), Bytes{0xF0, 0xD2} + le32(500)},
        RaiseCase{"Floating", "lumera", "levels 0 0 2 0 0 0 0\n", {"host 0A", "host 5C", "float 0"},
                  Bytes{0xF0, 0xD7} + list(2000), Bytes{0xF0, 0xD7} + le32(2000)},
        RaiseCase{"Floated", "lumera", "levels 0 0 2 0 0 0 0\n", {"host 0A", "host 5C", "float 0", "poll", "poll"},
                  Bytes{0xF0, 0xD8} + list(4000), Bytes{0xF0, 0xD8} + le32(4000)},
        RaiseCase{"IncompletePayout", "lumera", kLumera, paying({"take COM1 0 3 2"}), kOk + kIncomplete50Of85,
                  kOk + kIncomplete50Of85Legacy},
        RaiseCase{"IncompleteFloat", "lumera", "levels 0 0 2 0 0 0 0\n",
                  {"host 0A", "host 5C", "float 0", "poll", "take COM1 0 3 1"},
                  Bytes{0xF0, 0xDD, 0x01} + le32(2000) + le32(4000) + kEur + Bytes{0x00},
                  Bytes{0xF0, 0xDD} + le32(2000) + le32(4000)},
        RaiseCase{"PayoutJammed", "lumera", kLumera, paying({"payout-fault COM1 0 jammed"}),
                  Bytes{0xF0, 0xD5} + list(5000), Bytes{0xF0, 0xD5} + le32(5000)},
        RaiseCase{"JamRecovery", "lumera", kLumera, paying({"payout-fault COM1 0 jammed", "poll", "clear-jam COM1 0"}),
                  Bytes{0xF0, 0xB0} + kIncomplete50Of85, Bytes{0xF0, 0xB0} + kIncomplete50Of85Legacy},
        RaiseCase{"PayoutHalted", "lumera", kLumera, paying({"payout-fault COM1 0 halted"}),
                  Bytes{0xF0, 0xD6} + list(5000), Bytes{0xF0, 0xD6} + le32(5000)},
        RaiseCase{"TimedOut", "lumera", kLumera, paying({"payout-fault COM1 0 timed-out"}),
                  Bytes{0xF0, 0xD9} + list(5000) + Bytes{0x00}, Bytes{0xF0, 0xD9} + le32(5000)},
        RaiseCase{"PayoutError", "lumera", kLumera, paying({"payout-fault COM1 0 error 9"}),
                  Bytes{0xF0, 0xB1} + list(5000) + Bytes{0x09}},
        RaiseCase{"CashboxPaid", "lumera", kLumera, {"host 0A", "host 5C", "pay 8500", "divert COM1 0"},
                  Bytes{0xF0, 0xDE} + list(5000) + Bytes{0xDA} + list(0),
                  Bytes{0xF0, 0xDE} + le32(5000) + Bytes{0xDA} + le32(0)},
        RaiseCase{"NoteHeldInBezel", "lumera", kLumera, paying({"bezel COM1 0 hold"}), Bytes{0xF0, 0xCE} + eur(5000),
                  Bytes{0xF0, 0xCE} + le32(5000)},
        RaiseCase{"Emptying", "lumera", kLumera, {"host 3F"}, {0xF0, 0xC2}},
        RaiseCase{"Emptied", "lumera", "levels 1 0 0 0 0 0 0\n", {"host 3F", "poll"}, {0xF0, 0xC3}},
        RaiseCase{"SmartEmptying", "coriva", "levels 1 0 0 0 0 0 0 0\n", {"host 52"}, Bytes{0xF0, 0xB3} + list(1)},
        RaiseCase{"SmartEmptied", "coriva", "levels 1 0 0 0 0 0 0 0\n", {"host 52", "poll"},
                  Bytes{0xF0, 0xB4} + list(1)},
        RaiseCase{"NoteToStacker", "pellis", "notes EUR 5\n", {"host 5C", "host 0A", "host 43", "poll"},
                  {0xF0, 0xC9}},
        RaiseCase{"LowLevel", "lumera", kLumera, {"low-level COM1 0 8", "host 0A", "host 5C", "pay 500"},
                  Bytes{0xF0, 0xDA} + list(500) + Bytes{0xB2}, Bytes{0xF0, 0xDA} + le32(500) + Bytes{0xB2}},
        RaiseCase{"Empty", "coriva", "levels 0 0 0 0 0 0 0 1\n", {"low-level COM1 0 1", "host 0A", "pay 200"},
                  Bytes{0xF0, 0xDA} + list(200) + Bytes{0xB2, 0xD4}, Bytes{0xF0, 0xDA} + le32(200) + Bytes{0xB2, 0xD4}},
        // Power-up after a power failure.
        RaiseCase{"Reset", "lumera", kLumera, {"reset COM1 0", "version"}, {0xF0, 0xE8, 0xF1}},
        RaiseCase{"DisabledUntilEnabled", "coriva", "", {"host 0A", "host 01", "version", "poll"}, {0xF0, 0xE8}},
        RaiseCase{"NoteClearedFromFront", "validator", "",
                  {"host 0A", "insert COM1 0 note 2", "poll", "poll", "reset COM1 0", "version"},
                  {0xF0, 0xE8, 0xF1, 0xE1, 0x02}},
        RaiseCase{"UnreadNoteClearedFromFront", "lumera", "", {"host 0A", "insert COM1 0 note 2", "poll", "host 01",
                  "version"}, {0xF0, 0xE8, 0xF1, 0xE1, 0x00}},
        RaiseCase{"NoteClearedToCashbox", "kord", "",
                  {"host 0A", "insert COM1 0 note 2", "poll", "poll", "poll", "reset COM1 0", "version"},
                  {0xF0, 0xE8, 0xF1, 0xE2, 0x02}},
        RaiseCase{"NotePaidToStacker", "lumera", kLumera, paying({"power-fail COM1 0 stacker", "version"}),
                  Bytes{0xF0, 0xE8, 0xF1, 0xCA} + eur(2000), std::nullopt, 8, {0xF0, 0xE8, 0xF1}},
        RaiseCase{"NotePaidToStoreAtPowerUp", "kord-payout", kLumera, paying({"power-fail COM1 0 store", "version"}),
                  Bytes{0xF0, 0xE8, 0xF1, 0xCB} + eur(2000), std::nullopt, 8, {0xF0, 0xE8, 0xF1}},
        RaiseCase{"NotePaidToDispensedAtPowerUp", "lumera", kLumera,
                  paying({"power-fail COM1 0 dispense", "version"}), Bytes{0xF0, 0xE8, 0xF1, 0xCD} + eur(2000),
                  std::nullopt, 6, {0xF0, 0xE8, 0xF1}},
        RaiseCase{"NotePaidToStoreByChannel", "pellis", "notes EUR 5 20 10\n",
                  {"host 45 01", "host 5C", "host 0A", "host 42", "power-fail COM1 0 store", "version",
                   "host 45 01"},
                  {0xF0, 0xE8, 0xF1, 0xCB, 0x02, 'E', 'U', 'R'}, std::nullopt, 8, {0xF0, 0xE8, 0xF1}},
        // Faults and the device's parts.
        RaiseCase{"SafeJam", "lumera", kLumera, paying({"jam COM1 0 safe"}), Bytes{0xF0, 0xEA} + kIncomplete50Of85,
                  Bytes{0xF0, 0xEA} + kIncomplete50Of85Legacy},
        RaiseCase{"UnsafeJam", "lumera", kLumera, paying({"jam COM1 0 unsafe"}), Bytes{0xF0, 0xE9} + kIncomplete50Of85,
                  Bytes{0xF0, 0xE9} + kIncomplete50Of85Legacy},
        RaiseCase{"NotePathOpen", "validator", "", {"note-path COM1 0 open"}, {0xF0, 0xE0}},
        RaiseCase{"StackerFull", "validator", "", {"cashbox COM1 0 full"}, {0xF0, 0xE7}},
        RaiseCase{"CashboxRemoved", "lumera", "", {"cashbox COM1 0 remove"}, {0xF0, 0xE3}},
        RaiseCase{"CashboxReplaced", "coriva", "", {"cashbox COM1 0 remove", "poll", "cashbox COM1 0 replace"},
                  {0xF0, 0xE4}},
        RaiseCase{"PayoutOutOfService", "lumera", "", {"payout-unit COM1 0 out-of-service"}, {0xF0, 0xC6}},
        RaiseCase{"PayoutRemoved", "pellis", "", {"payout-unit COM1 0 remove"}, {0xF0, 0xC7}},
        RaiseCase{"PayoutReplaced", "kord-payout", "", {"payout-unit COM1 0 remove", "poll",
                  "payout-unit COM1 0 replace"}, {0xF0, 0xC8}},
        RaiseCase{"HopperLidOpen", "coriva", "", {"lid COM1 0 open"}, {0xF0, 0x81}},
        RaiseCase{"HopperLidClosed", "arvenis", "", {"lid COM1 0 open", "poll", "lid COM1 0 close"}, {0xF0, 0x82}},
        RaiseCase{"CalibrationRequired", "coriva", "", {"calibration-required COM1 0"}, {0xF0, 0x83, 0x07}},
        RaiseCase{"CalibrationFails", "arvenis", "", {"calibration-fault COM1 0 coil-1", "host 48"},
                  {0xF0, 0x83, 0x03}},
        RaiseCase{"IntData", "validator", "", {"raise COM1 0 D0"}, {0xF0, 0xD0}},
        RaiseCase{"CashboxOutOfService", "kord", "", {"cashbox COM1 0 out removed"}, {0xF0, 0x90, 0x04}},
        RaiseCase{"CashboxTamper", "kord-payout", "", {"cashbox COM1 0 tamper"}, {0xF0, 0x91}},
        RaiseCase{"CashboxBackInService", "kord", "", {"cashbox COM1 0 out 1", "poll", "cashbox COM1 0 back"},
                  {0xF0, 0x92}},
        RaiseCase{"CashboxUnlocked", "kord", "", {"cashbox COM1 0 unlock"}, {0xF0, 0x93}}),
    [](const ::testing::TestParamInfo<RaiseCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace kestrova::sim::test
