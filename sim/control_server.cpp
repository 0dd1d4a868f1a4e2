/*
 * Serves the control channel on a Unix stream socket. listen() binds the socket file, refusing if
 * a live simulator already answers on it, and then the caller's poll loop alternates watch(),
 * which adds descriptors, with serve(), which reads from them. serve() reads each client's bytes,
 * splits them into lines, runs each line through the handler, queues the replies and sends what
 * the socket takes. The quit flag is shared by every client in one serve() call, so once a command
 * sets it, no further lines are run in that call.
 */
#include "sim/control_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace kestrova::sim {

namespace {

// A client that stops reading its replies is dropped past this much.
constexpr std::size_t kMaxPendingOutput = 1 << 20;

// The path must fit together with its terminating NUL, so a path of exactly sizeof sun_path bytes
// is refused; copying size() + 1 bytes brings the NUL along.
bool makeAddress(const std::string& path, sockaddr_un& addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// Returns the next complete line without its newline, nullopt when no full line is buffered, or an
// empty string with overlong set for a line longer than kMaxLine.
std::optional<std::string> LineReader::next(bool& overlong)
{
    overlong = false;
    while (true) {
        const auto nl = buf_.find('\n');
        if (skipping_) {
            if (nl == std::string::npos) {
                buf_.clear();
                return std::nullopt;
            }
            buf_.erase(0, nl + 1);
            skipping_ = false;
            continue;
        }
        if (nl == std::string::npos) {
            if (buf_.size() > kMaxLine) {
                buf_.clear();
                // An overlong line with no newline yet is dropped whole, and skipping_ discards
                // bytes up to its newline, so its tail is never run as a command.
                skipping_ = true;
                overlong = true;
                return std::string();
            }
            return std::nullopt;
        }
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (line.size() > kMaxLine) {
            overlong = true;
            return std::string();
        }
        // Strips a trailing CR so clients that send CRLF line endings work.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
}

// Stops at the first reply that sets quit, leaving later lines unread in the reader; overlong
// lines get an error reply without reaching the handler.
std::string serveLines(LineReader& reader, const LineHandler& run, bool& quit)
{
    std::string out;
    bool overlong = false;
    while (!quit) {
        const auto line = reader.next(overlong);
        if (!line) break;
        if (overlong) {
            out += "ERR line too long\n";
            continue;
        }
        const ControlReply reply = run(*line);
        for (const auto& l : reply.lines) out += l + "\n";
        quit = reply.quit;
    }
    return out;
}

ControlServer::~ControlServer()
{
    for (auto& c : clients_) ::close(c.fd);
    if (listen_ >= 0) {
        ::close(listen_);
        ::unlink(path_.c_str());
    }
}

bool ControlServer::listen(const std::string& path, std::string& error)
{
    sockaddr_un addr{};
    if (!makeAddress(path, addr)) {
        error = "control socket path too long: " + path;
        return false;
    }
    struct stat st{};
    // A successful probe connect means a live simulator owns the socket; a refused connect means a
    // stale file, which is removed so that bind can succeed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            error = "another simulator is listening on " + path;
            return false;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Only this user drives the simulator: the socket file is made with no
    // rights for others from the start (a chmod after bind would leave a
    // moment in which anyone could connect). The caller's umask comes back.
    const mode_t umaskBefore = ::umask(077);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // bind's errno is kept aside so the message reports the bind failure rather than anything set
    // by a later call.
    const int bindErrno = errno;
    ::umask(umaskBefore);
    if (!bound || ::listen(fd, 16) != 0) {
        error = path + ": " + std::strerror(bound ? errno : bindErrno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    listen_ = fd;
    path_ = path;
    return true;
}

// Appends the listening socket first, then one entry per client in clients_ order, asking for
// POLLOUT only when output is pending; serve() indexes fds by this order.
std::size_t ControlServer::watch(std::vector<pollfd>& fds) const
{
    fds.push_back({listen_, POLLIN, 0});
    for (const auto& c : clients_)
        fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    return 1 + clients_.size();
}

bool ControlServer::serve(const std::vector<pollfd>& fds, std::size_t first, const LineHandler& run)
{
    bool quit = false;
    // Clients first, by position as watch() added them; new ones after.
    std::vector<Client> kept;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& c = clients_[i];
        const short ev = fds[first + 1 + i].revents;
        bool alive = true;
        // POLLHUP and POLLERR also lead to a read, so that recv reports the end or the error and
        // the client is dropped.
        if (ev & (POLLIN | POLLHUP | POLLERR)) alive = readClient(c, run, quit);
        if (alive && !c.out.empty()) alive = writeClient(c);
        if (alive) {
            kept.push_back(std::move(c));
        } else {
            ::close(c.fd);
        }
    }
    clients_ = std::move(kept);
    // New clients are accepted only after the loop, so they are never matched against fds entries
    // that watch() did not give them.
    if (fds[first].revents & POLLIN) accept();
    return quit;
}

void ControlServer::flushClients()
{
    for (auto& c : clients_)
        if (!c.out.empty()) writeClient(c);
}

void ControlServer::accept()
{
    while (true) {
        // The listening socket is nonblocking, so this loop accepts every pending connection and
        // ends on EAGAIN or any other error.
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // The file's rights keep other users out; the peer's credentials
        // are checked too, for a socket reached some other way (a folder
        // with wider rights, a descriptor handed on).
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != owner_) {
            std::cerr << "kestrova-sim: control: refused a client of another user (uid "
                      << (size == sizeof peer ? std::to_string(peer.uid) : std::string("unknown")) << ")\n";
            ::close(fd);
            continue;
        }
        clients_.push_back({fd, {}, {}});
    }
}

bool ControlServer::readClient(Client& client, const LineHandler& run, bool& quit)
{
    char buf[4096];
    const ssize_t n = ::recv(client.fd, buf, sizeof buf, 0);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    client.in.append(buf, std::size_t(n));
    client.out += serveLines(client.in, run, quit);
    // A client whose queued replies pass 1 << 20 = 1048576 bytes is dropped.
    return client.out.size() <= kMaxPendingOutput;
}

bool ControlServer::writeClient(Client& client)
{
    const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    // After a partial send, the unsent rest stays queued for the next poll round.
    client.out.erase(0, std::size_t(n));
    return true;
}

}  // namespace kestrova::sim
