// kestrova-cli: the console's core driven from a terminal.
#include "cli/commands.h"

#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

namespace {

void usage(std::ostream& out)
{
    out << "usage: kestrova-cli COMMAND [ARGS]\n"
           "commands:\n"
           "  send --port N --address A [--encrypted] [--timeout MS] [--retries N] HEX...\n"
           "        send one command and print its comms-log block\n"
           "  commands [--file FILE] [All|Generic|Bnv|Payout|Key]\n"
           "        list the raw command definitions (group, header, length, name)\n"
           "  settings get APPLICATION SECTION KEY [DEFAULT]\n"
           "  settings set APPLICATION SECTION KEY VALUE\n"
           "  settings set APPLICATION SECTION KEY - | --key-file FILE\n"
           "        read or write the settings store; a key setting (<device>_KEY_LOW,\n"
           "        <device>_KEY_HIGH, StartupString) is read from standard input (-) or a\n"
           "        file readable by you only, never given as VALUE, and never printed\n"
           "  scan [--sysfs DIR] [--dev DIR]\n"
           "        find the devices on every port, set each up, and print them\n"
           "  run [--seconds N]\n"
           "        run the cash system for N seconds (default 10), printing its events\n"
           "  pay AMOUNT [CURRENCY] [--timeout SECONDS]\n"
           "        split AMOUNT across the system and pay it, printing the progress\n"
           "  ports [--sysfs DIR] [--dev DIR]\n"
           "        list the serial ports with their COM numbers and ttys\n"
           "  reset | empty | smart-empty | calibrate [--device N]\n"
           "        reset, empty, smart empty (and print its report) or calibrate a device\n"
           "  error-status | reject-reason | interface [--device N]\n"
           "        print a device's error status, last reject reason or interface codes\n"
           "  interface --device N --set CODE\n"
           "        switch a device to interface CODE (CC1, CC2, CCT ...)\n"
           "  user-key --device N - | --key-file FILE\n"
           "        set a device's eVXP key: 16 hexadecimal digits (first byte sent first)\n"
           "        read from standard input (-) or a file readable by you only\n"
           "  options [--device N]\n"
           "  options --device N --set BYTE6 [--flag on|off]\n"
           "        print a device's option table, or set its byte 6 (and byte 35)\n"
           "  address --device N ADDRESS\n"
           "        move a device to bus address ADDRESS (0-127, or 0x00-0x7F): written to its\n"
           "        option table, taken at its reset, and added to the search addresses\n"
           "  host-key --device N - | --key-file FILE\n"
           "        store the host fixed key for a device's type: 16 hexadecimal digits\n"
           "        (low half's least significant byte first, each 00-7F) read from standard\n"
           "        input (-) or a file readable by you only\n"
           "  levels [--device N]\n"
           "        refresh a device's channels and print value, level and route of each\n"
           "  route --device N CHANNEL payout|cashbox\n"
           "  level --device N CHANNEL COUNT\n"
           "        set a channel's route or stored level (channels from 1)\n"
           "  payout [--device N] [--test] AMOUNT [CURRENCY]\n"
           "  float [--device N] AMOUNT MINPAYOUT [CURRENCY]\n"
           "        pay out AMOUNT (or only ask whether it could), or float down to AMOUNT\n"
           "  payout-denom --device N CHANNEL=COUNT...\n"
           "  float-denom --device N CHANNEL=COUNT...\n"
           "        pay out, or keep, given numbers of notes or coins per channel\n"
           "  min-payout [--device N]\n"
           "        print a device's minimum payout per currency\n"
           "  note --device N pay|stack\n"
           "        pay out or stack the note held by a Pellis\n"
           "  kord-log [--device N]\n"
           "        print a KORD unit's transaction log, five pages (default: the first KORD)\n"
           "  coin-test --device N [--seconds S] [--pay]\n"
           "        read a Coriva's real-time values (AVS, AVC, AVCT) every 200 ms for S\n"
           "        seconds (default 5), after a test payout of 10.00 with --pay\n"
           "  download [--device N] [--yes] FILE\n"
           "        send an update file to a device and set it up again; --yes confirms\n"
           "        without asking\n"
           "  (each of these also takes --sysfs DIR and --dev DIR, as scan does)\n"
           "  update --port N --address A FILE\n"
           "        send an update file (.qb1, .cf1) to the device at bus address A on COM N,\n"
           "        showing the blocks sent; ends \"Update complete at <time>\" or \"FAIL\"\n"
           "Text a device sends (firmware, dataset, currencies, event data) is printed with\n"
           "every byte outside printable ASCII as \\xNN and a backslash as \\\\.\n";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kestrova-cli");
    if (argc < 2) {
        usage(std::cerr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    kestrova::cli::installPortResolver();
    if (command == "send") return kestrova::cli::sendCommand(args);
    if (command == "commands") return kestrova::cli::commandsCommand(args);
    if (command == "ports") return kestrova::cli::portsCommand(args);
    if (command == "settings") return kestrova::cli::settingsCommand(args);
    if (command == "scan") return kestrova::cli::scanCommand(args);
    if (command == "run") return kestrova::cli::runCommand(args);
    if (command == "pay") return kestrova::cli::payCommand(args);
    if (command == "reset") return kestrova::cli::resetCommand(args);
    if (command == "empty") return kestrova::cli::emptyCommand(args);
    if (command == "smart-empty") return kestrova::cli::smartEmptyCommand(args);
    if (command == "calibrate") return kestrova::cli::calibrateCommand(args);
    if (command == "error-status") return kestrova::cli::errorStatusCommand(args);
    if (command == "reject-reason") return kestrova::cli::rejectReasonCommand(args);
    if (command == "interface") return kestrova::cli::interfaceCommand(args);
    if (command == "user-key") return kestrova::cli::userKeyCommand(args);
    if (command == "options") return kestrova::cli::optionsCommand(args);
    if (command == "address") return kestrova::cli::addressCommand(args);
    if (command == "host-key") return kestrova::cli::hostKeyCommand(args);
    if (command == "levels") return kestrova::cli::levelsCommand(args);
    if (command == "route") return kestrova::cli::routeCommand(args);
    if (command == "level") return kestrova::cli::levelCommand(args);
    if (command == "payout") return kestrova::cli::payoutCommand(args);
    if (command == "float") return kestrova::cli::floatCommand(args);
    if (command == "payout-denom") return kestrova::cli::payoutDenominationCommand(args);
    if (command == "float-denom") return kestrova::cli::floatDenominationCommand(args);
    if (command == "min-payout") return kestrova::cli::minPayoutCommand(args);
    if (command == "note") return kestrova::cli::noteCommand(args);
    if (command == "kord-log") return kestrova::cli::kordLogCommand(args);
    if (command == "coin-test") return kestrova::cli::coinTestCommand(args);
    if (command == "download") return kestrova::cli::downloadCommand(args);
    if (command == "update") return kestrova::cli::updateCommand(args);
    if (command == "help" || command == "--help" || command == "-h") {
        usage(std::cout);
        return 0;
    }
    std::cerr << "kestrova-cli: unknown command '" << command << "'\n";
    usage(std::cerr);
    return 2;
}
