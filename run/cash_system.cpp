/*
 * Drives one system of payment devices from discovery through a timed run. StartSystem finds the
 * devices, sets them up, collects their currencies and opens their windows. Run negotiates keys
 * with and enables every device that has an open window, then arms the timer. Every timer tick is
 * queued through perform(), which runs operations one at a time. A tick polls the devices, then
 * carries out the requests their windows left in each device's Run fields. systemGeneration_ ties
 * a queued tick to the system it was queued for, and runFlag_ decides whether a tick re-arms the
 * timer.
 */
#include "run/cash_system.h"

#include "devices/maintenance.h"
#include "devices/payout.h"
#include "devices/routes_levels.h"
#include "devices/setup.h"
#include "platform/settings_keys.h"
#include "run/device_snapshot.h"
#include "run/enable.h"
#include "run/poll.h"
#include "run/production_tests.h"
#include "run/reconnect.h"

#include <algorithm>

namespace kestrova {

using namespace vxp;

// Text for a refusal reason. A code with no case is shown in decimal: 7 gives "UNKNOWN ERROR CODE
// 7".
std::string RequestStatusText(uint8_t reason)
{
    switch (reason) {
    case 1: return "LEVEL STORED IN PAYOUT NOT SUFFICIENT";
    case 2: return "NOT EXACT AMOUNT IN PAYOUT";
    case 3: return "PAYOUT DEVICE BUSY";
    case 4: return "PAYOUT DEVICE DISABLED";
    case 255: return "REQUEST OK";
    default: return "UNKNOWN ERROR CODE " + std::to_string(reason);
    }
}

CashSystem::CashSystem(Link& link) : run_{link, system_, {}}
{
    timer_.setInterval(kSystemTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // The tick stops the timer itself; stopping it here as well keeps a
        // tick that has to wait its turn from being queued again and again.
        timer_.stop();
        if (tickQueued_) return;
        // tickQueued_ keeps at most one tick waiting in the queue. It is cleared when that tick
        // runs, even when the tick is then dropped.
        tickQueued_ = true;
        // A StartSystem that runs before the queued tick replaces the
        // system it was due for: the tick is then dropped.
        perform([this, system = systemGeneration_] {
            tickQueued_ = false;
            if (system == systemGeneration_) Tick();
        });
    });
}

// A call made while an operation is running, from inside it or from a nested event loop, only
// appends and returns false. The outermost call drains the queue, including what was appended
// meanwhile, and returns true.
bool CashSystem::perform(std::function<void()> operation)
{
    queue_.push_back(std::move(operation));
    if (running_) return false;
    running_ = true;
    while (!queue_.empty()) {
        std::function<void()> next = std::move(queue_.front());
        queue_.pop_front();
        next();
    }
    running_ = false;
    return true;
}

CashSystem::~CashSystem()
{
    timer_.stop();
}

bool CashSystem::runUntil(int ms, const std::function<bool()>& done)
{
    // Ten checks a second are enough for anything a person or a script
    // waits for, and cost nothing next to a tick.
    constexpr int kCheckMs = 100;
    // Waits in the event loop until no operation is running and done() holds, or until ms runs
    // out.
    return eventLoopWaitUntil(ms, [&] { return !running_ && done(); }, kCheckMs);
}

std::vector<LinkTarget> CashSystem::targets()
{
    // Pairs each device's command fields with its name, taken from system_ as it stands when
    // called.
    std::vector<LinkTarget> out;
    for (auto& d : system_.Devices) out.push_back({&d.Command, &d.CommandInfo, d.DeviceName});
    return out;
}

