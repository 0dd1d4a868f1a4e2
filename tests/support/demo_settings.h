// Console settings for the simulator's systems: the search addresses that
// find the devices, and the Lumera's notes routed to payout (a fresh store
// routes them to the cash box). Header-only: the window tests include it.
#pragma once

#include "platform/settings.h"
#include "platform/settings_keys.h"

#include <string>

namespace kestrova::test {

inline void SeedDemoSettings(SettingsStore& settings, const std::string& searchAddresses = "0, 1, 16")
{
    writeText(settings, keys::kSearchAddresses, searchAddresses);
    for (int i = 0; i < 7; ++i)
        settings.save(kApplication, keys::kSectionStartupUpper,
                      "NOTEROUTE" + std::to_string(i) + " Lumera", "Payout");
}

}  // namespace kestrova::test
