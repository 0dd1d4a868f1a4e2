// A serial port (or pseudo-terminal) opened by path: raw 8N1, exclusive,
// non-blocking, with reads bounded by poll() on a monotonic deadline.
#pragma once

#include "vxp/transport.h"

#include <memory>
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

private:
    explicit TtyTransport(int fd) : fd_(fd) {}
    int fd_;
};

// Opens COM<n> through vxp::resolvePort (the port folder).
TransportFactory ttyTransportFactory();

}  // namespace vxp
