#include "vxp/tty_transport.h"

#include "vxp/port_folder.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vxp {

Clock steadyClock()
{
    return [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
}

namespace {

std::string busyPort(const std::string& path)
{
    return path + " is in use by another program: close the program that holds it (another "
                  "console, a terminal or a modem manager), then scan again.";
}

speed_t speedFor(uint32_t baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

// What keeps `path` from opening, with what the user can do about it.
std::string describeOpenFailure(const std::string& path, int err)
{
    const std::string reason = std::strerror(err);
    switch (err) {
    case EACCES:
    case EPERM:
        return "cannot open " + path + ": " + reason +
               ". Your user needs access to serial ports: add it to the dialout group "
               "(sudo usermod -aG dialout $USER) and log in again.";
    case EBUSY:
        return busyPort(path);
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO: {
        // A published link whose pty or adaptor went away dangles: name
        // what it pointed at.
        std::string text = path;
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(path, ec);
        if (!ec)
            text += " points at " + target.string() + ", which";
        return text + " is gone (" + reason +
               "): the adaptor was unplugged or the program that provided the port has "
               "ended. Plug it in again, then scan again.";
    }
    default:
        return "cannot open " + path + ": " + reason;
    }
}

}  // namespace

std::unique_ptr<TtyTransport> TtyTransport::open(const std::string& path, uint32_t baud,
                                                 OpenError& error)
{
    const speed_t speed = speedFor(baud);
    if (speed == B0) {
        error.message = "unsupported baud rate " + std::to_string(baud) + " for " + path;
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error.message = describeOpenFailure(path, errno);
        return nullptr;
    }
    // Messages name the tty itself, not the link that led to it.
    std::string real = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    std::unique_ptr<TtyTransport> port(new TtyTransport(fd, real));
    // flock holds the port against other programs even for root, which
    // TIOCEXCL does not stop.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error.message = busyPort(path);
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        error.message = path + " is not a serial port: " + std::strerror(errno);
        return nullptr;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~tcflag_t(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error.message = "cannot configure " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // USB adaptors otherwise hold received bytes for up to 16 ms; ptys and
    // some drivers do not support this, which is harmless.
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
    ::tcflush(fd, TCIOFLUSH);
    return port;
}

TtyTransport::~TtyTransport()
{
    ::close(fd_);
}

bool TtyTransport::write(std::span<const uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd_, POLLOUT, 0};
            const int r = ::poll(&pfd, 1, 1000);
            if (r > 0 && (pfd.revents & (POLLHUP | POLLNVAL))) {
                noteFailure(0);
                return false;
            }
            if (r <= 0 || (pfd.revents & POLLERR)) {
                // A port that stays unwritable for a second, or an error
                // poll() gives no reason for, is gone only if its tty is.
                noteFailure(r < 0 ? errno : -1);
                return false;
            }
            continue;
        }
        noteFailure(n < 0 ? errno : -1);
        return false;
    }
    // Wait until the bytes have left, so reply times count from the end of
    // the transmission.
    ::tcdrain(fd_);
    return true;
}

int TtyTransport::read(uint8_t* buf, std::size_t max, int timeoutMs)
{
    pollfd pfd{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        noteFailure(errno);
        return -1;
    }
    if (r == 0) return 0;
    if (pfd.revents & POLLIN) {
        const ssize_t n = ::read(fd_, buf, max);
        if (n > 0) return int(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        noteFailure(n == 0 ? 0 : errno);  // an end of file is a hang-up
        return -1;
    }
    noteFailure(pfd.revents & (POLLHUP | POLLNVAL) ? 0 : -1);
    return -1;
}

void TtyTransport::noteFailure(int err)
{
    // A pulled USB adaptor shows as a hang-up, EIO or ENODEV and its node
    // goes; a pseudo-terminal whose other side closed hangs up and gives EIO.
    // Whatever the error, a port whose tty has vanished is gone for good.
    struct stat st{};
    lost_ = err == 0 || err == EIO || err == ENODEV || err == ENXIO || err == EBADF ||
            ::stat(path_.c_str(), &st) != 0;
}

void TtyTransport::flushInput()
{
    ::tcflush(fd_, TCIFLUSH);
}

TransportFactory ttyTransportFactory(PortResolver resolver)
{
    if (!resolver) resolver = resolvePort;
    return [resolver = std::move(resolver)](uint8_t port, uint32_t baud,
                                            OpenError& error) -> std::unique_ptr<Transport> {
        const auto path = resolver(port);
        if (!path) {
            error.message = "COM" + std::to_string(port) + " does not exist";
            return nullptr;
        }
        auto transport = TtyTransport::open(*path, baud, error);
        if (!transport) error.message = "COM" + std::to_string(port) + ": " + error.message;
        return transport;
    };
}

}  // namespace vxp
