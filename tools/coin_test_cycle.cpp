/*
 * Keeps the test cycle in three flags: running_ for the repetition, inFlight_ from tick until
 * finished, and payPending_ for a payout asked for the next cycle.
 */
#include "tools/coin_test_cycle.h"

namespace kestrova::tools {

bool CoinTestCycle::start()
{
    if (running_) return false;
    running_ = true;
    return !inFlight_;
}

void CoinTestCycle::stop()
{
    running_ = false;
    payPending_ = false;
}

bool CoinTestCycle::pay()
{
    if (!running_) return false;
    payPending_ = true;
    return true;
}

std::optional<bool> CoinTestCycle::tick()
{
    if (!running_ || inFlight_) return std::nullopt;
    inFlight_ = true;
    const bool pays = payPending_;
    // The request is consumed here, so one Pay makes exactly one cycle pay.
    payPending_ = false;
    return pays;
}

bool CoinTestCycle::finished(bool ok)
{
    inFlight_ = false;
    // Stopping also clears any pending payout, so the false return means the timer is not armed
    // again.
    if (!ok) stop();
    return running_;
}

CoinTestButtons CoinTestButtonRules(bool usable, const CoinTestCycle& cycle)
{
    // Stop stays available whatever happened to the device.
    const bool running = cycle.running();
    return {usable && !running, running, usable && running && !cycle.payPending()};
}

}  // namespace kestrova::tools
