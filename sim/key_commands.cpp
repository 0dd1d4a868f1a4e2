// The device side of the key exchange: the host sets the generator and the
// modulus, then sends its intermediate value; the device answers with its own
// and both sides compute the same negotiated key.
#include "sim/base_commands.h"
#include "sim/device.h"
#include "vxp/crypto.h"
#include "vxp/records.h"

namespace kestrova::sim {

namespace {

using Params = std::span<const uint8_t>;

uint64_t le64(Params params)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= uint64_t(params[i]) << (8 * i);
    return value;
}

Reply setGenerator(Device& device, Params params)
{
    device.keys().generator = le64(params);
    return {vxp::kReplyOk};
}

Reply setModulus(Device& device, Params params)
{
    device.keys().modulus = le64(params);
    return {vxp::kReplyOk};
}

Reply keyExchange(Device& device, Params params)
{
    KeyState& keys = device.keys();
    // Without both values, or with a zero (or a modulus of 1, which leaves no
    // random value to pick), no key can be made; the old key stays.
    if (!keys.generator || !keys.modulus || *keys.generator == 0 || *keys.modulus <= 1)
        return {vxp::kReplyFail};
    const uint64_t modulus = *keys.modulus;
    const auto slaveRandom = vxp::randomBetween(1, modulus - 1);
    if (!slaveRandom) return {vxp::kReplySoftwareError};  // no random source

    const uint64_t hostIntermediate = le64(params);
    const uint64_t slaveIntermediate = vxp::powMod(*keys.generator, *slaveRandom, modulus);
    keys.negotiatedKey = vxp::powMod(hostIntermediate, *slaveRandom, modulus);
    keys.lastCount.reset();  // a new key: the counts start again

    Reply r{vxp::kReplyOk};
    for (int i = 0; i < 8; ++i) r.push_back(uint8_t(slaveIntermediate >> (8 * i)));
    return r;
}

}  // namespace

void addKeyCommands(CommandTable& table)
{
    table.add({kCmdSetGenerator, "VXP_SET_GENERATOR", 8, 8, setGenerator});
    table.add({kCmdSetModulus, "VXP_SET_MODULUS", 8, 8, setModulus});
    table.add({kCmdKeyExchange, "VXP_REQ_KEY_EXCHANGE", 8, 8, keyExchange});
}

}  // namespace kestrova::sim