bool CashSystem::StartSystem(const EnumerationRoots& roots)
{
    Ui& ui = run_.ui();
    ui.statusLine("Checking system for payout devices...");
    ui.processEvents();
    // Stopping the timer, clearing the run flag and raising the generation before system_ is
    // replaced makes a tick already queued for the old system drop itself.
    timer_.stop();
    runFlag_ = false;
    ++systemGeneration_;
    // The windows of an earlier system show devices that are about to go.
    ui.closeDeviceWindows();
    ui.setRunState(RunState::NoSystem);

    link().library().closeMultiple();
    SerialPortList ports;
    EnumerateSerialPorts(ports, link().settings(), roots);
    system_ = SystemDevices{};
    currencies_.clear();
    selectedCurrency_ = -1;

    std::string error;
    // This reader takes the start-up default "200", not the "0, 16" the preferences dialog shows.
    // A parse failure stops here with system_ empty and the state left at NoSystem.
    const auto addresses =
        ParseSearchAddresses(readText(link().settings(), keys::kSearchAddresses), &error);
    if (!addresses) {
        ui.messageBox(MessageIcon::Exclamation, kProductName, error);
        return false;
    }
    system_.SearchAddresses = *addresses;
    system_.SearchAddressCount = uint8_t(addresses->size());
    if (!DiscoverDevices(link(), ports, system_)) return false;

    if (!link().OpenSystemPorts(targets())) return false;
    for (auto& device : system_.Devices)
        if (!SetupDevice(link(), device)) return false;

    // Collects each distinct currency once, in device order, up to kMaxCurrencies. For example,
    // devices holding A,B and B,C give A,B,C.
    for (const auto& device : system_.Devices)
        for (const auto& currency : device.Currencies)
            if (currencies_.size() < kMaxCurrencies &&
                std::find(currencies_.begin(), currencies_.end(), currency) == currencies_.end())
                currencies_.push_back(currency);

    // A failed route restore stops the start before any window is opened.
    for (auto& device : system_.Devices) {
        if (!RestoreStoredRoutes(link(), device)) return false;
        GetInterfaceData(link(), device);
    }

    // The first currency is selected, or -1 when no device reported any.
    selectedCurrency_ = currencies_.empty() ? -1 : 0;
    ui.setCurrencies(currencies_, selectedCurrency_);
    // Only the first kMaxDeviceWindows devices get a window and WindowOpen. Run, tick and the
    // request handling act only on devices whose WindowOpen is set.
    const std::size_t windows = std::min(system_.Devices.size(), kMaxDeviceWindows);
    for (std::size_t i = 0; i < windows; ++i) {
        system_.Devices[i].Run.WindowOpen = true;
        ui.openDeviceWindow(int(i), TakeDeviceSnapshot(system_, int(i)));
    }
    ui.showDeviceWindows();
    // Windows are filled only after they are shown.
    for (std::size_t i = 0; i < windows; ++i) RefreshDeviceWindow(run_, int(i));
    ui.setRunState(RunState::Found);
    return true;
}

// Prepares only devices with an open window, in device order. Any failed step returns false before
// the timer is armed, so runFlag_ stays false and no tick re-arms.
bool CashSystem::prepareAndStartRun()
{
    for (std::size_t i = 0; i < system_.Devices.size(); ++i) {
        PayDeviceRecord& device = system_.Devices[i];
        if (!device.Run.WindowOpen) continue;
        if (!link().NegotiateKeys(device.Command, device.CommandInfo)) return false;
        // A production test left running when the system was halted ends here.
        if ((device.Run.TestRoute >= 0 || device.Run.RestoreRoutesRequest) &&
            !RestoreRoutesAfterTest(run_, int(i)))
            return false;
        device.Run.EventLabel = "Refreshing Counters...";
        ShowEventLabel(run_, int(i));
        if (!RefreshChannelInfo(link(), device)) return false;
        RefreshDeviceWindow(run_, int(i));
        if (!EnableDevice(link(), device)) return false;
        if (device.DeviceType == kTypeKord || device.DeviceType == kTypeKordPayout)
            RequestBagBarcode(link(), device);
        if (device.DeviceType == kTypeArvenis && !DisableCoinAcceptor(link(), device))
            return false;
    }
    timer_.setInterval(kSystemTickMs);
    timer_.start();
    runFlag_ = true;
    return true;
}

bool CashSystem::Run()
{
    if (!prepareAndStartRun()) return false;
    // prepareAndStartRun has already armed the timer, so the event, state and frame changes below
    // come after it.
    run_.events().AppendEvent(kSystemRequest, "RUN SYSTEM");
    run_.ui().setRunState(RunState::Running);
    run_.ui().setFrameVisible(ActionFrame::Run, true);
    if (!system_.Devices.empty()) {
        const PayDeviceRecord& first = system_.Devices[0];
        // The first device chooses the action frame. A Pellis shows its frame when its window is
        // open, and hides the Run frame when it is the only device.
        if (first.DeviceType == kTypePellis) {
            run_.ui().setFrameVisible(ActionFrame::Pellis, first.Run.WindowOpen);
            if (system_.Devices.size() == 1) run_.ui().setFrameVisible(ActionFrame::Run, false);
        } else if (first.DeviceType == kTypeKord || first.DeviceType == kTypeKordPayout) {
            run_.ui().setFrameVisible(ActionFrame::Kord, true);
            // A Kord is polled once at once rather than waiting for the first tick.
            PollDevice(run_, 0);
        }
    }
    return true;
}

