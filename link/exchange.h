// The checking exchange: every command to a device goes through
// Link::TransmitCommand, which applies the encryption switch, logs the
// exchange, resends while the device is still getting data and turns failure
// replies into ResponseStatus 0xFF.
#pragma once

#include "link/comms_log.h"
#include "link/events_log.h"
#include "link/ui.h"
#include "platform/settings.h"
#include "vxp/library.h"
#include "vxp/records.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// A device that keeps answering GETTING_DATA is resent its command at most
// this many times; the exchange then ends as a time-out.
inline constexpr int kMaxGettingDataResends = 50;
// Pause after a failure reply, during which window events run.
inline constexpr int kFailurePauseMs = 500;
inline constexpr uint8_t kCommandTransactionLog = 0x66;
inline constexpr uint32_t kTransactionLogTimeoutMs = 10000;

// The text of a ResponseStatus value in messages.
std::string statusText(uint8_t status);

// One device's link records, as the port opening and key negotiation need them.
struct LinkTarget {
    vxp::VxpCommand* command;
    vxp::VxpCommandInfo* info;
    std::string label;
};

class Link {
public:
    Link(vxp::Library& library, SettingsStore& settings, Ui& ui);

    // The checking exchange. Besides the library's own work (a SYNC ahead
    // of a command that follows an exchange without a usable reply, logged
    // as its own exchange), it refuses unsent, with a message, a command whose
    // secret bytes would go plain, and reports a port that went away once
    // (COM number and tty) instead of a PORT_ERROR on every command; the
    // result is false in both cases.
    bool TransmitCommand(vxp::VxpCommand& command, vxp::VxpCommandInfo& info,
                         const std::string& label);

    // Agrees a key with the device (plain SYNC, generator, modulus and key
    // exchange) and stores it in the record's NegotiatedKey. True at once when
    // eVXP is switched off.
    bool NegotiateKeys(vxp::VxpCommand& command, vxp::VxpCommandInfo& info);

    // Opens the ports of every target as one list (each port once, in the
    // order targets first name it), then negotiates every target's key. False
    // when more than 20 distinct ports are named, a port cannot be opened
    // (with a message saying why) or a negotiation fails.
    bool OpenSystemPorts(const std::vector<LinkTarget>& targets);
    // Only the opening part of OpenSystemPorts: no key is negotiated.
    bool OpenPorts(const std::vector<LinkTarget>& targets);

    // A wait during which window events run (the pause of a failure reply,
    // the wait after a device reset).
    void wait(int ms) { pause_(ms); }

    // The pause used after a failure reply; by default an event loop runs
    // until a single-shot timer fires. Tests substitute a recorder.
    void setPause(std::function<void(int ms)> pause) { pause_ = std::move(pause); }
    // Forces the comms log on or off regardless of the setting (the command
    // line prints every exchange).
    void setCommsLogShown(std::optional<bool> shown) { logShown_ = shown; }

    bool encryptionDisabled() const;
    vxp::Library& library() { return library_; }
    SettingsStore& settings() { return settings_; }
    Ui& ui() { return ui_; }
    CommsLog& commsLog() { return log_; }
    EventsLog& events() { return events_; }

    // Writes one exchange to the comms log window (and file) when the log is
    // shown; for callers that use the library directly.
    void logExchange(const vxp::VxpCommand& command, const vxp::VxpCommandInfo& info,
                     const std::string& label);
    // One exchange straight through the library (no checks, no resends, no
    // messages but the two below), written to the comms log when it is shown.
    // A command with secret bytes that would go plain is refused unsent
    // (status 4, with a message), and a port found gone is reported once, as
    // TransmitCommand does.
    void sendDirect(vxp::VxpCommand& command, vxp::VxpCommandInfo& info, const std::string& label);
    // sendDirect for a tool that shows its exchanges in a list of its own
    // (the raw command utility): the exchange, and a SYNC the library sends
    // first, are written to `list` (and the log file when logging to file is
    // on) whether or not the comms log is shown, and not to the comms log
    // window.
    void sendDirect(vxp::VxpCommand& command, vxp::VxpCommandInfo& info, const std::string& label,
                    LogList& list);

    // A warning message box titled with the product name.
    void warn(const std::string& text);

private:
    // library_.send, logging the SYNC the library may send first and then the
    // exchange itself: to `list` when given, else to the comms log when it
    // is shown.
    void sendToLibrary(vxp::VxpCommand& command, vxp::VxpCommandInfo& info,
                       const std::string& label, LogList* list = nullptr);
    void sendDirectTo(vxp::VxpCommand& command, vxp::VxpCommandInfo& info,
                      const std::string& label, LogList* list);
    // True when the exchange failed because its port is gone; the first time
    // for a loss, says so with the COM number and the tty.
    bool reportIfLost(const vxp::VxpCommand& command);
    // True, with a message, when a command carrying secret bytes would go
    // plain.
    bool refuseSecretInClear(const vxp::VxpCommand& command, const vxp::VxpCommandInfo& info);

    vxp::Library& library_;
    SettingsStore& settings_;
    Ui& ui_;
    CommsLog log_;
    EventsLog events_;
    std::function<void(int)> pause_;
    std::optional<bool> logShown_;
};

// Runs an event loop until a single-shot timer of `ms` fires (sleeps when
// there is no application object).
void eventLoopPause(int ms);

// Runs an event loop (timers, queued calls and with them the system timer's
// ticks) until `done` holds or `ms` have passed; true when `done` held. The
// thread sleeps in the event loop: `done` is checked at the start and then
// every `checkMs` by a timer, never in a spinning loop. Without an
// application object it sleeps `checkMs` between checks.
bool eventLoopWaitUntil(int ms, const std::function<bool()>& done, int checkMs = 100);

}  // namespace kestrova
