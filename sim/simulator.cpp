/*
 * Builds buses and devices from a SimConfig, then sends each received frame to the device at its
 * address, applying injected faults, counting executed commands and scheduling the reply. Bytes
 * come in through onReadable or receive, which pass each complete frame to onFrame. Replies are
 * queued on the bus with a due time and leave when flush is called, while advance runs the
 * devices' timers. nextDueUs returns the earliest queued reply or device deadline, so the caller
 * knows when to call flush or advance next. The fault table, pacing and counts are shared by every
 * port.
 */
#include "sim/simulator.h"

#include "sim/base_commands.h"
#include "vxp/crc.h"

#include <algorithm>

namespace kestrova::sim {

namespace {

// The reply frame with its CRC broken (stuffing kept valid), so the host's
// decoder drops it as a line error would.
std::vector<uint8_t> corruptedWire(const vxp::Frame& reply)
{
    std::vector<uint8_t> body{reply.addr, uint8_t(reply.data.size())};
    body.insert(body.end(), reply.data.begin(), reply.data.end());
    // The XOR changes both CRC bytes, so the checksum can never match.
    const uint16_t crc = vxp::crc16(body) ^ 0x0101;
    body.push_back(uint8_t(crc & 0xFF));
    body.push_back(uint8_t(crc >> 8));
    std::vector<uint8_t> wire{vxp::kSof};
    for (uint8_t b : body) {
        wire.push_back(b);
        // Each byte equal to kSof is doubled, so the stuffing stays valid and only the CRC check
        // fails.
        if (b == vxp::kSof) wire.push_back(b);
    }
    return wire;
}

}  // namespace

Simulator::Simulator(const SimConfig& config) : paceBaud_(config.paceBaud)
{
    for (const auto& pc : config.ports) {
        auto bus = std::make_unique<Bus>(pc.number, pc.driver, config.portFolder);
        // Each device gets the command table for its own type.
        for (const DeviceConfig& device : pc.devices) bus->addDevice(Device(device, commandsFor(device.type)));
        buses_.push_back(std::move(bus));
    }
}

bool Simulator::plugAll(std::string& error)
{
    for (auto& bus : buses_) {
        if (!bus->plug(error)) {
            // The failing port's name is put before the message. Every bus, including those
            // already opened, is then unplugged, so a failure leaves no port open.
            error = bus->port().name() + ": " + error;
            unplugAll();
            return false;
        }
    }
    return true;
}

void Simulator::unplugAll()
{
    for (auto& bus : buses_) bus->unplug();
}

Bus* Simulator::bus(uint8_t port)
{
    for (auto& bus : buses_)
        if (bus->number() == port) return bus.get();
    return nullptr;
}

void Simulator::onReadable(Bus& bus, int64_t nowUs)
{
    for (const auto& received : bus.read(nowUs, paceBaud_, faults_)) onFrame(bus, received, nowUs);
}

void Simulator::receive(Bus& bus, std::span<const uint8_t> bytes, int64_t nowUs)
{
    for (const auto& received : bus.receive(bytes, nowUs, paceBaud_, faults_)) onFrame(bus, received, nowUs);
}

void Simulator::onFrame(Bus& bus, const Received& received, int64_t nowUs)
{
    const vxp::Frame& frame = received.frame;
    const uint8_t port = bus.number();
    // Only the masked bits of addr pick the device.
    const uint8_t address = frame.addr & vxp::kAddressMask;
    Device* device = bus.device(address);
    if (!device) return;  // another address: not ours to answer
    // A drop fault returns before the mechanism advances or the device sees the frame, so the
    // device neither changes nor answers.
    if (faults_.takeDrop(port, address)) return;
    // The frame is complete once its last byte has crossed the line (with
    // pacing that can be after it was read).
    const int64_t atUs = std::max(nowUs, received.endUs);
    // The hopper motor runs on between frames; bring it to this one's time.
    advanceMechanism(device->state(), atUs);

    const Answer answer =
        device->handle(frame, [&] { return faults_.takeRefuse(port, address); }, atUs);
    if (answer.silent) return;
    // Only executed commands are counted, keyed by port, address and the answer's code.
    if (answer.executed) ++counts_[{port, address, answer.code}];

    const auto wire = faults_.takeCorrupt(port, address) ? corruptedWire(answer.reply) : answer.wire;
    // The delay is given in milliseconds and added in microseconds; a delay of 0 makes the reply
    // due at atUs.
    const int64_t dueUs = atUs + int64_t(faults_.delayMs(port, address)) * 1000;
    bus.send(wire, dueUs, paceBaud_);
}

std::size_t Simulator::resetDevices(const Selector& sel)
{
    std::size_t n = 0;
    for (auto& bus : buses_) {
        for (auto& device : bus->devices()) {
            if (!sel.matches(bus->number(), device.address())) continue;
            device.reset();
            ++n;
        }
    }
    return n;
}

void Simulator::advance(int64_t nowUs)
{
    for (auto& bus : buses_)
        for (auto& device : bus->devices()) device.advance(nowUs);
}

void Simulator::flush(int64_t nowUs)
{
    for (auto& bus : buses_) bus->flush(nowUs);
}

std::optional<int64_t> Simulator::nextDueUs() const
{
    std::optional<int64_t> next;
    const auto consider = [&](std::optional<int64_t> due) {
        if (due && (!next || *due < *next)) next = due;
    };
    for (const auto& bus : buses_) {
        consider(bus->nextDueUs());
        for (const auto& device : bus->devices()) consider(device.nextDeadlineUs());
    }
    return next;
}

}  // namespace kestrova::sim
