// One virtual serial port: a pseudo-terminal whose slave side is published in
// the port folder as the symlink COM<n>.<driver>.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova::sim {

class PtyPort {
public:
    PtyPort(uint8_t number, std::string driver, std::string portFolder);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Opens a new pty and publishes its link, replacing a stale link of the
    // same name. On failure returns false, fills `error` and stays unplugged.
    bool plug(std::string& error);
    // Closes the pty (the host's open slave sees a hang-up) and removes the link.
    void unplug();
    bool plugged() const { return master_ >= 0; }

    // The master side, non-blocking; -1 while unplugged.
    int fd() const { return master_; }
    uint8_t number() const { return number_; }
    const std::string& driver() const { return driver_; }
    std::string name() const { return "COM" + std::to_string(number_); }
    // The slave's path (/dev/pts/N); empty while unplugged.
    const std::string& ptyPath() const { return ptyPath_; }
    const std::string& linkPath() const { return linkPath_; }

private:
    void removeLink();

    uint8_t number_;
    std::string driver_;
    std::string folder_;
    std::string linkPath_;
    std::string ptyPath_;
    int master_ = -1;
    // Held open so that the master never reads a hang-up while no host has
    // the port open (poll() would report POLLHUP in a busy loop).
    int slave_ = -1;
};

}  // namespace kestrova::sim
