// The control channel's commands: one text line in, reply lines out, the
// last one "OK" or "ERR <reason>".
#pragma once

#include "sim/simulator.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::sim {

struct ControlReply {
    std::vector<std::string> lines;  // empty for a blank or comment line
    bool quit = false;
};

ControlReply runControlCommand(Simulator& sim, std::string_view line);

// Usage of the control commands, one line each.
const std::vector<std::string>& controlHelp();

}  // namespace kestrova::sim
