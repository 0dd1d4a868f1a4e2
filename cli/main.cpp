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
           "  settings get APPLICATION SECTION KEY [DEFAULT]\n"
           "  settings set APPLICATION SECTION KEY VALUE\n"
           "        read or write the settings store\n"
           "  scan [--sysfs DIR] [--dev DIR]\n"
           "        find the devices on every port, set each up, and print them\n"
           "  ports [--sysfs DIR] [--dev DIR]\n"
           "        list the serial ports with their COM numbers and ttys\n";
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
    if (command == "ports") return kestrova::cli::portsCommand(args);
    if (command == "settings") return kestrova::cli::settingsCommand(args);
    if (command == "scan") return kestrova::cli::scanCommand(args);
    if (command == "help" || command == "--help" || command == "-h") {
        usage(std::cout);
        return 0;
    }
    std::cerr << "kestrova-cli: unknown command '" << command << "'\n";
    usage(std::cerr);
    return 2;
}
