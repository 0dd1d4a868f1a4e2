/*
 * Opens a serial-style link in raw, non-blocking mode, writes frames built by the codec, and reads
 * replies back through a frame decoder. Bytes read land in pending_ and are fed to decoder_ one at
 * a time, while current_ collects every byte fed since the last complete frame. These three
 * members persist across calls, so bytes left over from one receive or waitForDroppedFrame are
 * used by the next. readMore sleeps in poll until data arrives or the caller's deadline passes.
 */
#include "tests/sim/host_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kestrova::test {

namespace {

// The steady clock keeps deadlines from shifting if the wall clock is changed.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HostPort::HostPort(const std::string& path)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // If the open fails, fd_ stays negative and every later call returns false or nothing.
    if (fd_ < 0) return;
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
    // Discards anything queued before the open, so the first receive sees only fresh bytes.
    tcflush(fd_, TCIOFLUSH);
}

HostPort::~HostPort()
{
    if (fd_ >= 0) ::close(fd_);
}

bool HostPort::sendRaw(const std::vector<uint8_t>& bytes)
{
    // A short write counts as failure and is not retried.
    return fd_ >= 0 && ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

bool HostPort::send(uint8_t addr, const std::vector<uint8_t>& data)
{
    return sendRaw(vxp::encodeFrame(addr, data));
}

bool HostPort::readMore(int64_t deadlineMs)
{
    while (fd_ >= 0) {
        uint8_t buf[512];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            pending_.insert(pending_.end(), buf, buf + n);
            return true;
        }
        // EAGAIN, EINTR or a zero read fall through to poll for the time left.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // A hang-up or error flag ends the wait even if poll reported readiness.
        if (::poll(&p, 1, int(left)) <= 0 || (p.revents & (POLLHUP | POLLERR))) return false;
    }
    return false;
}

std::optional<ReceivedFrame> HostPort::receive(int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    while (true) {
        while (!pending_.empty()) {
            const uint8_t b = pending_.front();
            pending_.erase(pending_.begin());
            current_.push_back(b);
            if (auto frame = decoder_.feed(b, nowMs())) {
                // The frame's own bytes are the last ones read (anything
                // before its SOF was noise or a dropped frame).
                const std::size_t size = vxp::encodeFrame(frame->addr, frame->data).size();
                ReceivedFrame out{std::move(*frame), {}};
                // The tail is taken by the re-encoded length; for example, three noise bytes
                // followed by a seven-byte frame keep only the last seven, and min guards against
                // a shorter current_.
                out.wire.assign(current_.end() - long(std::min(size, current_.size())), current_.end());
                current_.clear();
                return out;
            }
        }
        if (!readMore(deadline)) return std::nullopt;
    }
}

std::optional<ReceivedFrame> HostPort::exchange(uint8_t addr, const std::vector<uint8_t>& data, int timeoutMs)
{
    if (!send(addr, data)) return std::nullopt;
    return receive(timeoutMs);
}

bool HostPort::waitForDroppedFrame(int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    const uint64_t before = decoder_.dropped();
    while (true) {
        while (!pending_.empty()) {
            const uint8_t b = pending_.front();
            pending_.erase(pending_.begin());
            current_.push_back(b);
            // A frame completed while waiting for a drop is discarded, not returned.
            if (decoder_.feed(b, nowMs())) current_.clear();
            if (decoder_.dropped() != before) {
                current_.clear();
                return true;
            }
        }
        if (!readMore(deadline)) return false;
    }
}

bool HostPort::waitForHangUp(int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        const int64_t left = deadline - nowMs();
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return true;
        uint8_t buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // A zero read or EIO means the far end closed; other data read here is thrown away.
        if (n == 0 || (n < 0 && errno == EIO)) return true;
    }
    return false;
}

}  // namespace kestrova::test
