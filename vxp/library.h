// The protocol library: opens ports, exchanges one command per call with
// framing, retries and the per-(port, address) sequence flag, and fills the
// command and information records.
#pragma once

#include "vxp/records.h"
#include "vxp/transport.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace vxp {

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
    void send(VxpCommand& command, VxpCommandInfo& info);

    bool isOpen(uint8_t port) const;

private:
    struct OpenPort;
    Transport* transportFor(uint8_t port) const;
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
