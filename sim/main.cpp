// kestrova-sim: VXP devices on pseudo-terminals, for demos, training and tests.
#include "sim/control_server.h"
#include "sim/event_loop.h"
#include "sim/make_update.h"
#include "sim/options.h"
#include "sim/simulator.h"
#include "vxp/port_folder.h"

#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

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
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    if (argc > 1 && std::strcmp(argv[1], "make-update") == 0) {
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            std::cout << makeUpdateUsage();
            return 0;
        }
        const int status = makeUpdate(args, error);
        if (status != 0)
            std::cerr << "kestrova-sim make-update: " << error << "\n"
                      << (status == 2 ? "(see kestrova-sim make-update --help)\n" : "");
        return status;
    }
    const auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << "kestrova-sim: " << error << "\n(see kestrova-sim --help)\n";
        return 2;
    }
    if (options->help) {
        std::cout << usage();
        return 0;
    }
    const SimConfig& config = options->config;

    // A reader gone from stdout or a socket must not kill the simulator; a
    // run in the background stops reading a terminal instead of stopping.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    const int signalFd = signalDescriptor();
    if (signalFd < 0) {
        std::perror("kestrova-sim: signalfd");
        return 1;
    }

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

    for (const auto& bus : sim.buses())
        std::cout << "port " << bus->port().name() << " " << bus->port().linkPath() << " -> "
                  << bus->port().ptyPath() << "\n";
    std::cout << "control " << config.controlPath << "\n" << "ready" << std::endl;

    runEventLoop(sim, server, signalFd, true);
    sim.unplugAll();
    return 0;
}
