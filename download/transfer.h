// One download over an open port: the phases, the single commands and the
// block window of docs/download.md. The Downloader runs it on its transfer
// thread.
#pragma once

#include "download/library.h"
#include "download/update_file.h"
#include "vxp/transport.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace kestrova::download {

// Where a transfer reports its progress; called on the transfer thread.
class TransferProgress {
public:
    virtual ~TransferProgress() = default;
    // The RAM status of the phase now starting (kRamInitiate ... kRamData).
    virtual void phase(int32_t ramStatus) = 0;
    virtual void ramAcknowledged(uint32_t blocks) = 0;
    virtual void imageAcknowledged(uint32_t blocks) = 0;
};

struct TransferJob {
    std::span<const uint8_t> file;  // the whole update file, already checked
    UpdateHeader header;            // as the reader returned it
    uint8_t address = 0;
    uint32_t baud = 9600;
};

// What runTransfer returns when `stop` ended it.
inline constexpr int32_t kTransferStopped = -1;

// Runs one download and returns kFinished, an error code, or
// kTransferStopped. Once the device has entered update mode, a transfer that
// gives up or is stopped sends it RESET once, so it leaves update mode.
int32_t runTransfer(vxp::Transport& line, const vxp::Clock& clock, const Timing& timing,
                    const TransferJob& job, TransferProgress& progress,
                    const std::atomic<bool>& stop);

}  // namespace kestrova::download
