// kestrova-cli scan: the start of the system without windows, and the list
// of devices it found and set up.
#include "cli/commands.h"

#include "cli/system_session.h"

#include <iostream>

namespace kestrova::cli {

int scanCommand(const std::vector<std::string>& args)
{
    SystemSession session;
    std::vector<std::string> rest = args;
    if (!session.takeOptions(rest)) return 2;
    if (!rest.empty()) {
        std::cerr << "usage: kestrova-cli scan [--sysfs DIR] [--dev DIR]\n";
        return 2;
    }
    if (!session.start()) return 1;
    printDevices(session.system());
    return session.failedSetups() == 0 ? 0 : 1;
}

}  // namespace kestrova::cli
