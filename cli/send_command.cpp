// kestrova-cli send: one command through the checking exchange, with its
// comms-log block printed.
#include "cli/commands.h"

#include "cli/cli_ui.h"
#include "cli/secret_input.h"
#include "devices/maintenance.h"
#include "link/exchange.h"
#include "platform/settings.h"
#include "vxp/library.h"

#include <algorithm>
#include <charconv>
#include <iostream>

namespace kestrova::cli {

namespace {

// Parses the whole of `text` as an unsigned number in `base`. It succeeds only when every
// character is read, at least one digit is present and the value is at most `max`. For example,
// "0x1B" in base 16 gives 27. A bare "0x" fails, because the prefix is skipped only when something
// follows it and the parse then stops at the x.
bool parseNumber(const std::string& text, unsigned long max, unsigned long& out, int base = 10)
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        first += 2;
    auto [ptr, ec] = std::from_chars(first, last, out, base);
    return ec == std::errc() && ptr == last && first != last && out <= max;
}

}  // namespace

int sendCommand(const std::vector<std::string>& args)
{
    // These are the defaults when an option is absent: a 300 ms reply timeout, 2 retries and 9600
    // baud. A repeated option keeps its last value.
    unsigned long port = 0, address = 0, timeout = 300, retries = 2, baud = 9600;
    bool havePort = false, haveAddress = false, encrypted = false;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Reads the argument after the option into `out` and moves `i` past it. On failure it
        // prints the allowed range, and the caller exits with 2.
        auto value = [&](unsigned long max, unsigned long& out) {
            if (i + 1 >= args.size() || !parseNumber(args[i + 1], max, out)) {
                std::cerr << "kestrova-cli send: " << a << " needs a number from 0 to " << max
                          << "\n";
                return false;
            }
            ++i;
            return true;
        };
        if (a == "--port") {
            if (!value(255, port)) return 2;
            // COM 0 parses but counts as no port, so "--port 0" ends in the usage message.
            havePort = port > 0;
        } else if (a == "--address") {
            if (!value(127, address)) return 2;
            haveAddress = true;
        } else if (a == "--timeout") {
            if (!value(60000, timeout)) return 2;
        } else if (a == "--retries") {
            if (!value(255, retries)) return 2;
        } else if (a == "--baud") {
            if (!value(230400, baud)) return 2;
        } else if (a == "--encrypted") {
            encrypted = true;
        } else {
            // Any other argument is a command byte in hexadecimal, with or without 0x: "1b" and
            // "0x1B" both give 27.
            unsigned long byte = 0;
            if (!parseNumber(a, 0xFF, byte, 16)) {
                std::cerr << "kestrova-cli send: '" << a << "' is not a hexadecimal byte\n";
                return 2;
            }
            bytes.push_back(uint8_t(byte));
        }
    }
    if (!havePort || !haveAddress || bytes.empty() || bytes.size() > vxp::kMaxData) {
        std::cerr << "usage: kestrova-cli send --port N --address A [--encrypted] [--timeout MS] "
                     "[--retries N] HEX...\n"
                     "  N is the COM number (1-255), A the bus address (0-127), HEX 1 to 255 "
                     "bytes, command code first\n";
        return 2;
    }

    // SET_VXP_USER_KEY carries a key, which is never taken from the command line.
    if (bytes.size() > kSetUserKeyCommand.size() &&
        std::equal(kSetUserKeyCommand.begin(), kSetUserKeyCommand.end(), bytes.begin())) {
        wipe(bytes.data(), bytes.size());
        std::cerr << "kestrova-cli send: SET_VXP_USER_KEY carries a key, which is not taken on "
                     "the command line (other users can read it there): use kestrova-cli "
                     "user-key --device N with - (standard input) or --key-file FILE\n";
        return 2;
    }

    CliUi ui;
    SettingsStore settings;
    vxp::Library& library = vxp::defaultLibrary();
    Link link(library, settings, ui);
    link.setCommsLogShown(true);

    // Each field is filled from a value already checked against its range, so these narrowing
    // casts keep the value intact.
    vxp::VxpCommand command;
    command.PortNumber = uint8_t(port);
    command.VxpAddress = uint8_t(address);
    command.BaudRate = uint32_t(baud);
    command.TimeoutMs = uint32_t(timeout);
    command.RetryLevel = uint8_t(retries);
    command.Encrypted = encrypted ? 1 : 0;
    command.CommandLength = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), command.CommandBytes);
    vxp::VxpCommandInfo info;
    info.CommandName = "SEND_COMMAND";

    vxp::OpenError error;
    // The port must be opened before anything is sent, including the SYNC below. A failure exits
    // with 1 and the library's message.
    if (!library.openSingle(command, &error)) {
        std::cerr << "kestrova-cli send: " << error.message << "\n";
        return 1;
    }
    // Each run of this program starts its flags afresh, so a device may still
    // remember the flag of an earlier run's command and take this one for a
    // retry of it. A SYNC first (not logged) makes it forget.
    if (bytes[0] != vxp::kCommandSync) {
        // The SYNC copies the port, address, baud, timeout and retries of the command but is sent
        // unencrypted. Its reply is not looked at.
        vxp::VxpCommand sync = command;
        sync.Encrypted = 0;
        sync.setCommand({vxp::kCommandSync});
        vxp::VxpCommandInfo syncInfo;
        library.send(sync, syncInfo);
    }
    // The label names the port in the comms-log block, e.g. "COM5".
    const bool replied = link.TransmitCommand(command, info, "COM" + std::to_string(port));
    // The port is closed before the result is examined, so it is closed whether or not a reply
    // came.
    library.closeSingle();
    if (!replied) {
        // The generic message is printed only when the exchange reported nothing through the UI
        // itself. Exit codes are 2 for bad arguments, 1 for device failures and 0 for a reply.
        if (ui.messageCount() == 0)
            std::cerr << "kestrova-cli send: the device refused the command (no reply data)\n";
        return 1;
    }
    return 0;
}

}  // namespace kestrova::cli
