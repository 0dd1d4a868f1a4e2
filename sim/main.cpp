// kestrova-sim: VXP devices on pseudo-terminals, for demos, training and tests.
#include "sim/control_server.h"
#include "sim/event_loop.h"
#include "sim/make_update.h"
#include "sim/options.h"
#include "sim/simulator.h"
#include "platform/command_line_arguments.h"
#include "vxp/port_folder.h"

#include <CLI/CLI.hpp>

#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

using namespace kestrova::sim;

namespace {

// SIGINT, SIGTERM and SIGHUP arrive on a descriptor the event loop polls, so
// the links are removed on the way out.
int signalDescriptor()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // The signals are blocked before the descriptor is made; a signal that is not blocked takes
    // its default action and ends the process instead of waiting on the descriptor to be read.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Non-blocking, so a wakeup that finds nothing to read cannot stall the loop, and
    // close-on-exec. A negative result makes main exit with status 1 before anything is created.
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int main(int argc, char** argv)
{
    // The command line's shape is checked here; parseOptions() and
    // makeUpdate() read the values.
    CLI::App app(
        "Simulates VXP devices on pseudo-terminals published as serial ports.\n"
        "Without a command it runs until quit; control commands are read from standard input\n"
        "and the control socket (type 'help' for the list).",
        "kestrova-sim");
    app.set_version_flag("--version", "kestrova-sim " KESTROVA_VERSION);
    app.footer("See docs/simulator.md for the configuration file and the control commands.\n"
               "Exit status: 0 after quit or a signal, 2 a bad command line or configuration,\n"
               "1 it cannot start.");
    // Holds the two flag options, --demo and --protected, and is handed to commandLineArguments
    // together with the main app and with the subcommand.
    std::set<const CLI::Option*> flags;
    // Every value option takes exactly one value per use, and TakeAll keeps every use. Repeated
    // --port values all reach parseOptions, and a repeated single option is left to parseOptions
    // or makeUpdate to reject or resolve.
    const auto option = [](CLI::App& to, const std::string& name, const std::string& value,
                           const std::string& help) {
        to.add_option(name, help)
            ->type_name(value)
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    option(app, "--port", "N[:DRIVER]=ADDR[,ADDR...]",
           "a port COM<N> with a banknote validator at each address (DRIVER defaults to "
           "ftdi_sio); repeatable");
    option(app, "--config", "FILE", "ports and devices from FILE");
    const std::string demoHelp = "COM30: Lumera 0, validator 1, Coriva 16; COM31: Pellis 0";
    // disable_flag_override makes CLI11 refuse --demo=VALUE; parseOptions refuses it as well.
    flags.insert(app.add_flag("--demo", demoHelp)->disable_flag_override());
    option(app, "--port-dir", "DIR",
           "publish ports in DIR (default: $KESTROVA_PORT_DIR, else $XDG_RUNTIME_DIR/kestrova/ports)");
    option(app, "--control", "PATH", "control socket (default: DIR/../sim.sock)");
    option(app, "--pace", "BAUD", "carry bytes both ways at BAUD's real speed (default 0 = off)");
    option(app, "--max-version", "V",
           "highest protocol version of every device, 4 to 8 (default: each device's own; 8 for "
           "--port)");

    CLI::App* make = app.add_subcommand(
        "make-update", "write an update file for a simulated device (see docs/download.md) and exit");
    make->footer("The file is written beside OUT and renamed. Exit status: 0 written, 2 bad\n"
                 "arguments, 1 a file could not be read or written.");
    option(*make, "--type", "TYPE",
           "lumera, coriva, validator, pellis, arvenis, kord, kord-payout or du200");
    option(*make, "--firmware", "TEXT", "the firmware text, at most 16 printable characters");
    option(*make, "--dataset", "TEXT", "the dataset text, at most 8 printable characters");
    option(*make, "--payload", "FILE", "the image");
    option(*make, "-o", "OUT", "the update file to write");
    option(*make, "--block-size", "N", "16 to 240 (default 240)");
    option(*make, "--ram", "N", "the length of the RAM part (default 0)");
    const std::string protectedHelp = "mark the file protected";
    flags.insert(make->add_flag("--protected", protectedHelp)->disable_flag_override());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // make->parsed() is true once "make-update" was seen, so "make-update --help" prints the
        // subcommand's help and the other cases print the main help; both exit 0.
        std::cout << (make->parsed() ? make->help("kestrova-sim") : app.help());
        return 0;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Parse errors exit 2, as the footer promises, and name the subcommand when it was
        // reached.
        const char* name = make->parsed() ? "kestrova-sim make-update" : "kestrova-sim";
        std::cerr << name << ": " << e.what() << "\nRun '" << name << " --help' for more information.\n";
        return 2;
    }

    std::string error;
    if (make->parsed()) {
        // makeUpdate returns the exit status itself. The "--help" hint is added only for status 2
        // (bad arguments), not for status 1 (a file problem).
        const int status = makeUpdate(kestrova::commandLineArguments(*make, flags), error);
        if (status != 0)
            std::cerr << "kestrova-sim make-update: " << error << "\n"
                      << (status == 2 ? "Run 'kestrova-sim make-update --help' for more information.\n" : "");
        return status;
    }
    // CLI11 has only checked the shape of the command line; parseOptions reads the values again
    // and settles ports, paths and versions.
    const auto options = parseOptions(kestrova::commandLineArguments(app, flags), error);
    if (!options) {
        std::cerr << "kestrova-sim: " << error << "\nRun 'kestrova-sim --help' for more information.\n";
        return 2;
    }
    const SimConfig& config = options->config;

    // A reader gone from stdout or a socket must not kill the simulator; a
    // run in the background stops reading a terminal instead of stopping.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    // The descriptor is made before the folder, the socket and the ports exist. A signal arriving
    // during startup then stays pending for the loop instead of killing the process.
    const int signalFd = signalDescriptor();
    if (signalFd < 0) {
        std::perror("kestrova-sim: signalfd");
        return 1;
    }

    // The folder comes before the control socket and the devices, because the default socket path
    // lies in its parent and the devices are plugged from config.portFolder.
    if (!vxp::makePortFolder(config.portFolder, error)) {
        std::cerr << "kestrova-sim: " << error << "\n";
        return 1;
    }
    Simulator sim(config);
    ControlServer server;
    if (!server.listen(config.controlPath, error)) {
        std::cerr << "kestrova-sim: " << error << "\n";
        return 1;
    }
    if (!sim.plugAll(error)) {
        std::cerr << "kestrova-sim: " << error << "\n";
        return 1;
    }

    // One line per bus maps the port name and its link to the pseudo-terminal. "ready" comes last,
    // and std::endl flushes it, so a script reading stdout can wait for that line.
    for (const auto& bus : sim.buses())
        std::cout << "port " << bus->port().name() << " " << bus->port().linkPath() << " -> "
                  << bus->port().ptyPath() << "\n";
    std::cout << "control " << config.controlPath << "\n" << "ready" << std::endl;

    // Blocks until quit or a signal. unplugAll then removes the published links, and the exit
    // status is 0.
    runEventLoop(sim, server, signalFd, true);
    sim.unplugAll();
    return 0;
}
