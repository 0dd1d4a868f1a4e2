// kestrova-cli address and host-key: the device options dialog's address and
// host key edits for one device, applied as the dialog's Apply applies them
// (every device's option table written, a moved device reset and the system
// reconnected). The system is brought up as by scan first.
//
// Exit status: 0 done, 1 the link failed or a device refused, 2 bad arguments.
#include "cli/commands.h"

#include "cli/maintenance_commands.h"
#include "cli/secret_input.h"
#include "cli/system_session.h"
#include "run/device_options.h"

#include <iostream>

namespace kestrova::cli {

namespace {

constexpr int kBadArgs = 2;
constexpr int kFailed = 1;

int usage(const char* name, const char* arguments, const std::string& error)
{
    std::cerr << "kestrova-cli " << name << ": " << error << "\n"
              << "usage: kestrova-cli " << name << " " << arguments
              << " [--sysfs DIR] [--dev DIR]\n";
    return kBadArgs;
}

// Brings the system up and runs `choose` on device `index`, then Apply.
// `choose` gives false when the device cannot take the edit.
template <typename Choose>
int applyEdit(SystemSession& session, int index, Choose choose)
{
    if (!session.start()) return kFailed;
    PayDeviceRecord* device = session.device(index);
    if (!device) return kFailed;
    RunContext run{session.link(), session.system(), {}};
    if (!choose(run)) return kFailed;
    return ApplyDeviceOptions(run) ? 0 : kFailed;
}

}  // namespace

int addressCommand(const std::vector<std::string>& args)
{
    static const char* kArguments = "--device N ADDRESS";
    SystemSession session;
    std::vector<std::string> rest = args;
    std::optional<int> index;
    if (!session.takeOptions(rest) || !takeDeviceOption(rest, index)) return kBadArgs;
    if (!index) return usage("address", kArguments, "--device N is needed to change a device");
    if (rest.size() != 1) return usage("address", kArguments, "give the new address once");
    const std::optional<uint8_t> address = detail::parseByte(rest[0]);
    if (!address || *address > kMaxBusAddress)
        return usage("address", kArguments,
                     "the address is 0 to 127, decimal or 0x hexadecimal (0x00 to 0x7F)");

    const int status = applyEdit(session, *index, [&](RunContext& run) {
        return ChooseAddress(run, *index, *address);
    });
    if (status == 0)
        std::cout << session.device(index)->DeviceName << ": VXP address "
                  << AddressText(*address) << " (hex)\n";
    return status;
}

int hostKeyCommand(const std::vector<std::string>& args)
{
    static const char* kArguments = "--device N - | --key-file FILE";
    SystemSession session;
    std::vector<std::string> rest = args;
    std::optional<int> index;
    if (!session.takeOptions(rest) || !takeDeviceOption(rest, index)) return kBadArgs;
    std::optional<SecretSource> source;
    std::string error;
    if (!takeSecretSource(rest, source, error)) return usage("host-key", kArguments, error);
    if (!rest.empty()) return usage("host-key", kArguments, kKeyNotOnCommandLine);
    if (!source)
        return usage("host-key", kArguments,
                     "give the key (16 hexadecimal digits, the low half's least significant "
                     "byte first) on standard input (-) or in a file (--key-file FILE)");
    if (!index) return usage("host-key", kArguments, "--device N is needed to change a device");

    // The key is read and checked before the system is brought up, so a bad
    // key costs no scan. No message quotes it.
    SecretKey key;
    {
        SecretText text;
        if (!readSecret(*source, "Host fixed key, 16 hexadecimal digits", text, error)) {
            std::cerr << "kestrova-cli host-key: " << error << "\n";
            return kBadArgs;
        }
        if (!parseKeyText(text.view(), key.bytes)) {
            std::cerr << "kestrova-cli host-key: the key is 16 hexadecimal digits (8 bytes, the "
                         "low half's least significant byte first)\n";
            return kBadArgs;
        }
    }
    if (const auto bad = FirstKeyByteTooLarge(key.bytes)) {
        std::cerr << "kestrova-cli host-key: byte " << *bad + 1
                  << " of the key is above 7F: every byte is 00 to 7F\n";
        return kBadArgs;
    }

    const int status = applyEdit(session, *index, [&](RunContext& run) {
        return ChooseHostKey(run, *index, key.bytes);
    });
    if (status == 0) std::cout << session.device(index)->DeviceName << ": host key set\n";
    return status;
}

}  // namespace kestrova::cli
