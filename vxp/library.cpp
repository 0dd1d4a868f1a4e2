#include "vxp/library.h"

#include "vxp/frame.h"
#include "vxp/tty_transport.h"

#include <algorithm>
#include <cstring>

namespace vxp {

namespace {

constexpr uint8_t kVersion[3] = {1, 0, 0};

void setPacket(VxpPacket& packet, std::span<const uint8_t> bytes, uint16_t timeMs = 0)
{
    // A stuffed frame of a long command can exceed the packet's 255 bytes;
    // the packet then holds its first 255.
    const std::size_t n = std::min(bytes.size(), kMaxData);
    packet.PacketLength = uint8_t(n);
    std::memcpy(packet.PacketData, bytes.data(), n);
    packet.PacketTimeMs = timeMs;
}

void clearReply(VxpCommand& command, VxpCommandInfo& info)
{
    command.ResponseLength = 0;
    for (VxpPacket* p : {&info.WireTransmit, &info.WireReceive, &info.PlainTransmit,
                         &info.PlainReceive}) {
        p->PacketLength = 0;
        p->PacketTimeMs = 0;
    }
}

}  // namespace

Library::Library(TransportFactory factory, Clock clock)
    : factory_(std::move(factory)), clock_(std::move(clock))
{
}

Library::~Library() = default;

bool Library::isOpen(uint8_t port) const
{
    return transportFor(port) != nullptr;
}

Transport* Library::transportFor(uint8_t port) const
{
    if (auto it = multiple_.find(port); it != multiple_.end()) return it->second.get();
    if (single_.second && single_.first == port) return single_.second.get();
    return nullptr;
}

int Library::openMultiple(const VxpPortList& list, OpenError* error)
{
    if (list.PortCount > kMaxPorts) {
        if (error) error->message = "At most 20 ports can be opened together";
        return 0;
    }
    std::map<uint8_t, std::unique_ptr<Transport>> opened;
    for (std::size_t i = 0; i < list.PortCount; ++i) {
        const uint8_t port = list.Ports[i];
        if (multiple_.count(port) || opened.count(port)) continue;
        if (single_.second && single_.first == port) {
            // Hand the single port over rather than opening the tty twice.
            opened.emplace(port, std::move(single_.second));
            continue;
        }
        OpenError err;
        auto transport = factory_(port, list.BaudRates[i], err);
        if (!transport) {
            if (error) *error = err;
            return 0;  // `opened` closes what this call opened
        }
        opened.emplace(port, std::move(transport));
    }
    multiple_.merge(opened);
    return 1;
}

void Library::closeMultiple()
{
    multiple_.clear();
}

int Library::openSingle(VxpCommand& command, OpenError* error)
{
    if (transportFor(command.PortNumber)) {
        command.ResponseStatus = kStatusPortAlreadyOpen;
        return 1;
    }
    closeSingle();
    OpenError err;
    auto transport = factory_(command.PortNumber, command.BaudRate, err);
    if (!transport) {
        command.ResponseStatus = kStatusPortError;
        if (error) *error = err;
        return 0;
    }
    single_ = {command.PortNumber, std::move(transport)};
    return 1;
}

void Library::closeSingle()
{
    single_.second.reset();
}

uint8_t Library::nextFlag(uint8_t port, uint8_t address, bool sync)
{
    // Before any command the flag is taken as set, so the first new command
    // carries 0x00, exactly as after a SYNC.
    auto [it, inserted] = flags_.try_emplace({port, address}, kSequenceFlag);
    it->second = sync ? kSequenceFlag : uint8_t(it->second ^ kSequenceFlag);
    return it->second;
}

void Library::send(VxpCommand& command, VxpCommandInfo& info)
{
    clearReply(command, info);
    if (command.CommandLength == 0 || command.VxpAddress > kAddressMask) {
        command.ResponseStatus = kStatusPacketError;
        return;
    }
    const std::span<const uint8_t> plain(command.CommandBytes, command.CommandLength);
    setPacket(info.PlainTransmit, plain);
    if (command.Encrypted) {
        // The encrypted link is not available in this build.
        command.ResponseStatus = kStatusPacketError;
        return;
    }
    Transport* transport = transportFor(command.PortNumber);
    if (!transport) {
        command.ResponseStatus = kStatusPortError;
        return;
    }

    const bool sync = plain[0] == kCommandSync;
    const uint8_t addr =
        uint8_t(command.VxpAddress | nextFlag(command.PortNumber, command.VxpAddress, sync));
    const std::vector<uint8_t> wire = encodeFrame(addr, plain);
    setPacket(info.WireTransmit, wire);

    const int attempts = std::max<int>(1, command.RetryLevel);
    bool sawForeignReply = false;
    uint8_t buf[512];
    FrameDecoder decoder;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        transport->flushInput();
        if (!transport->write(wire)) {
            command.ResponseStatus = kStatusPortError;
            return;
        }
        const int64_t sentAt = clock_();
        const int64_t deadline = sentAt + command.TimeoutMs;
        decoder.reset();
        for (int64_t now = sentAt; now < deadline; now = clock_()) {
            const int n = transport->read(buf, sizeof buf, int(deadline - now));
            if (n < 0) {
                command.ResponseStatus = kStatusPortError;
                return;
            }
            const int64_t at = clock_();
            for (int i = 0; i < n; ++i) {
                auto frame = decoder.feed(buf[i], at);
                if (!frame) continue;
                if (frame->addr != addr) {
                    sawForeignReply = true;  // another address, or a stale flag
                    continue;
                }
                const auto received = encodeFrame(frame->addr, frame->data);
                setPacket(info.WireReceive, received,
                          uint16_t(std::clamp<int64_t>(at - sentAt, 0, 0xFFFF)));
                setPacket(info.PlainReceive, frame->data);
                command.ResponseLength = uint8_t(frame->data.size());
                std::memcpy(command.ResponseBytes, frame->data.data(), frame->data.size());
                command.ResponseStatus = kStatusReplyReceived;
                return;
            }
        }
    }
    command.ResponseStatus = sawForeignReply ? kStatusPacketError : kStatusTimeout;
}

namespace {
std::unique_ptr<Library>& instance()
{
    static std::unique_ptr<Library> library =
        std::make_unique<Library>(ttyTransportFactory());
    return library;
}
}  // namespace

Library& defaultLibrary()
{
    return *instance();
}

std::unique_ptr<Library> setDefaultLibrary(std::unique_ptr<Library> library)
{
    std::swap(instance(), library);
    return library;
}

int16_t OpenVXPMulipleComPorts(VxpPortList* list)
{
    if (!list) return 0;
    return int16_t(defaultLibrary().openMultiple(*list));
}

int16_t CloseVXPMultiplePorts()
{
    defaultLibrary().closeMultiple();
    return 1;
}

int16_t OpenVXPComPortUSB(VxpCommand* command)
{
    if (!command) return 0;
    return int16_t(defaultLibrary().openSingle(*command));
}

int16_t CloseVXPComPortUSB()
{
    defaultLibrary().closeSingle();
    return 1;
}

int16_t VXPSendCommand(VxpCommand* command, VxpCommandInfo* info)
{
    if (!command || !info) return 0;
    defaultLibrary().send(*command, *info);
    return command->ResponseStatus == kStatusReplyReceived ? 1 : 0;
}

int16_t GetProcDLLVersion(uint8_t* version)
{
    if (!version) return 0;
    std::memcpy(version, kVersion, sizeof kVersion);
    return 1;
}

}  // namespace vxp
