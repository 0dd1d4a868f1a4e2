// The byte channel under the protocol library: a tty in production, an
// in-memory channel in unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vxp {

// Monotonic milliseconds. Tests substitute a manual clock.
using Clock = std::function<int64_t()>;
Clock steadyClock();

class Transport {
public:
    virtual ~Transport() = default;
    // Writes every byte; false on an I/O error (the port vanished).
    virtual bool write(std::span<const uint8_t> bytes) = 0;
    // Waits at most `timeoutMs` for input. Returns the number of bytes read
    // (> 0), 0 when none came in time, -1 on an I/O error or hang-up.
    virtual int read(uint8_t* buf, std::size_t max, int timeoutMs) = 0;
    // Drops input received but not yet read.
    virtual void flushInput() = 0;
    // True once the port has gone away (a hang-up, or its device node
    // removed, as when a USB adaptor is pulled): no further I/O on it can
    // succeed, and only opening the port again can bring it back. A failed
    // read or write that leaves this false was an error on a port still
    // there.
    virtual bool lost() const { return false; }
    // The tty the port was opened at, for messages; empty when it has none.
    virtual std::string path() const { return {}; }
};

struct OpenError {
    std::string message;  // says what failed and, where there is one, the fix
};

// Opens a transport for a COM number at a baud rate; on failure returns
// nullptr and fills `error`.
using TransportFactory =
    std::function<std::unique_ptr<Transport>(uint8_t port, uint32_t baud, OpenError& error)>;

}  // namespace vxp
