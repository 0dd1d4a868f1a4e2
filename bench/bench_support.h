// Small helpers shared by the benchmarks: private settings and data folders,
// medians, CPU clocks and the `name value unit` output lines.
#pragma once

#include "tests/support/sim_process.h"

#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova::bench {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this process (every thread) in milliseconds.
inline double processCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// User plus system time of a reaped child, in milliseconds.
inline double cpuMs(const rusage& usage)
{
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU time (user plus system) another process of ours has used so far, in
// milliseconds, from /proc; -1 when it cannot be read.
inline double otherProcessCpuMs(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name in parentheses may hold blanks: fields are counted
    // from the last ')'; utime and stime are fields 14 and 15.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

// Median (the mean of the middle two for an even count), minimum and maximum.
inline Spread spread(std::vector<double> values)
{
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

inline void print(const char* name, double value, const char* unit, int decimals = 3)
{
    std::printf("%s %.*f %s\n", name, decimals, value, unit);
    std::fflush(stdout);
}

// A positive count from argv[index], or `fallback` when it is absent; exits
// with a usage message on anything else.
// The commands the simulator executed since its counts were last cleared.
inline uint64_t executedCommands(test::SimProcess& sim)
{
    uint64_t total = 0;
    std::istringstream in(sim.control("count"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string port, address, code;
        uint64_t n = 0;
        if (line.rfind("COM", 0) == 0 && fields >> port >> address >> code >> n) total += n;
    }
    return total;
}

inline int countArg(int argc, char** argv, int index, int fallback, const char* usage)
{
    if (argc <= index) return fallback;
    char* end = nullptr;
    const long v = std::strtol(argv[index], &end, 10);
    if (end == argv[index] || *end != '\0' || v < 1 || v > 1000000) {
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(2);
    }
    return int(v);
}

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at folders of its own for its
// lifetime, so a benchmark never reads or changes the user's settings; the
// programs it starts inherit them. Also holds an empty folder to give as the
// sysfs and /dev roots, so that only the simulator's ports are enumerated.
// Six devices, the most the system opens windows for, on two ports; the
// search addresses that find them.
inline constexpr const char* kSixDevicesConfig =
    "port COM50\n"
    "port COM51\n"
    "device COM50 0 lumera\n"
    "device COM50 1 validator\n"
    "device COM50 16 coriva\n"
    "device COM51 0 pellis\n"
    "device COM51 2 arvenis\n"
    "device COM51 3 kord-payout\n";
inline constexpr const char* kSixDevicesSearchAddresses = "0-3, 16";

class PrivateFolders {
public:
    PrivateFolders()
    {
        if (!config_.isValid() || !data_.isValid() || !empty_.isValid())
            throw std::runtime_error("cannot make temporary folders");
        ::setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
        ::setenv("XDG_DATA_HOME", data_.path().toLocal8Bit().constData(), 1);
    }
    std::string emptyFolder() const { return empty_.path().toStdString(); }

private:
    QTemporaryDir config_;
    QTemporaryDir data_;
    QTemporaryDir empty_;
};

}  // namespace kestrova::bench
