// The command lines of kestrova-cli and kestrova-sim: --help of the programs
// and of every subcommand, --version, the refusals of a command line of the
// wrong shape, and kestrova-cli's --json documents read back against the
// simulator's demo system.
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_text_system.h"
#include "tests/support/kord_system.h"
#include "tests/support/sim_process.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

using namespace kestrova;
using test::runProgram;

namespace {

// Looks for an expected phrase anywhere in the text, so the checks do not depend on the
// surrounding wording or line layout.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs the kestrova-cli binary whose path the build supplies, with the arguments as one string,
// and returns its status, standard output and standard error.
test::CliRun cli(const std::string& args)
{
    return runProgram(KESTROVA_CLI_PATH, args);
}

// The names listed under "Subcommands:" in a program's --help.
std::vector<std::string> subcommands(const std::string& help)
{
    std::vector<std::string> names;
    // Skips the heading's 13 characters ("Subcommands:" and its newline) and reads the lines that
    // follow it.
    std::istringstream in(help.substr(help.find("Subcommands:\n") + 13));
    std::string line;
    // Each line indented by two spaces contributes its first word. The first line without that
    // indent, such as a blank line, ends the list.
    while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        names.push_back(name);
    }
    return names;
}

TEST(CommandLineHelp, EveryCommandHasItsHelpOnStandardOutput)
{
    const auto top = cli("--help");
    ASSERT_EQ(top.status, 0) << top.errors;
    EXPECT_EQ(top.errors, "");
    const std::vector<std::string> names = subcommands(top.output);
    // Requiring at least 30 names guards against a parse that stopped early and would leave most
    // commands untested.
    ASSERT_GE(names.size(), 30u) << top.output;
    for (const std::string& name : names) {
        const auto help = cli(name + " --help");
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_EQ(help.errors, "") << name;
        // help is left out of the Usage check; its output is compared with the top-level help
        // below.
        if (name != "help") {
            EXPECT_TRUE(contains(help.output, "Usage: kestrova-cli " + name)) << help.output;
        }
    }
    // `help COMMAND` is the command's --help.
    EXPECT_EQ(cli("help payout").output, cli("payout --help").output);
    // help with no command prints the same text as the program's --help.
    EXPECT_EQ(cli("help").output, top.output);
}

TEST(CommandLineHelp, EachCommandNamesItsOwnOptions)
{
    struct Case {
        const char* command;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"send", {"--port N", "--address A", "--encrypted", "--timeout MS", "--retries N",
                  "--baud B", "HEX"}},
        {"settings", {"--key-file FILE", "settings set APPLICATION SECTION KEY VALUE"}},
        {"scan", {"--json", "--sysfs DIR", "--dev DIR"}},
        {"ports", {"--json", "--sysfs DIR", "--dev DIR"}},
        {"levels", {"--json", "--device N"}},
        {"kord-log", {"--json", "--device N"}},
        {"payout", {"--device N", "--test", "AMOUNT", "CURRENCY"}},
        {"options", {"--set BYTE6", "--flag on|off"}},
        {"coin-test", {"--seconds S", "--pay"}},
        {"download", {"--yes", "FILE"}},
        {"update", {"--port N", "--address A", "FILE"}},
    };
    // Only checks that each name appears somewhere in the command's help output, not where or in
    // what order.
    for (const Case& c : cases) {
        const auto help = cli(std::string(c.command) + " --help");
        for (const std::string& name : c.names)
            EXPECT_TRUE(contains(help.output, name)) << c.command << " lacks " << name << "\n"
                                                     << help.output;
    }
}

TEST(CommandLineHelp, VersionsComeFromTheProject)
{
    for (const char* program : {KESTROVA_CLI_PATH, KESTROVA_SIM_PATH}) {
        const auto run = runProgram(program, "--version");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
        // dirName of the program path is its file name, so the expected line is, for example,
        // kestrova-cli 0.1.0 with a newline, and nothing goes to standard error.
        EXPECT_EQ(run.output, QDir(program).dirName().toStdString() + " 0.1.0\n");
    }
}

