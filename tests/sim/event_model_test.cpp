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

// The reply every step command must get. A poll with nothing to report reads as this byte alone.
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
    // The config places one device of the given type at COM1 address 0, adds the "version 8" line
    // and then the case's own lines. sim is declared before version_, so it is built first, and
    // the constructor body then sends HOST_PROTOCOL with the test's version, which must be
    // answered with kOk.
    Rig(const std::string& type, uint8_t version, const std::string& lines)
        : sim(config("port COM1\ndevice COM1 0 " + type + "\nversion 8\n" + lines)), version_(version)
    {
        setVersion();
    }

    // The device at COM1 is reached as bus 1, address 0. Nothing checks the pointers first.
    Device& device() { return *sim.bus(1)->device(0); }
    DeviceState& state() { return device().state(); }

    // Flips the sequence flag before every frame. Starting from 0x80, the first frame goes out at
    // 0x00 and the flag alternates after that, so no frame sent through the rig is ever a retry.
    Bytes send(const Bytes& data)
    {
        flag_ ^= 0x80;
        return device().handle({flag_, data}).reply.data;
    }
    // 0x07 is the plain poll. The held-event tests pass 0x56 and acknowledge with 0x57.
    Bytes poll(uint8_t code = 0x07) { return send({code}); }
    std::vector<Bytes> polls(std::size_t n, uint8_t code = 0x07)
    {
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(poll(code));
        return out;
    }
    // Joins the control command's output lines with newlines, so a result reads like "OK", "ERR
    // ..." or "EUR 50.00\nOK".
    std::string run(const std::string& line)
    {
        std::string out;
        for (const std::string& l : runControlCommand(sim, line).lines) out += (out.empty() ? "" : "\n") + l;
        return out;
    }
    // Wrapping both the output and the line in newlines matches whole lines only, so "cashbox 1"
    // cannot match a longer line such as "cashbox 10".
    bool stockHas(const std::string& line)
    {
        return ("\n" + run("stock COM1 0") + "\n").find("\n" + line + "\n") != std::string::npos;
    }

    // From version 6 the request is 0x33, the amount, the currency and 0x58; below 6 it is 0x33
    // and the amount alone. For example 8500 is 0x2134, so at version 6 it goes out as 33 34 21 00
    // 00, the currency bytes, then 58.
    Bytes payout(uint32_t amount) const
    {
        return version_ >= 6 ? Bytes{0x33} + eur(amount) + Bytes{0x58} : Bytes{0x33} + le32(amount);
    }
    // The request is 0x3D, then a minimum payout of 0, then the amount to keep. From version 6 the
    // currency and 0x58 follow, as for payout.
    Bytes floatKeeping(uint32_t amount) const
    {
        const Bytes head = Bytes{0x3D} + le32(0) + le32(amount);  // a minimum payout of 0
        return version_ >= 6 ? head + kEur + Bytes{0x58} : head;
    }

    // Lines are dispatched by prefix: rfind(prefix, 0) == 0 only looks for a match at position 0.
    void step(const std::string& line)
    {
        SCOPED_TRACE(line);
        if (line.rfind("host ", 0) == 0) {
            Bytes command;
            // Reads two hex digits at positions 5, 8, 11 and so on, skipping the separating space.
            // The bound is the same as at < size, so "host 5C 01" yields 5C and 01.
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
            // Every other line goes to the control commands and must print exactly "OK".
            EXPECT_EQ(run(line), "OK");
        }
    }

    Simulator sim;

private:
    // A config that fails to parse throws with the parser's message, so a bad rig line fails the
    // test while the rig is being built. Only the ports are set in the returned SimConfig.
    static SimConfig config(const std::string& text)
    {
        std::string error;
        auto ports = parseConfig(text, "rig.conf", error);
        if (!ports) throw std::runtime_error(error);
        SimConfig c;
        c.ports = std::move(*ports);
        return c;
    }
    // Runs at construction and again on the "version" step, because a reset or power failure drops
    // the device back to version 4, as NotePowerFail checks.
    void setVersion() { EXPECT_EQ(send({0x06, version_}), kOk); }

    uint8_t version_;
    // Starts at 0x80 so the first send goes out with the flag clear.
    uint8_t flag_ = 0x80;
};

// ---- every event, at every version (1 to 8) ------------------------------------

