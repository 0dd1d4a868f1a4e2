/*
 * Runs every exchange with a device. TransmitCommand checks the encryption switch and the key,
 * keeps a copy of the command bytes, sends through sendToLibrary (library send plus comms log),
 * then resends on GETTING_DATA or turns a failure reply into a paused, successful return.
 * sendDirect skips those checks except the refusal of plain secrets and the lost-port report. The
 * event-loop waits let window events and queued calls run while the thread waits. OpenSystemPorts
 * opens all ports before negotiating any key.
 */
#include "link/exchange.h"

#include "platform/settings_keys.h"
#include "vxp/crypto.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace kestrova {

using namespace vxp;

// Only four statuses have text; any other gives an empty string, so a message then ends with
// "command ".
std::string statusText(uint8_t status)
{
    switch (status) {
    case kStatusPortAlreadyOpen: return "PORT ALREADY OPEN";
    case kStatusPortError: return "PORT_ERROR";
    case kStatusPacketError: return "VXP PACKET ERROR";
    case kStatusTimeout: return "COMMAND TIME-OUT";
    default: return "";
    }
}

namespace {

// A wait that starts inside a queued call (an operation queued onto the
// system thread) would not deliver the calls queued before that one began:
// the event loop hands on queued calls only when a new one arrives. The
// requests waiting already (Halt, a flag) are delivered here, the later
// ones by the loop.
void deliverWaitingCalls()
{
    QCoreApplication::sendPostedEvents();
}

}  // namespace

void eventLoopPause(int ms)
{
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    deliverWaitingCalls();
    loop.exec();
}

// done() is tried once before any timer or sleep, so a condition that already holds returns at
// once.
bool eventLoopWaitUntil(int ms, const std::function<bool()>& done, int checkMs)
{
    if (done()) return true;
    // A zero check interval would never advance `waited` below and would loop for ever.
    checkMs = std::max(checkMs, 1);
    if (!QCoreApplication::instance()) {
        for (int waited = 0; waited < ms; waited += checkMs) {
            // The last sleep is cut to what remains: ms 250, checkMs 100 sleeps 100, 100, then 50.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(checkMs, ms - waited)));
            if (done()) return true;
        }
        return false;
    }
    QEventLoop loop;
    // Records that done() held, so quit is asked for only once and the result stands even if
    // done() turns false later.
    bool held = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!held && done()) {
            held = true;
            loop.quit();
        }
    });
    check.start(checkMs);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    deliverWaitingCalls();
    loop.exec();
    // The final done() catches a condition that came true after the last timer check, when the
    // single-shot timer ended the loop.
    return held || done();
}

Link::Link(Library& library, SettingsStore& settings, Ui& ui)
    : library_(library), settings_(settings), ui_(ui), log_(settings, ui), events_(ui), pause_(eventLoopPause)
{
}

bool Link::encryptionDisabled() const
{
    return readInt(settings_, keys::kRunEvxp) == 1;
}

void Link::warn(const std::string& text)
{
    ui_.messageBox(MessageIcon::Exclamation, kProductName, text);
}

void Link::logExchange(const VxpCommand& command, const VxpCommandInfo& info,
                       const std::string& label)
{
    if (logShown_.value_or(log_.showEnabled())) log_.write(ui_.commsLogList(), info, command, label);
}

void Link::sendToLibrary(VxpCommand& command, VxpCommandInfo& info, const std::string& label,
                         LogList* list)
{
    // The same logger serves the SYNC the library may send first and then, below, the command's
    // own exchange.
    const auto log = [this, &label, list](const VxpCommand& c, const VxpCommandInfo& i) {
        if (list)
            log_.write(*list, i, c, label);
        else
            logExchange(c, i, label);
    };
    // A SYNC the library sends first to set the sequence flag right again is
    // logged as the exchange it is, before the command's own.
    library_.send(command, info, log);
    log(command, info);
}

bool Link::reportIfLost(const VxpCommand& command)
{
    // Only a PORT_ERROR on a port the library reports lost counts; any other failure is left to
    // the caller.
    if (command.ResponseStatus != kStatusPortError || !library_.isLost(command.PortNumber))
        return false;
    // The message appears only when claimLossReport agrees, so a loss is not told again on each
    // later command.
    if (library_.claimLossReport(command.PortNumber)) {
        const std::string path = library_.lostPath(command.PortNumber);
        warn("COM" + std::to_string(unsigned(command.PortNumber)) +
             (path.empty() ? std::string() : " (" + path + ")") +
             " is gone: the port was unplugged or its device lost power. Connect it again, "
             "then press StartSystem, or Halt and Run.");
    }
    return true;
}

bool Link::refuseSecretInClear(const VxpCommand& command, const VxpCommandInfo& info)
{
    if (command.Encrypted || info.SecretLength == 0) return false;
    warn(info.CommandName +
         " was not sent: with eVXP switched off the key would cross the line in the clear. "
         "Switch eVXP on to set a key.");
    return true;
}

