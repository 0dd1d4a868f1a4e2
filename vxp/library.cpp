#include "vxp/library.h"

#include "vxp/crypto.h"
#include "vxp/frame.h"
#include "vxp/tty_transport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace vxp {

namespace {

constexpr uint8_t kVersion[3] = {1, 0, 0};
constexpr uint8_t kCommandKeyExchange = 0x4C;

// The reply to an encrypted command: the decrypted wrapper the device sealed
// for the command's COUNT, or the plain single byte FA (the device has no key
// or could not authenticate the command). Anything else is not a reply to it.
std::optional<std::vector<uint8_t>> acceptEncryptedReply(const CipherKey& key, uint8_t addr,
                                                         uint32_t count,
                                                         const std::vector<uint8_t>& data)
{
    if (data.size() == 1 && data[0] == kReplyKeyNotSet) return data;
    auto opened = openWrapper(key, addr, Direction::DeviceToHost, data);
    if (!opened || opened->count != count) return std::nullopt;
    return std::move(opened->plain);
}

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
        baud_[port] = list.BaudRates[i];
    }
    for (const auto& entry : opened) lost_.erase(entry.first);
    multiple_.merge(opened);
    return 1;
}

void Library::closeMultiple()
{
    multiple_.clear();
    // A lost port of the list is no longer this library's to bring back.
    std::erase_if(lost_, [](const auto& entry) { return !entry.second.single; });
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
    baud_[command.PortNumber] = command.BaudRate;
    lost_.erase(command.PortNumber);
    return 1;
}

void Library::closeSingle()
{
    single_.second.reset();
    std::erase_if(lost_, [](const auto& entry) { return entry.second.single; });
}

uint8_t Library::flagFor(uint8_t port, uint8_t address, bool sync) const
{
    if (sync) return kSequenceFlag;
    // Before any command the flag is taken as set, so the first new command
    // carries 0x00, exactly as after a SYNC.
    const auto it = flags_.find({port, address});
    const uint8_t last = it == flags_.end() ? kSequenceFlag : it->second;
    return uint8_t(last ^ kSequenceFlag);
}

void Library::send(VxpCommand& command, VxpCommandInfo& info, const SyncObserver& onSync)
{
    clearReply(command, info);
    if (command.CommandLength == 0 || command.VxpAddress > kAddressMask) {
        command.ResponseStatus = kStatusPacketError;
        return;
    }
    const std::span<const uint8_t> plain(command.CommandBytes, command.CommandLength);
    setPacket(info.PlainTransmit, plain);
    const bool encrypted = command.Encrypted != 0;
    if (encrypted && plain.size() > kMaxEncryptedPlain) {
        command.ResponseStatus = kStatusPacketError;  // does not fit in the wrapper
        return;
    }
    if (!encrypted && info.SecretLength != 0) {
        command.ResponseStatus = kStatusPacketError;  // a key never crosses the line in the clear
        return;
    }
    const LinkId link{command.PortNumber, command.VxpAddress};
    if (encrypted) {
        const auto it = counters_.find(link);
        if (it != counters_.end() && it->second > std::numeric_limits<uint32_t>::max()) {
            // Every COUNT of this key is used: a new key exchange is needed.
            command.ResponseStatus = kStatusPacketError;
            return;
        }
    }
    Transport* transport = transportFor(command.PortNumber);
    if (!transport) transport = reopenLost(command.PortNumber);
    if (!transport) {
        command.ResponseStatus = kStatusPortError;
        return;
    }

    if (plain[0] != kCommandSync && syncPending_.count(link)) {
        VxpCommand sync;
        sync.BaudRate = command.BaudRate;
        sync.TimeoutMs = command.TimeoutMs;
        sync.PortNumber = command.PortNumber;
        sync.VxpAddress = command.VxpAddress;
        sync.RetryLevel = command.RetryLevel;
        sync.setCommand({kCommandSync});
        VxpCommandInfo syncInfo;
        syncInfo.CommandName = "SYNC";
        setPacket(syncInfo.PlainTransmit, std::span<const uint8_t>(sync.CommandBytes, 1));
        exchange(*transport, sync, syncInfo);
        if (onSync) onSync(sync, syncInfo);
        if (sync.ResponseStatus != kStatusReplyReceived) {
            // Sent now, the command could be taken for a retry of the
            // earlier one and answered with its old reply.
            command.ResponseStatus = sync.ResponseStatus;
            return;
        }
    }
    exchange(*transport, command, info);
}

