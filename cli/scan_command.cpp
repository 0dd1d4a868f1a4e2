// kestrova-cli scan: the start of the system without windows, and the list
// of devices it found and set up.
#include "cli/commands.h"

#include "cli/json_output.h"
#include "cli/system_session.h"

#include <QJsonArray>

#include <iostream>

namespace kestrova::cli {

int scanCommand(const std::vector<std::string>& args)
{
    SystemSession session;
    std::vector<std::string> rest = args;
    const JsonOutput json(rest);
    if (!session.takeOptions(rest)) return 2;
    if (!rest.empty()) {
        std::cerr << "usage: kestrova-cli scan [--json] [--sysfs DIR] [--dev DIR]\n";
        return 2;
    }
    if (!session.start()) return 1;
    if (json.enabled()) {
        QJsonArray devices;
        const auto& found = session.system().Devices;
        for (std::size_t i = 0; i < found.size(); ++i) devices.append(deviceJson(found[i], i));
        json.print({{"devices", devices}, {"failedSetups", session.failedSetups()}});
    } else {
        printDevices(session.system());
    }
    return session.failedSetups() == 0 ? 0 : 1;
}

}  // namespace kestrova::cli
