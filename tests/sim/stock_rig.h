// Devices with a known stock, driven in process like a host drives them:
// set the version, enable, send a request, poll until the device is quiet.
#pragma once

#include "tests/sim/sim_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::sim::test {

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline Bytes le16(uint16_t v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}

inline Bytes cur(const std::string& c)
{
    return Bytes(c.begin(), c.end());
}

// EUR 5, 10, 20, 50, 100, 200, 500 holding 3, 2, 2, 1, 0, 0, 0: 125.00.
inline DeviceConfig lumera(uint8_t maxVersion = 8)
{
    DeviceConfig c = defaultDevice(DeviceType::Lumera, 1, 0, maxVersion);
    c.stock.levels = {3, 2, 2, 1, 0, 0, 0};
    return c;
}

// EUR 0.01 to 2.00, ten of each: 38.80.
inline DeviceConfig coriva(uint8_t maxVersion = 8)
{
    DeviceConfig c = defaultDevice(DeviceType::Coriva, 1, 16, maxVersion);
    c.stock.levels.assign(c.channels.size(), 10);
    return c;
}

// EUR 5 to 100 holding the notes 5, 10, 20 (20 on top).
inline DeviceConfig pellis(uint8_t maxVersion = 8)
{
    DeviceConfig c = defaultDevice(DeviceType::Pellis, 1, 0, maxVersion);
    c.stock.notes = {{500, "EUR"}, {1000, "EUR"}, {2000, "EUR"}};
    return c;
}

class StockHost : public HostSide {
public:
    explicit StockHost(DeviceConfig config, uint8_t version = 6) : HostSide(std::move(config))
    {
        EXPECT_EQ(reply({0x06, version}), Bytes{0xF0});
    }

    // The enable sequence the console sends this type.
    void enable()
    {
        EXPECT_EQ(reply({0x0A}), Bytes{0xF0});
        const DeviceType t = device.config().type;
        if (t == DeviceType::Lumera || t == DeviceType::KordPayout || t == DeviceType::Pellis) {
            EXPECT_EQ(reply({0x5C}), Bytes{0xF0});
        }
    }

    // Polls (0x07) until a poll is answered F0 alone; the replies before it.
    std::vector<Bytes> pollUntilQuiet(std::size_t maxPolls = 50)
    {
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < maxPolls; ++i) {
            Bytes r = reply({0x07});
            if (r == Bytes{0xF0}) return out;
            out.push_back(std::move(r));
        }
        ADD_FAILURE() << "still reporting events after " << maxPolls << " polls";
        return out;
    }

    std::vector<uint32_t> levels() const
    {
        std::vector<uint32_t> out;
        for (std::size_t i = 0; i < device.state().stock.channelCount(); ++i)
            out.push_back(device.state().stock.level(i));
        return out;
    }
    uint64_t paid(const std::string& currency) const
    {
        const auto& p = device.state().paid;
        const auto it = p.find(currency);
        return it == p.end() ? 0 : it->second;
    }
};

}  // namespace kestrova::sim::test