struct RaiseCase {
    // A since of 0 means the event exists at every version, and an empty legacy means versions
    // below 6 read the same as modern.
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

// Each of versions 1 to 8 gets a fresh rig and replays the steps, so a failure points at one
// version through SCOPED_TRACE.
TEST_P(RaisedEvent, ReadsAsTheDeviceSendsItAtEveryVersion)
{
    const RaiseCase& c = GetParam();
    for (uint8_t version = 1; version <= 8; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        Rig rig(c.type, version, c.config);
        for (const std::string& line : c.steps) rig.step(line);
        // Below since the absent reply is expected, below 6 the legacy one (or modern if there is
        // none), and otherwise modern. For example, with since 6 NotePaidToDispensedAtPowerUp
        // reads {F0, E8, F1} at versions 1 to 5 and adds 0xCD with 20.00 from version 6.
        const Bytes expected = version < c.since ? c.absent : version < 6 ? c.legacy.value_or(c.modern) : c.modern;
        EXPECT_EQ(rig.poll(), expected);
    }
}

// 3 x 5 + 2 x 10 + 2 x 20 + 1 x 50 = 125.00, and the trailing zeros fill the remaining channels.
const char* kLumera = "levels 3 2 2 1 0 0 0\n";  // 5, 10, 20, 50 EUR: 125.00
// Enables the device, sends 0x5C and asks for 85.00. The single poll lets the 50 go out first,
// leaving 35.00 to pay.
const std::vector<std::string> kPaying = {"host 0A", "host 5C", "pay 8500", "poll"};  // the 50 has left

std::vector<std::string> paying(std::vector<std::string> more)
{
    std::vector<std::string> out = kPaying;
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// 0xDC, a count of one, 50.00 paid, 85.00 asked, the currency, then 0x00. The legacy form keeps
// only the two values.
const Bytes kIncomplete50Of85 = Bytes{0xDC, 0x01} + le32(5000) + le32(8500) + kEur + Bytes{0x00};
const Bytes kIncomplete50Of85Legacy = Bytes{0xDC} + le32(5000) + le32(8500);

// Lists n notes of 5 EUR. kPellis29 starts with 29 of them, so the note inserted in its case is
// the thirtieth.
std::string pellisWith(int notes)
{
    std::string out = "notes EUR";
    for (int i = 0; i < notes; ++i) out += " 5";
    return out + "\n";
}
const std::string kPellis29 = pellisWith(29);

// The last step is followed by the poll that is checked, so adding polls walks through the stages.
// For a note, no poll reads EF 00, one reads EF 02, then CC, EB, and finally EE 02 after four. The
// Rejecting cases differ from Reading only by leaving out host 0A.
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


// ---- what the faults leave behind ----------------------------------------------

// A Lumera at version 6 paying 85.00 (50, 20, 10, 5) out of 5x3, 10x2, 20x2,
// 50x1, the 50 already out.
class PayingLumera : public ::testing::Test {
protected:
    // Every test starts at version 6 with the 50 already paid and 35.00 still owed.
    PayingLumera()
    {
        for (const std::string& line : kPaying) rig.step(line);
    }
    Rig rig{"lumera", 6, kLumera};
};

// While jammed, the first poll reports 0xD5 with the 50.00 paid and later polls say nothing. The
// 20s stay at 2, a new payout is refused with F5 03, and other faults are refused too. Clearing
// the jam reports 50 of 85 paid, returns the device to idle and lets the next payout through.
TEST_F(PayingLumera, AJammedPayoutMovesNothingUntilClearedThenEndsWithWhatLeft)
{
    ASSERT_EQ(rig.run("payout-fault COM1 0 jammed"), "OK");
    EXPECT_EQ(rig.polls(3), (std::vector<Bytes>{Bytes{0xF0, 0xD5} + list(5000), kOk, kOk}));
    EXPECT_TRUE(rig.stockHas("state jammed"));
    EXPECT_TRUE(rig.stockHas("channel 3 20.00 EUR level 2 route payout"));
    EXPECT_EQ(rig.send(rig.payout(500)), (Bytes{0xF5, 0x03}));
    EXPECT_EQ(rig.run("payout-fault COM1 0 halted"), "ERR nothing is being paid or floated (or it is jammed)");

    ASSERT_EQ(rig.run("clear-jam COM1 0"), "OK");
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{Bytes{0xF0, 0xB0} + kIncomplete50Of85, kOk}));
    EXPECT_EQ(rig.run("paid COM1 0"), "EUR 50.00\nOK");
    EXPECT_TRUE(rig.stockHas("state idle"));
    EXPECT_EQ(rig.run("clear-jam COM1 0"), "ERR no payout is jammed");
    EXPECT_EQ(rig.send(rig.payout(500)), kOk);
}

// line is the control command that ends the payout, and poll is the first reply expected after it.
struct EndingFault {
    const char* line;
    Bytes poll;
};

class PayoutEndingFault : public ::testing::TestWithParam<EndingFault> {};

