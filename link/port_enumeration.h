// The list of serial ports a device scan probes: the machine's ports (sysfs)
// first, then the ports published in the port folder (the simulator's), each
// named "COM<n>" with its driver's label ("COM5 (LX2)").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial_port_map.h"
#include "platform/settings.h"
#include "vxp/tty_transport.h"

namespace kestrova {

inline constexpr int kMaxListedPorts = 101;

struct SerialPortList {
    int16_t Count = 0;  // number of valid entries of Names
    // Entries at and beyond Count are stale.
    std::array<std::string, kMaxListedPorts> Names;
    // COM number of each of the first Count names (0 for a name that does
    // not start with "COM"). Rebuilt only when at least one port was found.
    std::vector<int16_t> Numbers;
    // Why ports of a source were left out (a port folder that others could
    // change); the scan shows these with its result.
    std::vector<std::string> Problems;
};

// Where ports are looked for; tests point these at fake trees.
struct EnumerationRoots {
    std::string sysfs = "/sys";  // holds class/tty
    std::string dev = "/dev";    // holds the ttys and serial/by-id
    std::string portFolder;  // empty: vxp::portFolder() at the time of the call
};

// One usable port: its listed name, COM number and the path the protocol
// library opens for it.
struct ListedPort {
    std::string name;  // "COM5 (LX2)"
    uint8_t number = 0;
    std::string path;  // "/dev/ttyUSB0", or the port folder's link
};

// Every usable port, each COM number once: the sysfs ports in their map's
// order, then the folder's ports by number, skipping a folder port whose
// number a sysfs port (or an earlier folder port) already has and one whose
// driver has no label. Not capped at kMaxListedPorts. Gives new adaptors
// their numbers (saved in `settings`). A port folder that must not be used
// (vxp::checkPortFolder) gives no ports; the reason goes to `problems`.
std::vector<ListedPort> listSerialPorts(SettingsStore& settings,
                                        const EnumerationRoots& roots = {},
                                        std::vector<std::string>* problems = nullptr);

// Fills `list` from `ports`: Count set to 0, then the first kMaxListedPorts
// names (the rest are not listed); Numbers rebuilt when Count >= 1.
void fillSerialPortList(SerialPortList& list, const std::vector<ListedPort>& ports);

// Refills `list` with the ports present now; Problems says what was left
// out and why.
void EnumerateSerialPorts(SerialPortList& list, SettingsStore& settings,
                          const EnumerationRoots& roots = {});

// The number after "COM" in `name`, read up to the first character that is
// not part of a number ("COM12 (System)" gives 12); 0 when `name` is shorter
// than 4 characters, does not begin with "COM", or the number is not 1 to
// 255 (a byte cannot hold it: "COM300" gives 0).
uint8_t ComPortNumber(const std::string& name);

// COM number -> tty path for the protocol library: the sysfs ports first,
// then the port folder, looked up afresh at each call, so a port plugged in
// since is found. The resolver holds its own copy of the store (a folder
// name), so it outlives the caller's.
vxp::PortResolver serialPortResolver(SettingsStore settings, EnumerationRoots roots = {});

}  // namespace kestrova
