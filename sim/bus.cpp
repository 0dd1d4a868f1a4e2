#include "sim/bus.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace kestrova::sim {

Bus::Bus(uint8_t number, std::string driver, std::string portFolder)
    : port_(number, std::move(driver), std::move(portFolder))
{
}

void Bus::addDevice(Device device)
{
    device.setAddressHeld([this](uint8_t address) { return this->device(address) != nullptr; });
    devices_.push_back(std::move(device));
}

Device* Bus::device(uint8_t address)
{
    for (auto& d : devices_)
        if (d.address() == address) return &d;
    return nullptr;
}

void Bus::unplug()
{
    port_.unplug();
    decoder_.reset();
    frameStartUs_.reset();
    lastByteUs_ = 0;
    out_.clear();
    lineFreeUs_ = 0;
}

std::vector<Received> Bus::read(int64_t nowUs, uint32_t paceBaud, FaultTable& faults)
{
    std::vector<Received> frames;
    uint8_t buf[4096];
    while (port_.plugged()) {
        const ssize_t n = ::read(port_.fd(), buf, sizeof buf);
        if (n <= 0) break;  // EAGAIN: all read; the held slave keeps EIO away
        auto more = receive(std::span(buf, std::size_t(n)), nowUs, paceBaud, faults);
        frames.insert(frames.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return frames;
}

namespace {

// A byte with one bit flipped by a line error; never SOF, so the frame's
// length and stuffing stay as sent and only its CRC fails.
uint8_t flipped(uint8_t byte)
{
    const uint8_t once = byte ^ 0x01;
    return once == vxp::kSof ? uint8_t(byte ^ 0x02) : once;
}

}  // namespace

std::vector<Received> Bus::receive(std::span<const uint8_t> bytes, int64_t nowUs, uint32_t paceBaud,
                                   FaultTable& faults)
{
    std::vector<Received> frames;
    const int64_t byteUs = paceBaud > 0 ? std::max<int64_t>(1, 10'000'000 / int64_t(paceBaud)) : 0;
    for (uint8_t byte : bytes) {
        const int64_t at = paceBaud > 0 ? std::max(nowUs, lastByteUs_) + byteUs : nowUs;
        if (frameStartUs_ && (at - lastByteUs_) / 1000 > vxp::kInterByteGapMs) frameStartUs_.reset();
        if (!frameStartUs_) frameStartUs_ = at;
        lastByteUs_ = at;
        if (faults.damagePending(number())) {
            // Only the byte that completes a frame is damaged, once its
            // address is known.
            vxp::FrameDecoder probe = decoder_;
            const auto frame = probe.feed(byte, at / 1000);
            const uint8_t address = frame ? uint8_t(frame->addr & vxp::kAddressMask) : 0;
            if (frame && device(address) && faults.takeDamage(number(), address)) byte = flipped(byte);
        }
        const uint64_t droppedBefore = decoder_.dropped();
        if (auto frame = decoder_.feed(byte, at / 1000)) {
            frames.push_back({std::move(*frame), *frameStartUs_, at});
            frameStartUs_.reset();
        } else if (decoder_.dropped() != droppedBefore) {
            frameStartUs_ = at;  // this byte may begin the next frame
        }
    }
    return frames;
}

void Bus::send(const std::vector<uint8_t>& bytes, int64_t dueUs, uint32_t paceBaud)
{
    if (!port_.plugged() || bytes.empty()) return;
    int64_t at = std::max(dueUs, lineFreeUs_);
    if (paceBaud == 0) {
        out_.push_back({at, bytes});
        lineFreeUs_ = at;
        return;
    }
    // Each byte is written when its last bit would have arrived at the host.
    const int64_t byteUs = std::max<int64_t>(1, 10'000'000 / int64_t(paceBaud));
    for (uint8_t b : bytes) {
        at += byteUs;
        out_.push_back({at, {b}});
    }
    lineFreeUs_ = at;
}

void Bus::flush(int64_t nowUs)
{
    while (!out_.empty() && out_.front().dueUs <= nowUs) {
        const auto& bytes = out_.front().bytes;
        const ssize_t n = ::write(port_.fd(), bytes.data(), bytes.size());
        if (n != ssize_t(bytes.size())) {
            // A full line buffer means nobody reads the port: like a real
            // line, the bytes are lost.
            std::cerr << "kestrova-sim: " << port_.name() << ": reply bytes lost ("
                      << (n < 0 ? "write failed" : "line buffer full") << ")\n";
        }
        out_.pop_front();
    }
}

std::optional<int64_t> Bus::nextDueUs() const
{
    if (out_.empty()) return std::nullopt;
    return out_.front().dueUs;
}

}  // namespace kestrova::sim