// Halted, timed out or in error: the request ends with what left, the rest
// stays stored, and the device takes the next request.
TEST_P(PayoutEndingFault, EndsTheRequestAndKeepsTheRest)
{
    // Each kind gets its own rig. Only the 50 has left, the 5s (3) and 20s (2) stay stored, and a
    // new 20.00 payout is accepted.
    Rig rig("lumera", 6, kLumera);
    for (const std::string& line : kPaying) rig.step(line);
    ASSERT_EQ(rig.run(GetParam().line), "OK");
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{GetParam().poll, kOk}));
    EXPECT_EQ(rig.run("paid COM1 0"), "EUR 50.00\nOK");
    EXPECT_TRUE(rig.stockHas("channel 1 5.00 EUR level 3 route payout"));
    EXPECT_TRUE(rig.stockHas("channel 3 20.00 EUR level 2 route payout"));
    EXPECT_TRUE(rig.stockHas("state idle"));
    EXPECT_EQ(rig.send(rig.payout(2000)), kOk);
}

// The error code travels as the last byte: 200 here, 9 in the raised-event cases.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PayoutEndingFault,
    ::testing::Values(EndingFault{"payout-fault COM1 0 halted", Bytes{0xF0, 0xD6} + list(5000)},
                      EndingFault{"payout-fault COM1 0 timed-out", Bytes{0xF0, 0xD9} + list(5000) + Bytes{0x00}},
                      EndingFault{"payout-fault COM1 0 error 200", Bytes{0xF0, 0xB1} + list(5000) + Bytes{200}}));

TEST_F(PayingLumera, ADivertedItemGoesToTheCashboxAndThePayoutEndsShort)
{
    ASSERT_EQ(rig.run("divert COM1 0"), "OK");
    EXPECT_EQ(rig.polls(4), (std::vector<Bytes>{Bytes{0xF0, 0xDE} + list(2000) + Bytes{0xDA} + list(5000),
                                                Bytes{0xF0, 0xDA} + list(6000),
                                                Bytes{0xF0, 0xDA} + list(6500),
                                                Bytes{0xF0, 0xDC, 0x01} + le32(6500) + le32(8500) + kEur + Bytes{0}}));
    EXPECT_EQ(rig.run("paid COM1 0"), "EUR 65.00\nOK");
    EXPECT_TRUE(rig.stockHas("cashbox 1"));
    EXPECT_TRUE(rig.stockHas("channel 3 20.00 EUR level 1 route payout"));
}

// While the note is held, every poll repeats 0xCE with the 50.00 note and the 20s stay at 2. Once
// it is taken the payout goes on and the 20 brings the total to 70.00.
TEST_F(PayingLumera, ANoteHeldInTheBezelHoldsThePayoutUntilTaken)
{
    ASSERT_EQ(rig.run("bezel COM1 0 hold"), "OK");
    const Bytes held = Bytes{0xF0, 0xCE} + eur(5000);
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{held, held}));
    EXPECT_TRUE(rig.stockHas("channel 3 20.00 EUR level 2 route payout"));
    EXPECT_TRUE(rig.stockHas("state note in bezel"));
    ASSERT_EQ(rig.run("bezel COM1 0 take"), "OK");
    EXPECT_EQ(rig.poll(), (Bytes{0xF0, 0xDA} + list(7000)));
    EXPECT_EQ(rig.run("bezel COM1 0 take"), "ERR no note is held in the bezel");
}

// level20 is the number of 20s left afterwards, paid the expected output of "paid", and cashbox
// the stock line expected for the cash box.
struct PowerFailCase {
    const char* how;
    uint32_t level20;  // the 20s left
    const char* paid;
    const char* cashbox;
};

class NotePowerFail : public ::testing::TestWithParam<PowerFailCase> {};

// The note on its way out lands where the device says after power-up; the
// rest of the payout is dropped with the power.
TEST_P(NotePowerFail, PutsTheNoteWhereItReportsIt)
{
    const PowerFailCase& c = GetParam();
    // At version 8, so that all three power-up events have a layout.
    Rig rig("lumera", 8, kLumera);
    for (const std::string& line : kPaying) rig.step(line);
    ASSERT_EQ(rig.run(std::string("power-fail COM1 0 ") + c.how), "OK");
    // A power failure leaves the device at version 4 until HOST_PROTOCOL is sent again.
    EXPECT_EQ(rig.device().protocolVersion(), 4);
    EXPECT_TRUE(rig.stockHas("state idle"));
    EXPECT_TRUE(rig.stockHas("channel 3 20.00 EUR level " + std::to_string(c.level20) + " route payout"));
    EXPECT_EQ(rig.run("paid COM1 0"), std::string(c.paid) + "\nOK");
    EXPECT_TRUE(rig.stockHas(c.cashbox));
    // The payout died with the power, so there is no note on its way out for a second power
    // failure to place.
    EXPECT_EQ(rig.run("power-fail COM1 0 store"), "ERR no note is on its way out");
}

