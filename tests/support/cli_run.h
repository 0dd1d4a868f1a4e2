// Runs kestrova-cli as a child process with the test's environment (its
// settings folder and the simulator's port folder) and collects its output.
#pragma once

#include <string>

namespace kestrova::test {

struct CliRun {
    int status = -1;     // exit status, -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// `args` are appended to the program path as they stand (shell words).
CliRun runCli(const std::string& args);

}  // namespace kestrova::test
