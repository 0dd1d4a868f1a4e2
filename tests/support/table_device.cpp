/*
 * Plays the device end of a memory port: each frame the library writes is decoded and filtered by
 * address. It may then be dropped, treated as a retry, or answered from the overrides, then the
 * answers table, then unknownReply. Encrypted commands are opened with the key pair given to
 * setKeys, and their replies are sealed with the same count. The constructor installs answer as
 * the port's peer, so received_, retries_, lastAddr_ and lastReplyWire_ carry state from one frame
 * to the next. clearReceived resets only the record and the retry count.
 */
#include "tests/support/table_device.h"

#include "platform/settings_keys.h"
#include "vxp/crypto.h"
#include "vxp/frame.h"

namespace kestrova::test {

using namespace vxp;

TableDevice::TableDevice(MemoryTransport& port, uint8_t address) : address_(address)
{
    // The lambda keeps `this`, which is why the header deletes copying.
    port.peer = [this](const Bytes& written) { return answer(written); };
}

void TableDevice::overrideNext(const Bytes& command, std::optional<Bytes> reply)
{
    // operator[] makes an empty queue for a new command, and each call appends, so replies for one
    // command are used first-given first.
    overrides_[command].push_back(std::move(reply));
}

void TableDevice::setKeys(uint64_t fixedKey, uint64_t negotiatedKey)
{
    // Only the two halves are kept; answer derives the cipher key from them for each encrypted
    // frame.
    keys_ = std::pair{fixedKey, negotiatedKey};
}

void TableDevice::setPlain()
{
    keys_.reset();
}

std::vector<Bytes> TableDevice::commands() const
{
    std::vector<Bytes> out;
    for (const auto& r : received_) out.push_back(r.command);
    return out;
}

void TableDevice::clearReceived()
{
    // lastAddr_ and lastReplyWire_ stay as they are, so a retry of the frame answered before the
    // clear still gets the earlier reply.
    received_.clear();
    retries_ = 0;
}

std::optional<Bytes> TableDevice::replyFor(const Bytes& command)
{
    // An emptied queue stays in the map and falls through to the table.
    if (auto it = overrides_.find(command); it != overrides_.end() && !it->second.empty()) {
        auto reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
    }
    const auto it = answers.find(command);
    return it == answers.end() ? unknownReply : it->second;
}

Bytes TableDevice::answer(const Bytes& wire)
{
    const Frame frame = decodeOne(wire);
    // Bits outside kAddressMask are ignored for the address test but compared whole in the retry
    // test below.
    if ((frame.addr & kAddressMask) != address_) return {};
    // A dropped frame returns before lastAddr_ is set, so the next frame is never taken as its
    // retry.
    if (drops_ > 0) {
        --drops_;
        return {};
    }

    // A frame with the flag of the last one answered is a retry: the
    // remembered reply goes out again (none when the first got none).
    const bool sync = frame.data == Bytes{kCommandSync};
    // A sync frame is never a retry, but lastAddr_ is still updated for it; before the first frame
    // lastAddr_ is empty and matches nothing.
    if (!sync && lastAddr_ == frame.addr) {
        ++retries_;
        return lastReplyWire_;
    }
    lastAddr_ = frame.addr;

    std::optional<Bytes> reply;
    if (looksLikeWrapper(frame.data)) {
        const auto key = keys_ ? std::optional(cipherKey(keys_->first, keys_->second))
                               : std::nullopt;
        const auto opened = key ? openWrapper(*key, frame.addr, Direction::HostToDevice,
                                              frame.data)
                                : std::nullopt;
        // With no keys, or a wrapper that fails to open, the reply is a plain kReplyKeyNotSet
        // frame, kept for retries; no command is recorded.
        if (!opened) {
            lastReplyWire_ = encodeFrame(frame.addr, Bytes{kReplyKeyNotSet});
            return lastReplyWire_;
        }
        received_.push_back({opened->plain, true});
        reply = replyFor(opened->plain);
        // The reply is sealed with the command's count and the device-to-host direction; no reply
        // stays none.
        if (reply)
            reply = sealWrapper(*key, frame.addr, opened->count, Direction::DeviceToHost, *reply);
    } else {
        received_.push_back({frame.data, false});
        reply = replyFor(frame.data);
    }
    // An empty wire means silence, and it is remembered too, so a retry also gets none.
    lastReplyWire_ = reply ? encodeFrame(frame.addr, *reply) : Bytes{};
    return lastReplyWire_;
}

TableRig::TableRig(Mode mode)
    : settings(dir.path().toStdString()),
      ports(clock),
      port(ports.add(kPort)),
      library(ports.factory(), clock.clock()),
      link(library, settings, ui),
      device(port)
{
    link.setPause([this](int ms) { pauses.push_back(ms); });
    if (mode == Mode::Encrypted) {
        writeText(settings, keys::kRunEvxp, "0");
        device.setKeys(kFixedKey, kNegotiatedKey);
    } else {
        writeText(settings, keys::kRunEvxp, "1");
    }
    VxpPortList list;
    list.PortCount = 1;
    list.Ports[0] = kPort;
    library.openMultiple(list);
}

void TableRig::prepare(VxpCommand& command) const
{
    command.PortNumber = kPort;
    command.VxpAddress = 0;
    command.setFixedKey(kFixedKey);
    command.setNegotiatedKey(kNegotiatedKey);
}

}  // namespace kestrova::test
