// The protocol library: opens ports, exchanges one command per call with
// framing, retries and the per-(port, address) sequence flag, and fills the
// command and information records.
#pragma once

#include "vxp/records.h"
#include "vxp/transport.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vxp {

// Shown the SYNC the library sends on its own ahead of a command (see
// Library::send), with the records of that exchange, so it can be logged as
// an exchange of its own.
using SyncObserver = std::function<void(const VxpCommand&, const VxpCommandInfo&)>;

class Library {
public:
    explicit Library(TransportFactory factory, Clock clock = steadyClock());
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Opens every listed port at its baud rate. A port already open stays
    // open. On failure the ports opened by this call are closed again and
    // `error` says why. Returns 1 on success, 0 on failure.
    int openMultiple(const VxpPortList& list, OpenError* error = nullptr);
    void closeMultiple();
    // Opens the record's PortNumber at its BaudRate as the single port, closing
    // any other single port first. Returns 1 on success, 0 on failure; when
    // the port is already open in this process the record's ResponseStatus
    // becomes 1 (PORT ALREADY OPEN) and the open port is shared.
    int openSingle(VxpCommand& command, OpenError* error = nullptr);
    void closeSingle();

    // One exchange: sends CommandBytes to VxpAddress on PortNumber and sets
    // ResponseStatus, ResponseLength, ResponseBytes and the four packets.
    // With Encrypted = 1 the command travels in the encrypted wrapper under
    // FixedKey and NegotiatedKey; the reply must be a wrapper from the device
    // with the command's COUNT that authenticates, or the plain single byte
    // FA (no key at the device), else it is not taken (status 4 when nothing
    // else came).
    //
    // When the last frame sent to (port, address) got no usable reply (no
    // reply in any attempt, a malformed one, or a port error once the frame
    // had been built), the device may or may not have seen it, so the
    // sequence flag can no longer be trusted: the next command is preceded by
    // a plain SYNC, which `onSync` is shown. When that SYNC gets no reply
    // either, the command is not sent and its ResponseStatus is the SYNC's.
    //
    // A command whose information record marks secret bytes is never sent in
    // the clear: with Encrypted = 0 it is refused unsent (status 4).
    void send(VxpCommand& command, VxpCommandInfo& info, const SyncObserver& onSync = {});

    bool isOpen(uint8_t port) const;

    // A port that went away during an exchange (its transport reports it
    // lost) is closed and remembered as lost. The next command to it tries
    // to open it again at the same COM number; until that succeeds commands
    // to it end at once with status 2. Opening the port (or closing the list
    // it belonged to) forgets the loss.
    bool isLost(uint8_t port) const { return lost_.count(port) != 0; }
    // The tty a lost port was open at (empty when the transport named none).
    std::string lostPath(uint8_t port) const;
    // True the first time it is asked for a loss, so a loss is reported once.
    bool claimLossReport(uint8_t port);
    // A SYNC will precede the next command to (port, address).
    bool syncPending(uint8_t port, uint8_t address) const
    {
        return syncPending_.count({port, address}) != 0;
    }

private:
    using LinkId = std::pair<uint8_t, uint8_t>;  // (port, address)
    struct Lost {
        std::string path;
        uint32_t baud = 0;
        bool single = false;  // it was the single port, not one of the list
        bool reported = false;
    };
    Transport* transportFor(uint8_t port) const;
    // Closes a port whose transport is lost and remembers it.
    void markLost(uint8_t port);
    // Opens a lost port again where it was; nullptr while it cannot be.
    Transport* reopenLost(uint8_t port);
    // Sends the frame of a command that passed every check and waits for its
    // reply (the part of send() that uses up a flag and a COUNT).
    void exchange(Transport& transport, VxpCommand& command, VxpCommandInfo& info);
    // The sequence flag a command to (port, address) carries.
    uint8_t flagFor(uint8_t port, uint8_t address, bool sync) const;

    TransportFactory factory_;
    Clock clock_;
    std::map<uint8_t, std::unique_ptr<Transport>> multiple_;
    std::pair<uint8_t, std::unique_ptr<Transport>> single_;
    // Sequence flag last used per (port, address). It survives closing the
    // port: a device remembers the flag of the last frame it answered, so
    // starting again from the same flag would make a new command look like a
    // retry.
    std::map<std::pair<uint8_t, uint8_t>, uint8_t> flags_;
    // Packet counter of the encrypted link per (port, address): the COUNT of
    // the next new encrypted command. Back to 0 when a key exchange (a plain
    // 0x4C answered F0) completes. Kept as 64 bits so an exhausted 32-bit
    // counter is seen instead of wrapping, which would reuse a nonce.
    std::map<std::pair<uint8_t, uint8_t>, uint64_t> counters_;
    // Links whose last frame got no usable reply: a SYNC goes first.
    std::set<LinkId> syncPending_;
    std::map<uint8_t, Lost> lost_;
    std::map<uint8_t, uint32_t> baud_;  // the baud rate each port was last opened at
};

// The process-wide library used by the C-style calls below.
Library& defaultLibrary();
// Replaces the process-wide library (tests, tools); returns the old one.
std::unique_ptr<Library> setDefaultLibrary(std::unique_ptr<Library> library);

// The library's calls, over the process-wide library. Results are 16-bit,
// non-zero meaning success.
int16_t OpenVXPMulipleComPorts(VxpPortList* list);
int16_t CloseVXPMultiplePorts();
int16_t OpenVXPComPortUSB(VxpCommand* command);
int16_t CloseVXPComPortUSB();
int16_t VXPSendCommand(VxpCommand* command, VxpCommandInfo* info);
// Fills bytes 0 to 2 with the library's major, minor and patch version.
int16_t GetProcDLLVersion(uint8_t* version);

// Key exchange arithmetic. InitiateVXPHostKeys picks a random prime Modulus
// in [2^62, 2^63), a Generator in [2, Modulus-2] and a HostRandom in
// [1, Modulus-1], and sets HostIntermediate = Generator^HostRandom mod
// Modulus; 0 when no values could be drawn (the random source failed). The
// command record is not read. CreateVXPHostEncryptionKey sets HostKey =
// SlaveIntermediate^HostRandom mod Modulus; 0 when Modulus is 0 or
// SlaveIntermediate is not in [2, Modulus-2] (a value that gives a key anyone
// can compute).
int16_t InitiateVXPHostKeys(VxpKeySet* keys, VxpCommand* command);
int16_t CreateVXPHostEncryptionKey(VxpKeySet* keys);

}  // namespace vxp
