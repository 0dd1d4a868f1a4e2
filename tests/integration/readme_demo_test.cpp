// The README's example, run as written against `kestrova-sim --demo` with a
// fresh settings store: the amount it pays is paid in full.
#include "tests/support/sim_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The commands of the README's "Terminal 2" block: its indented lines, up to
// the first line that is neither indented nor blank.
std::vector<std::string> readmeSteps()
{
    std::ifstream readme(std::string(KESTROVA_SOURCE_DIR) + "/README.md");
    std::vector<std::string> steps;
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (!inBlock) {
            inBlock = line == "Terminal 2:";
            continue;
        }
        if (line.rfind("    ", 0) == 0) steps.push_back(line.substr(4));
        else if (!line.empty()) break;
    }
    return steps;
}

struct ShellRun {
    int status = -1;
    std::string output;
};

ShellRun runShell(const std::string& script)
{
    FILE* pipe = ::popen(("bash -c '" + script + "' 2>&1").c_str(), "r");
    if (!pipe) return {};
    ShellRun run;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) run.output.append(buf, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// "EUR 65.00\nOK" as hundredths.
long paidCents(const std::string& reply)
{
    std::istringstream in(reply);
    std::string currency, amount;
    in >> currency >> amount;
    const auto dot = amount.find('.');
    if (currency != "EUR" || dot == std::string::npos) return -1;
    return std::stol(amount.substr(0, dot)) * 100 + std::stol(amount.substr(dot + 1));
}

}  // namespace

TEST(ReadmeDemo, TheExamplePaysItsAmountInFull)
{
    const std::vector<std::string> steps = readmeSteps();
    ASSERT_GE(steps.size(), 2u) << "no command block after \"Terminal 2:\" in README.md";
    ASSERT_EQ(steps.front().rfind("cli=", 0), 0u) << steps.front();
    ASSERT_NE(steps.back().find("$cli pay 67.30"), std::string::npos) << steps.back();

    kestrova::test::SimProcess sim({"--demo"});
    QTemporaryDir settings;  // a store no other test has written
    std::string script = "set -e; export XDG_CONFIG_HOME=" + settings.path().toStdString() +
                         "; cli=" + KESTROVA_CLI_PATH + "\n";
    for (std::size_t i = 1; i < steps.size(); ++i) {
        ASSERT_EQ(steps[i].find('\''), std::string::npos) << "quote in a step: " << steps[i];
        script += steps[i] + "\n";
    }

    const ShellRun run = runShell(script);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\nPaid: 67.30 EUR\n"), std::string::npos) << run.output;
    // What the devices paid out, from the simulator.
    long paid = 0;
    for (const char* device : {"COM30 0", "COM30 16", "COM31 0"}) {
        const long cents = paidCents(sim.control(std::string("paid ") + device));
        ASSERT_GE(cents, 0) << device;
        paid += cents;
    }
    EXPECT_EQ(paid, 6730) << run.output;
}
