// One virtual port with the devices on it: reads and decodes the host's
// frames, and sends replies when they are due (optionally paced at a baud rate).
#pragma once

#include "sim/device.h"
#include "sim/pty_port.h"
#include "vxp/frame.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {

// A frame from the host, with the time its first byte arrived.
struct Received {
    vxp::Frame frame;
    int64_t startUs = 0;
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
    // complete, valid frames.
    std::vector<Received> read(int64_t nowUs);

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
    int64_t lastByteUs_ = 0;
    std::deque<Chunk> out_;
    int64_t lineFreeUs_ = 0;  // when the last queued byte has left
};

}  // namespace kestrova::sim
