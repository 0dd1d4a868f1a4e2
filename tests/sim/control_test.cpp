// Faults, counts, control commands and the command line, in process.
#include "sim/config_file.h"
#include "sim/control_commands.h"
#include "sim/control_server.h"
#include "sim/faults.h"
#include "sim/options.h"
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace kestrova::sim {
namespace {

using Lines = std::vector<std::string>;

// Tests the simulator's control layer in process: the fault table that counted and delay faults
// are drawn from, the text commands run against a demo simulator, the line reader that frames a
// control stream, and the command-line parser that builds the configuration. The selector helpers
// build the three scopes a fault can target: any port, one port or one device. The ControlCommands
// fixture pushes frames straight into Simulator::onFrame, so fault use and per-device counts are
// checked through the same reply lines a client reads. Parameterised suites pin the exact ERR text
// for bad control lines and require a non-empty message for each refused set of options.
Selector anywhere() { return {}; }
// port() leaves the address empty so the selector is not tied to one device, while device() pins
// both the port and the address.
Selector port(uint8_t p) { return {p, std::nullopt}; }
Selector device(uint8_t p, uint8_t a) { return {p, a}; }

TEST(FaultTableTest, CountedFaultsAreConsumedByMatchingDevicesOnly)
{
    FaultTable faults;
    faults.addDrop(2, device(30, 16));
    // A count of 2 on device 30/16 is used up by exactly two matching takes; the misses at 30/0
    // and 31/16 show that neither the address nor the port alone is enough to match.
    EXPECT_FALSE(faults.takeDrop(30, 0));
    EXPECT_FALSE(faults.takeDrop(31, 16));
    EXPECT_TRUE(faults.takeDrop(30, 16));
    EXPECT_TRUE(faults.takeDrop(30, 16));
    EXPECT_FALSE(faults.takeDrop(30, 16));

    // The take at port 30 can only match the global refusal and spends it, port 31 then gets its
    // own reason 0x03, and the third take finds nothing because both counts are spent.
    faults.addRefuse(1, 0x03, port(31));
    faults.addRefuse(1, 0x05, anywhere());
    EXPECT_EQ(faults.takeRefuse(30, 0), 0x05);  // only the global one matches
    EXPECT_EQ(faults.takeRefuse(31, 0), 0x03);
    EXPECT_EQ(faults.takeRefuse(31, 0), std::nullopt);
}

TEST(FaultTableTest, CountZeroCancelsThatSelectorOnly)
{
    FaultTable faults;
    faults.addCorrupt(5, port(30));
    faults.addCorrupt(1, anywhere());
    // A count of 0 for port 30 removes the earlier port-30 entry of 5 but leaves the global entry
    // of 1, so exactly one corrupt is taken at 30/0 afterwards.
    faults.addCorrupt(0, port(30));
    EXPECT_TRUE(faults.takeCorrupt(30, 0));  // the global one
    EXPECT_FALSE(faults.takeCorrupt(30, 0));
}

TEST(FaultTableTest, MostSpecificDelayWins)
{
    FaultTable faults;
    faults.setDelay(100, anywhere());
    faults.setDelay(200, port(30));
    // A device-level 0 still overrides the port's 200 ms, so 30/1 reads 0 while 30/0 falls back to
    // the port's value and 31/0 to the global 100.
    faults.setDelay(0, device(30, 1));
    EXPECT_EQ(faults.delayMs(31, 0), 100u);
    EXPECT_EQ(faults.delayMs(30, 0), 200u);
    EXPECT_EQ(faults.delayMs(30, 1), 0u);
    // Unlike the device-level zero, a global zero also clears the port entry, because 30/0 no
    // longer reads 200.
    faults.setDelay(0, anywhere());  // everything off
    EXPECT_EQ(faults.delayMs(30, 0), 0u);
}

// A demo system whose ports are never opened: frames go straight to onFrame.
class ControlCommands : public ::testing::Test {
protected:
    ControlCommands() : sim(demoConfig()) {}

    static SimConfig demoConfig()
    {
        SimConfig c;
        c.ports = demoSystem();
        // Port index 1 (COM31 in the demo system) is switched to cdc_acm, while index 0 keeps the
        // demo's driver.
        c.ports[1].driver = "cdc_acm";
        return c;
    }
    // Only the reply lines are kept, so tests that need the quit flag call runControlCommand
    // directly.
    Lines run(const std::string& line) { return runControlCommand(sim, line).lines; }
    void frame(uint8_t port, uint8_t addr, std::vector<uint8_t> data)
    {
        // Looks up the bus by port number and hands the frame to onFrame at time 0, bypassing the
        // serial ports, so only ports that exist in the demo system can be named here.
        sim.onFrame(*sim.bus(port), {{addr, std::move(data)}, 0}, 0);
    }

    Simulator sim;
};

TEST_F(ControlCommands, CountsOnlyWhatADeviceExecutes)
{
    EXPECT_EQ(run("refuse 1 3 COM30 0"), Lines{"OK"});
    EXPECT_EQ(run("drop 1 COM30 0"), Lines{"OK"});
    EXPECT_EQ(run("corrupt 1 COM30 0"), Lines{"OK"});
    // Each fault has a count of 1, so the faults are used in the order the frames meet them: drop,
    // then refuse, then corrupt. The address byte carries the 0x80 flag beside the address, which
    // makes 0x90 address 16 with the flag set.
    frame(30, 0x00, {0x07});  // dropped
    frame(30, 0x00, {0x07});  // refused
    frame(30, 0x00, {0x07});  // retry of the refusal
    frame(30, 0x80, {0x07});  // executed, reply corrupted
    frame(30, 0x80, {0x07});  // retry
    frame(30, 0x05, {0x07});  // no device at 5
    frame(30, 0x90, {0x11});
    frame(31, 0x80, {0x55});  // unknown code: executed, answered F2

    // Of the five 0x07 frames sent to COM30 address 0, only the one whose reply was corrupted
    // counts; drops, refusals and retries are not executions. Count lines are listed by port, then
    // address, and the reply ends with OK.
    EXPECT_EQ(run("count"), (Lines{"COM30 0 07 1", "COM30 16 11 1", "COM31 0 55 1", "OK"}));
    EXPECT_EQ(run("count COM30"), (Lines{"COM30 0 07 1", "COM30 16 11 1", "OK"}));
    EXPECT_EQ(run("count COM30 16"), (Lines{"COM30 16 11 1", "OK"}));
    // A lone argument that is not a COMn is read as a command code filter, written in hex.
    EXPECT_EQ(run("count 0x55"), (Lines{"COM31 0 55 1", "OK"}));
    // A filter that matches nothing still answers OK, with no count lines before it.
    EXPECT_EQ(run("count COM30 0 11"), Lines{"OK"});
    EXPECT_EQ(run("reset-counts"), Lines{"OK"});
    EXPECT_EQ(run("count"), Lines{"OK"});
}

TEST(ControlDeviceText, InfoWritesConfiguredBytesEscapedSoNoneCanEndTheReply)
{
    // A line feed and "OK" in the firmware would end the reply early and
    // leave the rest to be read as the next one's; a dataset may start with
    // any byte from '0' up, 0x9B included.
    std::string error;
    // The \x0a and \x9b escapes in the config become raw bytes in the device's texts, and info
    // must write them back in the same escaped form.
    const auto ports = parseConfig("port COM1\ndevice COM1 0 lumera\n"
                                   "firmware LUMR00610\\x0aOK\ndataset \\x9bEUR0161\n",
                                   "text.conf", error);
    ASSERT_TRUE(ports) << error;
    SimConfig config;
    config.ports = *ports;
    Simulator sim(config);
    const Lines lines = runControlCommand(sim, "info COM1 0").lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "firmware LUMR00610\\x0aOK"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "dataset \\x9bEUR0161"), lines.end());
    // No reply line may hold a raw line feed, whatever the configured text contains.
    for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(ControlCommands, ListShowsEveryDeviceAndUnpluggedPorts)
{
    // Each line gives the port, the address, a '-' column and the type's display name, listed by
    // port and then by address.
    EXPECT_EQ(run("list"), (Lines{"COM30 0 - Lumera", "COM30 1 - Banknote Validator", "COM30 16 - Coriva",
                                  "COM31 0 - Pellis", "OK"}));
}

TEST_F(ControlCommands, InfoShowsConfigurationAndStateButNoKey)
{
    Device& coriva = *sim.bus(30)->device(16);
    coriva.setProtocolVersion(6);
    // A key and a count are set so the reply can be checked: the count is shown, but the key only
    // appears as 'key set yes' and never as its value.
    coriva.keys().negotiatedKey = 0x0123456789ABCDEFull;
    coriva.keys().lastCount = 7;
    const Lines lines = run("info COM30 16");
    EXPECT_EQ(lines, (Lines{"type Coriva (3)", "highest version 6", "version in use 6", "firmware CORV00610SIM",
                            "serial number 30000016", "dataset EUR01610", "unit byte 3", "event ack yes",
                            "setup layout B", "channels 8", "channel 1 0.01 EUR", "channel 2 0.02 EUR",
                            "channel 3 0.05 EUR", "channel 4 0.10 EUR", "channel 5 0.20 EUR", "channel 6 0.50 EUR",
                            "channel 7 1.00 EUR", "channel 8 2.00 EUR", "fixed key default", "key set yes",
                            "last count 7", "interfaces VXP CCT PL1", "interface in use VXP",
                            "user options 00 00 00 00",
                            "downloads yes, protected files no, restart time 500 ms", "OK"}));

    // With no key and no count, Lumera reports 'no' and 'none', and its setup line adds a
    // multiplier and a scale to the layout.
    const Lines lumera = run("info COM30 0");
    EXPECT_NE(std::find(lumera.begin(), lumera.end(), "setup layout A, multiplier 0, scale 100"), lumera.end());
    EXPECT_NE(std::find(lumera.begin(), lumera.end(), "key set no"), lumera.end());
    EXPECT_NE(std::find(lumera.begin(), lumera.end(), "last count none"), lumera.end());
    // info needs both a port and an address; a missing address is a usage error, and an absent
    // device gives a separate message.
    EXPECT_EQ(run("info COM30"), Lines{"ERR usage: info COMn ADDR"});
    EXPECT_EQ(run("info COM30 2"), Lines{"ERR no device at address 2 on COM30"});
}

TEST_F(ControlCommands, QuitAsksToStop)
{
    const auto reply = runControlCommand(sim, "quit");
    EXPECT_TRUE(reply.quit);
    EXPECT_EQ(reply.lines, Lines{"OK"});
    // The quit flag belongs to that one reply, and later commands do not carry it.
    EXPECT_FALSE(runControlCommand(sim, "list").quit);
}

TEST_F(ControlCommands, BlankAndCommentLinesGetNoReply)
{
    // Empty lines, whitespace-only lines and '#' lines produce no lines at all, not even OK.
    EXPECT_TRUE(run("").empty());
    EXPECT_TRUE(run("   \t").empty());
    EXPECT_TRUE(run("# a note in a script").empty());
}

TEST_F(ControlCommands, SetsPace)
{
    EXPECT_EQ(run("pace 9600"), Lines{"OK"});
    EXPECT_EQ(sim.paceBaud(), 9600u);
    // A pace of 0 is accepted and stored as it is; the demo options test shows 0 is also the
    // default.
    EXPECT_EQ(run("pace 0"), Lines{"OK"});
    EXPECT_EQ(sim.paceBaud(), 0u);
}

TEST_F(ControlCommands, HexAndDecimalNumbers)
{
    // The reason and the address are both read as hex here, so the fault lands on 30/16 with
    // reason 0x10.
    EXPECT_EQ(run("refuse 1 0x10 COM30 0x10"), Lines{"OK"});
    EXPECT_EQ(sim.faults().takeRefuse(30, 16), 0x10);
    // Port names are matched regardless of case, and with no address the refusal covers the whole
    // port, so a take at address 1 finds it.
    EXPECT_EQ(run("refuse 1 255 com30"), Lines{"OK"});
    EXPECT_EQ(sim.faults().takeRefuse(30, 1), 0xFF);
}

// An input line, paired with the error text expected after 'ERR '.
struct BadLine {
    const char* line;
    const char* error;
};

class ControlErrors : public ControlCommands, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ControlErrors, AnswerOneErrLine)
{
    // A bad line must get exactly one reply line, holding ERR and the message, with no OK after
    // it.
    const Lines reply = run(GetParam().line);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0], std::string("ERR ") + GetParam().error);
}