void CashSystem::Halt()
{
    // The timer is left running. The next tick sees the flag cleared and does not re-arm, and the
    // production tests ended here give their routes back during that tick.
    runFlag_ = false;
    EndProductionTestsOnHalt(system_);
    run_.events().AppendEvent(kSystemRequest, "HALT SYSTEM");
    run_.ui().setRunState(RunState::Halted);
    run_.ui().setFrameVisible(ActionFrame::Run, false);
    run_.ui().setFrameVisible(ActionFrame::Pellis, false);
    run_.ui().setFrameVisible(ActionFrame::Kord, false);
}

void CashSystem::Tick()
{
    timer_.stop();
    tick();
    // A tick that ended without re-arming while the run flag still holds
    // has stalled the run: Halt, then Run, is the way on.
    if (runFlag_ && !timer_.isActive()) run_.ui().setRunState(RunState::Stalled);
}

void CashSystem::Stop()
{
    runFlag_ = false;
    timer_.stop();
    // Unlike Halt, Stop logs nothing and changes nothing in the window. Raising the generation
    // drops any tick already queued.
    ++systemGeneration_;
}

void CashSystem::DeviceWindowClosed(int index)
{
    // An index outside the device list is ignored.
    if (index < 0 || index >= int(system_.Devices.size())) return;
    system_.Devices[std::size_t(index)].Run.WindowOpen = false;
    for (const auto& device : system_.Devices)
        if (device.Run.WindowOpen) return;
    // No window is left: the system is no longer active and a new scan is
    // the only way on. The tick in progress polls nothing and ends the run.
    runFlag_ = false;
    run_.ui().setRunState(RunState::NoSystem);
}

void CashSystem::tick()
{
    // A failed poll ends the tick before any request is serviced and without re-arming, which Tick
    // reports as Stalled.
    for (std::size_t i = 0; i < system_.Devices.size(); ++i)
        if (system_.Devices[i].Run.WindowOpen && !PollDevice(run_, int(i))) return;
    // Production tests that ended (by an event just polled, a failed set-up
    // or Halt) give their routes back before any other request is sent.
    for (std::size_t i = 0; i < system_.Devices.size(); ++i)
        if (system_.Devices[i].Run.RestoreRoutesRequest) RestoreRoutesAfterTest(run_, int(i));
    // tickEndedEarly_ is set by serviceRequests when a bag barcode check fails or a reset cannot
    // be recovered. The remaining devices are then skipped and the timer is not restarted.
    tickEndedEarly_ = false;
    for (std::size_t i = 0; i < system_.Devices.size() && !tickEndedEarly_; ++i)
        serviceRequests(int(i));
    if (tickEndedEarly_) return;
    if (runFlag_) timer_.start();
}

std::string FailureReplyText(uint8_t code)
{
    switch (code) {
    case kReplyUnknownCommand: return "COMMAND NOT KNOWN (F2)";
    case kReplyWrongParameterCount: return "WRONG NUMBER OF PARAMETERS (F3)";
    case kReplyParameterOutOfRange: return "PARAMETER OUT OF RANGE (F4)";
    case kReplyCannotProcess: return "CANNOT PROCESS (F5)";
    case kReplySoftwareError: return "SOFTWARE ERROR (F6)";
    case kReplyFail: return "COMMAND FAILED (F8)";
    case kReplyKeyNotSet: return "KEY NOT SET (FA)";
    default: {
        static const char* const kHex = "0123456789ABCDEF";
        // Codes with no case are shown as two hex digits: 0xF7 gives "FAILURE REPLY F7".
        return std::string("FAILURE REPLY ") + kHex[code >> 4] + kHex[code & 0xF];
    }
    }
}

