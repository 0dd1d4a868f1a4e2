#pragma once

#include <string>
#include <vector>

namespace kestrova::cli {

// Each subcommand takes the arguments after its name and returns the exit status.
int sendCommand(const std::vector<std::string>& args);
int portsCommand(const std::vector<std::string>& args);
// Makes the process-wide protocol library open COM numbers through the
// machine's serial ports (sysfs) and then the port folder.
void installPortResolver();
int settingsCommand(const std::vector<std::string>& args);
int scanCommand(const std::vector<std::string>& args);

}  // namespace kestrova::cli
