// kestrova-sim's command line.
#pragma once

#include "sim/simulator.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {

struct Options {
    SimConfig config;  // folders absolute, control path filled in
};

// Reads the simulator's options (the command line as main() hands them on:
// "--name value", "--demo"). On a bad argument returns nothing and fills
// `error` with a message for the user.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

}  // namespace kestrova::sim
