// kestrova-cli ports: the serial ports a device scan would probe, each with
// its COM number and the tty it opens; and the process-wide protocol library
// that opens COM numbers the same way.
#include "cli/commands.h"

#include "cli/json_output.h"
#include "link/port_enumeration.h"
#include "platform/settings.h"
#include "vxp/library.h"
#include "vxp/tty_transport.h"

#include <QJsonArray>

#include <iostream>
#include <memory>

namespace kestrova::cli {

namespace {

void portsUsage(std::ostream& out)
{
    out << "usage: kestrova-cli ports [--json] [--sysfs DIR] [--dev DIR]\n";
}

}  // namespace

int portsCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> args = arguments;
    const JsonOutput json(args);
    EnumerationRoots roots;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* target = a == "--sysfs" ? &roots.sysfs
                              : a == "--dev" ? &roots.dev
                                             : nullptr;
        if (!target || i + 1 >= args.size() || args[i + 1].empty()) {
            portsUsage(std::cerr);
            return 2;
        }
        *target = args[++i];
    }

    SettingsStore settings;
    std::vector<std::string> problems;
    const std::vector<ListedPort> ports = listSerialPorts(settings, roots, &problems);
    for (const auto& problem : problems) std::cerr << "kestrova-cli: " << problem << "\n";
    SerialPortList list;
    fillSerialPortList(list, ports);
    if (json.enabled()) {
        // The ports the table lists: the list's first entries of `ports`.
        QJsonArray listed;
        for (int16_t i = 0; i < list.Count; ++i) {
            const ListedPort& port = ports[std::size_t(i)];
            listed.append(QJsonObject{{"name", QString::fromStdString(port.name)},
                                      {"com", int(port.number)},
                                      {"tty", QString::fromStdString(port.path)}});
        }
        json.print({{"ports", listed}});
        return 0;
    }
    if (list.Count == 0) {
        std::cout << "No serial ports found\n";
        return 0;
    }
    // The list holds the first entries of `ports`, in the same order.
    for (int16_t i = 0; i < list.Count; ++i) {
        const auto n = std::size_t(i);
        std::cout << list.Names[n] << "  " << list.Numbers[n] << "  " << ports[n].path << "\n";
    }
    return 0;
}

void installPortResolver()
{
    vxp::setDefaultLibrary(std::make_unique<vxp::Library>(
        vxp::ttyTransportFactory(serialPortResolver(SettingsStore{}))));
}

}  // namespace kestrova::cli