// With store the 20 goes back (2 left, 50.00 paid). With dispense it counts as paid (1 left,
// 70.00). With stacker it lands in the cash box (1 left, 50.00 paid, cash box 1).
INSTANTIATE_TEST_SUITE_P(Ways, NotePowerFail,
                         ::testing::Values(PowerFailCase{"store", 2, "EUR 50.00", "cashbox 0"},
                                           PowerFailCase{"dispense", 1, "EUR 70.00", "cashbox 0"},
                                           PowerFailCase{"stacker", 1, "EUR 50.00", "cashbox 1"}));

// After three polls the note is counted in the cash box at reset, before any HOST_PROTOCOL. Once
// the device is enabled, the first poll reports F1 and E2 for channel 2 without the leading E8.
// The second poll is plain, so no credit follows.
TEST(NoteInThePath, ClearedToTheCashboxAtPowerUpCountsThereAndIsNotCredited)
{
    Rig rig("validator", 6, "");
    for (const char* line : {"host 0A", "insert COM1 0 note 2", "poll", "poll", "poll"}) rig.step(line);
    ASSERT_EQ(rig.run("reset COM1 0"), "OK");
    EXPECT_TRUE(rig.stockHas("cashbox 1"));
    rig.step("version");
    rig.step("host 0A");
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0xF1, 0xE2, 0x02}, kOk}));
}

TEST(Cashbox, RemovedOrFullItTakesNothingUntilReplacedEmpty)
{
    for (const char* fault : {"remove", "full"}) {
        SCOPED_TRACE(fault);
        // The first channel holds one 5 and is routed to the cash box, the others pay out, and the
        // box already holds 7.
        Rig rig("lumera", 6, "levels 1 0 0 0 0 0 0\nroutes cashbox payout payout payout payout payout payout\n"
                             "cashbox 7\n");
        for (const char* line : {"host 0A", "host 5C"}) rig.step(line);
        const bool full = std::string(fault) == "full";
        ASSERT_EQ(rig.run(std::string("cashbox COM1 0 ") + fault), "OK");
        // Takes away the event the cash box fault raised, so the following polls start with the
        // note.
        rig.poll();
        // A 5 would go to the box: it is handed back; a 10 is stored.
        ASSERT_EQ(rig.run("insert COM1 0 note 1"), "OK");
        // The 5 would be routed to the box that cannot take it, so it reads EF 00, then EF 01, and
        // is handed back through ED and EC.
        EXPECT_EQ(rig.polls(4), (std::vector<Bytes>{{0xF0, 0xEF, 0x00}, {0xF0, 0xEF, 0x01}, {0xF0, 0xED}, {0xF0, 0xEC}}));
        ASSERT_EQ(rig.run("insert COM1 0 note 2"), "OK");
        // The fourth reply after the 10 is inserted reports it stored.
        EXPECT_EQ(rig.polls(5)[3], (Bytes{0xF0, 0xDB}));
        // Nothing can be floated or emptied into it.
        EXPECT_EQ(rig.send({0x3F}), (Bytes{0xF5, 0x04}));
        EXPECT_EQ(rig.send(rig.floatKeeping(0)), (Bytes{0xF5, 0x04}));
        EXPECT_EQ(rig.send(rig.payout(1000)), kOk);  // paying out needs no cash box
        // Lets the 10.00 payout finish and report before the box goes back.
        rig.polls(3);

        // A full box is taken out to be replaced.
        if (full) {
            ASSERT_EQ(rig.run("cashbox COM1 0 remove"), "OK");
        }
        ASSERT_EQ(rig.run("cashbox COM1 0 replace"), "OK");
        // Replacing the box empties it: the count of 7 goes to 0.
        EXPECT_TRUE(rig.stockHas("cashbox 0"));
        EXPECT_EQ(rig.send({0x3F}), kOk);
    }
}

// 65530 + 4 + 4 = 65538 overflows the store and the whole insert is refused with the stock
// unchanged, while 65530 + 2 + 3 = 65535 is accepted.
TEST(Cashbox, CoinsOfOneStoreAreCountedTogetherWhileTheBoxIsOut)
{
    // Each entry alone fits the store; together they overflow it, and the
    // overflow would go to the cash box that is out.
    Rig rig("coriva", 6, "");
    rig.step("host 0A");
    ASSERT_EQ(rig.run("cashbox COM1 0 remove"), "OK");
    ASSERT_EQ(rig.run("set-level COM1 0 1 65530"), "OK");
    const std::string before = rig.run("stock COM1 0");
    EXPECT_EQ(rig.run("insert COM1 0 coins 1=4,1=4"), "ERR the cash box is out: the coin comes back");
    EXPECT_EQ(rig.run("stock COM1 0"), before) << "no coin taken, none lost";
    EXPECT_EQ(rig.run("insert COM1 0 coins 1=2,1=3"), "OK");
}

