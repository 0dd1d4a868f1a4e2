// kestrova-cli download: a device's firmware download, as its window runs
// it: the system is brought up as by scan, the file is checked against the
// device and confirmed, the transfer is shown as a progress line, and the
// system is connected again afterwards.
#include "cli/commands.h"

#include "cli/progress_line.h"
#include "cli/system_session.h"
#include "run/firmware_download.h"

#include <unistd.h>

#include <iostream>

namespace kestrova::cli {

namespace {

void usage()
{
    std::cerr << "usage: kestrova-cli download [--device N] [--yes] FILE [--sysfs DIR] [--dev DIR]\n";
}

}  // namespace

int downloadCommand(const std::vector<std::string>& args)
{
    // The session options and --device are taken out first; what remains is --yes and the file.
    SystemSession session;
    std::vector<std::string> rest = args;
    std::optional<int> index;
    if (!session.takeOptions(rest) || !takeDeviceOption(rest, index)) return 2;
    bool yes = false;
    std::vector<std::string> files;
    for (const std::string& arg : rest) {
        if (arg == "--yes") {
            yes = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "kestrova-cli download: unknown option " << arg << "\n";
            usage();
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) {
        usage();
        return 2;
    }
    // --yes answers every question; without it, a terminal on standard input is asked, and
    // otherwise the session gives its safe answer, which can leave the download not started.
    session.ui().setQuestions(yes                          ? CliUi::Questions::Yes
                              : ::isatty(STDIN_FILENO) != 0 ? CliUi::Questions::AskTerminal
                                                           : CliUi::Questions::SafeAnswer);
    if (!session.start()) return 1;
    PayDeviceRecord* device = session.device(index);
    if (!device) return 1;
    // The device's position in the system list comes from pointer arithmetic into Devices, which
    // DownloadUpdateFile takes instead of the record.
    const int deviceIndex = int(device - session.system().Devices.data());

    RunContext run{session.link(), session.system(), {}};
    // The progress line is told whether standard output is a terminal.
    ProgressLine progress(std::cout, ::isatty(STDOUT_FILENO) != 0);
    DownloadHooks hooks;
    // Only views marked shown are printed, as "Block 3 of 120" followed by the RAM status text.
    hooks.show = [&progress](const DownloadView& view) {
        if (view.shown)
            progress.show("Block " + std::to_string(view.blockValue) + " of " +
                          std::to_string(view.blockMaximum) + view.ramStatus);
    };
    const DownloadResult result = DownloadUpdateFile(run, deviceIndex, files.front(), hooks);
    // The progress line is finished before any message, so no error text lands on it.
    progress.finish();
    switch (result.outcome) {
    case DownloadOutcome::NotStarted:
        std::cerr << "kestrova-cli download: nothing was sent"
                  << (yes ? "" : " (give --yes to confirm without a terminal)") << "\n";
        return 1;
    case DownloadOutcome::Failed:
        if (result.reconnected) std::cerr << "kestrova-cli download: the devices were connected again\n";
        return 1;
    case DownloadOutcome::Finished:
        break;
    }
    std::cout << "Download complete: " << device->DeviceName << " firmware " << device->Firmware
              << " dataset " << device->DatasetVersion << "\n";
    // A finished download still exits 1 when the devices were not connected again afterwards.
    return result.reconnected ? 0 : 1;
}

}  // namespace kestrova::cli
