// kestrova-cli coin-test: the coin recycler tests of one Coriva without the
// window. Every 200 ms (after the end of the previous cycle) the device is
// polled and its real-time values read, for S seconds; each cycle prints the
// readings as the test window lists them ("AVS: n", "AVC: n", "AVCT: n",
// "-"). With --pay the first cycle asks the device for a test payout of
// 10.00 in its first currency and prints what became of it; the events the
// polls decode (DISPENSING, DISPENSED, ...) are printed as lines as well.
//
// Exit status: 0 every cycle read the values (and a payout asked for was
// accepted), 1 the system could not be brought up, a cycle failed or the
// payout was not accepted, 2 bad arguments or a device that is not a Coriva.
#include "cli/commands.h"

#include "cli/system_session.h"
#include "run/coin_tests.h"

#include <QElapsedTimer>

#include <charconv>
#include <iostream>

namespace kestrova::cli {

namespace {

constexpr int kDefaultSeconds = 5;
constexpr int kMaxSeconds = 24 * 3600;

int usageError()
{
    std::cerr << "usage: kestrova-cli coin-test --device N [--seconds S] [--pay] [--sysfs DIR] "
                 "[--dev DIR]\n"
                 "  S: whole seconds, 0 (one cycle) to "
              << kMaxSeconds << "; default " << kDefaultSeconds << "\n";
    return 2;
}

// Takes "--seconds S" out of `args`; false on a bad value.
bool takeSeconds(std::vector<std::string>& args, int& seconds)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--seconds") continue;
        const std::string text = i + 1 < args.size() ? args[i + 1] : std::string();
        int value = -1;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < 0 ||
            value > kMaxSeconds)
            return false;
        seconds = value;
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        return true;
    }
    return true;
}

bool takeFlag(std::vector<std::string>& args, const std::string& flag)
{
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it != flag) continue;
        args.erase(it);
        return true;
    }
    return false;
}

}  // namespace

int coinTestCommand(const std::vector<std::string>& args)
{
    SystemSession session;
    std::vector<std::string> rest = args;
    std::optional<int> index;
    int seconds = kDefaultSeconds;
    if (!session.takeOptions(rest) || !takeDeviceOption(rest, index) ||
        !takeSeconds(rest, seconds))
        return usageError();
    bool pay = takeFlag(rest, "--pay");
    if (!index || !rest.empty()) return usageError();

    if (!session.start()) return 1;
    PayDeviceRecord* device = session.device(index);
    if (!device) return 2;
    if (device->DeviceType != kTypeCoriva) {
        std::cerr << "kestrova-cli: " << device->DeviceName
                  << " is not a coin recycler: coin-test needs a Coriva\n";
        return 2;
    }

    RunContext run{session.link(), session.system(), {}};
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    for (;;) {
        const CoinCycleResult result = RunCoinTestCycle(run, *index, pay);
        if (result.pay) {
            std::cout << result.pay->text << "\n";
            if (result.pay->outcome != CoinPayOutcome::Accepted) status = 1;
        }
        pay = false;
        if (!result.ok) {
            std::cout.flush();
            std::cerr << "kestrova-cli: coin-test stopped: " << result.error << "\n";
            return 1;
        }
        for (const std::string& line : CoinReadingLines(*result.readings)) std::cout << line << "\n";
        std::cout.flush();
        if (clock.elapsed() >= int64_t(seconds) * 1000) break;
        // The next cycle starts a cycle's pause after this one ended, as in
        // the window; window events run meanwhile.
        session.link().wait(kCoinTestCycleMs);
    }
    return status;
}

}  // namespace kestrova::cli
