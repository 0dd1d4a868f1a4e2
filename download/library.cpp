/*
 * Runs at most one update-file download at a time on a worker thread. It is exposed both as a
 * Downloader class and as flat calls over a process-wide instance. downloadFile reads and checks
 * the file and opens a port of its own, then hands file, header, address and rate to runTransfer
 * on the thread, which reports back through the State it shares with the pollers. The control
 * mutex serialises ports, settings and the start of a download, and the other mutex guards what
 * the transfer reports. The next downloadFile or the destructor joins a finished worker.
 */
#include "download/library.h"

#include "download/transfer.h"
#include "download/update_file.h"
#include "vxp/frame.h"
#include "vxp/tty_transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::download {

namespace {

// The library's version: major, minor, revision, 0.
constexpr std::array<uint8_t, 4> kVersion = {1, 0, 0, 0};
constexpr uint32_t kDefaultBaud = 9600;

// Maps the file reader's verdict onto library results. Header-level failures mean the file is not
// an update file, while a short file, bad lengths or a digest mismatch count as read errors.
int32_t downloadResult(ReadResult read)
{
    switch (read) {
    case ReadResult::Ok:
    case ReadResult::Protected: return kFinished;  // the device decides on a protected file
    case ReadResult::BadMagic:
    case ReadResult::BadVersion:
    case ReadResult::BadHeader: return kNotOrvFile;
    case ReadResult::ShortFile:
    case ReadResult::BadLengths:
    case ReadResult::DigestMismatch: break;
    }
    return kReadFileError;
}

// Reads a whole update file into `out`: kFinished, kOpenFileError or
// kReadFileError. A file longer than the largest update file is read only
// one byte past that size, which the reader refuses exactly as it would the
// whole file.
int32_t readWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, and the fstat check then refuses anything
    // that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kOpenFileError;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kOpenFileError;
    }
    // Example: a file of limit plus 100 bytes gets a buffer of exactly limit, the loop stops once
    // it is full, and the reader sees one byte too many.
    const std::size_t limit = kHeaderLength + kMaxPayloadLength + 1;
    out.resize(std::min<std::size_t>(std::size_t(st.st_size), limit));
    std::size_t done = 0;
    int32_t result = kFinished;
    for (;;) {
        if (done == out.size()) {
            if (out.size() == limit) break;
            // A file that grew after fstat is read in further 4096-byte steps, still never past
            // limit.
            out.resize(std::min(limit, out.size() + 4096));  // the file grew
        }
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        // A read interrupted by a signal is retried, a real error keeps the bytes read so far but
        // reports kReadFileError, and 0 means end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = kReadFileError;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    // Trims to the bytes actually read, so a file that shrank after fstat is not padded with
    // zeros.
    out.resize(done);
    return result;
}

}  // namespace

std::string_view downloadResultText(int32_t result)
{
    switch (result) {
    case kOpenFileError: return "OPEN_FILE_ERROR";
    case kReadFileError: return "READ_FILE_ERROR";
    case kNotOrvFile: return "NOT_ORV_FILE";
    case kPortOpenFail: return "PORT_OPEN_FAIL";
    case kSyncConnectionFail: return "SYNC_CONNECTION_FAIL";
    case kSecurityProtectedFile: return "SECURITY_PROTECTED_FILE";
    case kDataTransferFail: return "DATA_TRANSFER_FAIL";
    case kProgCommandFail: return "PROG_COMMAND_FAIL";
    case kHeaderFail: return "HEADER_FAIL";
    case kProgStatusFail: return "PROG_STATUS_FAIL";
    case kProgResetFail: return "PROG_RESET_FAIL";
    case kDownloadNotAllowed: return "DOWNLOAD_NOT_ALLOWED";
    default: return isError(result) ? "UNKNOWN ERROR" : "";
    }
}

std::string_view ramStatusText(int32_t status)
{
    switch (status) {
    case kRamIdle: return "  Idle";
    case kRamDownloading: return "  Downloading Ram data";
    case kRamInitiate: return "  Initiate communication";
    case kRamUpdateCommand: return "  Send update command";
    case kRamHeader: return "  Send update header";
    case kRamData: return "  Send update data";
    default: return "";
    }
}

// The worker lambda holds a reference to this State, so it must outlive the thread; the destructor
// joins before state_ is released. Its TransferProgress overrides run on the worker thread and
// take mutex.
struct Downloader::State final : TransferProgress {
    State(vxp::TransportFactory f, vxp::Clock c, Timing t)
        : factory(std::move(f)), clock(std::move(c)), timing(t)
    {
    }

