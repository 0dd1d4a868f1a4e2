// The running cash system: finding the devices ("StartSystem"), preparing
// them and starting the system timer ("Run"), the timer's tick (poll every
// device, then service the requests windows left in the device records) and
// "Halt".
#pragma once

#include "link/port_enumeration.h"
#include "run/run_context.h"

#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr int kSystemTickMs = 300;
inline constexpr int kResetWaitMs = 2000;
inline constexpr std::size_t kMaxDeviceWindows = 6;

class CashSystem {
public:
    explicit CashSystem(Link& link);
    ~CashSystem();
    CashSystem(const CashSystem&) = delete;
    CashSystem& operator=(const CashSystem&) = delete;

    // One operation at a time. An operation is anything that exchanges with
    // the devices or replaces the device list: StartSystem, Run, a tick, a
    // split or Pay of the payout panel, a dialog's direct command. Operations
    // wait in an event loop (the pause after a failure reply, the wait after
    // a reset), where queued calls and timers run; one asked for there must
    // not run inside the waiting one, which still holds indexes and
    // references into the device list. perform() runs `operation` at once
    // when no operation is running and returns true; otherwise it queues it
    // and returns false, and it runs after the running one, after those
    // queued before it, in the order asked. Windows and the command line call
    // every operation through here; the system timer's tick goes through here
    // too. Setting a request flag or Halt is not an operation.
    bool perform(std::function<void()> operation);
    // An operation is running (possibly inside its wait), or queued.
    bool busy() const { return running_; }
    // Lets the system run (its timer ticks in the event loop) until `done`
    // holds or `ms` have passed; true when `done` held. `done` is judged only
    // between operations, never inside one's wait, so it sees the device
    // records and the run's state as a finished operation left them. The
    // thread sleeps in the event loop meanwhile. Called from outside any
    // operation (from inside one, `done` would never be judged).
    bool runUntil(int ms, const std::function<bool()>& done);
    // The run has stopped by itself: no operation is running or queued and
    // the timer is off (a tick ended without re-arming it, or Halt).
    bool stopped() const { return !running_ && !timer_.isActive(); }

    // The raw operations, for callers that know nothing else can be running
    // (tests, benchmarks); everything else goes through perform().

    // Finds the devices, opens their ports with keys, sets each up, restores
    // the stored note routes, reads interface data and opens (marks) the
    // device windows. False when no system could be brought up.
    bool StartSystem(const EnumerationRoots& roots = {});
    // Prepares every device whose window is open and starts the timer.
    bool Run();
    // Clears the run flag; the tick in progress (or the next one) still runs
    // in full and then does not re-arm the timer. The devices stay enabled.
    void Halt();
    // One tick of the system timer.
    void Tick();
    // The program ends: the timer stops for good and a tick waiting its
    // turn is dropped, so nothing is sent once the ports close.
    void Stop();
    // The operator closed device `index`'s window: the device leaves the
    // run. With the last window closed the system stops being active (run
    // flag cleared, state "no system").
    void DeviceWindowClosed(int index);

    bool runFlag() const { return runFlag_; }
    bool timerActive() const { return timer_.isActive(); }
    SystemDevices& system() { return system_; }
    RunContext& context() { return run_; }
    Link& link() { return run_.link; }

    // The distinct currencies of the system (the main window's selector) and
    // the selected one (-1 when there is none).
    const std::vector<std::string>& currencies() const { return currencies_; }
    int selectedCurrency() const { return selectedCurrency_; }
    void selectCurrency(int index) { selectedCurrency_ = index; }

private:
    bool prepareAndStartRun();
    void tick();
    void serviceRequests(int index);
    // Runs after the RESET exchange; false when the system could not be
    // brought back (the tick then ends without re-arming the timer).
    bool recoverFromReset(int index);
    // False when the run must stop (barcode changed: Halt pressed).
    bool checkBagBarcode(PayDeviceRecord& device);
    void logRequestFailed(const PayDeviceRecord& device);
    // True when the request the tick just sent was answered F0. Otherwise it
    // logs why: `abortText` (when given) and the "Request Failed" reason for
    // a refusal or failure reply, or, for no reply at all, that the outcome
    // is not known (when `activity` is given, see LogUnknownOutcome).
    bool checkRequestReply(const PayDeviceRecord& device, const char* abortText,
                           const char* activity);
    void logFloat(const PayDeviceRecord& device);
    std::vector<LinkTarget> targets();

    SystemDevices system_;
    RunContext run_;
    QTimer timer_;
    bool runFlag_ = false;
    bool tickEndedEarly_ = false;
    // The gate: true while perform() runs operations; the ones asked for
    // meanwhile wait in queue_.
    bool running_ = false;
    std::deque<std::function<void()>> queue_;
    // A timer tick is waiting in the queue (the timer is stopped meanwhile,
    // so a long operation never piles up ticks).
    bool tickQueued_ = false;
    // Counts the StartSystems (and the Stop): a tick queued for one system
    // never runs on the next.
    unsigned systemGeneration_ = 0;
    std::vector<std::string> currencies_;
    int selectedCurrency_ = -1;
};

// The request status text of a two-byte F5 reply's reason byte.
std::string RequestStatusText(uint8_t reason);
// The text logged for any other failure reply, by its code: "COMMAND NOT
// KNOWN (F2)", "WRONG NUMBER OF PARAMETERS (F3)", ..., "FAILURE REPLY 7C".
std::string FailureReplyText(uint8_t code);
// What "Request Failed" says of the reply the record holds: the request
// status text of an F5 nn refusal, the failure reply text of another
// failure reply; nothing when it was accepted, not answered or not sent.
std::optional<std::string> RequestFailedText(const vxp::VxpCommand& command);

}  // namespace kestrova
