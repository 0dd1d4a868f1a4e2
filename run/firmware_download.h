// A device's firmware download from its window: the update file checked
// against the device, the operator's confirmation, the ports handed to the
// download library, the transfer polled to its end, and the system brought
// back afterwards, whether the download passed or failed. Runs on the system
// thread as one operation; what the window shows goes out through the hooks.
#pragma once

#include "run/run_context.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// What the device window shows of a download.
struct DownloadView {
    bool shown = false;  // the progress bars and the download picture
    int blockMaximum = 0;
    int blockValue = 0;
    int ramBlocks = 0;  // the file's RAM part, in blocks (no RAM bar without one)
    int ramValue = 0;   // RAM blocks acknowledged
    std::string ramStatus;             // the last RAM status text
    std::vector<std::string> picture;  // "Downloading:", the file, the texts, "To", the device

    bool operator==(const DownloadView&) const = default;
};

// The intervals of the progress timer and the waits after the transfer.
struct DownloadTimings {
    int pollMs = 100;              // while the transfer runs
    int finishingMs = 500;         // between the finishing stages
    int restartMs = 5000;          // after the restart strings
    int reinitialiseWaitMs = 2000; // before the ports open again
};

struct DownloadHooks {
    // The window's progress display changed.
    std::function<void(const DownloadView&)> show = [](const DownloadView&) {};
    // A download starts (true) or has ended (false): the other device windows
    // and the run controls are off meanwhile.
    std::function<void(bool)> setActive = [](bool) {};
};

enum class DownloadOutcome {
    NotStarted,  // cancelled, not this device's file, or not readable
    Finished,    // the device took the file
    Failed,      // the library reported an error (DownloadResult::code)
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::NotStarted;
    int32_t code = 0;          // the library's error code when Failed
    bool reconnected = false;  // the system was brought back afterwards
};

// ---- The pieces, without devices -------------------------------------------

// What an update file says of itself (bytes 5, 32 to 47 and 48 to 55), its
// texts up to their first NUL. Nothing for a file too short to hold them.
struct UpdateFileTexts {
    uint8_t unitType = 0;
    std::string firmware;
    std::string dataset;
};
std::optional<UpdateFileTexts> ReadUpdateFileTexts(std::span<const uint8_t> file);

// The file dialog's title and filter for a device type.
std::string UpdateFileDialogTitle(const std::string& typeName);
std::string UpdateFileDialogFilter(const std::string& typeName);

// "<file> is not a <type> update file."
std::string NotAnUpdateFileText(const std::string& fileName, const std::string& typeName);
// The confirmation: device type, device texts, CR LF, file texts.
std::string ConfirmDownloadText(const std::string& typeName, const std::string& deviceFirmware,
                                const std::string& deviceDataset, const UpdateFileTexts& file);
// The download picture's lines.
std::vector<std::string> DownloadPicture(const std::string& fileName, const UpdateFileTexts& file,
                                         const std::string& deviceName);

// ---- The download -----------------------------------------------------------

// The folder the file dialog starts in for the device: the one its type's
// last update file came from. Empty for an index the list does not hold.
std::string UpdateFileFolder(RunContext& run, int device);
// The device's type name, for the dialog; empty for an unknown index.
std::string UpdateFileTypeName(RunContext& run, int device);

// The whole download of `path` to the device: the file checked and
// confirmed, the coin recyclers set to pass-through before a note recycler's
// download, the ports released, the transfer polled with `timings`, the
// finishing stages, and every device reconnected and the device set up
// again. A refused, unreadable or unconfirmed file changes nothing.
DownloadResult DownloadUpdateFile(RunContext& run, int device, const std::string& path,
                                  const DownloadHooks& hooks, const DownloadTimings& timings = {});

}  // namespace kestrova
