#pragma once

#include <string>
#include <vector>

namespace kestrova::cli {

// Each subcommand takes the arguments after its name and returns the exit status.
int sendCommand(const std::vector<std::string>& args);

}  // namespace kestrova::cli
