// kestrova-cli run and pay: the running cash system without windows. The
// events window's entries are printed as they are written.
#include "cli/commands.h"

#include "cli/system_session.h"
#include "run/cash_system.h"
#include "run/payout_panel.h"

#include <charconv>
#include <iostream>
#include <limits>

namespace kestrova::cli {

namespace {

bool takeNumber(std::vector<std::string>& args, const std::string& option, int& value)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != option) continue;
        const std::string text = i + 1 < args.size() ? args[i + 1] : "";
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The waits count milliseconds in an int: at most about 24 days.
        constexpr int kMaxSeconds = std::numeric_limits<int>::max() / 1000;
        if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < 0 ||
            value > kMaxSeconds) {
            std::cerr << "kestrova-cli: " << option << " needs a number of seconds\n";
            return false;
        }
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    }
    return true;
}

}  // namespace

int runCommand(const std::vector<std::string>& args)
{
    SystemSession session;
    std::vector<std::string> rest = args;
    int seconds = 10;
    if (!session.takeOptions(rest) || !takeNumber(rest, "--seconds", seconds) || !rest.empty()) {
        std::cerr << "usage: kestrova-cli run [--seconds N] [--sysfs DIR] [--dev DIR]\n";
        return 2;
    }
    CashSystem cash(session.link());
    bool started = false;
    cash.perform([&] { started = cash.StartSystem(session.roots()) && cash.Run(); });
    if (!started) return 1;
    // Between ticks the timer is armed; a tick that ends without re-arming it
    // has stopped the run. The thread sleeps in the event loop meanwhile.
    const bool stopped = cash.runUntil(seconds * 1000, [&] { return cash.stopped(); });
    cash.Halt();
    std::cout << "Paid: " << session.ui().mainWindow().paidText << "\n";
    if (stopped) {
        std::cerr << "kestrova-cli run: the system stopped (a device did not answer its poll)\n";
        return 1;
    }
    return 0;
}

int payCommand(const std::vector<std::string>& args)
{
    SystemSession session;
    std::vector<std::string> rest = args;
    int seconds = 60;
    if (!session.takeOptions(rest) || !takeNumber(rest, "--timeout", seconds) || rest.empty() ||
        rest.size() > 2) {
        std::cerr << "usage: kestrova-cli pay AMOUNT [CURRENCY] [--timeout SECONDS]\n"
                     "  AMOUNT like 67.30 (or 67,30); CURRENCY a code of the system, default "
                     "the first\n";
        return 2;
    }
    const auto amount = ParsePayAmount(rest[0]);
    if (!amount || *amount <= 0) {
        std::cerr << "kestrova-cli pay: '" << rest[0] << "' is not an amount to pay\n";
        return 2;
    }

    CashSystem cash(session.link());
    bool started = false;
    cash.perform([&] { started = cash.StartSystem(session.roots()) && cash.Run(); });
    if (!started) return 1;
    int currency = cash.currencies().empty() ? -1 : 0;
    if (rest.size() == 2) {
        const auto& list = cash.currencies();
        const auto it = std::find(list.begin(), list.end(), rest[1]);
        if (it == list.end()) {
            std::cerr << "kestrova-cli pay: the system has no currency " << rest[1] << "\n";
            return 2;
        }
        currency = int(it - list.begin());
    }
    cash.selectCurrency(currency);
    const std::string code = currency >= 0 ? cash.currencies()[std::size_t(currency)] : "";

    Ui& ui = session.ui();
    PayoutPanel panel;
    ui.setPayText(rest[0]);
    // The split asks the coin recycler and may wait: it goes through the
    // gate, so a tick due meanwhile runs after it.
    cash.perform([&] { panel.KeyDown(cash.context(), kKeyEnter, currency); });
    if (!ui.mainWindow().payEnabled) {
        cash.Halt();
        std::cerr << "kestrova-cli pay: the amount cannot be split across this system\n";
        return 1;
    }
    cash.perform([&] { panel.Pay(cash.context(), code); });

    const bool paid = cash.runUntil(seconds * 1000, [&] {
        const auto sofar = ParsePayAmount(ui.mainWindow().paidText);
        return sofar && *sofar == *amount;
    });
    // Let the devices report their last events before stopping.
    cash.runUntil(1000, [] { return false; });
    cash.Halt();
    std::cout << "Paid: " << ui.mainWindow().paidText << " " << code << "\n";
    return paid ? 0 : 1;
}

}  // namespace kestrova::cli