    bool running() const
    {
        // Where both locks are held, mutex is always taken after control (openPort, downloadFile),
        // which keeps the two from deadlocking.
        const std::lock_guard lock(mutex);
        return transferRunning;
    }

    void phase(int32_t ramStatus) override
    {
        const std::lock_guard lock(mutex);
        ram.status = ramStatus;
    }
    void ramAcknowledged(uint32_t blocks) override
    {
        const std::lock_guard lock(mutex);
        ram.current = int32_t(blocks);
    }
    void imageAcknowledged(uint32_t blocks) override
    {
        const std::lock_guard lock(mutex);
        imageAcked = int32_t(blocks);
    }

    const vxp::TransportFactory factory;
    const vxp::Clock clock;
    const Timing timing;

    // Held by the calls that open, close or use the ports and by a download's
    // start, so they never overlap.
    std::mutex control;
    std::unique_ptr<vxp::Transport> port;  // OpenPort's
    uint8_t address = 0;
    uint8_t optionFlag = 0;  // kept; no bit has a meaning yet
    uint32_t baud = kDefaultBaud;
    std::thread worker;
    std::atomic<bool> stop{false};

    // What the transfer reports, read by the polls.
    mutable std::mutex mutex;
    std::condition_variable idle;
    bool transferRunning = false;
    int32_t result = kFinished;  // of the last download, once it has ended
    int32_t imageAcked = 0;
    RamDownloadStatus ram;
};

Downloader::Downloader(vxp::TransportFactory factory, vxp::Clock clock, Timing timing)
    : state_(std::make_unique<State>(std::move(factory), std::move(clock), timing))
{
}

Downloader::~Downloader()
{
    // stop is set before waiting for control, so a running transfer can begin ending while this
    // call waits for the lock.
    state_->stop = true;
    const std::lock_guard control(state_->control);
    if (state_->worker.joinable()) state_->worker.join();
}

bool Downloader::openPort(uint16_t port)
{
    State& s = *state_;
    const std::lock_guard control(s.control);
    // Refused while a download runs, because the worker owns the port then. Port numbers above one
    // byte are refused because the factory takes a uint8_t.
    if (s.running() || port > 0xFF) return false;
    // The old port is closed before opening, so a failed open leaves no port and sendString
    // returns false.
    s.port.reset();
    vxp::OpenError error;
    s.port = s.factory(uint8_t(port), s.baud, error);
    return s.port != nullptr;
}

void Downloader::closeComm()
{
    const std::lock_guard control(state_->control);
    state_->port.reset();
}

bool Downloader::setAddress(uint16_t address)
{
    if (address > vxp::kAddressMask) return false;
    const std::lock_guard control(state_->control);
    state_->address = uint8_t(address);
    return true;
}

void Downloader::setOptionFlag(uint8_t flag)
{
    const std::lock_guard control(state_->control);
    state_->optionFlag = flag;
}

void Downloader::setBaud(uint32_t baud)
{
    if (baud == 0) return;
    const std::lock_guard control(state_->control);
    state_->baud = baud;
}

int32_t Downloader::downloadFile(const std::string& path, uint16_t port)
{
    State& s = *state_;
    const std::lock_guard control(s.control);
    // The running download keeps its port, its progress and its result.
    if (s.running()) return kDownloadNotAllowed;
    // Assigning to a thread that is still joinable would call std::terminate, so the worker of the
    // previous, already ended download is joined first.
    if (s.worker.joinable()) s.worker.join();

    std::vector<uint8_t> file;
    // Each step runs only while result is still kFinished, so the first failure is the one
    // reported.
    int32_t result = readWholeFile(path, file);
    std::optional<UpdateHeader> header;
    if (result == kFinished) {
        const UpdateFileRead read = readUpdateFile(file);
        result = downloadResult(read.result);
        header = read.header;
    }
    std::unique_ptr<vxp::Transport> line;
    if (result == kFinished) {
        // The port from openPort is closed so the download can open the same port number;
        // sendString fails until openPort is called again.
        s.port.reset();
        vxp::OpenError error;
        if (port <= 0xFF) line = s.factory(uint8_t(port), s.baud, error);
        if (!line) result = kPortOpenFail;
    }
    // Held until this call returns, so the worker's final update cannot run before transferRunning
    // is set.
    const std::lock_guard lock(s.mutex);
    if (result != kFinished) {
        // Stored so downloadData reports the failure straight away.
        s.result = result;
        return result;
    }
    // Running from here on, so a poll right after this call never reads the
    // end of an earlier download.
    s.transferRunning = true;
    s.imageAcked = 0;
    s.ram = {int32_t(header->ramBlockCount()), 0, kRamInitiate};
    s.stop = false;
    // The job copies the address and rate now, so later setAddress or setBaud calls do not affect
    // this download. job.file is pointed inside the thread at the vector the lambda owns.
    s.worker = std::thread([&s, job = TransferJob{{}, *header, s.address, s.baud},
                            line = std::move(line), file = std::move(file)]() mutable {
        job.file = file;
        int32_t ended = runTransfer(*line, s.clock, s.timing, job, s, s.stop);
        // The stopped code is never published; pollers see kDataTransferFail instead.
        if (ended == kTransferStopped) ended = kDataTransferFail;
        line.reset();  // the port is free before anyone learns that the download ended
        {
            const std::lock_guard done(s.mutex);
            s.transferRunning = false;
            s.result = ended;
            s.ram.status = kRamIdle;
        }
        // Called after the mutex is released; it wakes waitIdle.
        s.idle.notify_all();
    });
    return int32_t(header->imageBlockCount());
}

