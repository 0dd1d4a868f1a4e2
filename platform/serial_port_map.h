// The serial ports present on the machine, read from sysfs
// (<sysfs>/class/tty/*/device/driver), each with the COM number the console
// knows it by.
//
// Drivers and labels: ftdi_sio " (LX2)", cdc_acm " (QB)", cp210x " (Hopper)",
// on-board UARTs " (System)"; ports of any other driver are not listed.
// COM numbers: ttyS<n> is COM n+1; every other port gets the lowest free
// number from 3 upward, remembered in the settings under the port's stable
// name, so an adaptor keeps its number when it is plugged in again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"

namespace kestrova {

struct SerialPort {
    std::string ttyName;     // "ttyUSB0"
    std::string devicePath;  // "<dev root>/ttyUSB0"
    std::string driver;      // "ftdi_sio"
    std::string label;       // " (LX2)"
    std::string stableName;  // the /dev/serial/by-id link name, else the tty name
    int comNumber = 0;       // 1 to 255
};

// The highest COM number a port can have: the protocol library addresses
// ports by a byte.
inline constexpr int kMaxComNumber = 255;
// The first number given to a port that is not a ttyS<n>.
inline constexpr int kFirstFreeComNumber = 3;

// The label appended to the names of a driver's ports, empty for a driver
// whose ports are not listed.
std::string_view portLabelForDriver(std::string_view driver);
// Drivers of on-board UARTs (and UART cards that show as ttyS<n>).
bool isOnBoardUartDriver(std::string_view driver);
// Natural order of tty names: runs of digits compare by value, so
// ttyS2 < ttyS10 and ttyACM0 < ttyS0 < ttyUSB0.
bool naturalLess(std::string_view a, std::string_view b);

struct SerialPortRoots {
    std::string sysfs = "/sys";  // holds class/tty
    std::string dev = "/dev";    // holds the ttys and serial/by-id
};

class SerialPortMap {
public:
    // Reads the ports present now. A port seen without a remembered number
    // gets one, saved in `settings` at once; a port for which no number is
    // free (or a ttyS<n> above COM255) is not listed.
    explicit SerialPortMap(SettingsStore& settings, const SerialPortRoots& roots = {});

    // In natural order of their tty names.
    const std::vector<SerialPort>& ports() const { return ports_; }
    // The device path of COM<comNumber>, if a listed port has that number.
    std::optional<std::string> resolve(int comNumber) const;

private:
    std::vector<SerialPort> ports_;
};

}  // namespace kestrova
