// One virtual port with the devices on it: reads and decodes the host's
// frames, and sends replies when they are due (optionally paced at a baud
// rate, in both directions).
#pragma once

#include "sim/device.h"
#include "sim/faults.h"
#include "sim/pty_port.h"
#include "vxp/frame.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova::sim {

// A frame from the host, with the times its first and its last byte
// arrived (monotonic microseconds).
struct Received {
    vxp::Frame frame;
    int64_t startUs = 0;
    int64_t endUs = 0;  // the frame is complete; its reply cannot start before
};

class Bus {
public:
    Bus(uint8_t number, std::string driver, std::string portFolder);

    PtyPort& port() { return port_; }
    const PtyPort& port() const { return port_; }
    uint8_t number() const { return port_.number(); }

    // The device learns which addresses its neighbours on this port hold.
    void addDevice(Device device);
    std::vector<Device>& devices() { return devices_; }
    const std::vector<Device>& devices() const { return devices_; }
    Device* device(uint8_t address);

    bool plug(std::string& error) { return port_.plug(error); }
    // Closes the pty; pending input and replies are lost with it.
    void unplug();

    // Reads what the host has sent (at `nowUs`, monotonic) and returns the
    // complete, valid frames (see receive()).
    std::vector<Received> read(int64_t nowUs, uint32_t paceBaud, FaultTable& faults);
    // Decodes bytes the host sent, read at `nowUs`. With `paceBaud` > 0
    // they cross the line at that rate: each arrives one byte time (10
    // bits) after the later of `nowUs` and the arrival of the byte before
    // it; without pacing they arrive at `nowUs`. The inter-byte gap rule
    // and the frames' times use those arrival times. A frame for one of the
    // port's devices that a pending `damage` fault selects reaches the
    // decoder with a bit of its last byte flipped, so the decoder drops it
    // for its CRC as it would a line error.
    std::vector<Received> receive(std::span<const uint8_t> bytes, int64_t nowUs, uint32_t paceBaud,
                                  FaultTable& faults);

    // Queues reply bytes to leave at `dueUs` or after the replies before
    // them. With `paceBaud` > 0 the bytes leave one at a time at that rate
    // (10 bits per byte).
    void send(const std::vector<uint8_t>& bytes, int64_t dueUs, uint32_t paceBaud);
    // Writes every queued chunk that is due.
    void flush(int64_t nowUs);
    std::optional<int64_t> nextDueUs() const;

private:
    struct Chunk {
        int64_t dueUs = 0;
        std::vector<uint8_t> bytes;
    };

    PtyPort port_;
    std::vector<Device> devices_;
    vxp::FrameDecoder decoder_;
    std::optional<int64_t> frameStartUs_;  // first byte of the frame being received
    int64_t lastByteUs_ = 0;               // when the last byte received arrived
    std::deque<Chunk> out_;
    int64_t lineFreeUs_ = 0;  // when the last queued byte has left
};

}  // namespace kestrova::sim
