// The control channel's transport: a Unix stream socket that any number of
// clients connect to, and standard input. Lines in, reply lines out.
#pragma once

#include "sim/control_commands.h"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::sim {

// Splits a byte stream into lines (LF, an optional CR before it dropped).
class LineReader {
public:
    static constexpr std::size_t kMaxLine = 4096;
    void append(const char* data, std::size_t size) { buf_.append(data, size); }
    // The next complete line. A line longer than kMaxLine comes out as
    // nothing but an `overlong` mark, and the rest of it is skipped.
    std::optional<std::string> next(bool& overlong);

private:
    std::string buf_;
    bool skipping_ = false;
};

using LineHandler = std::function<ControlReply(std::string_view line)>;

// Runs every complete line of `reader` through `run`; returns the reply
// text and sets `quit` when a command asked to stop.
std::string serveLines(LineReader& reader, const LineHandler& run, bool& quit);

class ControlServer {
public:
    // Serves only clients running as `owner` (by default this process's
    // effective user); others are closed as they connect.
    explicit ControlServer(uid_t owner = ::geteuid()) : owner_(owner) {}
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on `path`. A socket file left by a simulator that is gone is
    // replaced; a live one (another simulator) is an error. The socket is
    // created readable and writable by its owner only.
    bool listen(const std::string& path, std::string& error);

    // Adds the descriptors to poll, returns how many.
    std::size_t watch(std::vector<pollfd>& fds) const;
    // Serves what poll() found ready in fds[first...] (as added by watch());
    // returns true when a command asked to stop.
    bool serve(const std::vector<pollfd>& fds, std::size_t first, const LineHandler& run);
    // Sends what is still queued for the clients, without waiting.
    void flushClients();

private:
    struct Client {
        int fd = -1;
        LineReader in;
        std::string out;
    };
    void accept();
    bool readClient(Client& client, const LineHandler& run, bool& quit);
    bool writeClient(Client& client);

    uid_t owner_;
    std::string path_;
    int listen_ = -1;
    std::vector<Client> clients_;
};

}  // namespace kestrova::sim
