// A simulated device driven in process like a host drives it: every new
// command toggles the sequence flag; encrypted commands after a key exchange
// that the helper runs with the same arithmetic as the console.
#pragma once

#include "sim/base_commands.h"
#include "sim/device.h"
#include "vxp/crypto.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::sim::test {

using Bytes = std::vector<uint8_t>;

class HostSide {
public:
    explicit HostSide(DeviceConfig config) : device(config, commandsFor(config.type)) {}

    // A new command (the flag toggled); the reply's DATA.
    Answer send(const Bytes& data)
    {
        last_ = {nextAddr(), data};
        return device.handle(last_, refuse);
    }
    Bytes reply(const Bytes& data) { return send(data).reply.data; }
    // The last frame sent again, unchanged: a retry.
    Answer resend() { return device.handle(last_, refuse); }
    // The last frame as it crossed the line, for replaying it later.
    const vxp::Frame& lastFrame() const { return last_; }
    // A recorded frame sent again as it is (an attacker's replay).
    Answer replay(const vxp::Frame& frame) { return device.handle(frame, refuse); }

    // Generator, modulus and the exchange; returns the host's key, nothing
    // when the device refused.
    std::optional<uint64_t> exchangeKeys();

    // An encrypted command with COUNT `count` under the host's key (or
    // another fixed key).
    Answer sendEncrypted(uint32_t count, const Bytes& plain);
    // The plain reply of an encrypted answer with the given COUNT, or
    // nothing when it is not a wrapper sealed for the host with that count.
    std::optional<Bytes> openReply(const Answer& answer, uint32_t count) const;

    Device device;
    uint64_t hostFixedKey = kDefaultFixedKey;
    std::optional<uint64_t> hostKey;
    Device::RefuseHook refuse;

private:
    uint8_t nextAddr()
    {
        flag_ ^= 0x80;
        return uint8_t(device.address() | flag_);
    }
    vxp::CipherKey cipher() const { return vxp::cipherKey(hostFixedKey, hostKey.value_or(0)); }

    uint8_t flag_ = 0x80;  // the first command goes with 0x00
    vxp::Frame last_;
};

// A prime in [2^62, 2^63), as the host picks its modulus.
uint64_t testModulus();

}  // namespace kestrova::sim::test
