// A serial port (or pseudo-terminal) opened by path: raw 8N1, exclusive,
// non-blocking, with reads bounded by poll() on a monotonic deadline.
#pragma once

#include "vxp/port_folder.h"
#include "vxp/transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vxp {

class TtyTransport : public Transport {
public:
    // Opens `path` at `baud`; nullptr and a message in `error` on failure.
    static std::unique_ptr<TtyTransport> open(const std::string& path, uint32_t baud,
                                              OpenError& error);
    ~TtyTransport() override;

    bool write(std::span<const uint8_t> bytes) override;
    int read(uint8_t* buf, std::size_t max, int timeoutMs) override;
    void flushInput() override;
    bool lost() const override { return lost_; }
    std::string path() const override { return path_; }

private:
    TtyTransport(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Records why an operation failed: `err` is its errno, 0 for a hang-up
    // (poll() said so, or a read hit the end of file), -1 for a failure that
    // came with no reason.
    void noteFailure(int err);

    int fd_;
    std::string path_;  // the tty itself (a published link resolved)
    bool lost_ = false;
};

// COM number -> tty path; nothing for a number that names no port.
using PortResolver = std::function<std::optional<std::string>(uint8_t)>;

// Opens COM<n> at the path `resolver` gives (by default vxp::resolvePort:
// the port folder).
TransportFactory ttyTransportFactory(PortResolver resolver = resolvePort);

}  // namespace vxp
