// The coin recycler test window's cycle apart from its timer and widgets:
// when a cycle runs, whether it pays, and which buttons apply.
//
// At most one cycle is ever queued or running: the timer is armed only when
// no cycle is in flight, and the next one is armed when a cycle's result
// comes back. A cycle that takes longer than the 200 ms (a slow device, a
// resent command, the system busy with another operation) therefore delays
// the next one instead of piling cycles up behind it.
#pragma once

#include <optional>

namespace kestrova::tools {

class CoinTestCycle {
public:
    // "Start": the cycle repeats from now on. True when the caller should
    // arm the timer; false when it is running already or a cycle is still
    // in flight (its end arms the timer).
    bool start();
    // "Stop": no further cycle starts; a payout asked for and not yet sent
    // is dropped, so it cannot be paid at a later Start.
    void stop();
    // "Pay": the next cycle pays. Ignored (false) while stopped.
    bool pay();
    // The timer fired: the cycle to run now (whether it pays), or nothing
    // when stopped or a cycle is in flight.
    std::optional<bool> tick();
    // The cycle's result came back; true when the timer should be armed for
    // the next one. A failed cycle stops the repetition.
    bool finished(bool ok);

    bool running() const { return running_; }
    bool inFlight() const { return inFlight_; }
    bool payPending() const { return payPending_; }

private:
    bool running_ = false;
    bool inFlight_ = false;
    bool payPending_ = false;
};

struct CoinTestButtons {
    bool start = false;
    bool stop = false;
    bool pay = false;
};

// `usable`: the window's device is a Coriva of the current device list.
// Start while stopped, Stop while running, Pay while running with no payout
// waiting for the next cycle.
CoinTestButtons CoinTestButtonRules(bool usable, const CoinTestCycle& cycle);

}  // namespace kestrova::tools
