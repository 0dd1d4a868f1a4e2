#include "cli/secret_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

namespace kestrova::cli {

namespace {

std::string octalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Reads `fd` into `buf` until its end (or, with `oneLine`, its first line
// end). False, with `error`, on a read error or more than `capacity` bytes.
bool readAll(int fd, char* buf, std::size_t capacity, std::size_t& size, bool oneLine,
             std::string& error)
{
    size = 0;
    for (;;) {
        if (size == capacity) {
            // Room for no more: the key is too long unless the input ends here.
            char extra = 0;
            ssize_t n;
            do n = ::read(fd, &extra, 1);
            while (n < 0 && errno == EINTR);
            wipe(&extra, 1);
            if (n == 0 || (oneLine && n == 1 && extra == '\n')) return true;
            error = "the key is longer than " + std::to_string(capacity) + " bytes";
            return false;
        }
        const ssize_t n = ::read(fd, buf + size, oneLine ? 1 : capacity - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("could not read the key: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        size += std::size_t(n);
        if (oneLine && buf[size - 1] == '\n') return true;
    }
}

// Checks that a key file is private to the user before anything is read.
bool checkKeyFile(int fd, const std::string& name, std::string& error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot examine " + name + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = name + " is not a regular file (give standard input as -)";
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        error = name + " belongs to another user: keep a key in a file of your own";
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        error = name + " can be read or changed by other users (mode " + octalMode(st.st_mode) +
                "): make it private with chmod 600 " + name + " and change the key if others "
                "may have read it";
        return false;
    }
    return true;
}

// The terminal settings to put back when a signal ends the program while
// echo is off (Ctrl-C at the prompt would otherwise leave the shell silent).
int gQuietFd = -1;
termios gSavedTerminal{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreEchoAndDie(int signal)
{
    if (gQuietFd >= 0) ::tcsetattr(gQuietFd, TCSAFLUSH, &gSavedTerminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Standard input on a terminal: the typing is not echoed while the key is read.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd)
    {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        gSavedTerminal = saved_;
        gQuietFd = fd_;
        struct sigaction action {};
        action.sa_handler = restoreEchoAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &action, &previous_[i]);
        termios quiet = saved_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho()
    {
        if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        if (gQuietFd != fd_) return;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        gQuietFd = -1;
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
    struct sigaction previous_[std::size(kEndingSignals)] {};
};

}  // namespace

SecretText::~SecretText()
{
    wipe(bytes_.data(), bytes_.size());
}

std::string_view SecretText::view() const
{
    std::string_view text(bytes_.data(), size_);
    const auto blank = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool readSecret(const SecretSource& source, const std::string& prompt, SecretText& out,
                std::string& error)
{
    out.size_ = 0;
    bool read = false;
    if (source.standardInput) {
        if (::isatty(STDIN_FILENO)) {
            std::cerr << prompt << " (not echoed): " << std::flush;
            NoEcho quiet(STDIN_FILENO);
            read = readAll(STDIN_FILENO, out.bytes_.data(), out.bytes_.size(), out.size_, true,
                           error);
            std::cerr << std::endl;
        } else {
            read = readAll(STDIN_FILENO, out.bytes_.data(), out.bytes_.size(), out.size_, false,
                           error);
        }
    } else {
        // Opened without waiting, so a tty or a device named by mistake is
        // refused by the check instead of blocking the open; reads then wait
        // as usual (a pipe's writer may be slower than us).
        const int fd = ::open(source.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            error = "cannot open " + source.file + ": " + std::strerror(errno);
            return false;
        }
        read = checkKeyFile(fd, source.file, error) &&
               ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 &&
               readAll(fd, out.bytes_.data(), out.bytes_.size(), out.size_, false, error);
        ::close(fd);
    }
    if (!read) {
        wipe(out.bytes_.data(), out.bytes_.size());
        out.size_ = 0;
        return false;
    }
    if (out.view().empty()) {
        error = source.standardInput ? "no key on standard input" : source.file + " holds no key";
        return false;
    }
    return true;
}

}  // namespace kestrova::cli
