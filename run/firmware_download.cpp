/*
 * Downloads an update file to one device of the system. The file's header is read and matched
 * against the device's model code, the operator confirms, and the device's port passes from the
 * link to the download library. A poll loop then follows the library's block and RAM counters into
 * a fixed series of finishing stages. The library is released and every device reconnected
 * afterwards, and a library error after the transfer starts goes through the same release and
 * reconnection. The window learns of progress only through the hooks: show is given each changed
 * view, and setActive brackets the transfer.
 */
#include "run/firmware_download.h"

#include "devices/routes_levels.h"
#include "devices/setup.h"
#include "download/library.h"
#include "download/update_file.h"
#include "platform/settings_keys.h"
#include "run/device_snapshot.h"
#include "run/production_tests.h"
#include "run/reconnect.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kestrova {

namespace {

namespace dl = download;

// The strings sent to the restarted device's port once the transfer ended.
constexpr uint8_t kFirstRestartString[] = {0x55, 0xAA, 0xAA, 0x55};
constexpr uint8_t kSecondRestartString[] = {0xAA, 0x55, 0x55, 0xAA};

// Gives the text of a fixed-width field up to its first NUL, or the whole field when it has none;
// {'A','B',0,'C'} gives "AB".
std::string textUpToNul(std::span<const uint8_t> field)
{
    const auto end = std::find(field.begin(), field.end(), uint8_t(0));
    return std::string(field.begin(), end);
}

// Gives null for any index outside the device list, negative included, so the public functions can
// take any index.
PayDeviceRecord* deviceAt(RunContext& run, int device)
{
    if (device < 0 || std::size_t(device) >= run.system.Devices.size()) return nullptr;
    return &run.system.Devices[std::size_t(device)];
}

// The first bytes of the file, as many as the header holds: the check needs
// no more, and the library reads the whole file itself. A file of any size
// costs no more than this.
std::optional<std::vector<uint8_t>> readHeaderBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes(dl::kHeaderLength);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Reaching end of file before the header is full sets fail, not bad, and is not an error here.
    if (in.bad()) return std::nullopt;
    // A short file keeps only the bytes read; ReadUpdateFileTexts then refuses it if its texts do
    // not fit.
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

std::string fileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

bool isNoteRecycler(const PayDeviceRecord& d)
{
    return d.DeviceType == kTypeLumera || d.DeviceType == kTypeKordPayout;
}

bool isCoinRecycler(const PayDeviceRecord& d)
{
    return d.DeviceType == kTypeCoriva || d.DeviceType == kTypeArvenis;
}

// A note recycler's download would otherwise leave the coin recyclers behind
// it waiting for a host that has gone quiet: they are put in pass-through.
void passThroughCoinRecyclers(RunContext& run)
{
    // The loop starts at index 1, so the first device in the list is never sent the command, even
    // when it is a coin recycler.
    for (std::size_t i = 1; i < run.system.Devices.size(); ++i) {
        PayDeviceRecord& d = run.system.Devices[i];
        if (!isCoinRecycler(d)) continue;
        // Encryption follows the link's current setting for each send.
        d.Command.Encrypted = run.link.encryptionDisabled() ? 0 : 1;
        d.Command.setCommand({0x37, 0x00});
        d.CommandInfo.CommandName = "cmd_SET_HOPPER_PASSTHROUGH";
        run.link.sendDirect(d.Command, d.CommandInfo, d.DeviceName);
    }
}

// Every device connected again and the downloaded one set up again, after
// the device restarted (or gave up) with the download.
bool reinitialise(RunContext& run, int device, const DownloadHooks& hooks,
                  const DownloadTimings& timings)
{
    // A default view has shown false, which takes the progress bars and the picture off the
    // window.
    hooks.show(DownloadView{});
    PayDeviceRecord& d = run.system.Devices[std::size_t(device)];
    // The steps run in order and stop at the first that fails: every device reconnected at its
    // highest protocol after the wait, then the downloaded device set up, its channel info
    // refreshed and its stored routes restored.
    const bool ok =
        ReconnectSystem(run, timings.reinitialiseWaitMs,
                        [&run](PayDeviceRecord& each) { return SetHighestProtocol(run.link, each); }) &&
        SetupDevice(run.link, d) && RefreshChannelInfo(run.link, d) &&
        RestoreStoredRoutes(run.link, d);
    if (!ok) {
        run.link.warn("The devices could not all be reconnected after the download of " +
                      d.DeviceName + ". Start the system again.");
    }
    // The window is refreshed and the other controls are enabled again whether or not the
    // reconnection worked.
    RefreshDeviceWindow(run, device);
    hooks.setActive(false);
    return ok;
}

// The library is left as it was found for the next download.
void releaseLibrary()
{
    // Closes the library's port so that the link can reopen it, and puts the option flag back to
    // 0.
    dl::CloseComm();
    dl::SetDownloadOptionFlag(0);
}

DownloadResult failed(RunContext& run, int device, int32_t code, const DownloadHooks& hooks,
                      const DownloadTimings& timings)
{
    // The library lets go of the port before the system reconnects.
    releaseLibrary();
    DownloadResult result;
    result.outcome = DownloadOutcome::Failed;
    result.code = code;
    result.reconnected = reinitialise(run, device, hooks, timings);
    // The warning comes after the reconnection, so it follows any reconnection warning.
    run.link.warn("Download error " + std::string(dl::downloadResultText(code)));
    return result;
}

}  // namespace