// With the cash box out of service, note 3 reads EF 00, EF 03 and is handed back, and the cash box
// stays at 0.
TEST(Cashbox, AKordUnitOutOfServiceHandsNotesBack)
{
    Rig rig("kord", 8, "");
    rig.step("host 0A");
    ASSERT_EQ(rig.run("cashbox COM1 0 out removed"), "OK");
    rig.poll();
    ASSERT_EQ(rig.run("insert COM1 0 note 3"), "OK");
    EXPECT_EQ(rig.polls(4), (std::vector<Bytes>{{0xF0, 0xEF, 0x00}, {0xF0, 0xEF, 0x03}, {0xF0, 0xED}, {0xF0, 0xEC}}));
    EXPECT_TRUE(rig.stockHas("cashbox 0"));
}

// With the payout unit out, payouts and emptying are refused with F5 04. An inserted 5 goes to the
// cash box (EB on the fourth poll) instead of the store, which stays at 3, and paying works again
// after replace.
TEST(PayoutUnit, OutItPaysNothingAndNotesGoToTheCashbox)
{
    Rig rig("lumera", 6, kLumera);
    for (const char* line : {"host 0A", "host 5C", "payout-unit COM1 0 remove", "poll"}) rig.step(line);
    EXPECT_EQ(rig.send(rig.payout(500)), (Bytes{0xF5, 0x04}));
    EXPECT_EQ(rig.send({0x3F}), (Bytes{0xF5, 0x04}));
    ASSERT_EQ(rig.run("insert COM1 0 note 1"), "OK");
    EXPECT_EQ(rig.polls(5)[3], (Bytes{0xF0, 0xEB}));
    EXPECT_TRUE(rig.stockHas("channel 1 5.00 EUR level 3 route payout"));
    EXPECT_TRUE(rig.stockHas("cashbox 1"));
    ASSERT_EQ(rig.run("payout-unit COM1 0 replace"), "OK");
    EXPECT_EQ(rig.send(rig.payout(500)), kOk);
}

// While the path is open the payout of 5 reports E0 once and moves nothing. The note inserted
// meanwhile starts only after the payout ends: its first EF 00 rides behind D2 and its channel
// follows in the next reply.
TEST(NotePath, OpenItTakesNothingAndThePayoutWaits)
{
    Rig rig("lumera", 6, kLumera);
    for (const char* line : {"host 0A", "host 5C", "pay 500", "note-path COM1 0 open"}) rig.step(line);
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0xE0}, kOk}));
    EXPECT_TRUE(rig.stockHas("channel 1 5.00 EUR level 3 route payout"));
    ASSERT_EQ(rig.run("insert COM1 0 note 2"), "OK");
    ASSERT_EQ(rig.run("note-path COM1 0 close"), "OK");
    // The note enters once the payout is done, and is taken as usual.
    EXPECT_EQ(rig.polls(3), (std::vector<Bytes>{Bytes{0xF0, 0xDA} + list(500),
                                                Bytes{0xF0, 0xD2} + list(500) + Bytes{0xEF, 0x00},
                                                {0xF0, 0xEF, 0x02}}));
}

// A fraud on channel 4 passes for a 50: EF 00, E6 with 50.00, then the note is handed back through
// ED and EC. The 50 channel stays at 0, the cash box at 0, and no credit follows.
TEST(Fraud, TheNoteIsHandedBackWithItsReasonAndNothingIsCredited)
{
    Rig rig("lumera", 6, "");
    rig.step("host 0A");
    rig.step("host 5C");
    ASSERT_EQ(rig.run("fraud COM1 0 4"), "OK");
    EXPECT_EQ(rig.polls(5), (std::vector<Bytes>{{0xF0, 0xEF, 0x00}, Bytes{0xF0, 0xE6} + list(5000), {0xF0, 0xED},
                                                {0xF0, 0xEC}, kOk}));
    EXPECT_EQ(rig.send({0x17}), (Bytes{0xF0, 0x0E}));
    EXPECT_TRUE(rig.stockHas("channel 4 50.00 EUR level 0 route payout"));
    EXPECT_TRUE(rig.stockHas("cashbox 0"));
}

// At version 4 a ticket reads EF 00, E5, CC, D1 and then nothing. It lands in the cash box and no
// credit is reported.
TEST(Ticket, GoesToTheCashboxWithoutACredit)
{
    Rig rig("validator", 4, "");
    rig.step("host 0A");
    ASSERT_EQ(rig.run("insert COM1 0 ticket"), "OK");
    EXPECT_EQ(rig.polls(5), (std::vector<Bytes>{{0xF0, 0xEF, 0x00}, {0xF0, 0xE5}, {0xF0, 0xCC}, {0xF0, 0xD1}, kOk}));
    EXPECT_TRUE(rig.stockHas("cashbox 1"));
}

