// Reading the setup data of the two layouts into a device record.
#include "devices/setup.h"

#include <algorithm>
#include <limits>

namespace kestrova {

namespace {

// Three bytes from `at` as text; callers check beforehand that at + 3 lies within the span.
std::string text3(std::span<const uint8_t> bytes, std::size_t at)
{
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), 3);
}

SetupReadResult fail(std::string text)
{
    return {false, std::move(text)};
}

// `channels` is 0 when the channel count byte has not been reached.
SetupReadResult tooShort(const PayDeviceRecord& device, std::size_t have, std::size_t need,
                         unsigned channels)
{
    return fail("The setup data of " + device.DeviceName + " is too short: " +
                std::to_string(have) + " bytes where " + std::to_string(channels) +
                " channels need " + std::to_string(need));
}

bool fitsInt32(int64_t v)
{
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Sizes the channel tables for n channels.
void sizeChannels(PayDeviceRecord& device, uint8_t n)
{
    // Every table is reset to n entries and currencies default to CountryCode, so CountryCode must
    // be read first.
    device.ChannelCount = n;
    device.ChannelValues.assign(n, 0);
    device.ChannelCurrencies.assign(n, device.CountryCode);
    device.ChannelRoutes.assign(n, std::string());
    device.ChannelLevels.assign(n, 0);
    device.ChannelWords.assign(n, 0);
}

// The currency table: each channel's currency once, in order of first
// appearance (one entry, the country code, without per-channel currencies).
SetupReadResult buildCurrencies(PayDeviceRecord& device, bool perChannel)
{
    // Order of first appearance: channels EUR, GBP, EUR give EUR, GBP.
    std::vector<std::string> currencies;
    if (perChannel) {
        for (const auto& c : device.ChannelCurrencies)
            if (std::find(currencies.begin(), currencies.end(), c) == currencies.end())
                currencies.push_back(c);
    } else {
        currencies.push_back(device.CountryCode);
    }
    // Over 101 fails before the currency tables change; 101 or fewer also fits CurrencyCount's
    // uint8_t.
    if (currencies.size() > kMaxCurrencies)
        return fail(device.DeviceName + " reports " + std::to_string(currencies.size()) +
                    " currencies; at most 101 can be used");
    device.Currencies = std::move(currencies);
    const std::size_t count = device.Currencies.size();
    device.CurrencyCount = uint8_t(count);
    device.CurrencyTotals.assign(count, 0);
    device.MinimumPayouts.assign(count, 0);
    device.FloatRequests.assign(count, {});
    device.PayoutRequests.assign(count, {});
    device.CurrencyRequests3.assign(count, {});
    for (std::size_t i = 0; i < count; ++i) {
        device.FloatRequests[i].Currency = device.Currencies[i];
        device.PayoutRequests[i].Currency = device.Currencies[i];
        device.CurrencyRequests3[i].Currency = device.Currencies[i];
    }
    return {};
}

SetupReadResult readLayoutA(PayDeviceRecord& device, std::span<const uint8_t> r)
{
    // Header: country text at 6 to 8, a 24-bit big-endian multiplier at 9 to 11, the channel count
    // at 12.
    if (r.size() < 13) return tooShort(device, r.size(), 13, 0);
    device.CountryCode = text3(r, 6);
    const uint32_t multiplier = uint32_t(r[9]) << 16 | uint32_t(r[10]) << 8 | r[11];
    const uint8_t n = r[12];
    if (n == 0) return fail(device.DeviceName + " reports no value channels in its setup data");
    // The scale byte follows 2n bytes from 13: n = 4 puts it at 21 and needs 22 bytes.
    const std::size_t scaleAt = 13 + 2 * std::size_t(n);
    if (r.size() < scaleAt + 1) return tooShort(device, r.size(), scaleAt + 1, n);

    if (device.DeviceType == kTypePellis) {
        device.ValueScale = 100;
    } else {
        // A scale byte of 0 is read as 100.
        device.ValueScale = r[scaleAt] == 0 ? 100 : r[scaleAt];
    }
    // At version 6 or above with multiplier 0, values come as 32-bit words with a currency per
    // channel.
    const bool perChannel = device.ProtocolVersion >= 6 && multiplier == 0;
    // Per-channel currencies start at 17 + 2n and words at 17 + 5n: n = 2 puts currencies at 21
    // and 24, words at 27 and 31, and needs 35 bytes.
    const std::size_t need = perChannel ? 17 + 9 * std::size_t(n) : scaleAt + 1;
    if (r.size() < need) return tooShort(device, r.size(), need, n);

    sizeChannels(device, n);
    for (std::size_t i = 0; i < n; ++i) {
        int64_t value;
        if (perChannel) {
            device.ChannelCurrencies[i] = text3(r, 17 + 2 * n + 3 * i);
            const std::size_t at = 17 + 5 * n + 4 * i;
            const uint32_t word =
                uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 |
                uint32_t(r[at + 3]) << 24;
            // Little-endian word times scale: word 5 with scale 100 gives 500.
            value = int64_t(word) * device.ValueScale;
        } else {
            // Byte times multiplier times scale: 5 × 1 × 100 gives 500.
            value = int64_t(r[13 + i]) * multiplier * device.ValueScale;
        }
        // Computed in 64 bits so a value beyond int32 is caught rather than wrapped; the whole
        // read then fails.
        if (!fitsInt32(value))
            return fail("The value of channel " + std::to_string(i + 1) + " of " +
                        device.DeviceName + " is out of range");
        device.ChannelValues[i] = int32_t(value);
    }
    return buildCurrencies(device, perChannel);
}

SetupReadResult readLayoutB(PayDeviceRecord& device, std::span<const uint8_t> r)
{
    // Header: country text at 6 to 8, the device's own protocol version at 9, the channel count at
    // 10.
    if (r.size() < 11) return tooShort(device, r.size(), 11, 0);
    device.CountryCode = text3(r, 6);
    device.ProtocolVersion = r[9];
    const uint8_t n = r[10];
    if (n == 0) return fail(device.DeviceName + " reports no value channels in its setup data");
    const bool perChannel = device.ProtocolVersion >= 6;
    // 16-bit values from 11, then 3-byte currencies at version 6 or above: n = 3 at version 6
    // needs 26 bytes.
    const std::size_t need = 11 + 2 * std::size_t(n) + (perChannel ? 3 * std::size_t(n) : 0);
    if (r.size() < need) return tooShort(device, r.size(), need, n);

    // The scale is 100, but values here are stored as read, not multiplied by it.
    device.ValueScale = 100;
    sizeChannels(device, n);
    for (std::size_t i = 0; i < n; ++i) {
        // Little-endian: bytes 64 00 give 100.
        device.ChannelValues[i] = int32_t(r[11 + 2 * i] | r[12 + 2 * i] << 8);
        if (perChannel) device.ChannelCurrencies[i] = text3(r, 11 + 2 * n + 3 * i);
    }
    return buildCurrencies(device, perChannel);
}

}  // namespace

SetupReadResult ReadSetupData(PayDeviceRecord& device, SetupLayout layout,
                              std::span<const uint8_t> reply)
{
    return layout == SetupLayout::A ? readLayoutA(device, reply) : readLayoutB(device, reply);
}

}  // namespace kestrova