std::optional<UpdateFileTexts> ReadUpdateFileTexts(std::span<const uint8_t> file)
{
    // A span shorter than the end of the dataset text gives nothing rather than being read past
    // its end.
    if (file.size() < dl::kDatasetOffset + dl::kDatasetTextLength) return std::nullopt;
    UpdateFileTexts texts;
    texts.unitType = file[dl::kUnitTypeOffset];
    texts.firmware = textUpToNul(file.subspan(dl::kFirmwareOffset, dl::kFirmwareTextLength));
    texts.dataset = textUpToNul(file.subspan(dl::kDatasetOffset, dl::kDatasetTextLength));
    return texts;
}

std::string UpdateFileDialogTitle(const std::string& typeName)
{
    return "Load " + typeName + " update file";
}

std::string UpdateFileDialogFilter(const std::string& typeName)
{
    return typeName + " file *.qb1 (*.qb1 *.cf1)";
}

std::string NotAnUpdateFileText(const std::string& fileName, const std::string& typeName)
{
    return fileName + " is not a " + typeName + " update file.";
}

std::string ConfirmDownloadText(const std::string& typeName, const std::string& deviceFirmware,
                                const std::string& deviceDataset, const UpdateFileTexts& file)
{
    return "Confim download of " + typeName + " firmware " + deviceFirmware + " dataset " +
           deviceDataset + "\r\n" + " to firmware " + file.firmware + " and dataset " + file.dataset;
}

std::vector<std::string> DownloadPicture(const std::string& fileName, const UpdateFileTexts& file,
                                         const std::string& deviceName)
{
    return {"Downloading:", fileName, "Firmware: " + file.firmware, "Dataset: " + file.dataset, "To",
            deviceName};
}

std::string UpdateFileFolder(RunContext& run, int device)
{
    // The folder is stored per device name and is written by DownloadUpdateFile once a download is
    // confirmed.
    const PayDeviceRecord* d = deviceAt(run, device);
    return d ? readText(run.link.settings(), keys::updateFileDir(d->DeviceName)) : std::string();
}

std::string UpdateFileTypeName(RunContext& run, int device)
{
    const PayDeviceRecord* d = deviceAt(run, device);
    return d ? d->DeviceName : std::string();
}