TEST(CommandLineHelp, TheSimulatorsHelpNamesItsOptionsAndMakeUpdate)
{
    // The simulator's top-level help must list its options and the make-update subcommand, whose
    // own help then lists the options for each update file field.
    const auto help = runProgram(KESTROVA_SIM_PATH, "--help");
    EXPECT_EQ(help.status, 0);
    for (const char* name : {"--port N[:DRIVER]=ADDR[,ADDR...]", "--config FILE", "--demo",
                             "--port-dir DIR", "--control PATH", "--pace BAUD", "--max-version V",
                             "make-update"})
        EXPECT_TRUE(contains(help.output, name)) << name << "\n" << help.output;
    const auto make = runProgram(KESTROVA_SIM_PATH, "make-update --help");
    EXPECT_EQ(make.status, 0);
    EXPECT_TRUE(contains(make.output, "Usage: kestrova-sim make-update")) << make.output;
    for (const char* name : {"--type TYPE", "--firmware TEXT", "--dataset TEXT", "--payload FILE",
                             "-o OUT", "--block-size N", "--ram N", "--protected"})
        EXPECT_TRUE(contains(make.output, name)) << name << "\n" << make.output;
}

// A command line of the wrong shape: status 2, nothing on standard output, a
// message that names the problem and points to --help. Nothing runs, so no
// simulator is needed.
TEST(CommandLineErrors, AWrongShapeIsRefusedWithStatusTwo)
{
    struct Case {
        const char* program;
        const char* args;
        std::vector<std::string> says;
    };
    const char* cliPath = KESTROVA_CLI_PATH;
    const char* simPath = KESTROVA_SIM_PATH;
    // Each case lists phrases the error text must contain: a missing or unknown command, an
    // unknown option, an option without its value, a missing or surplus positional argument, and a
    // value given to the --yes switch. The simulator cases do the same for its own options and for
    // make-update.
    const Case cases[] = {
        {cliPath, "", {"A subcommand is required", "kestrova-cli --help"}},
        {cliPath, "frob", {"unknown command 'frob'", "kestrova-cli --help"}},
        {cliPath, "help frob", {"no command 'frob'"}},
        {cliPath, "scan --bogus", {"--bogus", "usage: kestrova-cli scan", "kestrova-cli scan --help"}},
        {cliPath, "levels --device", {"--device", "kestrova-cli levels --help"}},
        {cliPath, "route --device 0 1", {"ROUTE is required"}},
        {cliPath, "float 1 2 EUR 4", {"not expected: 4"}},
        {cliPath, "download --yes=false file.qb1", {"yes"}},
        {simPath, "--frob", {"--frob", "kestrova-sim --help"}},
        {simPath, "--pace", {"--pace", "kestrova-sim --help"}},
        {simPath, "make-update --type", {"--type", "kestrova-sim make-update --help"}},
    };
    for (const Case& c : cases) {
        const auto run = runProgram(c.program, c.args);
        // Status 2 marks a wrong command line, and standard output must stay empty.
        EXPECT_EQ(run.status, 2) << c.args << "\n" << run.errors;
        EXPECT_EQ(run.output, "") << c.args;
        for (const std::string& part : c.says)
            EXPECT_TRUE(contains(run.errors, part)) << c.args << ": " << part << "\n" << run.errors;
    }
}

