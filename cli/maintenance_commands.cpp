// kestrova-cli reset, empty, smart-empty, calibrate, error-status,
// reject-reason, interface, user-key and options: the system is brought up
// as by scan, then one maintenance command goes to one device.
#include "cli/commands.h"

#include "cli/maintenance_commands.h"
#include "cli/secret_input.h"
#include "cli/system_session.h"

#include <algorithm>
#include <iostream>

namespace kestrova::cli {

namespace {

// Every maintenance subcommand shares this path: take the session options and --device, parse the
// rest, refuse a settings change without --device, read a user key, bring the system up, run the
// request, then wipe the key.
int runSubcommand(Maintenance action, const char* name, const char* arguments,
                  const std::vector<std::string>& args)
{
    SystemSession session;
    std::vector<std::string> rest = args;
    std::optional<int> index;
    if (!session.takeOptions(rest) || !takeDeviceOption(rest, index)) return 2;
    std::string error;
    std::optional<MaintenanceRequest> request = parseMaintenanceArgs(action, rest, error);
    if (!request) {
        std::cerr << "kestrova-cli " << name << ": " << error << "\n"
                  << "usage: kestrova-cli " << name << " " << arguments
                  << " [--sysfs DIR] [--dev DIR]\n";
        return 2;
    }
    // A command that changes a device's settings is never sent to a device
    // chosen by default.
    const bool changes = action == Maintenance::UserKey ||
                         (action == Maintenance::Options && request->optionByte);
    if (changes && !index) {
        std::cerr << "kestrova-cli " << name << ": --device N is needed to change a device\n";
        return 2;
    }
    // The key is read before the system is brought up, so a bad key costs no scan.
    if (request->keySource) {
        SecretText text;
        if (!readSecret(*request->keySource, "User key, 16 hexadecimal digits", text, error)) {
            std::cerr << "kestrova-cli " << name << ": " << error << "\n";
            return 2;
        }
        if (!parseKeyText(text.view(), request->key)) {
            std::cerr << "kestrova-cli " << name
                      << ": the key is 16 hexadecimal digits (8 bytes, first byte sent first)\n";
            return 2;
        }
    }
    // The lambda lets every return after the key is read still reach the wipe below.
    const int status = [&] {
        if (!session.start()) return 1;
        PayDeviceRecord* device = session.device(index);
        if (!device) return 1;
        return runMaintenance(*request, session.link(), *device, std::cout, std::cerr);
    }();
    // The key bytes are wiped whether the command worked or not; for other commands they are the
    // zero-initialised array.
    wipe(request->key.data(), request->key.size());
    return status;
}

}  // namespace

int resetCommand(const std::vector<std::string>& args)
{
    return runSubcommand(Maintenance::Reset, "reset", "[--device N]", args);
}

int emptyCommand(const std::vector<std::string>& args)
{
    return runSubcommand(Maintenance::Empty, "empty", "[--device N]", args);
}

int smartEmptyCommand(const std::vector<std::string>& args)
{
    return runSubcommand(Maintenance::SmartEmpty, "smart-empty", "[--device N]", args);
}

int calibrateCommand(const std::vector<std::string>& args)
{
    return runSubcommand(Maintenance::Calibrate, "calibrate", "[--device N]", args);
}

int errorStatusCommand(const std::vector<std::string>& args)
{
    return runSubcommand(Maintenance::ErrorStatus, "error-status", "[--device N]", args);
}

int rejectReasonCommand(const std::vector<std::string>& args)
{
    return runSubcommand(Maintenance::RejectReason, "reject-reason", "[--device N]", args);
}

int interfaceCommand(const std::vector<std::string>& args)
{
    // A "--set" anywhere in the arguments hands all of them, unchanged, to setInterfaceCommand.
    if (std::find(args.begin(), args.end(), "--set") != args.end()) return setInterfaceCommand(args);
    return runSubcommand(Maintenance::Interface, "interface", "[--device N]", args);
}

int userKeyCommand(const std::vector<std::string>& args)
{
    return runSubcommand(Maintenance::UserKey, "user-key", "--device N - | --key-file FILE",
                         args);
}

int optionsCommand(const std::vector<std::string>& args)
{
    // The two forms are shown: reading the table needs no device, and writing it needs --device
    // and --set.
    return runSubcommand(Maintenance::Options, "options",
                         "[--device N] | --device N --set BYTE6 [--flag on|off]", args);
}

}  // namespace kestrova::cli