DownloadResult DownloadUpdateFile(RunContext& run, int device, const std::string& path,
                                  const DownloadHooks& hooks, const DownloadTimings& timings)
{
    PayDeviceRecord* d = deviceAt(run, device);
    // An unknown index returns NotStarted, with nothing shown and no hooks called.
    if (!d) return {};
    const std::string fileName = fileNameOf(path);

    // The file is checked before anything reaches the library: a file for
    // another type never leaves the console.
    const auto bytes = readHeaderBytes(path);
    if (!bytes) {
        run.link.warn(fileName + " could not be read.");
        return {};
    }
    const auto file = ReadUpdateFileTexts(*bytes);
    // A header too short for its texts and one whose unit type differs from the device's model
    // code are both refused with the same message.
    if (!file || file->unitType != d->ModelCode) {
        run.link.warn(NotAnUpdateFileText(fileName, d->DeviceName));
        return {};
    }
    // No and Cancel both leave everything unchanged.
    if (run.ui().messageBox(MessageIcon::Question, kProductName,
                            ConfirmDownloadText(d->DeviceName, d->Firmware, d->DatasetVersion, *file),
                            MessageButtons::YesNoCancel) != MessageAnswer::Yes)
        return {};

    if (isNoteRecycler(*d)) passThroughCoinRecyclers(run);
    // The link's connections are closed, and the library opens the device's port at the device's
    // baud rate and closes it again. DownloadFile is then given only the port number.
    run.link.library().closeMultiple();
    const uint8_t port = d->Command.PortNumber;
    dl::SetBaud(d->Command.BaudRate);
    dl::OpenPort(port);
    dl::CloseComm();
    // The folder is remembered only for a confirmed file, so a refused file never moves the
    // dialog's starting folder.
    writeText(run.link.settings(), keys::updateFileDir(d->DeviceName),
              std::filesystem::path(path).parent_path().string());

    d->Run.EventLabel.clear();
    ShowEventLabel(run, device);
    hooks.setActive(true);
    dl::SetDownloadVXPAddress(d->Command.VxpAddress);
    DownloadView view;
    view.shown = true;
    // The window enters download mode with shown set, but with no picture or maximum yet.
    hooks.show(view);

    dl::SetDownloadOptionFlag(0);
    // On success the result is the image's block count, which becomes the main bar's maximum. An
    // error code ends in failed, with reconnection.
    const int32_t blocks = dl::DownloadFile(path.c_str(), port);
    if (dl::isError(blocks)) return failed(run, device, blocks, hooks, timings);
    view.picture = DownloadPicture(fileName, *file, d->DeviceName);
    view.blockMaximum = blocks;
    hooks.show(view);

    // Stage counts the polls since the library first reported finished. It is 0 while blocks are
    // still coming and 1 to 4 through the finishing steps, and the poll after stage 4 ends the
    // loop. With the default timings the finishing waits are 100, 100, 500, 500 and 5000 ms.
    int interval = timings.pollMs;
    int stage = 0;
    bool ramPhase = true;
    int32_t lastRamStatus = 0;
    for (;;) {
        run.link.wait(interval);
        // The data is polled on every pass, finishing stages included, so a library error still
        // ends in failed even after the restart strings.
        const int32_t current = dl::GetDownloadData();
        DownloadView next = view;
        if (ramPhase) {
            dl::RamDownloadStatus ram;
            dl::GetRamDownloadStatus(&ram);
            // The status text changes only on a new non-idle status, so an idle poll keeps the
            // last text shown.
            if (ram.status != dl::kRamIdle && ram.status != lastRamStatus) {
                lastRamStatus = ram.status;
                next.ramStatus = std::string(dl::ramStatusText(ram.status));
            }
            next.ramBlocks = ram.total;
            next.ramValue = ram.current;
            // The image's blocks follow the RAM part: its display is done.
            if (ram.status == dl::kRamData) ramPhase = false;
        }
        if (dl::isError(current)) return failed(run, device, current, hooks, timings);
        // A value below kFinished is the block count so far. It puts stage back to 0, which
        // restarts the finishing sequence if it had begun.
        if (current < dl::kFinished) {
            next.blockValue = current;
            stage = 0;
        } else if (stage == 0) {
            // Finished: every block is in, whatever the last poll saw.
            next.blockValue = view.blockMaximum;
            stage = 1;
        } else if (stage == 1) {
            interval = timings.finishingMs;
            stage = 2;
        } else if (stage == 2) {
            // The library's port is opened again only to send the two restart strings;
            // releaseLibrary closes it.
            dl::OpenPort(port);
            dl::SendString(kFirstRestartString, sizeof kFirstRestartString);
            stage = 3;
        } else if (stage == 3) {
            dl::SendString(kSecondRestartString, sizeof kSecondRestartString);
            // The loop then waits restartMs once more before it breaks.
            interval = timings.restartMs;
            stage = 4;
        } else {
            break;
        }
        // A poll that changes nothing sends nothing to the hooks.
        if (next != view) {
            view = std::move(next);
            hooks.show(view);
        }
    }
    releaseLibrary();
    DownloadResult result;
    result.outcome = DownloadOutcome::Finished;
    // A finished download reports Finished even when the reconnection fails; reconnected carries
    // that result separately.
    result.reconnected = reinitialise(run, device, hooks, timings);
    return result;
}

}  // namespace kestrova
