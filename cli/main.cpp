// kestrova-cli: the console's core driven from a terminal.
#include "cli/command_line.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kestrova-cli");
    return kestrova::cli::runCommandLine(argc, argv);
}
