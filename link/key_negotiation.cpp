// Agreeing the negotiated half of a device's eVXP key.
#include "link/exchange.h"

#include <openssl/crypto.h>

namespace kestrova {

using namespace vxp;

namespace {

constexpr uint8_t kSetGenerator = 0x4A;
constexpr uint8_t kSetModulus = 0x4B;
constexpr uint8_t kRequestKeyExchange = 0x4C;

void put64(VxpCommand& command, uint8_t code, uint64_t value)
{
    command.CommandLength = 9;
    command.CommandBytes[0] = code;
    for (int i = 0; i < 8; ++i) command.CommandBytes[1 + i] = uint8_t(value >> (8 * i));
}

}  // namespace

bool Link::NegotiateKeys(VxpCommand& command, VxpCommandInfo& info)
{
    if (encryptionDisabled()) return true;

    // The key set holds the host's secret exponent: it lives only here and
    // is wiped before returning.
    struct WipedKeys : VxpKeySet {
        ~WipedKeys() { OPENSSL_cleanse(static_cast<VxpKeySet*>(this), sizeof(VxpKeySet)); }
    } keys;

    if (InitiateVXPHostKeys(&keys, &command) == 0) {
        warn("Error initiating host key modulus or generator values set to zero");
        return false;
    }
    const std::string label = "KEY";
    command.Encrypted = 0;

    command.setCommand({kCommandSync});
    info.CommandName = "SYNC";
    if (!TransmitCommand(command, info, label)) return false;

    put64(command, kSetGenerator, keys.Generator);
    info.CommandName = "VXP_SET_GENERATOR";
    if (!TransmitCommand(command, info, label)) return false;

    put64(command, kSetModulus, keys.Modulus);
    info.CommandName = "VXP_SET_MODULUS";
    if (!TransmitCommand(command, info, label)) return false;

    put64(command, kRequestKeyExchange, keys.HostIntermediate);
    info.CommandName = "cmd_VXP_REQ_KEY_EXCHANGE";
    if (!TransmitCommand(command, info, label)) return false;

    // From here on the device may hold a new key (and the packet counter has
    // started again), so the old key must not be used any more.
    command.setNegotiatedKey(0);
    // A refusal or a short reply carries no device value: a key made from it
    // would only fail later, on the first encrypted command.
    if (command.ResponseStatus != kStatusReplyReceived || command.ResponseLength < 9) {
        warn("Error creating host key");
        return false;
    }
    uint64_t slave = 0;
    for (int i = 0; i < 8; ++i) slave |= uint64_t(command.ResponseBytes[1 + i]) << (8 * i);
    keys.SlaveIntermediate = slave;

    if (CreateVXPHostEncryptionKey(&keys) == 0) {
        warn("Error creating host key");
        return false;
    }
    command.setNegotiatedKey(keys.HostKey);
    return true;
}

}  // namespace kestrova