void Library::exchange(Transport& transport, VxpCommand& command, VxpCommandInfo& info)
{
    const std::span<const uint8_t> plain(command.CommandBytes, command.CommandLength);
    const bool encrypted = command.Encrypted != 0;
    const LinkId link{command.PortNumber, command.VxpAddress};
    const bool sync = plain[0] == kCommandSync;
    const uint8_t addr =
        uint8_t(command.VxpAddress | flagFor(command.PortNumber, command.VxpAddress, sync));

    // The cipher key, the frame (the plain command itself when it goes plain)
    // and what came back are wiped however the exchange ends.
    CipherKey key{};
    const WipeOnExit wipeKey(key);
    uint32_t count = 0;
    std::vector<uint8_t> data;
    const WipeOnExit wipeData(data);
    if (encrypted) {
        const uint64_t next = counters_[link];
        count = uint32_t(next);
        key = cipherKey(command.fixedKey(), command.negotiatedKey());
        data = sealWrapper(key, addr, count, Direction::HostToDevice, plain);
        if (data.empty()) {
            command.ResponseStatus = kStatusPacketError;
            return;
        }
        counters_[link] = next + 1;
    } else {
        data.assign(plain.begin(), plain.end());
    }
    // The flag and the counter move on only once the frame is built, so a
    // command refused before here uses up neither.
    flags_[link] = addr & kSequenceFlag;
    std::vector<uint8_t> wire = encodeFrame(addr, data);
    const WipeOnExit wipeWire(wire);
    setPacket(info.WireTransmit, wire);

    // From here on the device may have seen the frame: an exchange that ends
    // without a usable reply leaves the flag in doubt.
    const auto fail = [&](uint8_t status) {
        command.ResponseStatus = status;
        syncPending_.insert(link);
        if (status == kStatusPortError && transport.lost()) markLost(command.PortNumber);
    };

    const int attempts = std::max<int>(1, command.RetryLevel);
    bool sawUnacceptedReply = false;
    std::array<uint8_t, 512> buf{};
    const WipeOnExit wipeBuf(buf);
    FrameDecoder decoder;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        transport.flushInput();
        if (!transport.write(wire)) return fail(kStatusPortError);
        const int64_t sentAt = clock_();
        const int64_t deadline = sentAt + command.TimeoutMs;
        decoder.reset();
        for (int64_t now = sentAt; now < deadline; now = clock_()) {
            const int n = transport.read(buf.data(), buf.size(), int(deadline - now));
            if (n < 0) return fail(kStatusPortError);
            const int64_t at = clock_();
            for (int i = 0; i < n; ++i) {
                auto frame = decoder.feed(buf[std::size_t(i)], at);
                if (!frame) continue;
                const WipeOnExit wipeFrame(frame->data);
                if (frame->addr != addr) {
                    sawUnacceptedReply = true;  // another address, or a stale flag
                    continue;
                }
                auto reply = encrypted ? acceptEncryptedReply(key, addr, count, frame->data)
                                       : std::optional(frame->data);
                if (!reply) {
                    sawUnacceptedReply = true;  // not authentic, or not for this COUNT
                    continue;
                }
                const WipeOnExit wipeReply(*reply);
                const auto received = encodeFrame(frame->addr, frame->data);
                setPacket(info.WireReceive, received,
                          uint16_t(std::clamp<int64_t>(at - sentAt, 0, 0xFFFF)));
                setPacket(info.PlainReceive, *reply);
                command.ResponseLength = uint8_t(reply->size());
                std::memcpy(command.ResponseBytes, reply->data(), reply->size());
                command.ResponseStatus = kStatusReplyReceived;
                if (!encrypted && plain[0] == kCommandKeyExchange && (*reply)[0] == kReplyOk)
                    counters_[link] = 0;  // the device has forgotten its counts too
                // The device has forgotten its flag: the next command's is
                // sure again.
                if (sync) syncPending_.erase(link);
                return;
            }
        }
    }
    fail(sawUnacceptedReply ? kStatusPacketError : kStatusTimeout);
}

std::string Library::lostPath(uint8_t port) const
{
    const auto it = lost_.find(port);
    return it == lost_.end() ? std::string() : it->second.path;
}

bool Library::claimLossReport(uint8_t port)
{
    const auto it = lost_.find(port);
    if (it == lost_.end() || it->second.reported) return false;
    it->second.reported = true;
    return true;
}

void Library::markLost(uint8_t port)
{
    Lost loss;
    if (auto it = multiple_.find(port); it != multiple_.end()) {
        loss.path = it->second->path();
        multiple_.erase(it);
    } else if (single_.second && single_.first == port) {
        loss.path = single_.second->path();
        loss.single = true;
        single_.second.reset();
    } else {
        return;
    }
    loss.baud = baud_.count(port) ? baud_[port] : 9600;
    lost_[port] = std::move(loss);
}

Transport* Library::reopenLost(uint8_t port)
{
    const auto it = lost_.find(port);
    if (it == lost_.end()) return nullptr;
    OpenError error;
    auto transport = factory_(port, it->second.baud, error);
    if (!transport) return nullptr;  // still away: the loss has been reported
    Transport* t = transport.get();
    if (it->second.single) {
        single_ = {port, std::move(transport)};
    } else {
        multiple_.emplace(port, std::move(transport));
    }
    lost_.erase(it);
    return t;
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