// A key given as an argument looks like an option when it is negative; the
// refusal still never quotes it.
TEST(CommandLineErrors, AKeyThatLooksLikeAnOptionIsRefusedUnquoted)
{
    // Covers two key commands and one key setting, each given the same negative number as the key.
    for (const char* args : {"user-key --device 0 -1938068897",
                             "host-key --device 0 -1938068897",
                             "settings set Kestrova STARTUP Lumera_KEY_LOW -1938068897"}) {
        const auto run = cli(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_TRUE(contains(run.errors, "a key is not taken on the command line")) << run.errors;
        // The check uses the digits without the sign, so no form of the number may appear in
        // either stream.
        EXPECT_FALSE(contains(run.output + run.errors, "1938068897")) << run.errors;
    }
}

QJsonObject jsonOf(const test::CliRun& run)
{
    // A parse failure or a non-object document fails the test but still returns an object, empty
    // for a non-object, so the caller's field checks then report what is missing.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(run.output), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << "\n" << run.output;
    EXPECT_TRUE(document.isObject()) << run.output;
    return document.object();
}

std::vector<int> numbers(const QJsonArray& objects, const char* field)
{
    std::vector<int> out;
    // A field missing from an object reads as 0 through toInt, so absent values show up as zeros
    // in the compared list.
    for (const auto& o : objects) out.push_back(o.toObject()[field].toInt());
    return out;
}

class JsonOutputTest : public ::testing::Test {
protected:
    // Writes the search addresses 0, 1 and 16 into the settings store before each test body runs;
    // these are the addresses of the expected demo devices below. sim is the fixture's simulator,
    // which tests query for its link paths.
    JsonOutputTest() { writeText(settings, keys::kSearchAddresses, "0, 1, 16"); }
    test::SimProcess sim;
    SettingsStore settings;
};

TEST_F(JsonOutputTest, ScanListsTheDemoSystem)
{
    const auto run = cli("scan --json");
    ASSERT_EQ(run.status, 0) << run.errors;
    // The progress lines went to standard error.
    EXPECT_TRUE(contains(run.errors, "found.")) << run.errors;
    const QJsonObject scan = jsonOf(run);
    // toInt(-1) makes a missing field fail instead of reading as 0.
    EXPECT_EQ(scan["failedSetups"].toInt(-1), 0);
    const QJsonArray devices = scan["devices"].toArray();
    // Four devices are expected: three on COM30 at addresses 0, 1 and 16 and one on COM31 at
    // address 0, in that order, with each index equal to its position.
    ASSERT_EQ(devices.size(), 4) << run.output;

    struct Expected {
        int port, address;
        const char* type;
        std::vector<int> values;
    };
    const Expected expected[] = {
        {30, 0, "Lumera", {500, 1000, 2000, 5000, 10000, 20000, 50000}},
        {30, 1, "Banknote Validator", {500, 1000, 2000, 5000, 10000, 20000, 50000}},
        {30, 16, "Coriva", {1, 2, 5, 10, 20, 50, 100, 200}},
        {31, 0, "Pellis", {500, 1000, 2000, 5000, 10000}},
    };
    for (int i = 0; i < 4; ++i) {
        const QJsonObject d = devices[i].toObject();
        const Expected& e = expected[i];
        EXPECT_EQ(d["index"].toInt(-1), i);
        EXPECT_EQ(d["port"].toInt(), e.port) << i;
        EXPECT_EQ(d["address"].toInt(), e.address) << i;
        EXPECT_EQ(d["type"].toString().toStdString(), e.type) << i;
        EXPECT_EQ(d["protocolVersion"].toInt(), 6) << i;
        EXPECT_FALSE(d["firmware"].toString().isEmpty()) << i;
        EXPECT_FALSE(d["dataset"].toString().isEmpty()) << i;
        EXPECT_TRUE(d["serialNumber"].isDouble()) << i;
        const QJsonArray channels = d["channels"].toArray();
        // Channel values are compared in order, and channel numbering starts at 1.
        EXPECT_EQ(numbers(channels, "value"), e.values) << i;
        EXPECT_EQ(numbers(channels, "channel").front(), 1) << i;
        for (const auto& c : channels) EXPECT_EQ(c.toObject()["currency"].toString(), "EUR");
    }
    // Only the Coriva's firmware text is fixed here; the others are checked only for being
    // non-empty.
    EXPECT_EQ(devices[2].toObject()["firmware"].toString(), "CORV00610SIM");
}

TEST_F(JsonOutputTest, LevelsGiveEachChannelsValueLevelAndRoute)
{
    // Device indexes follow the scan order above, so 2 is the Coriva and 3 the Pellis.
    const auto coriva = cli("levels --device 2 --json");
    ASSERT_EQ(coriva.status, 0) << coriva.errors;
    const QJsonObject levels = jsonOf(coriva);
    EXPECT_EQ(levels["index"].toInt(), 2);
    EXPECT_EQ(levels["type"].toString(), "Coriva");
    const QJsonArray channels = levels["channels"].toArray();
    EXPECT_EQ(numbers(channels, "level"), (std::vector<int>{100, 100, 80, 80, 60, 50, 40, 30}));
    EXPECT_EQ(numbers(channels, "value"), (std::vector<int>{1, 2, 5, 10, 20, 50, 100, 200}));
    for (const auto& c : channels) {
        EXPECT_EQ(c.toObject()["route"].toString(), "Payout");
        EXPECT_EQ(c.toObject()["currency"].toString(), "EUR");
    }
    // A single minimum payout entry is expected, in EUR.
    const QJsonArray minimums = levels["minimumPayouts"].toArray();
    ASSERT_EQ(minimums.size(), 1);
    EXPECT_EQ(minimums[0].toObject()["currency"].toString(), "EUR");

    const auto pellis = cli("levels --device 3 --json");
    ASSERT_EQ(pellis.status, 0) << pellis.errors;
    const QJsonObject notes = jsonOf(pellis);
    // The Pellis reports eight stored notes, and their values come back in the order listed.
    EXPECT_EQ(notes["storedNoteCount"].toInt(), 8);
    EXPECT_EQ(numbers(notes["storedNotes"].toArray(), "value"),
              (std::vector<int>{500, 1000, 500, 2000, 1000, 5000, 500, 2000}));
}

TEST_F(JsonOutputTest, PortsListTheSimulatorsPorts)
{
    // No machine ports: an empty sysfs and device folder.
    QTemporaryDir empty;
    // Both roots point at the same empty temporary folder, so only the simulator's two ports,
    // COM30 and COM31, are listed.
    const std::string roots = " --sysfs " + empty.path().toStdString() + " --dev " +
                              empty.path().toStdString();
    const auto run = cli("ports --json" + roots);
    ASSERT_EQ(run.status, 0) << run.errors;
    const QJsonArray ports = jsonOf(run)["ports"].toArray();
    ASSERT_EQ(ports.size(), 2) << run.output;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject p = ports[i].toObject();
        const int com = 30 + i;
        EXPECT_EQ(p["com"].toInt(), com);
        // The tty must equal the link the simulator made for that COM number, and the name must
        // start with COM30 or COM31.
        EXPECT_EQ(p["tty"].toString().toStdString(), sim.linkPath(uint8_t(com)));
        EXPECT_TRUE(p["name"].toString().startsWith(QString("COM%1").arg(com)));
    }
}

