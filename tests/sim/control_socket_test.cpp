// Who may drive the simulator through its control socket: the file is made
// for its owner only, and a client of another user is closed unanswered.
#include "sim/control_server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace kestrova::sim {
namespace {

namespace fs = std::filesystem;

// A fresh folder that anyone may enter, with the socket path in it.
class ControlSocket : public ::testing::Test {
protected:
    ControlSocket()
    {
        std::string pattern = ::testing::TempDir() + "/ctlsockXXXXXX";
        dir_ = ::mkdtemp(pattern.data());
        ::chmod(dir_.c_str(), 0755);
        path = dir_ + "/sim.sock";
    }
    ~ControlSocket() override { fs::remove_all(dir_); }

    // Serves `server` until `done` holds or a bound has passed.
    template <typename Done>
    void serveUntil(ControlServer& server, Done done)
    {
        const LineHandler run = [](std::string_view line) {
            ControlReply reply;
            reply.lines = {"echo " + std::string(line), "OK"};
            return reply;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            std::vector<pollfd> fds;
            server.watch(fds);
            if (::poll(fds.data(), fds.size(), 20) > 0) server.serve(fds, 0, run);
        }
    }

    // Connects, sends one line and returns the descriptor (-1 on failure).
    int connectAndSend(const std::string& line) const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::string path;

private:
    std::string dir_;
};

// What the server sends back before closing, or until the bound.
std::string readAll(int fd, ControlServer& server, std::size_t want)
{
    std::string got;
    bool closed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && got.size() < want && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> fds;
        server.watch(fds);
        if (::poll(fds.data(), fds.size(), 20) > 0)
            server.serve(fds, 0, [](std::string_view line) {
                ControlReply reply;
                reply.lines = {"echo " + std::string(line), "OK"};
                return reply;
            });
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) closed = true;
        if (n > 0) got.append(buf, std::size_t(n));
    }
    return got + (closed ? "<closed>" : "");
}

TEST_F(ControlSocket, IsMadeForItsOwnerOnlyWhateverTheUmaskAndTheUmaskComesBack)
{
    const mode_t before = ::umask(0);
    ControlServer server;
    std::string error;
    const bool listening = server.listen(path, error);
    const mode_t after = ::umask(before);
    ASSERT_TRUE(listening) << error;
    EXPECT_EQ(after, 0u) << "the caller's umask was not restored";
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 0777);
}

TEST_F(ControlSocket, ServesItsOwnerAndClosesAnotherUserUnanswered)
{
    struct Case {
        uid_t owner;
        std::string reply;
    };
    for (const Case& c : {Case{::geteuid(), "echo list\nOK\n"}, Case{::geteuid() + 1, "<closed>"}}) {
        SCOPED_TRACE(c.owner);
        ControlServer server(c.owner);
        std::string error;
        ASSERT_TRUE(server.listen(path, error)) << error;
        const int fd = connectAndSend("list\n");
        ASSERT_GE(fd, 0);
        EXPECT_EQ(readAll(fd, server, 12), c.reply);
        ::close(fd);
    }
}

// End to end with a real second user: only where the test may change user.
TEST_F(ControlSocket, AClientRunningAsAnotherUserGetsNothing)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ControlServer server;
    std::string error;
    ASSERT_TRUE(server.listen(path, error)) << error;
    // Let the other user reach the socket file, so that the credential
    // check alone has to turn it away.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 0: closed unanswered; 1: answered; 2: could not connect; 3: could
        // not change user (the group may stay: the check is on the user).
        if (::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
        // The server may have closed it already: then the send fails.
        (void)::send(fd, "list\n", 5, MSG_NOSIGNAL);
        for (int i = 0; i < 500; ++i) {
            char buf[64];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) ::_exit(0);
            if (n > 0) ::_exit(1);
            ::usleep(10000);
        }
        ::_exit(1);
    }
    int status = 0;
    serveUntil(server, [&] { return ::waitpid(child, &status, WNOHANG) == child; });
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "this machine does not let the test change user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user was answered; 2: it could not connect";
}

}  // namespace
}  // namespace kestrova::sim
