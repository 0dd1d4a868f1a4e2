/*
 * Builds the port list a device scan probes and the COM-number-to-path lookup. listSerialPorts
 * merges the SerialPortMap's sysfs ports with the port folder's published ports, keeping each COM
 * number once; fillSerialPortList copies the names into the fixed-size list and parses Numbers
 * back from them; EnumerateSerialPorts chains the two, and the resolver builds the list afresh on
 * every lookup.
 */
#include "link/port_enumeration.h"

#include <algorithm>
#include <array>

#include "vxp/port_folder.h"

namespace kestrova {

std::vector<ListedPort> listSerialPorts(SettingsStore& settings, const EnumerationRoots& roots,
                                        std::vector<std::string>* problems)
{
    std::vector<ListedPort> out;
    // Indexed by COM number; sysfs ports mark theirs first, so they win over a folder port with
    // the same number.
    std::array<bool, kMaxComNumber + 1> taken{};

    const SerialPortMap map(settings, {roots.sysfs, roots.dev});
    for (const auto& port : map.ports()) {
        taken[port.comNumber] = true;
        out.push_back({"COM" + std::to_string(port.comNumber) + port.label,
                       uint8_t(port.comNumber), port.devicePath});
    }

    const std::string folder = roots.portFolder.empty() ? vxp::portFolder() : roots.portFolder;
    std::string problem;
    const auto published = vxp::publishedPorts(folder, &problem);
    // A problem is kept only when the caller passed a vector for it.
    if (!problem.empty() && problems) problems->push_back(problem);
    for (const auto& port : published) {
        const std::string_view label = portLabelForDriver(port.driver);
        // Example: with COM5 from sysfs, a folder port 5 is skipped; a folder port 7 is added and
        // blocks any later 7.
        if (label.empty() || taken[port.number]) continue;
        taken[port.number] = true;
        out.push_back({"COM" + std::to_string(port.number) + std::string(label), port.number,
                       port.linkPath});
    }
    return out;
}

void fillSerialPortList(SerialPortList& list, const std::vector<ListedPort>& ports)
{
    list.Count = 0;
    for (const auto& port : ports) {
        if (list.Count >= kMaxListedPorts) break;
        list.Names[std::size_t(list.Count)] = port.name;
        ++list.Count;
    }
    if (list.Count < 1) return;  // Numbers keeps what it had
    list.Numbers.assign(std::size_t(list.Count), 0);
    for (int16_t i = 0; i < list.Count; ++i)
        list.Numbers[std::size_t(i)] = ComPortNumber(list.Names[std::size_t(i)]);
}

void EnumerateSerialPorts(SerialPortList& list, SettingsStore& settings,
                          const EnumerationRoots& roots)
{
    list.Problems.clear();
    fillSerialPortList(list, listSerialPorts(settings, roots, &list.Problems));
}

uint8_t ComPortNumber(const std::string& name)
{
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
    const int32_t value = numericValue(std::string_view(name).substr(3));
    if (value < 1 || value > kMaxComNumber) return 0;
    return uint8_t(value);
}

vxp::PortResolver serialPortResolver(SettingsStore settings, EnumerationRoots roots)
{
    // mutable lets the captured store be passed by non-const reference to listSerialPorts, which
    // may save new numbers in it.
    return [settings, roots](uint8_t number) mutable -> std::optional<std::string> {
        for (auto& port : listSerialPorts(settings, roots))
            if (port.number == number) return std::move(port.path);
        return std::nullopt;
    };
}

}  // namespace kestrova