// The cases cover missing arguments, counts and reasons that fail to parse or exceed a byte,
// unconfigured ports, port arguments without the COM prefix, absent devices, extra arguments, and
// commands that take no arguments.
INSTANTIATE_TEST_SUITE_P(
    Lines, ControlErrors,
    ::testing::Values(BadLine{"bogus", "unknown command: bogus (try help)"},
                      BadLine{"drop", "usage: drop N [COMn [ADDR]]"},
                      BadLine{"drop x", "bad count: x"},
                      BadLine{"drop -1", "bad count: -1"},
                      BadLine{"drop 1 COM99", "no such port: COM99"},
                      BadLine{"drop 1 30", "expected a port COMn, got: 30"},
                      BadLine{"corrupt 1 COM30 2", "no device at address 2 on COM30"},
                      BadLine{"damage", "usage: damage N [COMn [ADDR]]"},
                      BadLine{"damage 1 COM30 0 1", "too many arguments"},
                      BadLine{"download COM30 2", "no device at address 2 on COM30"},
                      BadLine{"download COM30 0 1", "usage: download COMn ADDR"},
                      BadLine{"delay 5 COM30 0 1", "too many arguments"},
                      BadLine{"refuse 1", "usage: refuse N REASON [COMn [ADDR]]"},
                      BadLine{"refuse 1 256", "bad reason: 256"},
                      BadLine{"refuse 1 0xZZ", "bad reason: 0xZZ"},
                      BadLine{"unplug", "usage: unplug COMn"},
                      BadLine{"unplug COM30", "COM30 is not plugged in"},
                      BadLine{"pace", "usage: pace BAUD"},
                      BadLine{"count COM30 0 1FF", "bad command code: 1FF"},
                      BadLine{"count 07 08", "usage: count [COMn ADDR] [CODE]"},
                      BadLine{"reset-counts now", "usage: reset-counts"}));

