// `kestrova-cli scan` over two simulated ports with the search addresses
// 0-15 and three devices, the simulator sending at 9600 baud, against its
// floor: every silent probe waits out its 200 ms time-out, and every answered
// exchange takes at least the line time of its command and reply frames.
// Prints `name value unit` lines; run by hand (see docs/performance.md).
//
//   bench_scan [RUNS]   timed runs after one warm-up (default 5)
#include "bench/bench_support.h"
#include "tests/support/sim_process.h"
#include "vxp/frame.h"
#include "vxp/records.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using namespace kestrova;
using namespace kestrova::bench;

namespace {

// Three devices on two ports, at addresses inside 0-15.
constexpr const char* kConfig =
    "port COM40\n"
    "port COM41 cdc_acm\n"
    "device COM40 0 lumera\n"
    "device COM40 7 coriva\n"
    "device COM41 3 pellis\n";
constexpr const char* kSearchAddresses = "0-15";
constexpr double kProbeTimeoutMs = 200;  // one attempt per probe
constexpr double kBaud = 9600;
constexpr double kBitsPerByte = 10;

struct Result {
    int status = -1;  // exit status, -1 when it did not exit by itself
    double wallMs = 0;
    double cpuMs = 0;
};

// Runs kestrova-cli with `args`, its output into `outputFile`.
Result runCli(const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<std::string> words{KESTROVA_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    Result result;
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + words[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    result.wallMs = millisSince(start);
    result.cpuMs = cpuMs(usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// What one scan's output tells about its exchanges.
struct ScanLog {
    int probes = 0;               // "Checking VXP address" lines
    std::vector<std::pair<int, int>> found;  // (port, address) of answered probes
    int blocks = 0;               // comms-log blocks: exchanges through the checking exchange
    double blockWireBytes = 0;    // their command and reply frames as they crossed the line
    std::vector<std::string> messages;     // "Kestrova: ..." message boxes
};

int wordCount(const std::string& text)
{
    std::istringstream in(text);
    int n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
}

ScanLog readScanLog(const std::string& file)
{
    ScanLog log;
    std::ifstream in(file);
    const std::string transmit = "Encrypted packet transmit:";
    const std::string receive = "Encrypted packet receive :";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Checking VXP address", 0) == 0) {
            ++log.probes;
        } else if (line.rfind("Device found at Port ", 0) == 0) {
            int port = 0, address = 0;
            if (std::sscanf(line.c_str(), "Device found at Port %d address %d", &port, &address) == 2)
                log.found.emplace_back(port, address);
        } else if (line.rfind("Packet# ", 0) == 0) {
            ++log.blocks;
        } else if (line.rfind("Kestrova: ", 0) == 0) {
            log.messages.push_back(line);
        } else if (line.rfind(transmit, 0) == 0) {
            // Masked bytes ("**") are bytes on the line too.
            log.blockWireBytes += wordCount(line.substr(transmit.size()));
        } else if (line.rfind(receive, 0) == 0) {
            log.blockWireBytes += wordCount(line.substr(receive.size()));
        }
    }
    return log;
}

int run(int runs)
{
    PrivateFolders folders;
    test::SimProcess sim({"--pace", "9600"}, false, kConfig);
    QTemporaryDir scratch;
    const std::string output = scratch.path().toStdString() + "/scan.txt";
    const std::vector<std::string> scan{"scan", "--sysfs", folders.emptyFolder(), "--dev",
                                        folders.emptyFolder()};

    auto set = [&](const char* key, const char* value) {
        if (runCli({"settings", "set", "Kestrova", "Startup", key, value}, output).status != 0)
            throw std::runtime_error(std::string("cannot set ") + key);
    };
    set("SEARCH_ADDRESSES", kSearchAddresses);
    set("COMS_LOG_ENABLE", "False");

    runCli(scan, output);  // warm up
    std::vector<double> wall, cpu;
    std::vector<uint64_t> executed;
    int status = 0;
    for (int i = 0; i < runs; ++i) {
        sim.control("reset-counts");
        const Result r = runCli(scan, output);
        wall.push_back(r.wallMs);
        cpu.push_back(r.cpuMs);
        executed.push_back(executedCommands(sim));
        if (r.status != 0) status = r.status;
    }

    // One more run with the comms log printed, to read the exchanges and
    // their frames; it is not timed, as printing the log costs time of its own.
    set("COMS_LOG_ENABLE", "True");
    sim.control("reset-counts");
    runCli(scan, output);
    const uint64_t executedLogged = executedCommands(sim);
    const ScanLog log = readScanLog(output);
    set("COMS_LOG_ENABLE", "False");

    // The probes go straight through the protocol library and are not in
    // the comms log: a SYNC and its F0 reply, with the first sequence flag.
    double probeBytes = 0;
    for (const auto& [port, address] : log.found) {
        const uint8_t addr = uint8_t(address);
        probeBytes += double(vxp::encodeFrame(addr, std::vector<uint8_t>{vxp::kCommandSync}).size());
        probeBytes += double(vxp::encodeFrame(addr, std::vector<uint8_t>{0xF0}).size());
    }
    const int silent = log.probes - int(log.found.size());
    const int answered = log.blocks + int(log.found.size());
    const double lineBytes = log.blockWireBytes + probeBytes;
    const double lineMs = lineBytes * kBitsPerByte * 1000.0 / kBaud;
    const double floorMs = silent * kProbeTimeoutMs + lineMs;

    const Spread w = spread(wall);
    print("scan_time_median", w.median, "ms", 1);
    print("scan_time_min", w.min, "ms", 1);
    print("scan_time_max", w.max, "ms", 1);
    print("scan_host_cpu_median", spread(cpu).median, "ms", 1);
    print("scan_exit_status", status, "status", 0);
    print("scan_devices_found", double(log.found.size()), "devices", 0);
    print("scan_probes_silent", silent, "probes", 0);
    print("scan_exchanges_answered", answered, "exchanges", 0);
    print("scan_commands_executed", double(executedLogged), "commands", 0);
    print("scan_line_bytes", lineBytes, "bytes", 0);
    print("scan_line_time", lineMs, "ms", 1);
    print("scan_floor", floorMs, "ms", 1);
    print("scan_ratio", w.median / floorMs, "x", 2);

    // The floor holds only when every answered exchange is in the count.
    if (uint64_t(answered) != executedLogged)
        std::fprintf(stderr,
                     "bench_scan: the comms log and probes show %d answered exchanges, the "
                     "simulator executed %llu commands: the floor misses some exchanges\n",
                     answered, static_cast<unsigned long long>(executedLogged));
    for (uint64_t n : executed)
        if (n != executedLogged)
            std::fprintf(stderr, "bench_scan: a timed run executed %llu commands, the counted one %llu\n",
                         static_cast<unsigned long long>(n), static_cast<unsigned long long>(executedLogged));
    if (status != 0) {
        std::fprintf(stderr, "bench_scan: kestrova-cli scan exited %d; its messages:\n", status);
        for (const auto& m : log.messages) std::fprintf(stderr, "  %s\n", m.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = countArg(argc, argv, 1, 5, "bench_scan [RUNS]");
    try {
        return run(runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_scan: %s\n", e.what());
        return 1;
    }
}
