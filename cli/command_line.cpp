/*
 * Builds a CLI11 parser from one table of command specs and dispatches to the chosen command's
 * handler. Each spec becomes a subcommand with its own options, the shared --sysfs/--dev options
 * when it uses a session, and its positional arguments. A custom formatter swaps the generated
 * usage line for the spec's synopsis. "help COMMAND" is answered before parsing. Help and version
 * exit with 0 and parse errors with 2. After a successful parse, the port resolver is installed
 * and the handler gets the arguments gathered from the parsed subcommand and the set of flag
 * options.
 */
#include "cli/command_line.h"

#include "cli/commands.h"
#include "platform/command_line_arguments.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrova::cli {

namespace {

using Handler = int (*)(const std::vector<std::string>&);

// The value text doubles as the option's type name in the help. A null value turns the option into
// a flag with no argument.
struct OptionSpec {
    const char* name;   // "--device"
    const char* value;  // "N"; nullptr for a flag
    const char* help;
};

// A positional argument: `required`, or optional; `many` takes any number
// (at least one when required).
struct PositionalSpec {
    const char* name;
    const char* help;
    // Table entries that give only a name and help text take these defaults. For example,
    // {"AMOUNT", "the amount to pay"} is one required word.
    bool required = true;
    bool many = false;
};

// Built by aggregate initialisation in field order, so an entry that ends at the handler gets
// session = true and secret = false. For example, "send" ends with false, true: it gets no
// --sysfs/--dev and its unknown arguments are kept.
struct CommandSpec {
    const char* name;
    const char* synopsis;  // after "kestrova-cli ", as the usage line shows it
    const char* summary;   // one line, for the list of commands
    const char* details;   // more of the help text; may be empty
    std::vector<OptionSpec> options;
    std::vector<PositionalSpec> positionals;
    Handler handler;
    // Finds the ports as a scan does: also takes --sysfs DIR and --dev DIR.
    bool session = true;
    // Can be given key bytes or a key setting's value: arguments the parser
    // does not know (a value such as "-1938068897" looks like an option) are
    // handed to the command, which refuses them without quoting them, where
    // the parser's own message would quote them.
    bool secret = false;
};

// Shared by every command that acts on one device from the scan.
const OptionSpec kDevice{"--device", "N", "the device's index in the scan's list (default: the first)"};
const OptionSpec kJson{"--json", nullptr,
                       "print one JSON document on standard output (everything else goes to "
                       "standard error)"};
const OptionSpec kKeyFile{"--key-file", "FILE", "read the key from FILE, readable by you only"};
// Appended to the options of every spec whose session is true.
const OptionSpec kSessionOptions[] = {
    {"--sysfs", "DIR", "the sysfs tree the serial ports are enumerated from (default /sys)"},
    {"--dev", "DIR", "the device folder the ttys are opened in (default /dev)"},
};

// The help of the SOURCE positional of user-key and host-key.
constexpr const char* kKeyHelp =
    "- (a dash) to read the key from standard input; a key itself is never taken on the command line";

// Built afresh on each call. Subcommands are added in this order. Lookups by name (for help and
// dispatch) take the first entry whose name matches, so names must differ.
std::vector<CommandSpec> commandTable()
{
    // The positional list for commands that take options only.
    const std::vector<PositionalSpec> none;
    return {
        {"send", "send --port N --address A [--encrypted] [--timeout MS] [--retries N] [--baud B] HEX...",
         "send one command and print its comms-log block", "",
         {{"--port", "N", "the COM number"},
          {"--address", "A", "the bus address, 0-127"},
          {"--encrypted", nullptr, "send the command in the eVXP wrapper"},
          {"--timeout", "MS", "the reply time-out (default 300)"},
          {"--retries", "N", "the attempts (default 2)"},
          {"--baud", "B", "the baud rate (default 9600)"}},
         {{"HEX", "the command's bytes, command code first (11, 0x11 or A5)", false, true}},
         sendCommand, false, true},
        {"commands", "commands [--file FILE] [All|Generic|Bnv|Payout|Key]",
         "list the raw command definitions (group, header, length, name)", "",
         {{"--file", "FILE", "the definition file (default: vxpCommand.cfg of the resource folder)"}},
         {{"FILTER", "All, Generic, Bnv, Payout or Key, in any case (default All)", false}},
         commandsCommand, false},
        {"settings",
         "settings get APPLICATION SECTION KEY [DEFAULT]\n"
         "       kestrova-cli settings set APPLICATION SECTION KEY VALUE\n"
         "       kestrova-cli settings set APPLICATION SECTION KEY - | --key-file FILE",
         "read or write the settings store",
         "A key setting (<device>_KEY_LOW, <device>_KEY_HIGH, StartupString) is read from standard\n"
         "input (-) or a file readable by you only, never given as VALUE, and never printed.\n"
         "Example: kestrova-cli settings set Kestrova Startup SEARCH_ADDRESSES \"0-2, 16\"",
         {kKeyFile},
         {{"ARGS", "get|set APPLICATION SECTION KEY, then DEFAULT, VALUE or -", false, true}},
         settingsCommand, false, true},
        {"scan", "scan [--json]", "find the devices on every port, set each up, and print them", "",
         {kJson}, none, scanCommand},
        {"run", "run [--seconds N]",
         "run the cash system for N seconds (default 10), printing its events", "",
         {{"--seconds", "N", "how long to run (default 10)"}}, none, runCommand},
        {"pay", "pay AMOUNT [CURRENCY] [--timeout SECONDS]",
         "split AMOUNT across the system and pay it, printing the progress",
         "AMOUNT like 67.30 (or 67,30); CURRENCY a code of the system, default the first.",
         {{"--timeout", "SECONDS", "how long to wait for the payout (default 60)"}},
         {{"AMOUNT", "the amount to pay"}, {"CURRENCY", "its currency (default: the first)", false}}, payCommand},
        {"ports", "ports [--json]", "list the serial ports with their COM numbers and ttys", "",
         {kJson}, none, portsCommand},
        {"reset", "reset [--device N]", "reset a device", "", {kDevice}, none, resetCommand},
        {"empty", "empty [--device N]", "empty a device", "", {kDevice}, none, emptyCommand},
        {"smart-empty", "smart-empty [--device N]", "smart empty a device and print its report",
         "", {kDevice}, none, smartEmptyCommand},
        {"calibrate", "calibrate [--device N]", "calibrate a device", "", {kDevice}, none,
         calibrateCommand},
        {"error-status", "error-status [--device N]", "print a device's error status", "",
         {kDevice}, none, errorStatusCommand},
        {"reject-reason", "reject-reason [--device N]", "print a device's last reject reason", "",
         {kDevice}, none, rejectReasonCommand},
        {"interface", "interface [--device N] | --device N --set CODE",
         "print a device's interface codes, or switch it to interface CODE (CC1, CC2, CCT ...)",
         "", {kDevice, {"--set", "CODE", "the interface to switch to, as the device lists it"}},
         none, interfaceCommand},
        {"user-key", "user-key --device N - | --key-file FILE",
         "set a device's eVXP key: 16 hexadecimal digits (first byte sent first)",
         "The key is read from standard input (-) or a file readable by you only.",
         {kDevice, kKeyFile}, {{"SOURCE", kKeyHelp, false, true}}, userKeyCommand, true, true},
        {"options", "options [--device N] | --device N --set BYTE6 [--flag on|off]",
         "print a device's option table, or set its byte 6 (and byte 35)", "",
         {kDevice,
          {"--set", "BYTE6", "the new option byte 6, 0-255 or 0x00-0xFF"},
          {"--flag", "on|off", "the option flag (byte 35), with --set"}},
         none, optionsCommand},
        {"address", "address --device N ADDRESS",
         "move a device to bus address ADDRESS (0-127, or 0x00-0x7F)",
         "The address is written to the device's option table, taken at its reset, and added to\n"
         "the search addresses.",
         {kDevice}, {{"ADDRESS", "the new bus address"}}, addressCommand},
        {"host-key", "host-key --device N - | --key-file FILE",
         "store the host fixed key for a device's type",
         "16 hexadecimal digits (low half's least significant byte first, each 00-7F) read from\n"
         "standard input (-) or a file readable by you only.",
         {kDevice, kKeyFile}, {{"SOURCE", kKeyHelp, false, true}}, hostKeyCommand, true, true},
        {"levels", "levels [--device N] [--json]",
         "refresh a device's channels and print value, level and route of each", "",
         {kDevice, kJson}, none, levelsCommand},
        {"route", "route --device N CHANNEL payout|cashbox",
         "set a channel's route (channels from 1)", "", {kDevice},
         {{"CHANNEL", "the channel, from 1"}, {"ROUTE", "payout or cashbox"}}, routeCommand},
        {"level", "level --device N CHANNEL COUNT", "set a channel's stored level (channels from 1)",
         "", {kDevice}, {{"CHANNEL", "the channel, from 1"}, {"COUNT", "its level"}},
         levelCommand},
        {"payout", "payout [--device N] [--test] AMOUNT [CURRENCY]",
         "pay out AMOUNT (or with --test only ask whether it could)", "",
         {kDevice, {"--test", nullptr, "only ask whether the device could pay it"}},
         {{"AMOUNT", "the amount, like 12.50"}, {"CURRENCY", "its currency (default: the device's first)", false}}, payoutCommand},
        {"float", "float [--device N] AMOUNT MINPAYOUT [CURRENCY]", "float down to AMOUNT", "",
         {kDevice},
         {{"AMOUNT", "the amount to keep, like 12.50"}, {"MINPAYOUT", "the minimum payout"}, {"CURRENCY", "their currency (default: the device's first)", false}},
         floatCommand},
        {"payout-denom", "payout-denom --device N CHANNEL=COUNT...",
         "pay out given numbers of notes or coins per channel", "", {kDevice},
         {{"CHANNEL=COUNT", "a channel (from 1) and its count", true, true}}, payoutDenominationCommand},
        {"float-denom", "float-denom --device N CHANNEL=COUNT...",
         "keep given numbers of notes or coins per channel", "", {kDevice},
         {{"CHANNEL=COUNT", "a channel (from 1) and its count", true, true}}, floatDenominationCommand},
        {"min-payout", "min-payout [--device N]", "print a device's minimum payout per currency", "",
         {kDevice}, none, minPayoutCommand},
        {"note", "note --device N pay|stack", "pay out or stack the note held by a Pellis", "",
         {kDevice}, {{"ACTION", "pay or stack"}}, noteCommand},
        {"kord-log", "kord-log [--device N] [--json]",
         "print a KORD unit's transaction log, five pages (default: the first KORD)", "",
         {kDevice, kJson}, none, kordLogCommand},
        {"coin-test", "coin-test --device N [--seconds S] [--pay]",
         "read a Coriva's real-time values (AVS, AVC, AVCT) every 200 ms for S seconds",
         "S is 0 (one cycle) to 86400, default 5; --pay makes a test payout of 10.00 first.",
         {kDevice,
          {"--seconds", "S", "how long to read (default 5)"},
          {"--pay", nullptr, "make a test payout of 10.00 first"}},
         none, coinTestCommand},
        {"download", "download [--device N] [--yes] FILE",
         "send an update file to a device and set it up again", "",
         {kDevice, {"--yes", nullptr, "confirm without asking"}},
         {{"FILE", "the update file"}}, downloadCommand},
        {"update", "update --port N --address A FILE",
         "send an update file (.qb1, .cf1) to the device at bus address A on COM N",
         "Shows the blocks sent; ends \"Update complete at <time>\" or \"FAIL\".",
         {{"--port", "N", "the COM number, 1-255"},
          {"--address", "A", "the bus address, 0-127 (decimal or 0x hexadecimal)"}},
         {{"FILE", "the update file"}}, updateCommand, false},
    };
}

// The footer of the program's own help.
constexpr const char* kDeviceTextNote =
    "Text a device sends (firmware, dataset, currencies, event data) is printed with every byte\n"
    "outside printable ASCII as \\xNN and a backslash as \\\\.\n"
    "Exit status: 0 done, 1 the device or the link failed, 2 bad arguments.";

// The help's usage line: the command's own synopsis rather than the
// generated "[OPTIONS]" form.
class Formatter : public CLI::Formatter {
public:
    // Keyed by subcommand pointer and filled as the table is turned into subcommands. The root app
    // and "help" are not in it, so they keep CLI11's generated usage.
    std::map<const CLI::App*, std::string> synopses;

    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        const auto found = synopses.find(app);
        if (found == synopses.end()) return CLI::Formatter::make_usage(app, std::move(name));
        return "Usage: kestrova-cli " + found->second + "\n";
    }
};

}  // namespace

