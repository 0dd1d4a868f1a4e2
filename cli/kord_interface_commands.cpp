// kestrova-cli kord-log and interface --set: the system is brought up as by
// scan, then a KORD unit's transaction log is read and printed page by page,
// or a device is switched to another interface.
#include "cli/commands.h"

#include "cli/json_output.h"
#include "cli/kord_interface_text.h"
#include "cli/system_session.h"

#include <iostream>

namespace kestrova::cli {

namespace {

// The first device of the system that keeps a transaction log; -1 when none.
int firstLogUnit(const SystemDevices& system)
{
    for (std::size_t i = 0; i < system.Devices.size(); ++i)
        if (KeepsTransactionLog(system.Devices[i].DeviceType)) return int(i);
    return -1;
}

}  // namespace

int kordLogCommand(const std::vector<std::string>& args)
{
    SystemSession session;
    std::vector<std::string> rest = args;
    std::optional<int> index;
    const JsonOutput json(rest);
    if (!session.takeOptions(rest) || !takeDeviceOption(rest, index)) return 2;
    if (!rest.empty()) {
        std::cerr << "kestrova-cli kord-log: unexpected argument '" << rest[0] << "'\n"
                  << "usage: kestrova-cli kord-log [--device N] [--json] [--sysfs DIR] [--dev DIR]\n";
        return 2;
    }
    if (!session.start()) return 1;
    if (!index) {
        index = firstLogUnit(session.system());
        if (*index < 0) {
            std::cerr << "kestrova-cli kord-log: the system has no KORD unit\n";
            return 1;
        }
    }
    PayDeviceRecord* device = session.device(index);
    if (!device) return 1;
    const std::optional<KordLog> log = ReadKordLog(session.link(), *device);
    if (!log) {
        std::cerr << "kestrova-cli kord-log: device " << *index << " (" << device->DeviceName
                  << ") keeps no transaction log\n";
        return 1;
    }
    if (json.enabled()) {
        QJsonObject document = kordLogJson(*log);
        document["index"] = *index;
        document["type"] = QString::fromStdString(device->DeviceName);
        json.print(document);
    } else {
        std::cout << KordLogText(*log);
    }
    return log->Retrieved ? 0 : 1;
}

int setInterfaceCommand(const std::vector<std::string>& args)
{
    SystemSession session;
    std::vector<std::string> rest = args;
    std::optional<int> index;
    if (!session.takeOptions(rest) || !takeDeviceOption(rest, index)) return 2;
    std::string error;
    const std::optional<InterfaceSetRequest> request = parseInterfaceSet(rest, error);
    if (!request) {
        std::cerr << "kestrova-cli interface: " << error << "\n"
                  << "usage: kestrova-cli interface --device N --set CODE [--sysfs DIR] [--dev DIR]\n";
        return 2;
    }
    // A command that changes a device's settings is never sent to a device
    // chosen by default.
    if (!index) {
        std::cerr << "kestrova-cli interface: --device N is needed to change a device\n";
        return 2;
    }
    if (!session.start()) return 1;
    PayDeviceRecord* device = session.device(index);
    if (!device) return 1;
    // The sequence's messages go to standard error through the session's UI.
    if (!SetInterface(session.link(), *device, request->code)) return 1;
    std::cout << InterfaceSetLine(*device, request->code);
    return 0;
}

}  // namespace kestrova::cli