std::optional<std::string> RequestFailedText(const VxpCommand& command)
{
    const ReplyOutcome reply = ClassifyReply(command);
    if (reply.kind == ReplyKind::Refused) return RequestStatusText(reply.code);
    if (reply.kind == ReplyKind::Other) return FailureReplyText(reply.code);
    // Accepted, unanswered and unsent commands give no failure text.
    return std::nullopt;
}

void CashSystem::logRequestFailed(const PayDeviceRecord& device)
{
    if (const auto text = RequestFailedText(device.Command))
        run_.events().AppendEvent("Request Failed", *text);
}

bool CashSystem::checkRequestReply(const PayDeviceRecord& device, const char* abortText,
                                   const char* activity)
{
    // Returns true only for an accepted reply. A null abortText writes no abort line, and a null
    // activity logs no unknown outcome.
    switch (ClassifyReply(device.Command).kind) {
    case ReplyKind::Accepted: return true;
    case ReplyKind::NoReply:
        // Not an abort: the device may be carrying it out.
        if (activity) LogUnknownOutcome(link(), device, activity);
        return false;
    case ReplyKind::NotSent:
        // The command has said why; no reply of an earlier exchange is shown.
        if (abortText) run_.events().AppendEvent(kSystemRequest, abortText);
        return false;
    case ReplyKind::Refused:
    case ReplyKind::Other:
        if (abortText) run_.events().AppendEvent(kSystemRequest, abortText);
        logRequestFailed(device);
        return false;
    }
    return false;
}

void CashSystem::logFloat(const PayDeviceRecord& device)
{
    // Only the first float request is logged. The pay text is the first currency total minus that
    // amount, with the total taken as 0 when there are no totals: a total of 5000 and a request of
    // 1500 show FormatAmount(3500).
    if (device.FloatRequests.empty()) return;
    const CurrencyAmount& request = device.FloatRequests[0];
    run_.events().AppendEvent(kSystemRequest, "FLOAT AMOUNT " + device.DeviceName + " " +
                                                  request.Currency + " " +
                                                  FormatAmount(request.Amount));
    const int64_t total = device.CurrencyTotals.empty() ? 0 : device.CurrencyTotals[0];
    run_.ui().setPayText(FormatAmount(total - request.Amount));
}