TEST(LineReaderTest, SplitsLinesAndRejectsOverlongOnes)
{
    LineReader reader;
    bool quit = false;
    int calls = 0;
    const LineHandler echo = [&](std::string_view line) {
        ++calls;
        return ControlReply{{"got " + std::string(line), "OK"}, line == "quit"};
    };
    // The first chunk ends mid-line, so 'tw' must wait in the reader until the rest arrives; CRLF
    // also counts as a line end.
    const std::string input = "one\r\ntw";
    reader.append(input.data(), input.size());
    // serveLines returns every reply line of every complete line, each ended by a newline.
    EXPECT_EQ(serveLines(reader, echo, quit), "got one\nOK\n");
    const std::string longLine = std::string(LineReader::kMaxLine + 10, 'x') + "\nquit\nafter\n";
    reader.append("o\n", 2);
    reader.append(longLine.data(), longLine.size());
    EXPECT_EQ(serveLines(reader, echo, quit), "got two\nOK\nERR line too long\ngot quit\nOK\n");
    EXPECT_TRUE(quit);
    // The three calls are one, two and quit, so the overlong line never reached the handler and
    // 'after' is left unread.
    EXPECT_EQ(calls, 3);  // nothing after quit
}

// The command line.
std::vector<uint8_t> addresses(const PortConfig& port)
{
    // Device addresses in configuration order, so tests can check both which devices exist and the
    // order they come in.
    std::vector<uint8_t> out;
    for (const auto& d : port.devices) out.push_back(d.address);
    return out;
}

