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
           "        send one command and print its comms-log block\n";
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
    if (command == "send") return kestrova::cli::sendCommand(args);
    if (command == "help" || command == "--help" || command == "-h") {
        usage(std::cout);
        return 0;
    }
    std::cerr << "kestrova-cli: unknown command '" << command << "'\n";
    usage(std::cerr);
    return 2;
}
