#include "platform/serial_port_map.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/settings_keys.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

struct DriverLabel {
    std::string_view driver;
    std::string_view label;
};

constexpr std::string_view kSystemLabel = " (System)";

constexpr DriverLabel kAdaptorLabels[] = {
    {"ftdi_sio", " (LX2)"},
    {"cdc_acm", " (QB)"},
    {"cp210x", " (Hopper)"},
};

// Drivers of UARTs that belong to the machine rather than to a plugged-in
// adaptor. The 8250 family shows its ports as ttyS<n>: "serial8250" (the
// legacy ISA ports), "serial" (ports found through ACPI/PnP and on PCI
// cards), "dw-apb-uart" (DesignWare UARTs of many boards), "of_serial"
// (device-tree ports); "uart-pl011" is the ARM UART of single-board
// computers (ttyAMA<n>).
constexpr std::string_view kOnBoardDrivers[] = {
    "serial8250", "serial", "dw-apb-uart", "of_serial", "uart-pl011",
};

// The name of what a symlink points at, empty when `link` is no symlink.
std::string linkTargetName(const fs::path& link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    return target.filename().string();
}

// The driver of a tty's device. Newer kernels put the serial core's own
// "port" and "ctrl" devices (bus serial-base, driver "port"/"ctrl") between
// a UART's tty and its hardware: walk up past those to the hardware's
// device, whose driver says what the UART is.
std::string driverOf(const fs::path& ttyDir)
{
    std::error_code ec;
    fs::path device = fs::canonical(ttyDir / "device", ec);
    if (ec) return {};  // a virtual tty (console, pty, vt) has no device
    for (int up = 0; up < 4 && linkTargetName(device / "subsystem") == "serial-base"; ++up)
        device = device.parent_path();
    return linkTargetName(device / "driver");
}

// The sysfs `type` of a serial-core port: 0 (PORT_UNKNOWN) for a slot the
// kernel reserved without finding a UART behind it. Unreadable counts as 0.
long uartType(const fs::path& ttyDir)
{
    std::ifstream in(ttyDir / "type");
    long type = 0;
    if (!(in >> type)) return 0;
    return type;
}

// n of "ttyS<n>"; nothing for other names or an n beyond any COM number.
std::optional<int> ttySIndex(std::string_view name)
{
    constexpr std::string_view prefix = "ttyS";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long n = 0;
    const auto [ptr, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (err != std::errc() || ptr != digits.data() + digits.size()) return int(kMaxComNumber);
    return int(std::min<unsigned long>(n, kMaxComNumber));
}

// tty name -> the /dev/serial/by-id link that points at it (the first in
// name order when there are several).
std::map<std::string, std::string> byIdNames(const fs::path& devRoot)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(devRoot / "serial" / "by-id", ec)) {
        const std::string tty = linkTargetName(entry.path());
        if (tty.empty()) continue;
        const std::string name = entry.path().filename().string();
        auto [it, inserted] = out.emplace(tty, name);
        if (!inserted && name < it->second) it->second = name;
    }
    return out;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view portLabelForDriver(std::string_view driver)
{
    for (const auto& d : kAdaptorLabels)
        if (d.driver == driver) return d.label;
    if (isOnBoardUartDriver(driver)) return kSystemLabel;
    return {};
}

bool isOnBoardUartDriver(std::string_view driver)
{
    return std::find(std::begin(kOnBoardDrivers), std::end(kOnBoardDrivers), driver) !=
           std::end(kOnBoardDrivers);
}

bool naturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the digit runs by value: skip leading zeros, then the
            // longer run is larger, else the first differing digit decides.
            std::size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js;
            const auto ra = a.substr(is, ie - is), rb = b.substr(js, je - js);
            if (ra != rb) return ra < rb;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;  // "ttyS01" and "ttyS1": still a strict order
}

SerialPortMap::SerialPortMap(SettingsStore& settings, const SerialPortRoots& roots)
{
    const fs::path sysfs(roots.sysfs);
    const fs::path dev(roots.dev);

    // The ports present, with the driver table applied.
    std::vector<SerialPort> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysfs / "class" / "tty", ec)) {
        const std::string name = entry.path().filename().string();
        const std::string driver = driverOf(entry.path());
        const std::string_view label = portLabelForDriver(driver);
        if (label.empty()) continue;
        SerialPort port;
        if (const auto index = ttySIndex(name)) {
            // The kernel makes ttyS<n> for every UART slot it reserves; only
            // those with a UART found behind them are ports.
            if (uartType(entry.path()) == 0) continue;
            if (*index + 1 > kMaxComNumber) continue;  // no byte-sized COM number
            port.comNumber = *index + 1;
        }
        port.ttyName = name;
        port.stableName = name;  // adaptors: replaced by their by-id name below
        port.devicePath = (dev / name).string();
        port.driver = driver;
        port.label = std::string(label);
        found.push_back(std::move(port));
    }
    std::sort(found.begin(), found.end(), [](const SerialPort& a, const SerialPort& b) {
        return naturalLess(a.ttyName, b.ttyName);
    });

    // Numbers taken: those of the ttyS ports present, and every number
    // remembered for an adaptor, plugged in or not.
    std::array<bool, kMaxComNumber + 1> fixed{};
    for (const auto& port : found)
        if (port.comNumber) fixed[port.comNumber] = true;
    std::array<std::string, kMaxComNumber + 1> owner;
    for (int n = kFirstFreeComNumber; n <= kMaxComNumber; ++n)
        owner[n] = readText(settings, keys::rememberedComPort(n));

    const auto byId = byIdNames(dev);
    for (auto& port : found) {
        if (port.comNumber) {
            ports_.push_back(std::move(port));
            continue;
        }
        if (const auto link = byId.find(port.ttyName); link != byId.end())
            port.stableName = link->second;

        int number = 0;
        for (int n = kFirstFreeComNumber; n <= kMaxComNumber && !number; ++n) {
            if (owner[n] != port.stableName) continue;
            if (fixed[n]) {
                // A UART that appeared since (a new card) now holds this
                // number: the adaptor moves to a free one.
                owner[n].clear();
                writeText(settings, keys::rememberedComPort(n), "");
                continue;
            }
            number = n;
        }
        for (int n = kFirstFreeComNumber; n <= kMaxComNumber && !number; ++n) {
            if (fixed[n] || !owner[n].empty()) continue;
            number = n;
            owner[n] = port.stableName;
            writeText(settings, keys::rememberedComPort(n), port.stableName);
        }
        if (!number) continue;  // every number is taken: the port cannot be used
        port.comNumber = number;
        ports_.push_back(std::move(port));
    }
}

std::optional<std::string> SerialPortMap::resolve(int comNumber) const
{
    for (const auto& port : ports_)
        if (port.comNumber == comNumber) return port.devicePath;
    return std::nullopt;
}

}  // namespace kestrova
