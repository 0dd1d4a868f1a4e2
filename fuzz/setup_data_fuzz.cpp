// Feeds arbitrary setup-data replies to the reader in both layouts, for
// every device type and protocol version: no read may leave the reply, and
// what it accepts must be consistent.
#include "devices/setup.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t type = data[0] % 16;
    const uint8_t version = uint8_t(4 + data[1] % 5);
    // An exactly sized copy, so a read past the end is caught.
    const std::size_t n = size - 2;
    auto reply = std::make_unique<uint8_t[]>(n ? n : 1);
    std::copy(data + 2, data + size, reply.get());
    for (auto layout : {kestrova::SetupLayout::A, kestrova::SetupLayout::B}) {
        kestrova::PayDeviceRecord device;
        device.DeviceType = type;
        device.DeviceName = "Device";
        device.ProtocolVersion = version;
        const auto result = kestrova::ReadSetupData(device, layout, {reply.get(), n});
        if (!result.ok) continue;
        if (device.ChannelCount == 0 || device.ChannelValues.size() != device.ChannelCount ||
            device.ChannelCurrencies.size() != device.ChannelCount ||
            device.CurrencyCount != device.Currencies.size() || device.CurrencyCount == 0 ||
            device.CurrencyCount > kestrova::kMaxCurrencies)
            std::abort();
    }
    return 0;
}