void Link::sendDirect(VxpCommand& command, VxpCommandInfo& info, const std::string& label)
{
    sendDirectTo(command, info, label, nullptr);
}

void Link::sendDirect(VxpCommand& command, VxpCommandInfo& info, const std::string& label,
                      LogList& list)
{
    sendDirectTo(command, info, label, &list);
}

void Link::sendDirectTo(VxpCommand& command, VxpCommandInfo& info, const std::string& label,
                        LogList* list)
{
    // A refused command looks like a packet error with no reply bytes, so callers see a failure
    // though nothing was sent.
    if (refuseSecretInClear(command, info)) {
        command.ResponseStatus = kStatusPacketError;
        command.ResponseLength = 0;
        return;
    }
    sendToLibrary(command, info, label, list);
    reportIfLost(command);
}

bool Link::TransmitCommand(VxpCommand& command, VxpCommandInfo& info, const std::string& label)
{
    const bool plainOnly = encryptionDisabled();
    // With eVXP off no key is needed; Encrypted is cleared before the secret check so a secret
    // command is then refused.
    if (!plainOnly && command.Encrypted && command.negotiatedKey() == 0) {
        warn("The host has no key set");
        return false;
    }
    if (plainOnly) command.Encrypted = 0;
    if (refuseSecretInClear(command, info)) return false;

    // The copy resent after GETTING_DATA may hold a key or an amount: it is
    // wiped however the exchange ends.
    const uint8_t length = command.CommandLength;
    std::array<uint8_t, kMaxData> bytes{};
    const WipeOnExit wipeBytes(bytes);
    std::copy_n(command.CommandBytes, length, bytes.begin());
    // All four packets start empty so no bytes from an earlier exchange stay in the record if this
    // one fails early.
    for (VxpPacket* p : {&info.WireTransmit, &info.WireReceive, &info.PlainTransmit,
                         &info.PlainReceive})
        p->PacketLength = 0;

    // The transaction log command is sent with OptionFlag 0xFF and a longer time-out.
    if (length > 0 && bytes[0] == kCommandTransactionLog) {
        command.OptionFlag = 0xFF;
        command.TimeoutMs = kTransactionLogTimeoutMs;
    }

    // `resends` counts GETTING_DATA resends only: up to 50 resends, so 51 sends, before the
    // time-out.
    for (int resends = 0;; ++resends) {
        // Each send restores length and bytes from the copy, since the library may have changed
        // the record's command bytes.
        command.CommandLength = length;
        std::copy_n(bytes.begin(), length, command.CommandBytes);
        sendToLibrary(command, info, label);

        if (command.ResponseStatus != kStatusReplyReceived) {
            // A port that went away is reported once, not on every command.
            if (reportIfLost(command)) return false;
            warn("VXP error to " + info.CommandName + " command " +
                 statusText(command.ResponseStatus));
            return false;
        }
        if (command.ResponseBytes[0] == kReplyOk) return true;

        const bool twoByteF5 =
            command.ResponseLength == 2 && command.ResponseBytes[0] == kReplyCannotProcess;
        if (twoByteF5 && command.ResponseBytes[1] == kReasonGettingData) {
            if (resends < kMaxGettingDataResends) continue;
            // The device never got its data ready: end as a time-out rather
            // than wait for ever.
            command.ResponseStatus = kStatusTimeout;
            warn("VXP error to " + info.CommandName + " command " + statusText(kStatusTimeout));
            return false;
        }
        // A two-byte cannot-process reply with any reason but busy ends false, without a message.
        if (twoByteF5 && command.ResponseBytes[1] != kReasonDeviceBusy) return false;

        // Busy and every other non-OK reply become a failure reply; the exchange still counts as
        // done after the pause.
        command.ResponseStatus = kStatusFailureReply;
        pause_(kFailurePauseMs);
        ui_.processEvents();
        return true;
    }
}

bool Link::OpenSystemPorts(const std::vector<LinkTarget>& targets)
{
    // Every port is opened first; the first failed negotiation stops the rest.
    if (!OpenPorts(targets)) return false;
    for (const LinkTarget& target : targets)
        if (!NegotiateKeys(*target.command, *target.info)) return false;
    return true;
}

bool Link::OpenPorts(const std::vector<LinkTarget>& targets)
{
    VxpPortList list;
    for (const LinkTarget& target : targets) {
        const uint8_t port = target.command->PortNumber;
        const auto listed = list.Ports + list.PortCount;
        // A port named again is skipped, so the baud rate of its first target is the one used.
        if (std::find(list.Ports, listed, port) != listed) continue;
        // The limit is checked only when a new port would be added: the 21st distinct port fails.
        if (list.PortCount == kMaxPorts) {
            warn("Too many serial ports: at most 20 ports can be used together");
            return false;
        }
        list.Ports[list.PortCount] = port;
        list.BaudRates[list.PortCount] = target.command->BaudRate;
        ++list.PortCount;
    }
    OpenError error;
    if (!library_.openMultiple(list, &error)) {
        warn(error.message);
        return false;
    }
    return true;
}

}  // namespace kestrova
