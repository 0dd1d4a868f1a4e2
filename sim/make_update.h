// `kestrova-sim make-update`: writes an update file for a simulated device.
#pragma once

#include <string>
#include <vector>

namespace kestrova::sim {

// Runs the subcommand with the arguments after "make-update"; returns the
// exit status (0 written, 2 bad arguments, 1 a file could not be read or
// written) and fills `error` with the message otherwise.
int makeUpdate(const std::vector<std::string>& args, std::string& error);

}  // namespace kestrova::sim
