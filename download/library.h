// The download library: sends an update file to a device over a serial port
// (docs/download.md), the transfer running on a thread of its own that the
// caller polls.
#pragma once

#include "vxp/transport.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::download {

// Results of DownloadFile and GetDownloadData, and the RAM status codes. A
// value below kFinished is a count (blocks).
inline constexpr int32_t kFinished = 0x100000;
inline constexpr int32_t kOpenFileError = 0x100001;
inline constexpr int32_t kReadFileError = 0x100002;
inline constexpr int32_t kNotOrvFile = 0x100003;
inline constexpr int32_t kPortOpenFail = 0x100004;
inline constexpr int32_t kSyncConnectionFail = 0x100005;
inline constexpr int32_t kSecurityProtectedFile = 0x100006;
inline constexpr int32_t kDataTransferFail = 0x100010;
inline constexpr int32_t kProgCommandFail = 0x100011;
inline constexpr int32_t kHeaderFail = 0x100012;
inline constexpr int32_t kProgStatusFail = 0x100013;
inline constexpr int32_t kProgResetFail = 0x100014;
inline constexpr int32_t kDownloadNotAllowed = 0x100015;

// The phases of a download, as GetRamDownloadStatus reports them.
inline constexpr int32_t kRamIdle = 0x100000;
inline constexpr int32_t kRamDownloading = 0x100001;
inline constexpr int32_t kRamInitiate = 0x100002;
inline constexpr int32_t kRamUpdateCommand = 0x100003;
inline constexpr int32_t kRamHeader = 0x100004;
inline constexpr int32_t kRamData = 0x100005;

// True for a result that reports a failure (0x100001 and above).
constexpr bool isError(int32_t result) { return result > kFinished; }

// "OPEN_FILE_ERROR" ... "DOWNLOAD_NOT_ALLOWED", "UNKNOWN ERROR" for any other
// error value; empty for kFinished and counts.
std::string_view downloadResultText(int32_t result);
// "  Idle" ... "  Send update data"; empty for any other value.
std::string_view ramStatusText(int32_t status);

// Commands of update mode (docs/download.md).
inline constexpr uint8_t kCmdUpdateRequest = 0x0B;
inline constexpr uint8_t kCmdRamBlock = 0x0D;
inline constexpr uint8_t kCmdUpdateHeader = 0x0F;
inline constexpr uint8_t kCmdDataBlock = 0x10;
inline constexpr uint8_t kCmdUpdateStatus = 0x12;
inline constexpr uint8_t kCmdReset = 0x01;

// Reasons of an F5 reply in update mode.
inline constexpr uint8_t kRefuseBusy = 0x01;           // UPDATE_REQUEST
inline constexpr uint8_t kRefuseDisabled = 0x02;       // UPDATE_REQUEST
inline constexpr uint8_t kRefuseWrongUnit = 0x01;      // UPDATE_HEADER
inline constexpr uint8_t kRefuseProtected = 0x02;      // UPDATE_HEADER
inline constexpr uint8_t kRefuseTooLarge = 0x03;       // UPDATE_HEADER
inline constexpr uint8_t kRefuseMissingBlocks = 0x01;  // UPDATE_STATUS

// Blocks in flight at once.
inline constexpr unsigned kWindowBlocks = 4;

// The time-outs of the transfer; tests shorten them.
struct Timing {
    int replyMarginMs = 250;        // added to a frame's line time when waiting for its reply
    int statusWaitMs = 2000;        // UPDATE_STATUS: the device checks the whole image
    int attempts = 5;               // single commands; also block time-outs without progress
    int loaderSyncEveryMs = 250;    // SYNC while the loader starts
    int loaderSyncForMs = 3000;
    int resetEveryMs = 300;         // RESET repeated until answered
    int resetAttempts = 10;
};

struct RamDownloadStatus {
    int32_t total = 0;    // RAM blocks of the file
    int32_t current = 0;  // RAM blocks acknowledged
    int32_t status = kRamIdle;
};

// One download library: a port for SendString and at most one transfer at a
// time. Every member is thread-safe.
class Downloader {
public:
    explicit Downloader(vxp::TransportFactory factory, vxp::Clock clock = vxp::steadyClock(),
                        Timing timing = {});
    // Stops a running transfer (the device is sent RESET) and waits for it.
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    bool openPort(uint16_t port);
    void closeComm();
    bool setAddress(uint16_t address);
    void setOptionFlag(uint8_t flag);
    // The rate of the next openPort and downloadFile; 0 is ignored.
    void setBaud(uint32_t baud);
    // The image block count, or an error code (docs/download.md);
    // kDownloadNotAllowed while a download runs.
    int32_t downloadFile(const std::string& path, uint16_t port);
    int32_t downloadData() const;
    RamDownloadStatus ramStatus() const;
    bool sendString(std::span<const uint8_t> bytes);

    // Waits until no transfer runs (tests, the command line).
    void waitIdle();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process-wide library used by the calls below (tests replace it).
Downloader& defaultDownloader();
std::unique_ptr<Downloader> setDefaultDownloader(std::unique_ptr<Downloader> downloader);

// The library's calls over the process-wide library. 16-bit results are
// non-zero on success.
int16_t OpenPort(uint16_t port);
int16_t CloseComm();
int16_t SetDownloadVXPAddress(uint16_t address);
int16_t SetDownloadOptionFlag(uint8_t flag);
int16_t SetBaud(uint32_t baud);
int32_t DownloadFile(const char* path, uint16_t port);
int32_t GetDownloadData();
int16_t GetRamDownloadStatus(RamDownloadStatus* status);
int16_t SendString(const uint8_t* bytes, uint16_t length);
// Fills 4 bytes: major, minor, revision, 0.
int16_t GetVXPDLLVersion(uint8_t* version);

}  // namespace kestrova::download