// While jammed, a single coin and a counted insert are refused alike. The jam event was never
// polled, so it leads the reply that reports the coin of 2.00 inserted after clearing.
TEST(CoinMech, JammedItHandsCoinsBackUntilCleared)
{
    Rig rig("coriva", 6, "");
    rig.step("host 0A");
    ASSERT_EQ(rig.run("coin-mech COM1 0 jam"), "OK");
    EXPECT_EQ(rig.run("insert COM1 0 coin 8"), "ERR the coin mechanism is jammed: the coin comes back");
    EXPECT_EQ(rig.run("insert COM1 0 coins 8=2"), "ERR the coin mechanism is jammed: the coin comes back");
    ASSERT_EQ(rig.run("coin-mech COM1 0 clear"), "OK");
    EXPECT_EQ(rig.run("insert COM1 0 coin 8"), "OK");
    EXPECT_EQ(rig.poll(), (Bytes{0xF0, 0xC4, 0xDF} + eur(200)));
}

// The checksum fault lets the 0x48 command succeed but sets "calibration required" and reads back
// as 83 06 once. The next 0x48 clears it. Status 7 is refused here because it stands for the
// required state itself.
TEST(Calibration, AFailedOneLeavesACalibrationRequiredAndTheNextOneClearsIt)
{
    Rig rig("coriva", 6, "");
    ASSERT_EQ(rig.run("calibration-fault COM1 0 checksum"), "OK");
    EXPECT_EQ(rig.send({0x48}), kOk);
    EXPECT_TRUE(rig.stockHas("calibration required yes"));
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0x83, 0x06}, kOk}));
    EXPECT_EQ(rig.send({0x48}), kOk);
    EXPECT_TRUE(rig.stockHas("calibration required no"));
    EXPECT_EQ(rig.poll(), kOk);
    EXPECT_EQ(rig.run("calibration-fault COM1 0 7"), "ERR status 7 asks for a calibration: use calibration-required");
}

// Three coins of 2.00 with a mark of 3: paying 2.00 leaves 2, below the mark, and adds B2. The
// next payout leaves 1 and adds nothing. After the level is set back to 3, one more payout goes
// below the mark again and B2 returns.
TEST(LowLevel, IsReportedOnceAsTheStockFallsBelowTheMarkAndAgainAfterItRose)
{
    Rig rig("coriva", 6, "levels 0 0 0 0 0 0 0 3\n");
    for (const char* line : {"low-level COM1 0 3", "host 0A", "pay 200"}) rig.step(line);
    EXPECT_EQ(rig.polls(2)[0], (Bytes{0xF0, 0xDA} + list(200) + Bytes{0xB2}));
    rig.step("pay 200");
    EXPECT_EQ(rig.polls(2)[0], (Bytes{0xF0, 0xDA} + list(200)));  // still below: not again
    rig.step("set-level COM1 0 8 3");
    rig.step("pay 200");
    EXPECT_EQ(rig.polls(2)[0], (Bytes{0xF0, 0xDA} + list(200) + Bytes{0xB2}));
}

// ---- held until acknowledged -------------------------------------------------

