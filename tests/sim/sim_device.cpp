/*
 * The host's half of the in-process key exchange and encrypted framing. testModulus supplies one
 * fixed prime. exchangeKeys sends the generator, the modulus and the host's public value, then
 * derives hostKey from the device's reply, and cipher uses that key from then on. sendEncrypted
 * seals a command and stores it as the last frame, so resend repeats it unchanged. openReply opens
 * a device-to-host wrapper and accepts it only with the expected COUNT.
 */
#include "tests/sim/sim_device.h"

namespace kestrova::sim::test {

namespace {

Bytes command64(uint8_t code, uint64_t value)
{
    Bytes out{code};
    // Puts the eight bytes of value after the code, least significant first.
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

}  // namespace

uint64_t testModulus()
{
    static const uint64_t modulus = [] {
        uint64_t n = (uint64_t(1) << 62) + 1;
        while (!vxp::isPrime(n)) n += 2;
        return n;
    }();
    return modulus;
}

std::optional<uint64_t> HostSide::exchangeKeys()
{
    const uint64_t modulus = testModulus();
    const uint64_t generator = 5;
    const uint64_t hostRandom = vxp::randomBetween(1, modulus - 1).value();
    if (reply(command64(kCmdSetGenerator, generator)) != Bytes{0xF0}) return std::nullopt;
    if (reply(command64(kCmdSetModulus, modulus)) != Bytes{0xF0}) return std::nullopt;
    const Bytes r = reply(command64(kCmdKeyExchange, vxp::powMod(generator, hostRandom, modulus)));
    // A valid answer is 0xF0 followed by the device's 8-byte little-endian value.
    if (r.size() != 9 || r[0] != 0xF0) return std::nullopt;
    uint64_t slave = 0;
    for (int i = 0; i < 8; ++i) slave |= uint64_t(r[std::size_t(1 + i)]) << (8 * i);
    // This is the shared key; storing it in hostKey makes cipher() use it for every later sealed
    // or opened frame.
    hostKey = vxp::powMod(slave, hostRandom, modulus);
    return hostKey;
}

Answer HostSide::sendEncrypted(uint32_t count, const Bytes& plain)
{
    const uint8_t addr = nextAddr();
    // Stored as last_, so resend repeats the same sealed frame with the same COUNT.
    last_ = {addr, vxp::sealWrapper(cipher(), addr, count, vxp::Direction::HostToDevice, plain)};
    return device.handle(last_, refuse);
}

std::optional<Bytes> HostSide::openReply(const Answer& answer, uint32_t count) const
{
    const auto opened =
        vxp::openWrapper(cipher(), answer.reply.addr, vxp::Direction::DeviceToHost, answer.reply.data);
    if (!opened || opened->count != count) return std::nullopt;
    return opened->plain;
}

}  // namespace kestrova::sim::test
