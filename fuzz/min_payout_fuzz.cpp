// Refreshes a device's channels against one whose replies come from the
// input, so the levels, routes and above all the minimum payouts are read
// from arbitrary bytes: GET_NOTE_MIN_PAYOUT once below protocol 6 (an amount
// of any length), once per currency from 6.
//
// Input: a type byte, a version byte, a byte giving the channels (bits 0-1,
// 0 to 3) and currencies (bits 2-3, 0 to 3), then the replies in the order
// the commands arrive, each a length byte and that many bytes (length 0: no
// reply to that frame).
//
// What must hold: the tables keep one entry per channel, levels fit 16 bits,
// minimum payouts are never negative and every minimum payout the device
// stated in a refresh that succeeded is the amount it sent (little-endian,
// capped at the largest amount); a refresh that fails has told the operator
// why, unless the device answered "cannot do it now" (F5 and a reason),
// which the refresh leaves to its caller.
#include "devices/routes_levels.h"
#include "devices/setup.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/link_rig.h"

#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>

namespace {

using kestrova::fuzz::Bytes;

// The amount a minimum payout reply states: the bytes after F0 least
// significant first; one that does not fit 31 bits is the largest amount.
int32_t statedAmount(const Bytes& reply, std::size_t bytes)
{
    uint64_t value = 0;
    for (std::size_t i = 1; i <= bytes && i < reply.size(); ++i) {
        if (i > 4) {
            if (reply[i] != 0) return std::numeric_limits<int32_t>::max();
            continue;
        }
        value |= uint64_t(reply[i]) << (8 * (i - 1));
    }
    return int32_t(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestrova;
    static fuzz::LinkRig r;
    if (size < 3) return 0;
    static constexpr uint8_t kTypes[] = {kTypeValidator, kTypeCoriva,  kTypeLumera, kTypePellis,
                                         kTypeArvenis,   kTypeKord,    kTypeKordPayout};
    const uint8_t type = kTypes[data[0] % std::size(kTypes)];
    const uint8_t version = uint8_t(4 + data[1] % 5);
    const std::size_t channels = data[2] & 3;
    const std::size_t currencies = (data[2] >> 2) & 3;

    PayDeviceRecord device;
    device.DeviceType = type;
    device.DeviceName = DeviceTypeName(type);
    device.ProtocolVersion = version;
    device.FloatValueDisplayOff = (data[2] & 0x10) != 0;
    device.Command.PortNumber = fuzz::kRigPort;
    static const char* kNames[] = {"EUR", "GBP", "USD"};
    for (std::size_t i = 0; i < channels; ++i) {
        device.ChannelValues.push_back(int32_t(500 * (1 + i % 2)));
        device.ChannelCurrencies.push_back(kNames[i % 3]);
    }
    device.ChannelCount = uint8_t(channels);
    // As the setup leaves them: one entry per channel.
    device.ChannelLevels.assign(channels, 0);
    device.ChannelRoutes.assign(channels, "");
    for (std::size_t k = 0; k < currencies; ++k) device.Currencies.push_back(kNames[k]);
    device.CurrencyCount = uint8_t(currencies);
    device.MinimumPayouts.assign(currencies, 0);

    fuzz::ReplyScript script(data + 3, size - 3);
    // The last reply to each GET_NOTE_MIN_PAYOUT, by the currency it named
    // ("" below protocol 6).
    std::map<std::string, Bytes> minimum;
    r.device.answer = [&](const vxp::Frame& frame) -> std::optional<Bytes> {
        auto reply = script.next();
        if (reply && frame.data[0] == 0x3E)
            minimum[std::string(frame.data.begin() + 1, frame.data.end())] = *reply;
        return reply;
    };
    r.ui.messages.clear();
    const bool ok = RefreshChannelInfo(*r.link, device);
    r.device.answer = nullptr;

    // A two-byte F5 ends the refresh quietly: the exchange leaves the reason
    // to the caller. Every other failure is told.
    const vxp::VxpCommand& c = device.Command;
    const bool cannotProcess = c.ResponseStatus == vxp::kStatusReplyReceived &&
                               c.ResponseLength == 2 && c.ResponseBytes[0] == 0xF5;
    if (!ok && !cannotProcess) FUZZ_CHECK(!r.ui.messages.empty());
    FUZZ_CHECK(device.ChannelLevels.size() >= channels && device.ChannelRoutes.size() >= channels);
    for (int32_t level : device.ChannelLevels) FUZZ_CHECK(level >= 0 && level <= kMaxChannelLevel);
    for (int32_t m : device.MinimumPayouts) FUZZ_CHECK(m >= 0);
    if (!ok) return 0;

    for (const auto& [currency, reply] : minimum) {
        if (reply[0] != 0xF0) continue;  // a refusal: nothing was stated
        if (currency.empty()) {
            if (reply.size() < 2) continue;
            FUZZ_CHECK(!device.MinimumPayouts.empty() &&
                  device.MinimumPayouts[0] == statedAmount(reply, reply.size() - 1));
        } else {
            std::size_t k = 0;
            while (k < device.Currencies.size() && device.Currencies[k] != currency) ++k;
            FUZZ_CHECK(k < device.Currencies.size() && reply.size() >= 5 &&
                  device.MinimumPayouts[k] == statedAmount(reply, 4));
        }
    }
    return 0;
}
