// CPU time of a running system: `kestrova-cli run --seconds N` against six
// simulated devices, as a child process. Its CPU time is read from /proc when
// it prints "RUN SYSTEM" (the devices are found, set up and enabled, and the
// 300 ms timer is running) and from wait4() when it has ended; the difference
// over the wall time between the two is what the running system costs, as a
// share of one core. The whole run's share (start-up included) is printed
// too. Both with the simulator answering at once (pacing off) and sending at
// 9600 baud. The simulator's own CPU time over the same stretch is printed
// beside it, as information.
// Prints `name value unit` lines; run by hand (see docs/performance.md).
//
//   bench_run_cpu [SECONDS [ROUNDS]]   length of each run (default 20), rounds (default 3)
#include "bench/bench_support.h"
#include "platform/settings.h"
#include "platform/settings_keys.h"
#include "tests/support/sim_process.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

using namespace kestrova;
using namespace kestrova::bench;

namespace {

// Six devices, the most the system opens windows for, on two ports.
constexpr const char* kConfig =
    "port COM52\n"
    "port COM53\n"
    "device COM52 0 lumera\n"
    "device COM52 1 validator\n"
    "device COM52 16 coriva\n"
    "device COM53 0 pellis\n"
    "device COM53 2 arvenis\n"
    "device COM53 3 kord-payout\n";
constexpr const char* kSearchAddresses = "0-3, 16";

struct ChildRun {
    bool ok = false;
    double cpuMs = 0;         // user plus system, whole run
    double wallMs = 0;        // whole run
    double runningCpuMs = 0;  // from "RUN SYSTEM" to the end
    double runningWallMs = 0;
    double simCpuMs = -1;     // the simulator's, over the same stretch
};

// Runs `kestrova-cli run --seconds N`, reading its output for the start of
// the run, and reaps it.
ChildRun runCli(test::SimProcess& sim, const std::string& empty, int seconds)
{
    std::vector<std::string> words{KESTROVA_CLI_PATH, "run", "--seconds", std::to_string(seconds),
                                   "--sysfs", empty, "--dev", empty};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error != 0) {
        ::close(out[0]);
        return {};
    }

    // Blocking reads: this process sleeps while the child runs.
    std::string text;
    double cpuAtRun = -1, simAtRun = -1;
    Clock::time_point runAt{};
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, std::size_t(n));
        if (cpuAtRun < 0 && text.find("RUN SYSTEM") != std::string::npos) {
            cpuAtRun = otherProcessCpuMs(pid);
            simAtRun = otherProcessCpuMs(sim.pid());
            runAt = Clock::now();
        }
    }
    ::close(out[0]);

    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return {};
    const double simAtEnd = otherProcessCpuMs(sim.pid());
    ChildRun r;
    r.wallMs = millisSince(start);
    r.cpuMs = cpuMs(usage);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && cpuAtRun >= 0;
    if (!r.ok) return r;
    r.runningCpuMs = r.cpuMs - cpuAtRun;
    r.runningWallMs = millisSince(runAt);
    if (simAtRun >= 0 && simAtEnd >= 0) r.simCpuMs = simAtEnd - simAtRun;
    return r;
}

int run(int seconds, int rounds)
{
    PrivateFolders folders;
    test::SimProcess sim({}, false, kConfig);
    {
        SettingsStore settings;
        writeText(settings, keys::kSearchAddresses, kSearchAddresses);
    }

    struct Mode {
        const char* tag;
        const char* pace;
    };
    for (const Mode mode : {Mode{"unpaced", "pace 0"}, Mode{"9600", "pace 9600"}}) {
        sim.control(mode.pace);
        std::vector<double> share, whole, simShare;
        for (int r = 0; r < rounds; ++r) {
            const ChildRun run = runCli(sim, folders.emptyFolder(), seconds);
            if (!run.ok) {
                std::fprintf(stderr, "bench_run_cpu (%s): kestrova-cli run failed\n", mode.tag);
                return 1;
            }
            share.push_back(100.0 * run.runningCpuMs / run.runningWallMs);
            whole.push_back(100.0 * run.cpuMs / run.wallMs);
            if (run.simCpuMs >= 0) simShare.push_back(100.0 * run.simCpuMs / run.runningWallMs);
            std::fprintf(stderr, "  %s: running %.0f ms CPU in %.0f ms; whole run %.0f ms CPU in %.0f ms\n",
                         mode.tag, run.runningCpuMs, run.runningWallMs, run.cpuMs, run.wallMs);
        }
        const std::string name = std::string("run_cpu_share_") + mode.tag;
        const Spread s = spread(share);
        print((name + "_median").c_str(), s.median, "%core", 2);
        print((name + "_max").c_str(), s.max, "%core", 2);
        print((std::string("run_cpu_share_whole_") + mode.tag + "_median").c_str(),
              spread(whole).median, "%core", 2);
        if (!simShare.empty())
            print((std::string("sim_cpu_share_") + mode.tag + "_median").c_str(),
                  spread(simShare).median, "%core", 2);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "bench_run_cpu [SECONDS [ROUNDS]]";
    const int seconds = countArg(argc, argv, 1, 20, usage);
    const int rounds = countArg(argc, argv, 2, 3, usage);
    QCoreApplication app(argc, argv);
    try {
        return run(seconds, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_run_cpu: %s\n", e.what());
        return 1;
    }
}
