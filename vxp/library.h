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
    void send(VxpCommand& command, VxpCommandInfo& info);

    bool isOpen(uint8_t port) const;

private:
    struct OpenPort;
    Transport* transportFor(uint8_t port) const;
    uint8_t nextFlag(uint8_t port, uint8_t address, bool sync);

    TransportFactory factory_;
    Clock clock_;
    std::map<uint8_t, std::unique_ptr<Transport>> multiple_;
    std::pair<uint8_t, std::unique_ptr<Transport>> single_;
    // Sequence flag last used per (port, address). It survives closing the
    // port: a device remembers the flag of the last frame it answered, so
    // starting again from the same flag would make a new command look like a
    // retry.
    std::map<std::pair<uint8_t, uint8_t>, uint8_t> flags_;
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

}  // namespace vxp
