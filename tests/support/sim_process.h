// Runs kestrova-sim as a child process for tests and benchmarks: a private
// port folder and control socket, ended by pid when the fixture goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrova::test {

class SimProcess {
public:
    // Starts the simulator with `args` (besides the folder options) and waits
    // for its "ready" line. Sets KESTROVA_PORT_DIR to the fixture's port
    // folder (the previous value comes back on destruction). Throws
    // std::runtime_error when the simulator does not come up in time.
    // With `commandsOnStdin`, the simulator's standard input and output stay
    // connected to the fixture (stdinCommand()); otherwise its input is
    // /dev/null, which it reads to the end at once. A non-empty `config` is
    // written to a file in the fixture's folder and given with --config.
    explicit SimProcess(const std::vector<std::string>& args = {"--demo"}, bool commandsOnStdin = false,
                        const std::string& config = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& portFolder() const { return portFolder_; }
    const std::string& controlPath() const { return controlPath_; }
    // The published link of COM<port> as the start-up lines named it (and
    // `plug` replies update); empty for a port the simulator does not have.
    std::string linkPath(uint8_t port) const;
    std::string ptyPath(uint8_t port) const;

    // Sends one control command and returns its reply lines, the last one
    // "OK" or "ERR ...", joined by '\n'. Throws on a lost connection or no
    // answer within the bound.
    std::string control(const std::string& line);
    // The same over standard input and output (commandsOnStdin only).
    std::string stdinCommand(const std::string& line);
    // Ends the simulator's standard input.
    void closeStdin();
    // Times the simulator executed `code` at (port, address), from `count`.
    uint64_t executions(uint8_t port, uint8_t address, uint8_t code);

    // Waits for the process to end by itself (after `quit`); true when it
    // has, with its wait status in `status`.
    bool waitForExit(int timeoutMs, int* status = nullptr);

private:
    struct Port {
        std::string link;
        std::string pty;
    };
    void readUntilReady();
    // Reads `fd` into `buffer` up to a reply's last line, within `timeoutMs`.
    std::string readReply(int fd, std::string& buffer, const std::string& what, bool socket);
    void stop();

    std::string root_;
    std::string portFolder_;
    std::string controlPath_;
    std::map<uint8_t, Port> ports_;
    pid_t pid_ = -1;
    int control_ = -1;
    std::string controlBuffer_;
    int stdin_ = -1;   // write end of the simulator's standard input
    int stdout_ = -1;  // read end of its standard output
    std::string stdoutBuffer_;
    bool hadPortDir_ = false;
    std::string oldPortDir_;
};

}  // namespace kestrova::test
