/*
 * Starts kestrova-sim with posix_spawn in a fresh temporary folder that holds its port folder,
 * control socket and optional config file. It reads the simulator's standard output until a
 * "ready" line, recording the "port" lines that map COM numbers to link and pty paths, then points
 * KESTROVA_PORT_DIR at the port folder. Commands go either over the Unix control socket, which is
 * connected on first use, or through the child's standard input. In both cases readReply collects
 * lines up to "OK" or "ERR". stop closes every descriptor, ends the child with SIGTERM and then
 * SIGKILL, and removes the folder; the destructor calls it and then restores the old environment
 * value.
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kestrova::test {

namespace {

// Generous bounds: a sanitizer build on a busy machine starts slowly.
constexpr int kStartMs = 20000;
// Bounds each command's reply.
constexpr int kReplyMs = 10000;
// Sets how long stop waits after SIGTERM before it sends SIGKILL.
constexpr int kStopMs = 5000;

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A passed deadline is clamped to 0, which callers treat as a timeout, rather than handing
    // poll a negative wait that would block indefinitely.
    return left.count() < 0 ? 0 : int(left.count());
}

std::string makeRoot()
{
    // A Unix socket path must stay short, so a long TMPDIR is not used.
    std::string base = "/tmp";
    // TMPDIR is used only when it is set, non-empty and shorter than 60 characters, because the
    // socket path adds "/kestrova-sim-XXXXXX/sim.sock" and must fit in sockaddr_un's sun_path.
    if (const char* t = std::getenv("TMPDIR"); t && *t && std::strlen(t) < 60) base = t;
    std::string templ = base + "/kestrova-sim-XXXXXX";
    // mkdtemp rewrites the X's in place, so templ becomes the path of the folder it created.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return templ;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline strips each '\n', and an empty text gives no lines.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args, bool commandsOnStdin, const std::string& config)
{
    root_ = makeRoot();
    portFolder_ = root_ + "/ports";
    controlPath_ = root_ + "/sim.sock";

    // The folder options come before the caller's args, and the first element is both the program
    // run and argv[0].
    std::vector<std::string> argv{KESTROVA_SIM_PATH, "--port-dir", portFolder_, "--control", controlPath_};
    if (!config.empty()) {
        const std::string path = root_ + "/sim.conf";
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // child is started.
        std::ofstream(path) << config;
        argv.insert(argv.end(), {"--config", path});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int out[2];
    int in[2] = {-1, -1};
    // O_CLOEXEC keeps these pipe ends out of the child, except the ones dup2 copies onto its stdin
    // and stdout, which do not inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        // Nothing has been started yet, so stop only removes the temporary folder here.
        stop();
        throw std::runtime_error("pipe2 failed");
    }
    if (commandsOnStdin && ::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        stop();
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (commandsOnStdin) {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child starts with default signal handling, whatever the test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    // An empty signal mask plus default handling for SIGTERM, SIGINT and SIGPIPE means stop's
    // SIGTERM ends the child even when the test runner blocks or ignores it.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawn(&pid_, cargv[0], &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    stdout_ = out[0];
    if (commandsOnStdin) {
        ::close(in[0]);
        stdin_ = in[1];
    }
    // With pid_ at -1, stop sends no signal.
    if (rc != 0) {
        pid_ = -1;
        stop();
        throw std::runtime_error(std::string("cannot start ") + KESTROVA_SIM_PATH + ": " + std::strerror(rc));
    }
    try {
        // readUntilReady reads stdout_, so stdout_ can only be closed after "ready" when
        // stdinCommand will not need it.
        readUntilReady();
    } catch (...) {
        stop();
        throw;
    }
    if (!commandsOnStdin) {
        ::close(stdout_);
        stdout_ = -1;
    }

    if (const char* old = std::getenv("KESTROVA_PORT_DIR")) {
        hadPortDir_ = true;
        oldPortDir_ = old;
    }
    ::setenv("KESTROVA_PORT_DIR", portFolder_.c_str(), 1);
}

SimProcess::~SimProcess()
{
    stop();
    if (hadPortDir_) {
        ::setenv("KESTROVA_PORT_DIR", oldPortDir_.c_str(), 1);
    } else {
        ::unsetenv("KESTROVA_PORT_DIR");
    }
}

void SimProcess::readUntilReady()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    std::string& buffer = stdoutBuffer_;
    while (true) {
        // Complete lines are consumed first, and a partial line stays in the buffer until more
        // bytes arrive.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line == "ready") return;
            std::istringstream in(line);
            std::string word, name, link, arrow, pty;
            in >> word;
            // A port line needs five words, word, name, link, arrow and pty, and the arrow word is
            // read but never checked. For example, "port COM40 L x P" records port 40 as {L, P}.
            if (word == "port" && (in >> name >> link >> arrow >> pty) && name.rfind("COM", 0) == 0)
                ports_[uint8_t(std::stoi(name.substr(3)))] = {link, pty};
        }
        pollfd p{stdout_, POLLIN, 0};
        const int left = msLeft(deadline);
        // poll returns 0 on timeout and a negative value on error, and both throw.
        if (left == 0 || ::poll(&p, 1, left) <= 0)
            throw std::runtime_error("kestrova-sim printed no \"ready\" in time");
        char buf[1024];
        const ssize_t n = ::read(stdout_, buf, sizeof buf);
        // A read result of 0 means the child closed its output, usually by exiting before "ready".
        if (n <= 0) throw std::runtime_error("kestrova-sim ended before \"ready\" (see its stderr)");
        buffer.append(buf, std::size_t(n));
    }
}

std::string SimProcess::linkPath(uint8_t port) const
{
    const auto it = ports_.find(port);
    return it == ports_.end() ? std::string() : it->second.link;
}

std::string SimProcess::ptyPath(uint8_t port) const
{
    const auto it = ports_.find(port);
    return it == ports_.end() ? std::string() : it->second.pty;
}

std::string SimProcess::control(const std::string& line)
{
    if (control_ < 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The zero-initialised addr keeps the last byte of sun_path zero, so the copied path stays
        // terminated.
        std::strncpy(addr.sun_path, controlPath_.c_str(), sizeof addr.sun_path - 1);
        control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // One connection is reused for every later command, and after a failure control_ goes back
        // to -1 so the next call tries again.
        if (control_ < 0 || ::connect(control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (control_ >= 0) ::close(control_);
            control_ = -1;
            throw std::runtime_error("cannot connect to " + controlPath_);
        }
    }
    const std::string out = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE to the test
    // process.
    if (::send(control_, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size()))
        throw std::runtime_error("control channel lost sending: " + line);

    return readReply(control_, controlBuffer_, line, true);
}

std::string SimProcess::stdinCommand(const std::string& line)
{
    if (stdin_ < 0) throw std::runtime_error("the simulator's standard input is not the fixture's");
    const std::string out = line + "\n";
    if (::write(stdin_, out.data(), out.size()) != ssize_t(out.size()))
        throw std::runtime_error("cannot write to the simulator's standard input");
    // Replies share stdoutBuffer_ with readUntilReady, so any bytes read after "ready" are parsed
    // here.
    return readReply(stdout_, stdoutBuffer_, line, false);
}

void SimProcess::closeStdin()
{
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

std::string SimProcess::readReply(int fd, std::string& buffer, const std::string& what, bool socket)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyMs);
    std::string reply;
    while (true) {
        // Lines accumulate until one is "OK" or starts with "ERR". For example, the buffer
        // "a\nOK\nb" returns "a\nOK" and leaves "b" for the next reply.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            const std::string l = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            reply += l;
            std::istringstream in(l);
            std::string word, name, link, arrow, pty;
            // Port lines inside a reply update ports_ as well; here all five words must parse
            // before word is checked.
            if ((in >> word >> name >> link >> arrow >> pty) && word == "port" && name.rfind("COM", 0) == 0)
                ports_[uint8_t(std::stoi(name.substr(3)))] = {link, pty};
            if (l == "OK" || l.rfind("ERR", 0) == 0) return reply;
            reply += '\n';
        }
        pollfd p{fd, POLLIN, 0};
        const int left = msLeft(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0)
            throw std::runtime_error("no answer to control command: " + what);
        char buf[1024];
        // recv is used for the socket and read for the stdout pipe.
        const ssize_t n = socket ? ::recv(fd, buf, sizeof buf, 0) : ::read(fd, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("control channel closed during: " + what);
        buffer.append(buf, std::size_t(n));
    }
}

uint64_t SimProcess::executions(uint8_t port, uint8_t address, uint8_t code)
{
    char hex[3];
    // Two uppercase hex digits plus the terminator fill hex[3]; for example, code 0x0A gives "0A".
    std::snprintf(hex, sizeof hex, "%02X", code);
    const std::string prefix = "COM" + std::to_string(port) + " " + std::to_string(address) + " " + hex + " ";
    const std::string reply =
        control("count COM" + std::to_string(port) + " " + std::to_string(address) + " " + hex);
    uint64_t total = 0;
    for (const auto& line : splitLines(reply)) {
        if (line.rfind("ERR", 0) == 0) throw std::runtime_error("count failed: " + line);
        // Every reply line starting with "COM<port> <address> <hex> " adds its trailing number, so
        // "COM40 0 0A 3" adds 3. Other lines, "OK" among them, are skipped.
        if (line.rfind(prefix, 0) == 0) total += std::stoull(line.substr(prefix.size()));
    }
    return total;
}

bool SimProcess::waitForExit(int timeoutMs, int* status)
{
    if (pid_ < 0) return true;
    int st = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A pidfd becomes readable when the process ends: no polling interval.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0));
    while (true) {
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        // ECHILD means the process has already been reaped, and it is treated as ended with st
        // still 0.
        if (r == pid_ || (r < 0 && errno == ECHILD)) break;
        const int left = msLeft(deadline);
        if (left == 0) {
            if (pidfd >= 0) ::close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            ::poll(nullptr, 0, std::min(left, 10));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    // With pid_ at -1, later stop and waitForExit calls do nothing.
    pid_ = -1;
    if (status) *status = st;
    return true;
}

void SimProcess::stop()
{
    // Closing the descriptors first gives the child end of input and closed connections before the
    // signal arrives.
    for (int* fd : {&control_, &stdin_, &stdout_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // waitForExit resets pid_ on success; otherwise SIGKILL is sent and a blocking waitpid
        // reaps the child.
        if (!waitForExit(kStopMs)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::error_code ec;
    // The error_code overload keeps a missing or partly created folder from throwing, since stop
    // also runs from the destructor and from constructor failures.
    std::filesystem::remove_all(root_, ec);
}

}  // namespace kestrova::test
