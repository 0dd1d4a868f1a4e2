/*
 * Simulates a device that takes a firmware update over VXP frames, plus a bus that joins the
 * host's transports to it. FakeBus::write decodes each frame written to the device port and
 * records it. Unless the bus is frozen, it then passes the frame through deliver, where a fault
 * rule may drop it, damage it, lose its reply or hold the reply back; replies are queued as
 * encoded frames for read. FakeDevice enters update mode on a request, then takes RAM blocks, a
 * header, image blocks in order and a status check whose SHA-256 must match the header; a later
 * reset installs RAM plus image. The bus clock moves only when a read finds nothing, so time-outs
 * pass at once.
 */
#include "tests/download/fake_device.h"

#include "download/library.h"
#include "download/update_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace kestrova::test {

namespace {

using namespace kestrova::download;

// Reply status bytes: F0 accepted, F2 unknown command, F3 wrong length, F4 out of range.
const std::vector<uint8_t> kOk{0xF0};
const std::vector<uint8_t> kUnknown{0xF2};
const std::vector<uint8_t> kBadLength{0xF3};
const std::vector<uint8_t> kOutOfRange{0xF4};

// Reads four bytes little-endian starting at at; callers check the length first.
uint32_t get32(const std::vector<uint8_t>& b, std::size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Hashes all parts in order as one message with OpenSSL's EVP digest calls.
std::array<uint8_t, 32> sha256(std::initializer_list<std::span<const uint8_t>> parts)
{
    std::array<uint8_t, 32> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (const auto& part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> FakeDevice::handle(const vxp::Frame& frame)
{
    // Frames for other addresses get no reply, and neither does any command listed in silentTo.
    if ((frame.addr & vxp::kAddressMask) != address) return std::nullopt;
    const uint8_t code = frame.data[0];
    if (silentTo.count(code)) return std::nullopt;
    if (code == kSyncCode) {
        // In update mode a SYNC is answered once the loader runs.
        if (updateMode && loaderIgnoresSyncs > 0) {
            --loaderIgnoresSyncs;
            return std::nullopt;
        }
        return kOk;
    }
    if (code == kCmdUpdateRequest) return request(frame.data);
    if (code == kCmdReset) {
        // Reset installs the RAM part followed by the image only after a passing status. In every
        // case it leaves update mode and clears the pass.
        if (statusPassed) {
            installed = ram;
            installed->insert(installed->end(), image.begin(), image.end());
        }
        updateMode = false;
        statusPassed = false;
        return kOk;
    }
    // Outside update mode every other command is unknown.
    if (!updateMode) return kUnknown;
    switch (code) {
    case kCmdRamBlock:
    case kCmdDataBlock: return block(frame.data);
    case kCmdUpdateHeader: return takeHeader(frame.data);
    case kCmdUpdateStatus: return status();
    default: return kUnknown;
    }
}

std::vector<uint8_t> FakeDevice::request(const std::vector<uint8_t>& data)
{
    if (requestAnswer) return *requestAnswer;
    // A request is seven bytes: the code, a 4-byte little-endian RAM length and a 2-byte
    // little-endian block size.
    if (data.size() != 7) return kOutOfRange;
    const uint32_t ramLength = get32(data, 1);
    const auto size = uint16_t(data[5] | (data[6] << 8));
    // A block size outside the limits, or RAM larger than capacity, is out of range and leaves the
    // state as it was.
    if (size < kMinBlockSize || size > kMaxBlockSize || ramLength > capacity) return kOutOfRange;
    // Entered, or started over.
    updateMode = true;
    ramLength_ = ramLength;
    // When assumedBlockSize is set, the device cuts blocks to that size instead of the one the
    // host asked for.
    blockSize_ = assumedBlockSize ? assumedBlockSize : size;
    imageLength_ = 0;
    expectedRam_ = expectedImage_ = 0;
    ram.clear();
    image.clear();
    header.clear();
    statusPassed = false;
    return kOk;
}

uint32_t FakeDevice::blockCount(std::size_t partLength) const
{
    // Ceiling division: 1000 bytes in 256-byte blocks make 4 blocks, the last one 1000 − 3 × 256 =
    // 232 bytes long. A length of 0 gives 0 blocks, so any block number is out of range.
    return uint32_t((partLength + blockSize_ - 1) / blockSize_);
}

std::vector<uint8_t> FakeDevice::block(const std::vector<uint8_t>& data)
{
    const bool isRam = data[0] == kCmdRamBlock;
    // Image blocks need a header first, since the header sets the image length.
    if (!isRam && header.empty()) return kUnknown;
    if (data.size() < 5) return kBadLength;
    const std::size_t partLength = isRam ? ramLength_ : imageLength_;
    const uint32_t number = get32(data, 1);
    const uint32_t count = blockCount(partLength);
    if (number >= count) return kOutOfRange;
    // Every block is full except the last, which holds the remainder.
    const std::size_t length =
        number + 1 == count ? partLength - std::size_t(number) * blockSize_ : blockSize_;
    if (data.size() - 5 != length) return kBadLength;

    uint32_t& expected = isRam ? expectedRam_ : expectedImage_;
    // Only the expected block is written, so none is written twice or
    // skipped.
    if (number == expected) {
        auto& part = isRam ? ram : image;
        part.insert(part.end(), data.begin() + 5, data.end());
        ++writes[{data[0], number}];
        ++expected;
    }
    // The reply echoes the block number and the next expected one, so a repeated or early block
    // shows as not taken.
    std::vector<uint8_t> reply = kOk;
    put32(reply, number);
    put32(reply, expected);
    return reply;
}

std::vector<uint8_t> FakeDevice::takeHeader(const std::vector<uint8_t>& data)
{
    // The header must be exactly kHeaderLength bytes after the code.
    if (data.size() != 1 + kHeaderLength) return kOutOfRange;
    std::vector<uint8_t> h(data.begin() + 1, data.end());
    // Offsets 12 and 16 hold the whole payload and its RAM part, little-endian. The image is their
    // difference: 5000 and 1000 give 4000 image bytes.
    const uint32_t payload = get32(h, 12);
    const uint32_t ramPart = get32(h, 16);
    if (ramPart != ramLength_ || payload < ramPart) return kOutOfRange;
    // These refusals are F5 with a reason: wrong unit type, the protection flag in bit 0 of byte 6
    // when takesProtected is false, or an image larger than capacity.
    if (h[kUnitTypeOffset] != unitType) return {0xF5, kRefuseWrongUnit};
    if ((h[6] & 1) && !takesProtected) return {0xF5, kRefuseProtected};
    if (payload - ramPart > capacity) return {0xF5, kRefuseTooLarge};
    // The same header again keeps the blocks received so far.
    if (h != header) {
        header = std::move(h);
        imageLength_ = payload - ramPart;
        expectedImage_ = 0;
        image.clear();
    }
    return kOk;
}

std::vector<uint8_t> FakeDevice::status()
{
    // Every image block must have arrived; otherwise the reply is F5 with the missing-blocks
    // reason.
    if (expectedImage_ < blockCount(imageLength_)) return {0xF5, kRefuseMissingBlocks};
    // Flips one bit of the middle stored byte so that the digest check fails.
    if (damagesStoredImage && !image.empty()) image[image.size() / 2] ^= 0x40;
    // The digest covers the header up to kDigestOffset, then RAM and image in that order. It is
    // compared with the 32 bytes stored at that offset, and a mismatch answers F8.
    const auto digest = sha256({std::span(header).first(kDigestOffset), ram, image});
    statusPassed = std::equal(digest.begin(), digest.end(), header.begin() + kDigestOffset);
    return statusPassed ? kOk : std::vector<uint8_t>{0xF8};
}

std::optional<uint32_t> HostFrame::block() const
{
    const uint8_t code = command();
    // Gives the block number of a RAM or data block frame, and nothing for other commands or
    // frames under 5 bytes.
    if ((code != kCmdRamBlock && code != kCmdDataBlock) || data.size() < 5) return std::nullopt;
    return get32(data, 1);
}

// The transport the library gets: forwards to the bus.
class FakeBus::Handle : public vxp::Transport {
public:
    Handle(FakeBus& bus, uint8_t port) : bus_(bus), port_(port) {}
    // Closing the handle frees the port so that the factory can open it again.
    ~Handle() override { bus_.close(port_); }
    bool write(std::span<const uint8_t> bytes) override { return bus_.write(port_, bytes); }
    int read(uint8_t* buf, std::size_t max, int timeoutMs) override
    {
        return bus_.read(port_, buf, max, timeoutMs);
    }
    void flushInput() override { bus_.flushInput(port_); }

private:
    FakeBus& bus_;
    uint8_t port_;
};

FakeBus::FakeBus(uint8_t devicePort) : devicePort_(devicePort)
{
    addPort(devicePort);
}

void FakeBus::addPort(uint8_t port)
{
    const std::lock_guard lock(mutex_);
    // operator[] creates an empty, closed entry for a new port.
    ports_[port];
}

vxp::TransportFactory FakeBus::factory()
{
    return [this](uint8_t port, uint32_t baud,
                  vxp::OpenError& error) -> std::unique_ptr<vxp::Transport> {
        const std::lock_guard lock(mutex_);
        const auto it = ports_.find(port);
        // An unknown port, or one already open, fails with a message. Each open is counted,
        // records the baud rate and drops stale input.
        if (it == ports_.end() || it->second.open) {
            error.message = "COM" + std::to_string(port) + " cannot be opened";
            return nullptr;
        }
        ++it->second.opens;
        it->second.open = true;
        it->second.baud = baud;
        it->second.input.clear();
        return std::make_unique<Handle>(*this, port);
    };
}

vxp::Clock FakeBus::clock()
{
    return [this] { return now_.load(); };
}

void FakeBus::freeze()
{
    const std::lock_guard lock(mutex_);
    // Once frozen, frames to the device are recorded but not delivered, and empty reads wait in
    // real time.
    frozen_ = true;
}

bool FakeBus::write(uint8_t port, std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> wire(bytes.begin(), bytes.end());
    HostFrame frame;
    if (port == devicePort_) {
        vxp::FrameDecoder decoder;
        // The last complete frame in the written bytes is kept; if there is none, frame stays
        // default.
        for (uint8_t b : wire)
            if (auto f = decoder.feed(b, 0)) frame = {f->addr, std::move(f->data)};
        // onSend runs before the mutex is taken, so it may call the bus's locking methods without
        // deadlock.
        if (onSend) onSend(frame);
    }
    const std::lock_guard lock(mutex_);
    ports_[port].writes.push_back(wire);
    // Writes to other ports are only recorded.
    if (port != devicePort_) return true;
    sent_.push_back(frame);
    // deliver runs with the mutex held, so the device is handled under the lock as well.
    if (!frozen_) deliver(std::move(wire), frame);
    return true;
}

void FakeBus::deliver(std::vector<uint8_t> wire, const HostFrame& frame)
{
    std::optional<LineFault> fault;
    // Only the first rule that has times left and matches the command, plus the block number for
    // block commands, fires and is counted down.
    for (auto& rule : faults) {
        const bool isBlock = frame.block().has_value();
        if (rule.times > 0 && rule.command == frame.command() &&
            (!isBlock || rule.block == *frame.block())) {
            --rule.times;
            fault = rule.fault;
            break;
        }
    }
    auto& input = ports_[devicePort_].input;
    // A held reply comes out after the next frame with a different command, behind that frame's
    // own replies.
    const bool releaseHeld = held_ && held_->first != frame.command();
    const auto release = [&] {
        if (!releaseHeld) return;
        input.push_back(std::move(held_->second));
        held_.reset();
    };
    // A lost frame never reaches the device, yet it still releases a held reply.
    if (fault == LineFault::LoseFrame) {
        release();
        return;
    }
    // A damaged CRC: the device's decoder drops the frame.
    if (fault == LineFault::DamageFrame) wire.back() ^= 0x01;
    for (uint8_t b : wire) {
        const auto received = deviceDecoder_.feed(b, now_.load());
        if (!received) continue;
        const auto reply = device.handle(*received);
        // With LoseReply the device acts on the frame, but its answer is dropped.
        if (!reply || fault == LineFault::LoseReply) continue;
        auto replyWire = vxp::encodeFrame(received->addr, *reply);
        if (fault == LineFault::HoldReply)
            held_.emplace(frame.command(), std::move(replyWire));
        else
            input.push_back(std::move(replyWire));
    }
    // The late reply comes after the frame has gone out.
    release();
}

int FakeBus::read(uint8_t port, uint8_t* buf, std::size_t max, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    auto& input = ports_[port].input;
    if (input.empty()) {
        if (frozen_) {
            frozenWait_.wait_for(lock, std::chrono::milliseconds(timeoutMs));
            return 0;
        }
        // An empty read advances the clock by the time-out, at least 1 ms, so waits pass without
        // sleeping and a 0 ms loop still moves time.
        now_ += std::max(timeoutMs, 1);
        return 0;
    }
    auto& frame = input.front();
    // A read takes bytes from one queued frame at most and leaves the rest for the next read.
    const std::size_t n = std::min(max, frame.size());
    std::copy_n(frame.begin(), n, buf);
    frame.erase(frame.begin(), frame.begin() + long(n));
    if (frame.empty()) input.pop_front();
    return int(n);
}

void FakeBus::flushInput(uint8_t port)
{
    const std::lock_guard lock(mutex_);
    ports_[port].input.clear();
}

void FakeBus::close(uint8_t port)
{
    const std::lock_guard lock(mutex_);
    ports_[port].open = false;
}

std::vector<HostFrame> FakeBus::sent() const
{
    const std::lock_guard lock(mutex_);
    return sent_;
}

int FakeBus::sentCount(uint8_t command, std::optional<uint32_t> block) const
{
    const std::lock_guard lock(mutex_);
    return int(std::count_if(sent_.begin(), sent_.end(), [&](const HostFrame& f) {
        // With no block given, every frame of the command counts.
        return f.command() == command && (!block || f.block() == block);
    }));
}

std::vector<std::vector<uint8_t>> FakeBus::writes(uint8_t port) const
{
    const std::lock_guard lock(mutex_);
    const auto it = ports_.find(port);
    // An unknown port gives an empty result, 0 or false without adding an entry, as in the two
    // accessors below.
    return it == ports_.end() ? std::vector<std::vector<uint8_t>>{} : it->second.writes;
}

int FakeBus::opens(uint8_t port) const
{
    const std::lock_guard lock(mutex_);
    const auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.opens;
}

bool FakeBus::isOpen(uint8_t port) const
{
    const std::lock_guard lock(mutex_);
    const auto it = ports_.find(port);
    return it != ports_.end() && it->second.open;
}

uint32_t FakeBus::baudOf(uint8_t port) const
{
    const std::lock_guard lock(mutex_);
    const auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.baud;
}

}  // namespace kestrova::test
