/*
 * Drives the simulator from a single ppoll loop. Each pass rebuilds the watched descriptors in a
 * fixed order: the signal descriptor, standard input while it is open, each plugged bus port, then
 * the control server's own. It then sleeps until one is ready or the simulator's next due time
 * arrives. After waking it reads host frames, advances timed work, flushes replies, and serves
 * control commands from standard input and the server. It stops on a signal, a quit command or a
 * poll error.
 */
#include "sim/event_loop.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace kestrova::sim {

// CLOCK_MONOTONIC does not jump when the wall clock is changed. Seconds and nanoseconds fold into
// microseconds, so 3 s and 250000 ns give 3000250.
int64_t monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void runEventLoop(Simulator& sim, ControlServer& server, int signalFd, bool readStdin)
{
    const LineHandler run = [&sim](std::string_view line) { return runControlCommand(sim, line); };
    LineReader stdinLines;
    bool stdinOpen = readStdin;
    bool quit = false;
    std::vector<pollfd> fds;
    std::vector<Bus*> polled;

    while (!quit) {
        fds.clear();
        polled.clear();
        fds.push_back({signalFd, POLLIN, 0});
        const std::size_t stdinAt = fds.size();
        if (stdinOpen) fds.push_back({STDIN_FILENO, POLLIN, 0});
        const std::size_t busesAt = fds.size();
        for (auto& bus : sim.buses()) {
            if (!bus->port().plugged()) continue;
            fds.push_back({bus->port().fd(), POLLIN, 0});
            polled.push_back(bus.get());
        }
        const std::size_t serverAt = fds.size();
        server.watch(fds);

        timespec timeout{};
        const timespec* wait = nullptr;
        if (const auto due = sim.nextDueUs()) {
            // A due time already past becomes a zero timeout, and 1500000 us left gives 1 s and
            // 500000000 ns. With nothing due, ppoll waits without a limit.
            const int64_t us = std::max<int64_t>(0, *due - monotonicUs());
            timeout.tv_sec = time_t(us / 1'000'000);
            timeout.tv_nsec = long(us % 1'000'000) * 1000;
            wait = &timeout;
        }
        // An interrupted wait starts the pass again, so the descriptor list is rebuilt.
        if (::ppoll(fds.data(), fds.size(), wait, nullptr) < 0) {
            if (errno == EINTR) continue;
            std::perror("kestrova-sim: poll");
            return;
        }

        // A signal ends the loop at once, returning before flushClients.
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) > 0) return;
        }

        // The host's frames first, so replies leave as soon as possible.
        const int64_t now = monotonicUs();
        // polled and the bus descriptors are built in the same order, so entry i of polled matches
        // fds[busesAt + i].
        for (std::size_t i = 0; i < polled.size(); ++i)
            if (fds[busesAt + i].revents & POLLIN) sim.onReadable(*polled[i], now);
        // A download left waiting times out, a restart ends.
        sim.advance(now);
        // The clock is read again so the flush sees the time spent handling frames.
        sim.flush(monotonicUs());

        if (stdinOpen && (fds[stdinAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // Zero or an error ends standard input. It leaves the watched set while the control
            // socket keeps being served.
            if (n <= 0) {
                stdinOpen = false;  // end of input: keep serving the socket
            } else {
                stdinLines.append(buf, std::size_t(n));
                const std::string out = serveLines(stdinLines, run, quit);
                std::fwrite(out.data(), 1, out.size(), stdout);
                std::fflush(stdout);
            }
        }
        if (!quit) quit = server.serve(fds, serverAt, run);
    }
    server.flushClients();
}

}  // namespace kestrova::sim
