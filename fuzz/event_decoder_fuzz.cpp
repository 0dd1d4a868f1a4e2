// Feeds arbitrary event sequences to the event decoder, for every device
// type, protocol version and report mode, over a link whose device answers
// every command at once (EVENT_ACK, the reject reason, the enable sequence,
// the refreshes). The decoder must not crash, must read nothing outside the
// events, and the walk must end.
//
// Input: a type byte, a version byte, a mode byte (bit 0 channel-report mode,
// bit 1 values with NOTE STORED, bit 2 acknowledged polling, bits 3-4 the
// number of currencies, 0 to 3), a filler byte for the device's replies to
// every command but the poll (below), then the events. The whole sequence goes to the
// decoder at once, however long; then it is reported again by the device
// over as many polls as it takes, 254 bytes per reply (the most that fits
// after F0), so the state one reply leaves is what the next one meets.
#include "devices/setup.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/link_rig.h"
#include "run/poll.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kestrova::fuzz::Bytes;

kestrova::PayDeviceRecord makeDevice(uint8_t type, uint8_t version, uint8_t mode)
{
    kestrova::PayDeviceRecord d;
    d.Present = 1;
    d.DeviceType = type;
    d.DeviceName = kestrova::DeviceTypeName(type);
    d.ProtocolVersion = version;
    d.FloatValueDisplayOff = mode & 1;
    d.FloatValueWithStored = (mode >> 1) & 1;
    d.EventAckMode = (mode >> 2) & 1;
    d.Command.PortNumber = kestrova::fuzz::kRigPort;
    d.ChannelCount = 3;
    d.ChannelValues = {500, 1000, 2000};
    d.ChannelCurrencies = {"EUR", "EUR", "GBP"};
    d.ChannelLevels = {0, 0, 0};
    d.ChannelRoutes = {"", "", ""};
    const std::size_t currencies = (mode >> 3) & 3;
    const char* names[] = {"EUR", "GBP", "USD"};
    for (std::size_t k = 0; k < currencies; ++k) {
        d.Currencies.push_back(names[k]);
        d.CurrencyTotals.push_back(int32_t(10000 * (k + 1)));
        d.MinimumPayouts.push_back(0);
        d.PayoutRequests.push_back({int32_t(2000 * (k + 1)), 0, names[k]});
        d.FloatRequests.push_back({int32_t(700 * (k + 1)), 0, names[k]});
        d.CurrencyRequests3.push_back({0, 0, names[k]});
    }
    d.CurrencyCount = uint8_t(currencies);
    d.Run.WindowOpen = true;
    return d;
}

// The most event bytes one poll reply carries after F0.
constexpr std::size_t kMaxEventsPerReply = 254;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kestrova::fuzz::LinkRig rig;
    if (size < 4) return 0;
    static constexpr uint8_t kTypes[] = {0, 3, 6, 7, 9, 13, 14, 0xFF};
    const uint8_t type = kTypes[data[0] % 8];
    const uint8_t version = uint8_t(4 + data[1] % 5);
    const uint8_t mode = data[2];
    const uint8_t filler = data[3];
    rig.ui.messages.clear();  // nothing may pile up from one input to the next
    const std::size_t n = size - 4;

    kestrova::SystemDevices system;
    system.Devices.push_back(makeDevice(type, version, mode));
    system.Devices.push_back(makeDevice(kestrova::kTypeCoriva, 6, 0x18));
    system.DeviceCount = 2;
    kestrova::RunContext run{*rig.link, system, {}};
    const std::size_t currencies = system.Devices[0].CurrencyRequests3.size();

    // The events straight into the decoder, in an exactly sized buffer so a
    // read past the end is caught.
    system.Devices[0].Run.EventBuffer.assign(data + 4, data + size);
    system.Devices[0].Run.EventBuffer.shrink_to_fit();
    kestrova::DecodeEvents(run, 0);

    // And as poll replies: the poll gets F0 and this reply's events, every
    // other command twelve filler bytes, behind an F0 unless the filler is a
    // reply code itself (so refusals are answered too).
    Bytes pollReply;
    rig.device.answer = [&](const vxp::Frame& frame) -> std::optional<Bytes> {
        const uint8_t code = frame.data[0];
        if (code == 0x07 || code == 0x56) return pollReply;
        Bytes other(12, filler);
        if (filler < 0xF0) other[0] = 0xF0;
        return other;
    };
    std::size_t at = 0;
    do {
        const std::size_t take = std::min(n - at, kMaxEventsPerReply);
        pollReply.assign(1, 0xF0);
        pollReply.insert(pollReply.end(), data + 4 + at, data + 4 + at + take);
        at += take;
        kestrova::PollDevice(run, 0);

        // The tables keep their size, and the buffer holds this poll's
        // events only.
        const kestrova::PayDeviceRecord& d = system.Devices[0];
        FUZZ_CHECK(d.CurrencyRequests3.size() == currencies);
        FUZZ_CHECK(d.Run.EventBuffer == Bytes(pollReply.begin() + 1, pollReply.end()));
    } while (at < n);
    rig.device.answer = nullptr;
    return 0;
}