std::optional<Options> parse(std::vector<std::string> args, std::string& error)
{
    return parseOptions(args, error);
}

TEST(OptionsTest, DemoSystem)
{
    std::string error;
    // The trailing slash on --port-dir is dropped, and the control socket defaults to sim.sock in
    // the port folder's parent directory.
    const auto opt = parse({"--demo", "--port-dir", "/run/k/ports/"}, error);
    ASSERT_TRUE(opt) << error;
    ASSERT_EQ(opt->config.ports.size(), 2u);
    EXPECT_EQ(opt->config.ports[0].number, 30);
    EXPECT_EQ(addresses(opt->config.ports[0]), (std::vector<uint8_t>{0, 1, 16}));
    EXPECT_EQ(opt->config.ports[0].driver, "ftdi_sio");
    EXPECT_EQ(opt->config.ports[1].number, 31);
    EXPECT_EQ(addresses(opt->config.ports[1]), (std::vector<uint8_t>{0}));
    EXPECT_EQ(opt->config.portFolder, "/run/k/ports");
    EXPECT_EQ(opt->config.controlPath, "/run/k/sim.sock");
    EXPECT_EQ(opt->config.paceBaud, 0u);
}

TEST(OptionsTest, PortsDriversAndSettings)
{
    std::string error;
    // '7:cdc_acm=0x10,3' gives port 7 a driver and the addresses 16 and 3 in the order written;
    // '--port=9=0' uses the equals form and, with no driver named, gets ftdi_sio.
    const auto opt = parse({"--port", "7:cdc_acm=0x10,3", "--port=9=0", "--pace", "9600",
                            "--max-version=6", "--control", "/tmp/x.sock", "--port-dir", "/tmp/p"},
                           error);
    ASSERT_TRUE(opt) << error;
    ASSERT_EQ(opt->config.ports.size(), 2u);
    EXPECT_EQ(opt->config.ports[0].number, 7);
    EXPECT_EQ(opt->config.ports[0].driver, "cdc_acm");
    EXPECT_EQ(addresses(opt->config.ports[0]), (std::vector<uint8_t>{16, 3}));
    EXPECT_EQ(opt->config.ports[1].driver, "ftdi_sio");
    EXPECT_EQ(opt->config.paceBaud, 9600u);
    // Every device added through --port is a validator, and --max-version applies to each of them.
    for (const auto& port : opt->config.ports) {
        for (const auto& device : port.devices) {
            EXPECT_EQ(device.type, DeviceType::Validator);
            EXPECT_EQ(device.maxVersion, 6);  // --max-version
        }
    }
    EXPECT_EQ(opt->config.controlPath, "/tmp/x.sock");
}

