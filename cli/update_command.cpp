// kestrova-cli update: sends an update file to the device at a COM port and
// bus address through the download library, as the console's stand-alone
// update window does, with the transfer's progress on one line.
//
// Exit status: 0 the update completed, 1 it failed, 2 bad arguments, 130
// interrupted (the device was told to leave update mode).
#include "cli/commands.h"

#include "cli/maintenance_commands.h"
#include "cli/progress_line.h"
#include "cli/terminal_text.h"
#include "download/library.h"
#include "link/port_enumeration.h"
#include "platform/settings.h"
#include "vxp/tty_transport.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

namespace kestrova::cli {

namespace {

constexpr int kBadArgs = 2;
constexpr int kFailed = 1;
constexpr int kInterrupted = 130;
// The library answers at once; ten looks a second keep the line current.
constexpr auto kPollEvery = std::chrono::milliseconds(100);

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int)
{
    interrupted = 1;
}

int usage(const std::string& error)
{
    std::cerr << "kestrova-cli update: " << error << "\n"
              << "usage: kestrova-cli update --port N --address A FILE\n"
                 "  N is the COM number (1-255), A the bus address (0-127, or 0x00-0x7F)\n";
    return kBadArgs;
}

std::string timeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string progressText(int32_t block, int32_t count, int32_t ramStatus)
{
    std::string text = "Block " + std::to_string(block) + " of " + std::to_string(count);
    // The RAM status texts begin with two blanks.
    if (ramStatus != download::kRamIdle) text += download::ramStatusText(ramStatus);
    return text;
}

int failed(ProgressLine& line, int32_t result, unsigned port)
{
    download::SetDownloadOptionFlag(0);
    line.finish();
    std::cerr << "FAIL\nDownload error " << download::downloadResultText(result) << "\n";
    if (result == download::kPortOpenFail)
        std::cerr << "COM" << port
                  << " could not be opened: another program (a console that has started its "
                     "system) may hold it open, or you may lack the rights to it (membership "
                     "of the dialout group)\n";
    return kFailed;
}

}  // namespace

int updateCommand(const std::vector<std::string>& args)
{
    std::optional<uint8_t> port;
    std::optional<uint8_t> address;
    std::optional<std::string> file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--port" || a == "--address") {
            if (i + 1 >= args.size()) return usage(a + " needs a value");
            const std::optional<uint8_t> value = detail::parseByte(args[++i]);
            if (a == "--port") {
                if (!value || *value == 0) return usage("the port is a COM number from 1 to 255");
                port = value;
            } else {
                if (!value || *value > 0x7F)
                    return usage("the address is 0 to 127, decimal or 0x hexadecimal (0x00 to "
                                 "0x7F)");
                address = value;
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + escapeDeviceText(a));
        } else if (file) {
            return usage("give one file");
        } else {
            file = a;
        }
    }
    if (!port || !address || !file) return usage("--port, --address and a file are needed");

    // COM numbers are opened as the console's system opens them: the
    // machine's serial ports, then the port folder.
    const auto factory = [] {
        return std::make_unique<download::Downloader>(
            vxp::ttyTransportFactory(serialPortResolver(SettingsStore{})));
    };
    download::setDefaultDownloader(factory());

    ProgressLine line(std::cout, ::isatty(STDOUT_FILENO) == 1);
    download::SetDownloadVXPAddress(*address);
    uint8_t version[4] = {};
    download::GetVXPDLLVersion(version);
    download::SetDownloadOptionFlag(0);
    const int32_t count = download::DownloadFile(file->c_str(), *port);
    if (download::isError(count)) return failed(line, count, *port);

    // Ctrl+C stops the transfer: the library tells the device to leave
    // update mode, and the device keeps the image it had. A second Ctrl+C
    // ends the program at once.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    line.show("Downloading block 0 of " + std::to_string(count));
    int32_t ramStatus = download::kRamIdle;
    for (;;) {
        std::this_thread::sleep_for(kPollEvery);
        if (interrupted) {
            // Replacing the library ends the running transfer.
            download::setDefaultDownloader(factory());
            line.finish();
            std::cerr << "FAIL\nDownload interrupted\n";
            return kInterrupted;
        }
        const int32_t data = download::GetDownloadData();
        download::RamDownloadStatus ram;
        download::GetRamDownloadStatus(&ram);
        if (ram.status != download::kRamIdle) ramStatus = ram.status;
        if (download::isError(data)) return failed(line, data, *port);
        if (data == download::kFinished) break;
        line.show(progressText(data, count, ramStatus));
    }
    download::SetDownloadOptionFlag(0);
    line.finish();
    std::cout << "Update complete at " << timeNow() << "\n";
    return 0;
}

}  // namespace kestrova::cli