TEST(JsonOutputDeviceText, EveryByteADeviceSentIsKept)
{
    // Starts a simulator with the device-text configuration instead of the demo, and only address
    // 0 is searched.
    test::SimProcess sim({}, false, test::kDeviceTextSystemConfig);
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, "0");
    const auto run = cli("scan --json");
    ASSERT_EQ(run.status, 0) << run.errors;
    const QJsonObject device = jsonOf(run)["devices"].toArray()[0].toObject();
    // 0x9B is kept as the Latin-1 character U+009B; the ESC as \u001b.
    EXPECT_EQ(device["firmware"].toString(), QString::fromLatin1("LUMR00610\x9b" "2J[0m"));
    EXPECT_EQ(device["dataset"].toString(), QString::fromLatin1("EUR\x1b[2J1"));
    // The ESC byte from the dataset may appear only in escaped form, never raw, anywhere in the
    // output.
    EXPECT_FALSE(contains(run.output, "\x1b")) << "JSON escapes control bytes";
}

TEST(JsonOutputKordLog, EntriesAndTotalsOfTheUnitsLog)
{
    test::SimProcess sim({}, false, test::kKordSystemConfig);
    SettingsStore settings;
    writeText(settings, keys::kSearchAddresses, test::kKordSystemSearchAddresses);
    // The two control commands set up the cashbox of the unit at COM42 address 0 before the log is
    // read; the barcode set here appears in the first entry.
    ASSERT_EQ(sim.control("cashbox COM42 0 out 4"), "OK");
    ASSERT_EQ(sim.control("cashbox COM42 0 back 11223344"), "OK");

    const auto run = cli("kord-log --json");
    ASSERT_EQ(run.status, 0) << run.errors;
    const QJsonObject log = jsonOf(run);
    EXPECT_EQ(log["index"].toInt(-1), 0);
    EXPECT_TRUE(log["retrieved"].toBool());
    const QJsonArray entries = log["entries"].toArray();
    // The first entry is table 2, with the barcode just set, GBP and eight channel counts; the
    // second is table 1.
    ASSERT_EQ(entries.size(), 5);
    const QJsonObject first = entries[0].toObject();
    EXPECT_TRUE(first["valid"].toBool());
    EXPECT_EQ(first["tableNumber"].toInt(), 2);
    EXPECT_EQ(first["barcode"].toString(), "11223344");
    EXPECT_EQ(first["country"].toString(), "GBP");
    EXPECT_EQ(first["channels"].toArray().size(), 8);
    const QJsonObject second = entries[1].toObject();
    EXPECT_EQ(second["tableNumber"].toInt(), 1);
    EXPECT_EQ(second["barcode"].toString(), "20241212");
    // The total is the channel counts and the unknown count added up.
    for (const auto& value : entries) {
        const QJsonObject e = value.toObject();
        // An entry without data carries only its information text, so it is left out of the sum
        // check.
        if (!e["valid"].toBool()) {
            EXPECT_EQ(e["information"].toString(), "No data found for this log");
            continue;
        }
        int sum = e["unknown"].toInt();
        for (const auto& count : e["channels"].toArray()) sum += count.toInt();
        EXPECT_EQ(e["total"].toInt(), sum);
    }
    EXPECT_FALSE(entries[2].toObject()["valid"].toBool());
    // The simulator counts five executions of command 0x66 at COM42 address 0, one for each of the
    // five entries.
    EXPECT_EQ(sim.executions(42, 0, 0x66), 5u);
}

}  // namespace
