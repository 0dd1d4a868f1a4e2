/*
 * Turns the simulator's arguments into Options. Arguments are read in order: each --port becomes a
 * port of banknote validators, and --demo and --config are only noted. After the loop, the ports
 * from the configuration file and then the demo system are put in front. Port numbers must be
 * unique across all sources. A --max-version is written into every device, and each device is
 * checked again. Last, the port folder and the control socket get absolute paths. Each failure
 * fills `error` and returns nullopt.
 */
#include "sim/options.h"

#include "sim/config_file.h"
#include "vxp/port_folder.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

namespace kestrova::sim {

namespace {

namespace fs = std::filesystem;

// Decimal, or hex after "0x"/"0X": "0x7F" gives 127. A bare "0x" stays decimal and fails at 'x'.
// An empty string, a sign or an overflow also gives nullopt.
std::optional<uint64_t> parseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// ASCII letters, digits, '_' and '-' only; an empty name, as in "3:=1", fails.
bool validDriver(std::string_view d)
{
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

// N[:DRIVER]=ADDR[,ADDR...]
std::optional<PortConfig> parsePort(std::string_view text, std::string& error)
{
    // Preset so that every plain nullopt below carries the general message; it is cleared once the
    // port is complete.
    error = "bad --port " + std::string(text) + ": expected N[:DRIVER]=ADDR[,ADDR...]";
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view head = text.substr(0, eq);
    std::string_view tail = text.substr(eq + 1);

    PortConfig port;
    if (const auto colon = head.find(':'); colon != std::string_view::npos) {
        port.driver = std::string(head.substr(colon + 1));
        head = head.substr(0, colon);
        if (!validDriver(port.driver)) {
            error = "bad --port " + std::string(text) + ": a driver name is letters, digits, '_' and '-'";
            return std::nullopt;
        }
    }
    // "30:ftdi_sio=1,16" gives head "30", driver "ftdi_sio" and tail "1,16"; 0 and numbers above
    // 255 are refused.
    const auto n = parseNumber(head);
    if (!n || *n < 1 || *n > 255) {
        error = "bad --port " + std::string(text) + ": the port number must be 1 to 255";
        return std::nullopt;
    }
    port.number = uint8_t(*n);

    // Rejects the same address twice within one --port; the same address on another port is a
    // separate bus.
    std::set<uint64_t> seen;
    while (true) {
        const auto comma = tail.find(',');
        // Without a comma, substr takes the rest. A trailing comma leaves an empty piece, which
        // parseNumber refuses, so "1," fails with the address message; "0x10,3" gives 16 and 3.
        const auto a = parseNumber(tail.substr(0, comma));
        if (!a || *a > 0x7F) {
            error = "bad --port " + std::string(text) + ": an address must be 0 to 127";
            return std::nullopt;
        }
        if (!seen.insert(*a).second) {
            error = "bad --port " + std::string(text) + ": address " + std::to_string(*a) + " given twice";
            return std::nullopt;
        }
        // A bare --port device is a banknote validator with the defaults.
        port.devices.push_back(defaultDevice(DeviceType::Validator, port.number, uint8_t(*a)));
        if (comma == std::string_view::npos) break;
        tail.remove_prefix(comma + 1);
    }
    error.clear();
    return port;
}

std::string absolute(const std::string& path)
{
    fs::path p = fs::absolute(path).lexically_normal();
    // Drops the empty last part left by a trailing slash, so "/tmp/k/ports/" becomes
    // "/tmp/k/ports". Otherwise parent_path would put sim.sock inside the folder; the root "/" is
    // kept.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p.string();
}

}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error)
{
    Options opt;
    std::string portDir;
    std::string control;
    bool demo = false;
    std::optional<std::string> configFile;
    std::optional<uint8_t> maxVersion;
    std::vector<PortConfig> ports;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // "--name=value" is split only for arguments starting with "--". In "--port" "30=1", the
        // second argument is a separate value and is not split.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // A value written inline wins. Otherwise the next argument is taken, whatever it looks
        // like.
        const auto takeValue = [&]() -> std::optional<std::string> {
            if (value) return value;
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        // Even "--demo=" sets `value` and is refused.
        if (name == "--demo" && value) {
            error = name + " takes no value";
            return std::nullopt;
        }

        if (name == "--demo") {
            demo = true;
        } else if (name == "--port-dir" || name == "--control" || name == "--port" || name == "--pace" ||
                   name == "--max-version" || name == "--config") {
            const auto v = takeValue();
            if (!v) return std::nullopt;
            // Catches "--control=" and an empty next argument.
            if (v->empty()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            // --port-dir and --control take the last value given, unlike --config, which is
            // refused twice.
            if (name == "--port-dir") {
                portDir = *v;
            } else if (name == "--control") {
                control = *v;
            } else if (name == "--config") {
                if (configFile) {
                    error = "--config is given twice";
                    return std::nullopt;
                }
                configFile = *v;
            } else if (name == "--port") {
                auto port = parsePort(*v, error);
                if (!port) return std::nullopt;
                ports.push_back(std::move(*port));
            } else if (name == "--pace") {
                const auto baud = parseNumber(*v);
                // 0 turns pacing off; the cap keeps the value within uint32_t.
                if (!baud || *baud > 100'000'000) {
                    error = "bad --pace " + *v + ": a baud rate, or 0 for off";
                    return std::nullopt;
                }
                opt.config.paceBaud = uint32_t(*baud);
            } else {
                const auto version = parseNumber(*v);
                if (!version || *version < 4 || *version > 8) {
                    error = "bad --max-version " + *v + ": must be 4 to 8";
                    return std::nullopt;
                }
                maxVersion = uint8_t(*version);
            }
        } else {
            error = "unknown argument: " + args[i];
            return std::nullopt;
        }
    }
    // The configuration file's ports go in front, then the demo ports in front of those. The final
    // order is demo, file, then --port.
    if (configFile) {
        auto fromFile = readConfigFile(*configFile, error);
        if (!fromFile) return std::nullopt;
        ports.insert(ports.begin(), fromFile->begin(), fromFile->end());
    }
    if (demo) {
        const auto system = demoSystem();
        ports.insert(ports.begin(), system.begin(), system.end());
    }
    if (ports.empty()) {
        error = "nothing to simulate: give --demo, --config or at least one --port";
        return std::nullopt;
    }
    // Checked after merging, so --demo with --port 30=1 fails with "COM30 is given twice".
    std::set<uint8_t> numbers;
    for (const auto& p : ports) {
        if (!numbers.insert(p.number).second) {
            error = "COM" + std::to_string(p.number) + " is given twice";
            return std::nullopt;
        }
    }
    // The limit replaces each device's own and is checked per device, and the first problem is
    // reported. Without it, each device keeps its own, and 8 for --port devices, as the help says.
    if (maxVersion) {
        for (auto& p : ports) {
            for (auto& d : p.devices) {
                d.maxVersion = *maxVersion;
                if (const auto problem = checkDevice(d)) {
                    error = "--max-version " + std::to_string(*maxVersion) + ": COM" + std::to_string(p.number) +
                            " address " + std::to_string(d.address) + ": " + *problem;
                    return std::nullopt;
                }
            }
        }
    }
    opt.config.ports = std::move(ports);
    opt.config.portFolder = absolute(portDir.empty() ? vxp::portFolder() : portDir);
    // By default the socket sits beside the port folder: "/tmp/k/ports" gives "/tmp/k/sim.sock".
    opt.config.controlPath = control.empty()
                                 ? (fs::path(opt.config.portFolder).parent_path() / "sim.sock").string()
                                 : absolute(control);
    return opt;
}

}  // namespace kestrova::sim
