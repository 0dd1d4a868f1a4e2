/*
 * Runs a shell command line through popen and returns its exit status with everything it printed
 * on standard output. runCli merges standard error into that output, while runProgram sends
 * standard error to a file in a temporary folder and reads it into `errors` afterwards.
 */
#include "tests/support/cli_run.h"

#include <sys/wait.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kestrova::test {

namespace {

CliRun run(const std::string& cmd)
{
    FILE* pipe = ::popen(cmd.c_str(), "r");
    // When popen cannot start the shell, the default CliRun comes back: status -1 and empty
    // output.
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, {}};
}

}  // namespace

CliRun runCli(const std::string& args)
{
    return run(std::string(KESTROVA_CLI_PATH) + " " + args + " 2>&1");
}

CliRun runProgram(const std::string& program, const std::string& args)
{
    QTemporaryDir dir;
    const std::string errors = dir.filePath("stderr").toStdString();
    CliRun result = run(program + " " + args + " 2>" + errors);
    std::ifstream in(errors, std::ios::binary);
    result.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

}  // namespace kestrova::test