TEST(OptionsTest, PortFolderComesFromTheEnvironmentByDefault)
{
    // The variable is saved here and restored right after parsing, before any assertion can
    // return, so other tests see the environment unchanged.
    const char* old = std::getenv("KESTROVA_PORT_DIR");
    const std::string saved = old ? old : "";
    ::setenv("KESTROVA_PORT_DIR", "/tmp/kestrova-env-test/ports", 1);
    std::string error;
    const auto opt = parse({"--demo"}, error);
    if (old) {
        ::setenv("KESTROVA_PORT_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("KESTROVA_PORT_DIR");
    }
    ASSERT_TRUE(opt) << error;
    EXPECT_EQ(opt->config.portFolder, "/tmp/kestrova-env-test/ports");
    EXPECT_EQ(opt->config.controlPath, "/tmp/kestrova-env-test/sim.sock");
}

class BadOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadOptions, AreRefusedWithAMessage)
{
    std::string error;
    // Only the failure and a non-empty message are required; the text itself is not checked.
    EXPECT_FALSE(parse(GetParam(), error));
    EXPECT_FALSE(error.empty());
}

// The refused cases are: no arguments, an unknown option, --port with no value or a malformed one,
// ports 0 and 256, address 128, a repeated or empty address, an empty or slash-containing driver,
// COM30 added alongside --demo (which already has it), a non-numeric pace, max versions 9 and 3, a
// value given to --demo, and an empty --port-dir.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadOptions,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--bogus"},
                      std::vector<std::string>{"--port"}, std::vector<std::string>{"--port", "30"},
                      std::vector<std::string>{"--port", "0=1"}, std::vector<std::string>{"--port", "256=1"},
                      std::vector<std::string>{"--port", "3=128"}, std::vector<std::string>{"--port", "3=1,1"},
                      std::vector<std::string>{"--port", "3=1,"}, std::vector<std::string>{"--port", "3:=1"},
                      std::vector<std::string>{"--port", "3:a/b=1"},
                      std::vector<std::string>{"--demo", "--port", "30=5"},
                      std::vector<std::string>{"--demo", "--pace", "fast"},
                      std::vector<std::string>{"--demo", "--max-version", "9"},
                      std::vector<std::string>{"--demo", "--max-version", "3"},
                      std::vector<std::string>{"--demo=1"}, std::vector<std::string>{"--demo", "--port-dir="}));

}  // namespace
}  // namespace kestrova::sim
