// Runs kestrova-cli as a child process with the test's environment (its
// settings folder and the simulator's port folder) and collects its output.
#pragma once

#include <string>

namespace kestrova::test {

struct CliRun {
    int status = -1;     // exit status, -1 when it did not exit normally
    std::string output;  // standard output and standard error together
    std::string errors;  // standard error, when it was kept apart (runProgram)
};

// `args` are appended to the program path as they stand (shell words).
CliRun runCli(const std::string& args);

// Runs `program` (a path) with `args` and keeps its standard output in
// `output` and its standard error apart in `errors`.
CliRun runProgram(const std::string& program, const std::string& args);

}  // namespace kestrova::test
