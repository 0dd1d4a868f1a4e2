#include "tests/support/cli_run.h"

#include <sys/wait.h>

#include <cstdio>

namespace kestrova::test {

CliRun runCli(const std::string& args)
{
    const std::string cmd = std::string(KESTROVA_CLI_PATH) + " " + args + " 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace kestrova::test