int32_t Downloader::downloadData() const
{
    const std::lock_guard lock(state_->mutex);
    // While running, this is the count of acknowledged image blocks, always below kFinished.
    // Afterwards it is the last result, kFinished or an error code.
    return state_->transferRunning ? state_->imageAcked : state_->result;
}

RamDownloadStatus Downloader::ramStatus() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->ram;
}

bool Downloader::sendString(std::span<const uint8_t> bytes)
{
    const std::lock_guard control(state_->control);
    if (!state_->port) return false;
    // An empty span succeeds without writing. Only the port from openPort is used, never the
    // download's.
    return bytes.empty() || state_->port->write(bytes);
}

void Downloader::waitIdle()
{
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // The predicate guards against spurious wakeups and returns at once when nothing runs.
    s.idle.wait(lock, [&] { return !s.transferRunning; });
}

namespace {
std::unique_ptr<Downloader>& instance()
{
    // Built on first use with the tty factory and the default clock and timing.
    static std::unique_ptr<Downloader> downloader =
        std::make_unique<Downloader>(vxp::ttyTransportFactory());
    return downloader;
}
}  // namespace

Downloader& defaultDownloader()
{
    return *instance();
}

std::unique_ptr<Downloader> setDefaultDownloader(std::unique_ptr<Downloader> downloader)
{
    // The previous downloader goes back to the caller, and references taken earlier from
    // defaultDownloader() stay valid only as long as the returned pointer holds it.
    std::swap(instance(), downloader);
    return downloader;
}

int16_t OpenPort(uint16_t port)
{
    return defaultDownloader().openPort(port) ? 1 : 0;
}

int16_t CloseComm()
{
    defaultDownloader().closeComm();
    return 1;
}

int16_t SetDownloadVXPAddress(uint16_t address)
{
    return defaultDownloader().setAddress(address) ? 1 : 0;
}

int16_t SetDownloadOptionFlag(uint8_t flag)
{
    defaultDownloader().setOptionFlag(flag);
    return 1;
}

int16_t SetBaud(uint32_t baud)
{
    // Zero is checked here because setBaud returns nothing, so this call could not report the
    // refusal otherwise.
    if (baud == 0) return 0;
    defaultDownloader().setBaud(baud);
    return 1;
}

int32_t DownloadFile(const char* path, uint16_t port)
{
    // No path is a file that cannot be opened, with the same rules as one.
    return defaultDownloader().downloadFile(path ? path : "", port);
}

int32_t GetDownloadData()
{
    return defaultDownloader().downloadData();
}

int16_t GetRamDownloadStatus(RamDownloadStatus* status)
{
    if (!status) return 0;
    *status = defaultDownloader().ramStatus();
    return 1;
}

int16_t SendString(const uint8_t* bytes, uint16_t length)
{
    // A null pointer with length 0 makes a valid empty span, which succeeds when a port is open.
    if (!bytes && length != 0) return 0;
    return defaultDownloader().sendString(std::span<const uint8_t>(bytes, length)) ? 1 : 0;
}

int16_t GetVXPDLLVersion(uint8_t* version)
{
    if (!version) return 0;
    // Writes exactly four bytes, so the caller's buffer must hold at least four.
    std::memcpy(version, kVersion.data(), kVersion.size());
    return 1;
}

}  // namespace kestrova::download
