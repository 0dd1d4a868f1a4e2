// The simulated system from a configuration file, and the demo system.
#pragma once

#include "sim/simulator.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::sim {

// Parses a configuration's text; `name` starts every error message
// ("NAME:LINE: what is wrong"). Nothing on the first error.
std::optional<std::vector<PortConfig>> parseConfig(std::string_view text, const std::string& name,
                                                   std::string& error);

// Reads and parses the file at `path`.
std::optional<std::vector<PortConfig>> readConfigFile(const std::string& path, std::string& error);

// The ready cash system of --demo: COM30 with a Lumera (0), a banknote
// validator (1) and a Coriva (16); COM31 with a Pellis (0).
std::vector<PortConfig> demoSystem();

}  // namespace kestrova::sim
