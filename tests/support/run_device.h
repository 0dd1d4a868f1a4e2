// A device record as the run loop holds it after setup, for tests that
// start from a running system: one currency (EUR), every table sized to the
// channels, one request slot per table, the device window open.
#pragma once

#include "devices/device_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::test {

inline PayDeviceRecord RunDevice(uint8_t type, const std::vector<int32_t>& values,
                                 const std::vector<int32_t>& levels = {},
                                 const std::vector<std::string>& routes = {})
{
    PayDeviceRecord d;
    d.DeviceType = type;
    d.DeviceName = DeviceTypeName(type);
    d.ProtocolVersion = 6;
    d.ChannelCount = uint8_t(values.size());
    d.ChannelValues = values;
    d.ChannelCurrencies.assign(values.size(), "EUR");
    d.ChannelLevels = levels.empty() ? std::vector<int32_t>(values.size(), 0) : levels;
    d.ChannelRoutes = routes.empty() ? std::vector<std::string>(values.size(), "Payout") : routes;
    d.Currencies = {"EUR"};
    d.CurrencyCount = 1;
    d.PayoutRequests = {{0, 0, "EUR"}};
    d.FloatRequests = {{0, 0, "EUR"}};
    d.CurrencyTotals = {0};
    d.MinimumPayouts = {0};
    d.CurrencyRequests3 = {{0, 0, "EUR"}};
    d.Run.WindowOpen = true;
    return d;
}

}  // namespace kestrova::test