void CashSystem::serviceRequests(int index)
{
    PayDeviceRecord& device = system_.Devices[std::size_t(index)];
    DeviceRunFields& r = device.Run;
    Ui& ui = run_.ui();
    EventsLog& log = run_.events();

    struct Test {
        bool DeviceRunFields::*request;
        const char* starting;
        const char* startText;
        bool (*setup)(RunContext&, PayDeviceRecord&);
        const char* failure;
        const char* inProgress;
    };
    // Each entry names a request flag by member pointer, so every test goes through the same
    // clear, log, set-up and report steps.
    static const Test tests[] = {
        {&DeviceRunFields::PayoutTestRequest, "Setting up payout test", "PLEASE WAIT...",
         PayoutTestSetup, "Payout Test setup Failure", "Payout test in progress"},
        {&DeviceRunFields::CashboxTestRequest, "Setting up cashbox test", "PLEASE WAIT...",
         CashboxTestSetup, "Cashbox Test setup Failure", "Cashbox test in progress"},
        {&DeviceRunFields::EmptyTestRequest, "Settimg up empty test", "PLEASE WAIT...",
         EmptyTestSetup, "Empty Test setup Failure", "Empty test in progress"},
    };
    for (const Test& test : tests) {
        if (!(r.*test.request)) continue;
        // Every request flag is cleared before its work is tried, so a failure is not tried again
        // on the next tick.
        r.*test.request = false;
        log.AppendEvent(test.starting, test.startText);
        if (test.setup(run_, device))
            log.AppendEvent(test.inProgress, "");
        else
            ui.messageBox(MessageIcon::Exclamation, kProductName, test.failure);
    }

    // A failed check has already halted the run, so the rest of this tick is abandoned.
    if (r.BagBarcodeCheckRequest == 1) {
        r.BagBarcodeCheckRequest = 0;
        if (!checkBagBarcode(device)) {
            tickEndedEarly_ = true;
            return;
        }
    }
    if (r.ReEnableRequest) {
        r.ReEnableRequest = false;
        EnableDevice(link(), device);
    }
    // Only an F0 reply is success. A refusal, another failure reply or a
    // request that could not be built is logged as an abort and cleared; a
    // request that got no reply may have been carried out, so it is not
    // retried and the log says the polls will tell.
    if (r.PayoutAmountRequest != 0) {
        r.PayoutAmountRequest = 0;
        SetPayoutAmount(link(), device);
        checkRequestReply(device, "ABORT PAYOUT AMOUNT REQUEST", "PAYING");
    }
    if (r.FloatAmountRequest != 0) {
        r.FloatAmountRequest = 0;
        SetFloatAmount(link(), device);
        if (checkRequestReply(device, "ABORT FLOAT AMOUNT REQUEST", "FLOATING")) logFloat(device);
    }
    // A by-denomination request is used up by one attempt, sent or refused
    // before sending (the command clears its count).
    if (device.PayoutDenominationCount != 0) {
        SetPayoutByDenomination(link(), device);
        checkRequestReply(device, "ABORT PAYOUT LEVEL REQUEST", "PAYING");
    }
    if (device.FloatDenominationCount != 0) {
        SetFloatByDenomination(link(), device);
        if (checkRequestReply(device, "ABORT FLOAT LEVEL REQUEST", "FLOATING")) logFloat(device);
    }

    struct Simple {
        bool DeviceRunFields::*request;
        const char* text;
        bool disablesPellisButtons;
        bool (*command)(Link&, PayDeviceRecord&);
        const char* activity;
    };
    static const Simple simple[] = {
        {&DeviceRunFields::EmptyRequest, "EMPTY DEVICE ", true, Empty, "EMPTYING"},
        {&DeviceRunFields::SmartEmptyRequest, "SMART EMPTY DEVICE ", true, SmartEmpty,
         "EMPTYING"},
        {&DeviceRunFields::CalibrationRequest, "CALIBRATION ", false, RunCalibration,
         "CALIBRATING"},
    };
    for (const Simple& s : simple) {
        if (!(r.*s.request)) continue;
        r.*s.request = false;
        log.AppendEvent(kSystemRequest, s.text + device.DeviceName);
        // Only the emptying requests turn a Pellis's buttons off.
        if (s.disablesPellisButtons && device.DeviceType == kTypePellis)
            ui.setPellisButtonsEnabled(false);
        s.command(link(), device);
        checkRequestReply(device, nullptr, s.activity);
    }

    if (r.ResetRequest) {
        r.ResetRequest = false;
        log.AppendEvent(kSystemRequest, "RESET DEVICE " + device.DeviceName);
        Reset(link(), device);
        // A reset never stops at its reply: the system is always reconnected afterwards, and a
        // failed recovery ends the tick.
        checkRequestReply(device, nullptr, nullptr);
        if (!recoverFromReset(index)) tickEndedEarly_ = true;
    }
}

// Waits up to kResetWaitMs for the system to come back, then sets up only the reset device again.
// The first failing step returns false.
bool CashSystem::recoverFromReset(int index)
{
    if (!ReconnectSystem(run_, kResetWaitMs)) return false;
    PayDeviceRecord& device = system_.Devices[std::size_t(index)];
    if (!SetupDevice(link(), device)) return false;
    if (!RefreshChannelInfo(link(), device)) return false;
    if (!RestoreStoredRoutes(link(), device)) return false;
    RefreshDeviceWindow(run_, index);
    return true;
}

bool CashSystem::checkBagBarcode(PayDeviceRecord& device)
{
    // The barcode known before the read is copied, because the read may overwrite Run.BagBarcode.
    const std::string known = device.Run.BagBarcode;
    run_.events().AppendEvent("Reading barcode...", "PLEASE WAIT");
    if (!RequestBagBarcode(link(), device))
        run_.ui().messageBox(MessageIcon::Exclamation, kProductName,
                             "Unable to read device barcode");
    // The comparison runs even after a failed read, on whatever BagBarcode then holds. Any
    // difference halts the run.
    if (known == device.Run.BagBarcode) return true;
    run_.ui().messageBox(MessageIcon::Information, kProductName,
                         "The cash bag barcode number did not match the previous known value. "
                         "Terminating the Run process.");
    Halt();
    return false;
}

}  // namespace kestrova
