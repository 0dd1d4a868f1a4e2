// An in-memory device that answers each command from a table of command
// bytes to reply bytes, and records what it was sent. It is the peer of a
// MemoryTransport, so the real protocol library (framing, sequence flag,
// retries, the encrypted wrapper) sits between the code under test and it.
//
// TableRig bundles what a device-command test needs around it: a temporary
// settings store, a recording UI, a manual clock, the library with one open
// memory port and the link.
#pragma once

#include "link/exchange.h"
#include "platform/settings.h"
#include "tests/support/memory_transport.h"
#include "tests/support/recording_ui.h"

#include <QTemporaryDir>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace kestrova::test {

using Bytes = std::vector<uint8_t>;

// Byte strings for command and reply tables: a followed by b.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 32-bit value least significant byte first, as the protocol sends it.
inline Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class TableDevice {
public:
    // Answers the frames sent to `address` on `port`; frames for other
    // addresses get no reply.
    explicit TableDevice(MemoryTransport& port, uint8_t address = 0);
    // The port's peer refers to this object.
    TableDevice(const TableDevice&) = delete;
    TableDevice& operator=(const TableDevice&) = delete;

    // Command bytes (code first) to the plain reply. A command not in the
    // table is answered with unknownReply (std::nullopt: no reply at all).
    std::map<Bytes, Bytes> answers;
    std::optional<Bytes> unknownReply = Bytes{0xF2};

    // The next time `command` arrives it gets `reply` instead of its table
    // answer; std::nullopt means no reply at all (the host times out).
    // Overrides for one command are used in the order given.
    void overrideNext(const Bytes& command, std::optional<Bytes> reply);
    // The next `frames` frames addressed to the device are lost on the line:
    // it never sees them, so it neither answers nor remembers their flag.
    void dropNext(int frames) { drops_ += frames; }

    // With keys the device opens encrypted commands and seals its replies
    // (protocol.md section 3). Without them (plain mode, the default) it
    // answers an encrypted command with a plain FA, as a device that has no
    // key does.
    void setKeys(uint64_t fixedKey, uint64_t negotiatedKey);
    void setPlain();

    struct Received {
        Bytes command;  // the plain command bytes
        bool encrypted = false;
    };
    // Every new command, in order (a retry of the last frame is not a new
    // command: it gets the remembered reply again and is only counted).
    const std::vector<Received>& received() const { return received_; }
    std::vector<Bytes> commands() const;
    int retries() const { return retries_; }
    void clearReceived();

private:
    Bytes answer(const Bytes& wire);
    std::optional<Bytes> replyFor(const Bytes& command);

    uint8_t address_;
    std::map<Bytes, std::deque<std::optional<Bytes>>> overrides_;
    std::optional<std::pair<uint64_t, uint64_t>> keys_;
    std::vector<Received> received_;
    int retries_ = 0;
    int drops_ = 0;
    std::optional<uint8_t> lastAddr_;
    Bytes lastReplyWire_;
};

// One port (COM3) with one table device at address 0, already open. eVXP is
// off (every command plain) unless the rig is made encrypted: then the
// device and every record prepared by prepare() share a negotiated key.
struct TableRig {
    enum class Mode { Plain, Encrypted };
    explicit TableRig(Mode mode = Mode::Plain);

    static constexpr uint8_t kPort = 3;
    static constexpr uint64_t kFixedKey = 0x0123456789ABCDEFull;
    static constexpr uint64_t kNegotiatedKey = 0x1122334455667788ull;

    // Points a command record at the device (port, address, keys).
    void prepare(vxp::VxpCommand& command) const;

    QTemporaryDir dir;
    SettingsStore settings;
    RecordingUi ui;
    ManualClock clock;
    MemoryPorts ports;
    MemoryTransport& port;
    vxp::Library library;
    Link link;
    TableDevice device;
    // The pauses the exchange made after failure replies (none really wait).
    std::vector<int> pauses;
};

}  // namespace kestrova::test