// Returns the process exit status: 0 for help and version, 2 for a parse error or an unknown
// command, otherwise whatever the handler returns.
int runCommandLine(int argc, char** argv)
{
    const std::vector<CommandSpec> table = commandTable();
    CLI::App app("The console's core driven from a terminal.", "kestrova-cli");
    // Kept as a shared_ptr here as well, so the loop below can fill synopses after the formatter
    // is installed on the app.
    auto formatter = std::make_shared<Formatter>();
    app.formatter(formatter);
    // KESTROVA_VERSION is joined to the literal at compile time, so it has to expand to a string
    // literal.
    app.set_version_flag("--version", "kestrova-cli " KESTROVA_VERSION);
    app.footer(kDeviceTextNote);
    // In CLI11, a positive count sets both the minimum and the maximum, so exactly one subcommand
    // is needed. Giving none is a parse error.
    app.require_subcommand(1);
    // Collects every flag option of every subcommand. It is passed to commandLineArguments with
    // the chosen subcommand.
    std::set<const CLI::Option*> flags;
    // Registered so that "help" shows in the program's command list. Arguments that begin with
    // "help" are handled below, before parse() is called.
    app.add_subcommand("help", "print the help of the program or of COMMAND")
        ->add_option("COMMAND", "the command");

    // Each spec becomes one subcommand, with its synopsis recorded for the formatter and its
    // details as the footer.
    for (const CommandSpec& spec : table) {
        CLI::App* sub = app.add_subcommand(spec.name, spec.summary);
        formatter->synopses[sub] = spec.synopsis;
        sub->footer(spec.details);
        // A copy, so the session options can be appended without changing the table entry.
        std::vector<OptionSpec> options = spec.options;
        if (spec.session)
            options.insert(options.end(), std::begin(kSessionOptions), std::end(kSessionOptions));
        for (const OptionSpec& o : options) {
            // A flag: registered with add_flag and recorded in flags.
            if (!o.value) {
                // A flag takes no value: "--yes=false" is refused, not read as "no".
                flags.insert(sub->add_flag(o.name, o.help)->disable_flag_override());
                continue;
            }
            // A repeated option is handed on as given; the command decides.
            sub->add_option(o.name, o.help)
                ->type_name(o.value)
                ->expected(1)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        }
        for (const PositionalSpec& p : spec.positionals) {
            // An empty type name keeps a placeholder out of the help line, which already shows the
            // positional's name.
            CLI::Option* option = sub->add_option(p.name, p.help)->type_name("");
            // Optional positionals are simply left out: a minimum of 0 would
            // make the parser take none at all.
            if (p.many)
                option->expected(1, CLI::detail::expected_max_vector_size)->allow_extra_args();
            // A required positional makes parse() fail with a ParseError when it is absent. The
            // error is reported below with the synopsis.
            if (p.required) option->required();
        }
        // Arguments the parser does not recognise stay with the subcommand instead of causing a
        // parse error that would quote them.
        if (spec.secret) sub->allow_extras();
    }

    // `help COMMAND` is the command's --help.
    std::vector<std::string> args(argv + 1, argv + argc);
    // The program name is already left out of args, so args[0] is the first word the user typed.
    if (!args.empty() && args[0] == "help") {
        // "help" on its own, or "help --help" / "help -h", prints the program's help.
        if (args.size() == 1 || (args.size() == 2 && (args[1] == "--help" || args[1] == "-h"))) {
            std::cout << app.help();
            return 0;
        }
        // "help scan" prints scan's help. An unknown name or any further words fall to the error,
        // which names the last word. For example, "help scan x" reports 'x'.
        if (args.size() == 2) {
            for (const CommandSpec& spec : table)
                if (args[1] == spec.name) {
                    std::cout << app.get_subcommand(spec.name)->help();
                    return 0;
                }
        }
        std::cerr << "kestrova-cli help: no command '" << args.back()
                  << "'\nRun 'kestrova-cli --help' for the list of commands.\n";
        return 2;
    }

    // parse() throws for help, version and errors. Each case is mapped to an exit status below.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command given, else the program's.
        const auto chosen = app.get_subcommands();
        // When --help follows a subcommand, for example "pay --help", that subcommand's help is
        // printed with its synopsis as the usage line.
        std::cout << (chosen.empty() ? app.help() : chosen.front()->help());
        return 0;
    } catch (const CLI::CallForVersion& e) {
        // app.exit() prints the version text and returns its exit status.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const auto chosen = app.get_subcommands();
        // No subcommand was recognised. A first word without a dash is reported as an unknown
        // command, for example "kestrova-cli frob". Otherwise the parser's own message is shown,
        // for example for "--bogus".
        if (chosen.empty()) {
            if (!args.empty() && !args[0].empty() && args[0][0] != '-')
                std::cerr << "kestrova-cli: unknown command '" << args[0] << "'";
            else
                std::cerr << "kestrova-cli: " << e.what();
            std::cerr
                      << "\nRun 'kestrova-cli --help' for the list of commands.\n";
            return 2;
        }
        // The error belongs to a recognised subcommand, so its message is followed by that
        // command's synopsis and a pointer to its --help.
        const std::string name = chosen.front()->get_name();
        std::cerr << "kestrova-cli " << name << ": " << e.what() << "\nusage: kestrova-cli "
                  << formatter->synopses[chosen.front()]
                  << "\nRun 'kestrova-cli " << name << " --help' for more information.\n";
        return 2;
    }

    // A successful parse leaves exactly one subcommand. The only one without a table entry is
    // "help" when it was not the first word, and that reaches the final return 2.
    const CLI::App* sub = app.get_subcommands().front();
    for (const CommandSpec& spec : table)
        if (sub->get_name() == spec.name) {
            // The port resolver is installed only after a table command was found and just before
            // its handler runs.
            installPortResolver();
            return spec.handler(commandLineArguments(*sub, flags));
        }
    return 2;
}

}  // namespace kestrova::cli