struct HeldCase {
    const char* name;
    const char* type;
    const char* config;
    std::vector<std::string> steps;
    // first may carry events ahead of the held one, which always ends that reply.
    Bytes first;  // the first reply, ending with the held event
    Bytes held;   // the event alone, as every poll repeats it until EVENT_ACK
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldEvent : public ::testing::TestWithParam<HeldCase> {};

// At version 8, polled with 0x56 throughout. D0 is raised after the first reply, so it waits
// behind the held event through two repeats. Once 0x57 answers kOk, the next poll carries D0
// alone.
TEST_P(HeldEvent, IsRepeatedUntilAcknowledgedAndThenTheRestFollows)
{
    const HeldCase& c = GetParam();
    Rig rig(c.type, 8, c.config);
    for (const std::string& line : c.steps) rig.step(line);
    EXPECT_EQ(rig.poll(0x56), c.first);
    ASSERT_EQ(rig.run("raise COM1 0 D0"), "OK");  // queued behind it
    EXPECT_EQ(rig.polls(2, 0x56), (std::vector<Bytes>{kOk + c.held, kOk + c.held}));
    EXPECT_EQ(rig.send({0x57}), kOk);
    EXPECT_EQ(rig.poll(0x56), (Bytes{0xF0, 0xD0}));
}

INSTANTIATE_TEST_SUITE_P(
    Events, HeldEvent,
    ::testing::Values(
        HeldCase{"Dispensed", "lumera", kLumera, {"host 0A", "host 5C", "pay 500", "poll"},
                 Bytes{0xF0, 0xD2} + list(500), Bytes{0xD2} + list(500)},
        HeldCase{"IncompletePayout", "lumera", kLumera, paying({"take COM1 0 3 2"}), kOk + kIncomplete50Of85,
                 kIncomplete50Of85},
        HeldCase{"PayoutError", "lumera", kLumera, paying({"payout-fault COM1 0 error 1"}),
                 Bytes{0xF0, 0xB1} + list(5000) + Bytes{0x01}, Bytes{0xB1} + list(5000) + Bytes{0x01}},
        HeldCase{"Fraud", "coriva", "", {"host 0A", "fraud COM1 0 8"}, Bytes{0xF0, 0xE6} + list(200),
                 Bytes{0xE6} + list(200)},
        HeldCase{"NoteClearedFromFront", "validator", "",
                 {"host 0A", "insert COM1 0 note 2", "poll", "poll", "reset COM1 0", "version", "host 0A"},
                 {0xF0, 0xF1, 0xE1, 0x02}, {0xE1, 0x02}},
        HeldCase{"NotePaidToStacker", "lumera", kLumera,
                 paying({"power-fail COM1 0 stacker", "version", "host 0A"}), Bytes{0xF0, 0xF1, 0xCA} + eur(2000),
                 Bytes{0xCA} + eur(2000)},
        HeldCase{"NotePaidToStoreAtPowerUp", "lumera", kLumera,
                 paying({"power-fail COM1 0 store", "version", "host 0A"}), Bytes{0xF0, 0xF1, 0xCB} + eur(2000),
                 Bytes{0xCB} + eur(2000)},
        HeldCase{"NotePaidToDispensedAtPowerUp", "lumera", kLumera,
                 paying({"power-fail COM1 0 dispense", "version", "host 0A"}), Bytes{0xF0, 0xF1, 0xCD} + eur(2000),
                 Bytes{0xCD} + eur(2000)}),
    [](const ::testing::TestParamInfo<HeldCase>& c) { return std::string(c.param.name); });

// DISPENSING is not held, so two acknowledged polls without 0x57 give two different totals: 50.00,
// then 70.00.
TEST(HeldEvents, AnEventNotHeldGoesOnceEvenWithAcknowledgedPolling)
{
    Rig rig("lumera", 8, kLumera);
    for (const char* line : {"host 0A", "host 5C", "pay 8500"}) rig.step(line);
    EXPECT_EQ(rig.poll(0x56), (Bytes{0xF0, 0xDA} + list(5000)));
    EXPECT_EQ(rig.poll(0x56), (Bytes{0xF0, 0xDA} + list(7000)));
}

// ---- the events a device sent --------------------------------------------------

TEST(SentEvents, AreListedOnceWithTheirDataAndCanBeFilteredAndCleared)
{
    // The log shows each sent event once with its code, name and data in hex, or "-" when it has
    // none. The DA data is the count 01, then F4010000 for 500, then the currency bytes. D2 is
    // repeated on three polls but listed once, a filter may be written with or without 0x, and
    // "clear" leaves only the OK line.
    Rig rig("lumera", 8, kLumera);
    for (const char* line : {"host 0A", "host 5C", "pay 500"}) rig.step(line);
    ASSERT_EQ(rig.run("events COM1 0"), "OK");
    rig.poll(0x56);
    rig.poll(0x56);  // DISPENSED, held
    rig.poll(0x56);  // and again
    EXPECT_EQ(rig.run("events COM1 0"),
              "DA DISPENSING 01F4010000455552\nD2 DISPENSED 01F401000045555" "2\nOK");
    EXPECT_EQ(rig.run("events COM1 0 D2"), "D2 DISPENSED 01F401000045555" "2\nOK");
    ASSERT_EQ(rig.run("raise COM1 0 D0"), "OK");
    // Acknowledges the held D2 so that D0 can follow it.
    rig.send({0x57});
    rig.poll(0x56);
    EXPECT_EQ(rig.run("events COM1 0 0xD0"), "D0 INT_DATA -\nOK");
    ASSERT_EQ(rig.run("events COM1 0 clear"), "OK");
    EXPECT_EQ(rig.run("events COM1 0"), "OK");
}

TEST(SentEvents, DisabledIsLoggedAsItLeadsEachReplyAfterAReset)
{
    // After the reset, E8 leads every reply. The first poll also carries F1 and the lid event, and
    // the second poll's E8 alone is still logged.
    Rig rig("coriva", 6, "");
    ASSERT_EQ(rig.run("reset COM1 0"), "OK");
    rig.step("version");
    ASSERT_EQ(rig.run("lid COM1 0 open"), "OK");
    EXPECT_EQ(rig.polls(2), (std::vector<Bytes>{{0xF0, 0xE8, 0xF1, 0x81}, {0xF0, 0xE8}}));
    EXPECT_EQ(rig.run("events COM1 0"),
              "E8 DISABLED -\nF1 RESET -\n81 HOPPER_LID_OPEN -\nE8 DISABLED -\nOK");
    // Polled on while disabled with nothing else to say: listed no more, so
    // the log keeps room for the events that matter.
    rig.polls(5);
    // The five polls that carry only E8 added no lines to the log.
    EXPECT_EQ(rig.run("events COM1 0"),
              "E8 DISABLED -\nF1 RESET -\n81 HOPPER_LID_OPEN -\nE8 DISABLED -\nOK");
}

// Only events without data can be raised, and an unknown code is refused. Neither refusal queues
// anything, so the poll is plain.
TEST(SentEvents, RaiseTakesOnlyEventsWithoutData)
{
    Rig rig("lumera", 8, "");
    EXPECT_EQ(rig.run("raise COM1 0 DA"), "ERR event DA carries data: the device raises it itself (see help)");
    EXPECT_EQ(rig.run("raise COM1 0 55"), "ERR no event 55");
    EXPECT_EQ(rig.poll(), kOk);
}


// ---- control errors --------------------------------------------------------------

struct BadFault {
    // type is the device the rig is built with, line the control command, and reply its exact
    // output.
    const char* type;
    const char* line;
    const char* reply;
};

// Prints the line and device type so that a failing case can be identified.
void PrintTo(const BadFault& c, std::ostream* os) { *os << c.line << " (" << c.type << ")"; }

class BadFaultLines : public ::testing::TestWithParam<BadFault> {};

// Each line runs on a fresh, enabled rig at version 6. The stock must not change and the next poll
// must be plain, so a refused line raises no event.
TEST_P(BadFaultLines, AreRefusedAndRaiseNothing)
{
    Rig rig(GetParam().type, 6, "");
    rig.step("host 0A");
    const std::string before = rig.run("stock COM1 0");
    EXPECT_EQ(rig.run(GetParam().line), GetParam().reply);
    EXPECT_EQ(rig.run("stock COM1 0"), before);
    EXPECT_EQ(rig.poll(), kOk);
}

// Messages are compared whole, so a change to any wording here must be matched in the control
// commands.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadFaultLines,
    ::testing::Values(
        BadFault{"lumera", "payout-fault COM1 0 jammed", "ERR nothing is being paid or floated (or it is jammed)"},
        BadFault{"lumera", "payout-fault COM1 0 error",
                 "ERR usage: payout-fault COMn ADDR jammed|halted|timed-out|error CODE"},
        BadFault{"lumera", "payout-fault COM1 0 halted 3",
                 "ERR usage: payout-fault COMn ADDR jammed|halted|timed-out|error CODE"},
        BadFault{"lumera", "divert COM1 0", "ERR nothing is being paid (or the next item is diverted already)"},
        BadFault{"lumera", "bezel COM1 0 hold", "ERR no note has just been paid out"},
        BadFault{"coriva", "power-fail COM1 0 store",
                 "ERR a Coriva is no note recycler (Lumera, Pellis and KORD Payout are)"},
        BadFault{"lumera", "power-fail COM1 0 sideways", "ERR usage: power-fail COMn ADDR store|dispense|stacker"},
        BadFault{"lumera", "payout-unit COM1 0 replace", "ERR the payout unit is in service"},
        BadFault{"validator", "payout-unit COM1 0 remove",
                 "ERR a Banknote Validator is no note recycler (Lumera, Pellis and KORD Payout are)"},
        BadFault{"coriva", "note-path COM1 0 open", "ERR a Coriva has no note path"},
        BadFault{"validator", "note-path COM1 0 close", "ERR the note path is closed"},
        BadFault{"validator", "fraud COM1 0 9", "ERR no channel 9: the device has channels 1 to 7"},
        BadFault{"coriva", "calibration-fault COM1 0 flap",
                 "ERR bad status (0 to 255, or sensor-flap, sensor-exit, coil-1, coil-2, not-initialised, checksum): "
                 "flap"},
        BadFault{"coriva", "coin-mech COM1 0 clear", "ERR the coin mechanism is not jammed"},
        BadFault{"lumera", "cashbox COM1 0 replace", "ERR the cash box is in place"},
        BadFault{"kord", "cashbox COM1 0 remove",
                 "ERR a KORD's cash box goes out of service and back (out, back)"},
        BadFault{"lumera", "cashbox COM1 0 tamper",
                 "ERR a Lumera's cash box is removed, replaced or full (remove, replace, full)"},
        BadFault{"validator", "low-level COM1 0 5", "ERR the device stores nothing for paying out"},
        BadFault{"lumera", "events COM1 0 ZZ", "ERR bad command code: ZZ"}));

}  // namespace
}  // namespace kestrova::sim::test
