// The simulated system: ports with their devices, injected faults, pacing
// and execution counts. Driven by the event loop (or a test) with the
// current monotonic time; it never reads a clock itself.
#pragma once

#include "sim/bus.h"
#include "sim/command_table.h"
#include "sim/faults.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace kestrova::sim {

struct PortConfig {
    uint8_t number = 0;
    std::string driver = "ftdi_sio";
    std::vector<DeviceConfig> devices;  // each passes checkDevice(), addresses distinct
};

struct SimConfig {
    std::string portFolder;
    std::string controlPath;
    std::vector<PortConfig> ports;
    uint32_t paceBaud = 0;
};

// Key of an execution count: (port, address, command code).
using CountKey = std::tuple<uint8_t, uint8_t, uint8_t>;

class Simulator {
public:
    explicit Simulator(const SimConfig& config);

    // Opens and publishes every port. On failure fills `error`.
    bool plugAll(std::string& error);
    void unplugAll();

    std::vector<std::unique_ptr<Bus>>& buses() { return buses_; }
    Bus* bus(uint8_t port);

    // Reads a port that poll() found readable and answers what it received.
    void onReadable(Bus& bus, int64_t nowUs);
    // Answers the bytes read from `bus` at `nowUs` (see Bus::receive).
    void receive(Bus& bus, std::span<const uint8_t> bytes, int64_t nowUs);
    // Answers one frame received on `bus` (faults, retries, counts, timing):
    // the device takes it at the time it was complete, and its reply leaves
    // no earlier than that.
    void onFrame(Bus& bus, const Received& received, int64_t nowUs);
    // Runs the devices' own timers (a download's idle time, a restart) to `nowUs`.
    void advance(int64_t nowUs);
    // Sends every reply that is due.
    void flush(int64_t nowUs);
    // When the next reply is due or the next device timer runs out.
    std::optional<int64_t> nextDueUs() const;

    FaultTable& faults() { return faults_; }
    uint32_t paceBaud() const { return paceBaud_; }
    void setPaceBaud(uint32_t baud) { paceBaud_ = baud; }

    // Puts the selected devices back in their power-up state (version 4, no
    // key, no counts, no remembered flag); returns how many.
    std::size_t resetDevices(const Selector& sel);

    const std::map<CountKey, uint64_t>& counts() const { return counts_; }
    void resetCounts() { counts_.clear(); }

private:
    std::vector<std::unique_ptr<Bus>> buses_;
    FaultTable faults_;
    uint32_t paceBaud_ = 0;
    std::map<CountKey, uint64_t> counts_;
};

}  // namespace kestrova::sim
