// A device's firmware and its download (docs/download.md): the image and
// the texts it runs, update mode with the blocks it receives, and the
// spells in which it is silent (its loader starting, a restart).
#pragma once

#include "download/update_file.h"
#include "sim/command_table.h"
#include "sim/device_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova::sim {

// After the last RAM block the loader starts: the device is silent this long.
inline constexpr int64_t kLoaderStartUs = 200'000;
// Update mode ends on its own after this long without a frame for the device.
inline constexpr int64_t kUpdateIdleUs = 5'000'000;
// The largest image a device stores (UPDATE_HEADER answers F5 03 above it).
inline constexpr uint32_t kImageCapacity = 4u * 1024 * 1024;

// What the device saw of its blocks since the last UPDATE_REQUEST.
struct BlockCounts {
    uint32_t ramWritten = 0;
    uint32_t imageWritten = 0;
    uint32_t repeats = 0;     // a number below the expected one: not written again
    uint32_t outOfOrder = 0;  // a number above it (a block before it was lost): not written
};

enum class StatusCheck { NotChecked, Passed, Failed };

class Firmware {
public:
    enum class Mode {
        Normal,      // the device runs its image and answers its command table
        Update,      // it answers only the download's commands and SYNC
        Restarting,  // silent until it comes back in normal operation
    };

    explicit Firmware(const DeviceConfig& config);

    Mode mode() const { return mode_; }
    // The texts the device answers 0x20 and 0x21 with (an empty dataset:
    // none, answered with NULs).
    const std::string& firmwareText() const { return firmwareText_; }
    const std::string& datasetText() const { return datasetText_; }
    // The image the device runs (empty until a download replaced it), and
    // the last image whose every block arrived (nothing before one did).
    const std::vector<uint8_t>& runningImage() const { return running_; }
    const std::optional<std::vector<uint8_t>>& receivedImage() const { return received_; }

    // The download since its UPDATE_REQUEST (kept after update mode ends,
    // until the next request): blocks of each part, what was written and
    // seen, and the last status check.
    uint32_t ramBlocks() const;
    uint32_t imageBlocks() const;
    const BlockCounts& counts() const { return counts_; }
    StatusCheck status() const { return status_; }

    // UPDATE_REQUEST in normal operation: F0 and update mode, or why not.
    Reply request(std::span<const uint8_t> params, bool busy);
    // A frame that arrived at `atUs` while the device is not in normal
    // operation: the reply, or nothing while it is silent.
    std::optional<Reply> handle(std::span<const uint8_t> data, int64_t atUs);
    // A frame for the device arrived at `atUs`: update mode's idle time
    // starts again.
    void noteFrame(int64_t atUs);

    // Runs the device's own timers to `nowUs` (update mode left after its
    // idle time, a restart under way); true when a restart is over and the
    // device must power up.
    bool restartDue(int64_t nowUs);
    // When the next of those timers runs out, if one runs.
    std::optional<int64_t> nextDeadlineUs() const;
    // The device powers up: back in normal operation, running the new image
    // when it restarts after a passed status check, else the one it ran;
    // a download under way is dropped.
    void powerUp();

private:
    struct Part;
    std::optional<Reply> dispatch(std::span<const uint8_t> data, int64_t atUs);
    // Update mode with a new download, from UPDATE_REQUEST's checked parameters.
    void start(std::span<const uint8_t> params);
    Reply block(Part part, std::span<const uint8_t> params);
    Reply header(std::span<const uint8_t> params);
    Reply checkStatus();
    void dropHeader();

    // Configuration.
    uint8_t unitType_;  // the model code the console reads from the device
    bool downloads_;
    bool protectedFiles_;
    int64_t restartUs_;

    Mode mode_ = Mode::Normal;
    std::string firmwareText_;
    std::string datasetText_;
    std::vector<uint8_t> running_;
    std::optional<std::vector<uint8_t>> received_;

    // The download under way. Blocks are written only in order, so each
    // part grows at its end.
    uint32_t ramLength_ = 0;
    uint16_t blockSize_ = 0;
    std::vector<uint8_t> ram_;
    uint32_t nextRam_ = 0;
    bool loaderRuns_ = false;
    int64_t loaderReadyUs_ = 0;
    std::optional<std::array<uint8_t, download::kHeaderLength>> headerBytes_;
    download::UpdateHeader header_;
    std::vector<uint8_t> image_;
    uint32_t nextImage_ = 0;
    BlockCounts counts_;
    StatusCheck status_ = StatusCheck::NotChecked;
    int64_t lastFrameUs_ = 0;
    int64_t restartUntilUs_ = 0;
    bool adopt_ = false;  // the restart runs the new image
};

}  // namespace kestrova::sim
