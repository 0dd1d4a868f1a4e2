// A soak run of the cash system against the simulator: five recyclers on two
// ports brought up with CashSystem::StartSystem and Run, then a long series
// of random operator actions and device events (payouts through the payout
// panel, payouts by denomination, Pellis note actions, floats by amount and
// by denomination, empties, resets, level changes, notes and coins paid in,
// a hopper lid opened and closed, link faults, and lost replies aimed at the
// request commands), with system ticks between them. Afterwards the devices
// are left to finish, the run is halted and the console's figures are
// checked against the simulator's truth (bench/soak_oracle.h): the levels,
// what was paid out request by request, "Amount Paid" after the payouts that
// ran alone, and how often the request commands were executed.
// Prints `name value unit` lines; run by hand (see docs/reliability.md).
// Exit status 0 when every check held, 1 when one failed or the run could
// not be carried out, 2 for a wrong argument.
//
//   bench_soak [SEED [OPERATIONS [LEVEL]]]
//       SEED        the random seed (default 1), printed first
//       OPERATIONS  operations to perform (default 1000)
//       LEVEL       the protocol version the console offers every device
//                   (4 to 8, default 6, the console's own default)
#include "bench/bench_support.h"
#include "bench/soak_oracle.h"
#include "devices/maintenance.h"
#include "devices/payout.h"
#include "devices/routes_levels.h"
#include "link/exchange.h"
#include "link/port_enumeration.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "run/enable.h"
#include "run/payout_panel.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QCoreApplication>

#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;
using namespace kestrova::bench::soak;

namespace {

// One device of every recycler type, each with a float and every route to
// payout. Discovery lists them port by port, address by address: the Lumera
// comes first (a Pellis or KORD first would change what Run shows), the
// Coriva is the first coin recycler (the one the split asks for the rest).
constexpr const char* kConfig =
    "port COM60\n"
    "port COM61 cdc_acm\n"
    "device COM60 0 lumera\n"
    "    levels 30 25 20 10 5 2 0\n"
    "    routes payout\n"
    "device COM60 16 coriva\n"
    "    levels 100 100 80 80 60 50 40 30\n"
    "    routes payout\n"
    "device COM61 0 pellis\n"
    "    notes EUR 5 10 5 20 10 50 5 20 10 5\n"
    "    routes payout\n"
    "device COM61 1 kord-payout\n"
    "    levels 20 20 15 10 4 1 0\n"
    "    routes payout\n"
    "device COM61 2 arvenis\n"
    "    levels 60 60 50 40 30 20\n"
    "    routes payout\n";
constexpr const char* kSearchAddresses = "0-2, 16";
constexpr std::size_t kDevices = 5;
constexpr const char* kCurrency = "EUR";

// The bounds of the run: a drain that never ends, a stall that cannot be
// recovered from.
constexpr int kMaxDrainTicks = 3000;
constexpr int kQuietTicks = 3;
constexpr int kMaxRecoveries = 3;
constexpr int kMaxSettleTicks = 300;


// ---- small helpers ------------------------------------------------------

class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    // Uniform in [0, n); the modulo keeps the sequence the same on every
    // standard library, which the distributions of <random> do not.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : engine_() % n; }
    int64_t between(int64_t lo, int64_t hi) { return lo + int64_t(below(uint64_t(hi - lo + 1))); }
    bool chance(int percent) { return below(100) < uint64_t(percent); }

private:
    std::mt19937_64 engine_;
};

// "33 10 27 00 00 " into bytes; a masked byte ("**") reads as 0.
std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    for (const std::string& w : words(text))
        out.push_back(w == "**" ? 0 : uint8_t(std::strtoul(w.c_str(), nullptr, 16)));
    return out;
}

// ---- what the console sent ------------------------------------------------

// One exchange as the comms log records it.
struct Exchange {
    std::string label;  // the device name ("KEY" during key negotiation)
    int port = 0;
    int address = -1;   // from the frame sent (its ADDR byte), -1 when none went out
    std::string commandName;
    std::vector<uint8_t> sent;      // the plain command
    std::vector<uint8_t> received;  // the plain reply; empty when none came
};

// Stands in for the comms log window's list: it keeps no lines, it reads
// each block as it is added and hands the exchange on.
class ExchangeWatch : public LogList {
public:
    std::function<void(const Exchange&)> onExchange;

    int lineCount() const override { return 0; }
    void clear() override {}
    void addLines(const std::vector<std::string>& block) override
    {
        if (block.size() < 4 || !onExchange) return;
        Exchange e;
        // "Packet# N LABEL COM p  ----- timestamp"
        std::string head = block[0].substr(0, block[0].find("  -"));
        const auto com = head.rfind(" COM ");
        const auto afterNumber = head.find(' ', std::string("Packet# ").size());
        if (com == std::string::npos || afterNumber == std::string::npos) return;
        e.label = head.substr(afterNumber + 1, com - afterNumber - 1);
        e.port = std::atoi(head.c_str() + com + 5);
        e.commandName = afterColon(block[1]);
        e.sent = hexBytes(afterColon(block[2]));
        e.received = hexBytes(afterColon(block[3]));
        // The frame as sent starts SOF, ADDR: the address names the device
        // where the label does not (key negotiation is logged as "KEY").
        if (block.size() > 5) {
            const auto wire = hexBytes(afterColon(block[5]));
            if (wire.size() >= 2) e.address = wire[1] & 0x7F;
        }
        onExchange(e);
    }

private:
    static std::string afterColon(const std::string& line)
    {
        const auto colon = line.find(':');
        return colon == std::string::npos ? std::string() : line.substr(colon + 1);
    }
};

class SoakUi : public test::RecordingUi {
public:
    LogList& commsLogList() override { return watch_; }
    ExchangeWatch& watch() { return watch_; }

private:
    ExchangeWatch watch_;
};

struct Figures {
    uint64_t operations = 0;
    uint64_t payouts = 0;           // payout operations through the panel
    uint64_t payoutsPaid = 0;       // ... of them that reached Pay
    uint64_t splitRefused = 0;      // ... that the split could not cover
    uint64_t denominationPayouts = 0;
    uint64_t noteActions = 0;
    uint64_t floats = 0;
    uint64_t floatDenominations = 0;
    uint64_t empties = 0;
    uint64_t resets = 0;
    uint64_t levels = 0;
    uint64_t faults = 0;
    uint64_t doubleFaults = 0;   // drop 2 or corrupt 2: both attempts of one frame
    uint64_t aimed = 0;          // lost-reply faults set just before a request command
    uint64_t aimedHit = 0;       // ... that the request command's exchange met
    uint64_t aimedOff = 0;       // ... that met another exchange
    uint64_t aimedUnused = 0;    // the request went out before the fault could be set
    uint64_t inserts = 0;
    uint64_t insertsRefused = 0;
    uint64_t lids = 0;
    uint64_t refusals = 0;       // requests answered F5 nn
    uint64_t noReply = 0;        // exchanges that ended without a reply
    uint64_t polls = 0;
    uint64_t syncs = 0;
    uint64_t ticks = 0;
    uint64_t stalls = 0;
    uint64_t unrecovered = 0;    // stalls that Halt and Run (or StartSystem) did not end
    uint64_t restarts = 0;
    uint64_t halts = 0;          // the run stopped itself (bag barcode)
    uint64_t drainTicks = 0;
    uint64_t settleTicks = 0;
    std::map<uint8_t, uint64_t> refusalReasons;
    std::map<std::string, uint64_t> messages;
};

// A lost-reply fault aimed at the next request command to one device: set
// when the exchange that goes just before it is seen (an empty poll for a
// request the tick sends, the ENABLE before the split's test), or at once
// for a command sent directly.
struct Aim {
    enum class Trigger { EmptyPoll, Enable, Armed };
    std::string key;     // "COMn ADDR"
    std::string fault;   // the control command, with the device's selector
    std::string after;   // run once the aimed exchange is over (a delay lifted)
    std::string cancel;  // undoes the fault when no exchange used it
    Trigger trigger = Trigger::EmptyPoll;
};

class Soak {
public:
    Soak(uint64_t seed, int operations, int level)
        : seed_(seed), operations_(operations), level_(level), random_(seed)
    {
    }
    int run();

private:
    // ---- set-up
    void writeSettings(SettingsStore& settings);
    // ---- bookkeeping
    void observe(const Exchange& e);
    void steerAim(const std::string& key, uint8_t code, const std::vector<uint8_t>& reply);
    void aimAt(const PayDeviceRecord& d, Aim::Trigger trigger);
    void dropAim();
    PayDeviceRecord* deviceFor(const std::string& label, int port);
    std::vector<ConsoleDevice> consoleDevices();
    void readWindows();
    // ---- running
    bool tick();
    bool recover();
    void operation();
    void payout();
    void payoutByDenomination();
    void noteAction();
    void floatRequest();
    void floatByDenomination();
    void emptyRequest();
    void resetRequest();
    void setLevel();
    void fault();
    void insert();
    void lid();
    bool quiet(int maxTicks, uint64_t& counter);
    bool drain() { return quiet(kMaxDrainTicks, f_.drainTicks); }
    bool settle() { return quiet(kMaxSettleTicks, f_.settleTicks); }
    // ---- checks
    bool simAlive();

    PayDeviceRecord& randomDevice();
    std::string where(const PayDeviceRecord& d) const;
    std::string control(const std::string& line);

    uint64_t seed_;
    int operations_;
    int level_;
    Random random_;
    Figures f_;

    test::SimProcess* sim_ = nullptr;
    SoakUi* ui_ = nullptr;
    CashSystem* cash_ = nullptr;
    Oracle* oracle_ = nullptr;
    PayoutPanel panel_;
    EnumerationRoots roots_;
    std::map<std::string, bool> lidOpen_;
    int delayLeft_ = 0;     // operations until the link delay is turned off
    // Operations until the open lid is closed again.
    std::map<std::string, int> lidLeft_;
    // A fault was set and no tick has run since: it may still be pending.
    bool faultPending_ = false;
    std::string faultCancel_;  // takes it back ("drop 0 COMn")
    std::optional<Aim> aim_;
    // The last operations, shown when the run stalls.
    std::deque<std::string> trace_;
    void note(const std::string& what);
};

std::string Soak::control(const std::string& line)
{
    return sim_->control(line);
}

void Soak::note(const std::string& what)
{
    trace_.push_back(std::to_string(f_.operations) + ": " + what);
    if (trace_.size() > 16) trace_.pop_front();
}

std::string Soak::where(const PayDeviceRecord& d) const
{
    return "COM" + std::to_string(unsigned(d.Command.PortNumber)) + " " +
           std::to_string(unsigned(d.Command.VxpAddress));
}

PayDeviceRecord* Soak::deviceFor(const std::string& label, int port)
{
    for (auto& d : cash_->system().Devices)
        if (d.DeviceName == label && d.Command.PortNumber == port) return &d;
    return nullptr;
}

PayDeviceRecord& Soak::randomDevice()
{
    auto& devices = cash_->system().Devices;
    return devices[random_.below(devices.size())];
}

// The console's figures as its windows show them.
std::vector<ConsoleDevice> Soak::consoleDevices()
{
    std::vector<ConsoleDevice> out;
    for (const auto& d : cash_->system().Devices) {
        ConsoleDevice c;
        c.name = d.DeviceName;
        c.key = where(d);
        c.port = d.Command.PortNumber;
        c.address = d.Command.VxpAddress;
        c.levels = d.ChannelLevels;
        c.routes = d.ChannelRoutes;
        c.noteStore = d.DeviceType == kTypePellis;
        for (std::size_t i = 0; i < d.StoredNoteCount && i < d.StoredNoteValues.size(); ++i)
            c.notes.push_back(d.StoredNoteValues[i]);
        out.push_back(c);
    }
    return out;
}

// What the events window and the message boxes showed since the last look.
void Soak::readWindows()
{
    oracle_->events().read(ui_->eventsText());
    for (const auto& m : ui_->messages()) ++f_.messages[m.text];
    ui_->clearRecords();
}

void Soak::writeSettings(SettingsStore& settings)
{
    writeText(settings, keys::kSearchAddresses, kSearchAddresses);
    const std::string level = std::to_string(level_);
    for (const keys::SettingKey* key : {&keys::kBnvPrLevel, &keys::kPayoutPrLevel, &keys::kHopperPrLevel,
                                        &keys::kFloatPrLevel, &keys::kArvenisPrLevel})
        writeText(settings, *key, level);
    // Every note recycler pays notes out of every channel.
    for (const char* name : {"Lumera", "Pellis", "KORD Payout"})
        for (int channel = 0; channel < 24; ++channel)
            writeText(settings, keys::noteRoute(channel, name), std::string(keys::kRoutePayout));
}

// ---- bookkeeping ----------------------------------------------------------

void Soak::observe(const Exchange& e)
{
    PayDeviceRecord* device = deviceFor(e.label, e.port);
    if (!device && e.address >= 0)
        for (auto& d : cash_->system().Devices)
            if (d.Command.PortNumber == e.port && d.Command.VxpAddress == e.address) device = &d;
    if (!device || e.sent.empty()) return;
    const std::string key = where(*device);
    const uint8_t code = e.sent[0];
    const std::vector<uint8_t>& reply = e.received;
    if (reply.empty()) ++f_.noReply;
    if (code == kCodePoll || code == kCodePollAck) ++f_.polls;
    if (code == kCodeSync) ++f_.syncs;
    if (isRequestCode(code) && reply.size() == 2 && reply[0] == kReplyRefused) {
        ++f_.refusals;
        ++f_.refusalReasons[reply[1]];
    }
    oracle_->exchange(key, e.sent, reply);
    steerAim(key, code, reply);
}

// Sets the aimed fault when the exchange just before the request command
// is seen, and lifts it once the request's own exchange is over.
void Soak::steerAim(const std::string& key, uint8_t code, const std::vector<uint8_t>& reply)
{
    if (!aim_ || aim_->key != key) return;
    if (aim_->trigger != Aim::Trigger::Armed) {
        // An empty poll: nothing in it makes the console send this device
        // anything more in the poll round, so its next frame is the request.
        const bool trigger = aim_->trigger == Aim::Trigger::EmptyPoll
                                 ? (code == kCodePoll || code == kCodePollAck) && reply.size() == 1 &&
                                       reply[0] == kReplyOk
                                 : code == kCodeEnable;
        if (trigger) {
            control(aim_->fault);
            aim_->trigger = Aim::Trigger::Armed;
            ++f_.aimed;
            note(aim_->fault + " (aimed)");
        } else if (isRequestCode(code)) {
            ++f_.aimedUnused;
            aim_.reset();
        }
        return;
    }
    if (isRequestCode(code))
        ++f_.aimedHit;
    else
        ++f_.aimedOff;
    if (!aim_->after.empty()) control(aim_->after);
    aim_.reset();
}

// A lost reply for the next request command to `d`: its frame dropped once
// or twice (both attempts), its reply corrupted once or twice, or its reply
// held back (shorter than the time-out, past one attempt, past both).
void Soak::aimAt(const PayDeviceRecord& d, Aim::Trigger trigger)
{
    // One fault at a time: a fault set before and not yet met is taken back.
    if (faultPending_) {
        control(faultCancel_);
        faultPending_ = false;
    }
    Aim a;
    a.key = where(d);
    a.trigger = trigger;
    const uint64_t kind = random_.below(delayLeft_ > 0 ? 4 : 7);
    switch (kind) {
    case 0:
    case 1:
        a.fault = "drop " + std::to_string(kind + 1) + " " + a.key;
        a.cancel = "drop 0 " + a.key;
        break;
    case 2:
    case 3:
        a.fault = "corrupt " + std::to_string(kind - 1) + " " + a.key;
        a.cancel = "corrupt 0 " + a.key;
        break;
    default: {
        static const int kDelays[] = {150, 450, 800};
        a.fault = "delay " + std::to_string(kDelays[kind - 4]) + " " + a.key;
        a.after = a.cancel = "delay 0 " + a.key;
        break;
    }
    }
    if (trigger == Aim::Trigger::Armed) {
        control(a.fault);
        ++f_.aimed;
        note(a.fault + " (aimed)");
    }
    aim_ = a;
}

// An aimed fault that no request met: cancelled, so that it does not hit
// some later exchange unplanned.
void Soak::dropAim()
{
    if (!aim_) return;
    if (aim_->trigger == Aim::Trigger::Armed)
        control(aim_->cancel);
    else
        ++f_.aimedUnused;
    aim_.reset();
}

// ---- running --------------------------------------------------------------

// One system tick; a tick that ends without re-arming the timer while the
// run flag is set has stalled the run, which is then started again as an
// operator would (Halt, Run).
bool Soak::tick()
{
    ++f_.ticks;
    faultPending_ = false;
    cash_->Tick();
    if (cash_->timerActive()) return true;
    if (!cash_->runFlag()) {
        ++f_.halts;
        std::fprintf(stderr, "bench_soak: the run halted itself\n");
        return recover();
    }
    ++f_.stalls;
    std::fprintf(stderr, "bench_soak: stall after %" PRIu64 " operations\n", f_.operations);
    for (const auto& m : ui_->messages()) std::fprintf(stderr, "  message: %s\n", m.text.c_str());
    for (const auto& t : trace_) std::fprintf(stderr, "  operation %s\n", t.c_str());
    return recover();
}

bool Soak::recover()
{
    for (int attempt = 0; attempt < kMaxRecoveries; ++attempt) {
        ++f_.restarts;
        cash_->Halt();
        if (cash_->Run()) return true;
        if (cash_->StartSystem(roots_) && cash_->Run()) return true;
    }
    ++f_.unrecovered;
    std::fprintf(stderr, "bench_soak: the run could not be started again\n");
    return false;
}

void Soak::payout()
{
    ++f_.payouts;
    std::string text;
    const uint64_t kind = random_.below(100);
    if (kind < 50) {
        // Notes and coins.
        text = money(random_.between(1, 60) * 500 + (random_.chance(60) ? random_.between(1, 999) : 0));
    } else if (kind < 75) {
        text = money(random_.between(1, 2000));  // coins only
    } else if (kind < 85) {
        // The decimal comma the amount box accepts.
        text = money(random_.between(1, 40) * 500 + random_.between(0, 99));
        text[text.find('.')] = ',';
    } else if (kind < 93) {
        text = money(random_.between(100, 2000) * 500);  // more than the system holds
    } else if (kind < 96) {
        text = "-" + money(random_.between(1, 5000));
    } else {
        text = random_.chance(50) ? "abc" : "0";
    }
    // A third of the payouts run alone: everything before has settled, and
    // "Amount Paid" is checked once they have.
    const bool settled = random_.chance(33) && settle();
    const std::vector<ConsoleDevice> devices = consoleDevices();
    const int64_t before = settled ? oracle_->paidNow(devices) : 0;
    // A lost reply for the split's test of the coin recycler (it is sent
    // right after an ENABLE), or for a payout command at Pay.
    const uint64_t aim = random_.below(100);
    if (aim < 10)
        for (const auto& d : cash_->system().Devices)
            if ((d.DeviceType == kTypeCoriva || d.DeviceType == kTypeArvenis) && d.ProtocolVersion >= 6) {
                aimAt(d, Aim::Trigger::Enable);
                break;
            }
    // Typing the amount: every key disables Pay, Enter splits.
    ui_->setPayText(text);
    panel_.KeyDown(cash_->context(), '1', cash_->selectedCurrency());
    panel_.KeyDown(cash_->context(), kKeyEnter, cash_->selectedCurrency());
    dropAim();
    if (!ui_->mainWindow().payEnabled) {
        ++f_.splitRefused;
        note("payout " + text + " not split");
        return;
    }
    ++f_.payoutsPaid;
    note("payout " + text);
    panel_.Pay(cash_->context(), cash_->currencies()[std::size_t(cash_->selectedCurrency())]);
    if (aim >= 10 && aim < 45) {
        std::vector<const PayDeviceRecord*> paying;
        for (const auto& d : cash_->system().Devices)
            if (d.Run.PayoutAmountRequest) paying.push_back(&d);
        if (!paying.empty()) aimAt(*paying[random_.below(paying.size())], Aim::Trigger::EmptyPoll);
    }
    if (settled && settle())
        oracle_->settledPayout("payout " + text, ui_->mainWindow().paidText, oracle_->paidNow(devices) - before);
}

// The denomination dialog in payout mode: a few notes or coins of one or two
// channels the console shows as stored, then Pay.
void Soak::payoutByDenomination()
{
    PayDeviceRecord& d = randomDevice();
    if (d.ChannelCount == 0) return;
    ++f_.denominationPayouts;
    const bool settled = random_.chance(33) && settle();
    const std::vector<ConsoleDevice> devices = consoleDevices();
    const int64_t before = settled ? oracle_->paidNow(devices) : 0;
    d.ChannelWords.assign(d.ChannelCount, 0);
    const int channels = int(random_.between(1, 2));
    for (int k = 0; k < channels; ++k) {
        const std::size_t ch = random_.below(d.ChannelCount);
        const int32_t level = ch < d.ChannelLevels.size() ? d.ChannelLevels[ch] : 0;
        if (level <= 0) continue;
        d.ChannelWords[ch] = int16_t(random_.between(1, std::min<int32_t>(level, 3)));
    }
    note("payout by denomination " + d.DeviceName);
    EnableDevice(cash_->link(), d);
    ui_->setPayEnabled(true);
    panel_.Pay(cash_->context(), kCurrency);
    if (d.PayoutDenominationCount != 0 && random_.chance(35)) aimAt(d, Aim::Trigger::EmptyPoll);
    if (settled && settle())
        oracle_->settledPayout("payout by denomination " + d.DeviceName, ui_->mainWindow().paidText,
                               oracle_->paidNow(devices) - before);
}

// The Pellis frame: pay or stack the note on top of the store.
void Soak::noteAction()
{
    for (auto& d : cash_->system().Devices) {
        if (d.DeviceType != kTypePellis) continue;
        if (d.StoredNoteCount == 0) return;  // the click does nothing
        ++f_.noteActions;
        const bool stack = random_.chance(30);
        d.PendingNoteActions[0] = stack ? "Stack" : "Payout";
        d.PendingNoteCount = 1;
        ui_->setPellisButtonsEnabled(false);
        note(std::string(stack ? "stack" : "pay") + " next note");
        // The command goes out at once: a lost reply is set before it.
        if (random_.chance(35)) aimAt(d, Aim::Trigger::Armed);
        ProcessNextNote(cash_->link(), d);
        return;
    }
}

// The float dialog: keep part of the stored value (as the console shows it).
void Soak::floatRequest()
{
    PayDeviceRecord& d = randomDevice();
    UpdateCurrencyTotals(d);
    if (d.CurrencyTotals.empty() || d.CurrencyTotals[0] <= 0) return;
    ++f_.floats;
    const int64_t total = d.CurrencyTotals[0];
    int64_t keep = total * random_.between(50, 100) / 100;
    if (random_.chance(10)) keep = total + random_.between(1, 1000);  // more than it holds
    if (d.FloatRequests.empty()) d.FloatRequests.resize(1);
    d.FloatRequests[0].Amount = int32_t(keep);
    d.FloatRequests[0].MinPayout = d.MinimumPayouts.empty() ? 0 : d.MinimumPayouts[0];
    d.FloatRequests[0].Currency = kCurrency;
    d.Run.FloatAmountRequest = 1;
    note("float " + d.DeviceName + " " + money(keep));
    if (random_.chance(35)) aimAt(d, Aim::Trigger::EmptyPoll);
}

// The float dialog in denomination mode: a count to keep for some of the
// channels the console shows as stored; the others keep none.
void Soak::floatByDenomination()
{
    PayDeviceRecord& d = randomDevice();
    if (d.ChannelCount == 0 || d.DeviceType == kTypePellis) return;
    d.FloatDenominations.assign(d.ChannelCount, CurrencyAmount{});
    uint8_t named = 0;
    for (std::size_t ch = 0; ch < d.ChannelCount; ++ch) {
        const int32_t level = ch < d.ChannelLevels.size() ? d.ChannelLevels[ch] : 0;
        if (level <= 0 || random_.chance(30)) continue;
        d.FloatDenominations[ch].Amount = int32_t(random_.between(1, level));
        d.FloatDenominations[ch].Currency = ch < d.ChannelCurrencies.size() ? d.ChannelCurrencies[ch] : kCurrency;
        ++named;
    }
    if (named == 0) return;
    ++f_.floatDenominations;
    d.FloatDenominationCount = named;
    note("float by denomination " + d.DeviceName);
    if (random_.chance(35)) aimAt(d, Aim::Trigger::EmptyPoll);
}

void Soak::emptyRequest()
{
    PayDeviceRecord& d = randomDevice();
    ++f_.empties;
    note("empty " + d.DeviceName);
    if (random_.chance(50))
        d.Run.EmptyRequest = true;
    else
        d.Run.SmartEmptyRequest = true;
}

void Soak::resetRequest()
{
    ++f_.resets;
    PayDeviceRecord& d = randomDevice();
    note("reset " + d.DeviceName);
    d.Run.ResetRequest = true;
}

// The value dialog in level mode: a new stored count for one channel.
void Soak::setLevel()
{
    PayDeviceRecord& d = randomDevice();
    if (d.ChannelCount == 0) return;
    ++f_.levels;
    const auto ch = int16_t(random_.below(d.ChannelCount));
    int32_t level = 0;
    switch (d.DeviceType) {
    case kTypePellis: level = int32_t(random_.between(0, 3)); break;
    case kTypeCoriva:
    case kTypeArvenis: level = int32_t(random_.between(0, 150)); break;
    default: level = int32_t(random_.between(0, 40)); break;
    }
    note("level " + d.DeviceName + " channel " + std::to_string(ch + 1) + " " + std::to_string(level));
    if (!SetValueLevel(cash_->link(), d, level, ch)) return;
    if (std::size_t(ch) < d.ChannelLevels.size()) d.ChannelLevels[std::size_t(ch)] = level;
    if (d.DeviceType != kTypePellis) GetMinimumPayout(cash_->link(), d);
}

// A link fault on the next frame or reply (of any device, one port or one
// device), now and then on both attempts of it, or every reply held back
// for a while.
void Soak::fault()
{
    // One fault at a time, so that the number of lost frames in a row is
    // the one chosen here.
    if (faultPending_ && !tick()) return;
    ++f_.faults;
    const PayDeviceRecord& d = randomDevice();
    std::string selector;
    switch (random_.below(3)) {
    case 0: break;
    case 1: selector = " COM" + std::to_string(unsigned(d.Command.PortNumber)); break;
    default: selector = " " + where(d); break;
    }
    // Both attempts of one frame dropped: a poll then fails and ends the
    // tick (a stall, which Halt and Run end); any other command fails. Only
    // frames are dropped twice here, never replies: a poll reply lost after
    // the device sent it takes its events with it below version 8, which
    // no console can recover. Both replies of a request command are lost
    // on purpose by the aimed faults.
    const bool twice = random_.chance(20);
    std::string command;
    switch (random_.below(3)) {
    case 0:
        command = std::string("drop ") + (twice ? "2" : "1") + selector;
        if (twice) ++f_.doubleFaults;
        break;
    case 1: command = "corrupt 1" + selector; break;
    default:
        command = "delay 50" + selector;
        delayLeft_ = int(random_.between(2, 10));
        break;
    }
    const std::string reply = control(command);
    if (reply.find("OK") == std::string::npos)
        std::fprintf(stderr, "bench_soak: %s: %s\n", command.c_str(), reply.c_str());
    faultPending_ = command.rfind("delay", 0) != 0;
    if (faultPending_) faultCancel_ = command.substr(0, command.find(' ')) + " 0" + selector;
    note(command);
}

// Money paid in: a note into a note device, coins into the Coriva (the
// Arvenis's acceptor is disabled by Run).
void Soak::insert()
{
    PayDeviceRecord& d = randomDevice();
    std::string command;
    if (d.DeviceType == kTypeCoriva) {
        std::string counts;
        const int kinds = int(random_.between(1, 3));
        for (int k = 0; k < kinds; ++k)
            counts += (k ? "," : "") + std::to_string(random_.between(1, d.ChannelCount)) + "=" +
                      std::to_string(random_.between(1, 40));
        command = random_.chance(30) ? "insert " + where(d) + " coin " +
                                           std::to_string(random_.between(1, d.ChannelCount))
                                     : "insert " + where(d) + " coins " + counts;
    } else if (d.DeviceType == kTypeLumera || d.DeviceType == kTypePellis ||
               d.DeviceType == kTypeKordPayout) {
        command = "insert " + where(d) + " note " + std::to_string(random_.between(1, d.ChannelCount));
    } else {
        return;
    }
    ++f_.inserts;
    note(command);
    const std::string reply = control(command);
    if (reply.find("OK") == std::string::npos) ++f_.insertsRefused;  // lid open, disabled
}

// A coin recycler's hopper lid, opened or closed.
void Soak::lid()
{
    std::vector<PayDeviceRecord*> hoppers;
    for (auto& d : cash_->system().Devices)
        if (d.DeviceType == kTypeCoriva || d.DeviceType == kTypeArvenis) hoppers.push_back(&d);
    if (hoppers.empty()) return;
    PayDeviceRecord& d = *hoppers[random_.below(hoppers.size())];
    if (lidOpen_[where(d)]) return;
    ++f_.lids;
    const std::string reply = control("lid " + where(d) + " open");
    if (reply.find("OK") == std::string::npos) return;
    lidOpen_[where(d)] = true;
    lidLeft_[where(d)] = int(random_.between(1, 4));
    note("lid " + where(d) + " open");
}

void Soak::operation()
{
    ++f_.operations;
    dropAim();
    if (delayLeft_ > 0 && --delayLeft_ == 0) control("delay 0");
    for (auto& [device, left] : lidLeft_)
        if (left > 0 && --left == 0) {
            ++f_.lids;
            if (control("lid " + device + " close").find("OK") != std::string::npos)
                lidOpen_[device] = false;
            note("lid " + device + " close");
        }
    // Weights out of 100.
    const uint64_t pick = random_.below(100);
    if (pick < 27)
        payout();
    else if (pick < 33)
        payoutByDenomination();
    else if (pick < 39)
        noteAction();
    else if (pick < 43)
        floatRequest();
    else if (pick < 46)
        floatByDenomination();
    else if (pick < 48)
        emptyRequest();
    else if (pick < 50)
        resetRequest();
    else if (pick < 57)
        setLevel();
    else if (pick < 71)
        fault();
    else if (pick < 90)
        insert();
    else if (pick < 95)
        lid();
    // else: nothing but ticks
}

// Ticks until every device's polls come back empty for a few ticks in a row,
// no request is left in the console, and every device says it is idle.
bool Soak::quiet(int maxTicks, uint64_t& counter)
{
    // Nothing leaves a hopper while its lid is open: close every lid first.
    for (auto& [device, open] : lidOpen_)
        if (open && control("lid " + device + " close").find("OK") != std::string::npos) {
            ++f_.lids;
            open = false;
            lidLeft_[device] = 0;
            note("lid " + device + " close");
        }
    int calm = 0;
    for (int i = 0; i < maxTicks; ++i) {
        if (!tick()) return false;
        ++counter;
        bool empty = true;
        for (const auto& d : cash_->system().Devices) {
            const DeviceRunFields& r = d.Run;
            if (!r.EventBuffer.empty() || r.PayoutAmountRequest || r.FloatAmountRequest ||
                r.EmptyRequest || r.SmartEmptyRequest || r.ResetRequest || r.ReEnableRequest ||
                r.CalibrationRequest || d.PayoutDenominationCount || d.FloatDenominationCount)
                empty = false;
        }
        calm = empty ? calm + 1 : 0;
        if (calm < kQuietTicks) continue;
        bool idle = true;
        for (const auto& d : cash_->system().Devices)
            if (control("stock " + where(d)).find("state idle") == std::string::npos) idle = false;
        if (idle) return true;
        calm = 0;
    }
    ++f_.stalls;
    ++f_.unrecovered;
    std::fprintf(stderr, "bench_soak: the devices were still busy after %d ticks\n", maxTicks);
    return false;
}

bool Soak::simAlive()
{
    if (::kill(sim_->pid(), 0) != 0) return false;
    try {
        return control("list").find("OK") != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

int Soak::run()
{
    std::printf("soak_seed %" PRIu64 " seed\n", seed_);
    print("soak_protocol_level", level_, "version", 0);
    const auto start = Clock::now();

    PrivateFolders folders;
    test::SimProcess sim({}, false, kConfig);
    sim_ = &sim;
    Oracle oracle(sim);
    oracle_ = &oracle;
    SettingsStore settings;
    writeSettings(settings);
    roots_ = EnumerationRoots{folders.emptyFolder(), folders.emptyFolder(), {}};

    SoakUi ui;
    ui_ = &ui;
    ui.watch().onExchange = [this](const Exchange& e) { observe(e); };
    vxp::Library library(vxp::ttyTransportFactory(serialPortResolver(settings, roots_)));
    Link link(library, settings, ui);
    link.setCommsLogShown(true);  // every exchange passes the watch
    CashSystem cash(link);
    cash_ = &cash;
    if (!cash.StartSystem(roots_) || !cash.Run()) {
        std::fprintf(stderr, "bench_soak: the system did not come up\n");
        for (const auto& m : ui.messages()) std::fprintf(stderr, "  message: %s\n", m.text.c_str());
        return 1;
    }
    if (cash.system().Devices.size() != kDevices || cash.selectedCurrency() < 0) {
        std::fprintf(stderr, "bench_soak: %zu devices found, not %zu\n", cash.system().Devices.size(),
                     kDevices);
        return 1;
    }

    bool ok = true;
    for (int op = 0; op < operations_ && ok; ++op) {
        operation();
        const int ticks = int(random_.between(op % 50 == 49 ? 4 : 0, 4));
        for (int t = 0; t < ticks && ok; ++t) ok = tick();
        readWindows();
        if (op % 100 == 99 && !simAlive()) {
            std::fprintf(stderr, "bench_soak: the simulator died\n");
            ok = false;
        }
    }

    // Let the devices finish: no fault left, every lid closed, every request
    // serviced and every poll empty.
    bool alive = simAlive();
    if (alive) {
        dropAim();
        control("delay 0");
        control("drop 0");
        control("corrupt 0");
        for (const auto& d : cash.system().Devices)
            for (const char* c : {"delay 0 ", "drop 0 ", "corrupt 0 "}) control(c + where(d));
        for (const auto& d : cash.system().Devices)
            for (const char* c : {"drop 0 COM", "corrupt 0 COM"})
                control(c + std::to_string(unsigned(d.Command.PortNumber)));
        for (auto& [device, open] : lidOpen_)
            if (open) open = control("lid " + device + " close").find("OK") == std::string::npos;
    }
    if (ok && alive) ok = drain();
    cash.Halt();
    // Halt lets the next tick run in full and then leaves the timer off.
    cash.Tick();
    if (cash.timerActive()) {
        std::fprintf(stderr, "bench_soak: the timer still runs after Halt\n");
        ok = false;
    }
    for (auto& d : cash.system().Devices)
        if (!RefreshChannelInfo(link, d)) {
            std::fprintf(stderr, "bench_soak: %s: the channel info could not be read\n", d.DeviceName.c_str());
            ok = false;
        }
    readWindows();

    alive = alive && simAlive();
    if (alive) oracle.check(consoleDevices());
    const Verdict& v = oracle.verdict();

    for (const auto& [text, count] : f_.messages)
        std::fprintf(stderr, "message x%" PRIu64 ": %s\n", count, text.c_str());
    for (const auto& [reason, count] : f_.refusalReasons)
        std::fprintf(stderr, "refusal F5 %02X x%" PRIu64 ": %s\n", unsigned(reason), count,
                     RefusalReasonText(reason).c_str());

    auto count = [](const char* name, uint64_t value, const char* unit) { print(name, double(value), unit, 0); };
    count("soak_operations", f_.operations, "operations");
    count("soak_payouts", f_.payouts, "payouts");
    count("soak_payouts_paid", f_.payoutsPaid, "payouts");
    count("soak_payouts_not_split", f_.splitRefused, "payouts");
    count("soak_settled_payouts", v.settledPayouts, "payouts");
    count("soak_denomination_payouts", f_.denominationPayouts, "payouts");
    count("soak_note_actions", f_.noteActions, "actions");
    count("soak_floats", f_.floats, "requests");
    count("soak_float_denominations", f_.floatDenominations, "requests");
    count("soak_empties", f_.empties, "requests");
    count("soak_resets", f_.resets, "requests");
    count("soak_level_changes", f_.levels, "changes");
    count("soak_inserts", f_.inserts, "inserts");
    count("soak_inserts_refused", f_.insertsRefused, "inserts");
    count("soak_lid_changes", f_.lids, "changes");
    count("soak_faults", f_.faults, "faults");
    count("soak_double_faults", f_.doubleFaults, "faults");
    count("soak_aimed_faults", f_.aimed, "faults");
    count("soak_aimed_faults_hit", f_.aimedHit, "faults");
    count("soak_aimed_faults_off", f_.aimedOff, "faults");
    count("soak_aimed_faults_unused", f_.aimedUnused, "faults");
    count("soak_requests_taken", v.requestsTaken, "requests");
    count("soak_request_replies_lost", v.lostReplies, "exchanges");
    count("soak_payouts_cut_by_reset", v.payoutsCutByReset, "payouts");
    count("soak_refusals", f_.refusals, "replies");
    count("soak_exchanges_without_reply", f_.noReply, "exchanges");
    count("soak_syncs", f_.syncs, "exchanges");
    count("soak_polls", f_.polls, "polls");
    count("soak_ticks", f_.ticks, "ticks");
    count("soak_settle_ticks", f_.settleTicks, "ticks");
    count("soak_drain_ticks", f_.drainTicks, "ticks");
    count("soak_stalls", f_.stalls, "stalls");
    count("soak_stalls_unrecovered", f_.unrecovered, "stalls");
    count("soak_restarts", f_.restarts, "restarts");
    count("soak_halts", f_.halts, "halts");
    count("soak_level_mismatches", v.levelMismatches, "mismatches");
    count("soak_paid_mismatches", v.paidMismatches, "mismatches");
    count("soak_amount_paid_mismatches", v.shownPaidMismatches, "mismatches");
    count("soak_double_executions", v.doubleExecutions, "mismatches");
    count("soak_stale_acceptances", v.staleAcceptances, "mismatches");
    count("soak_untold_requests", v.untoldRequests, "mismatches");
    count("soak_unsynced_after_lost_reply", v.unsynced, "exchanges");
    count("soak_stale_retries", v.staleRetries, "mismatches");
    count("soak_mismatches", v.mismatches(), "mismatches");
    count("soak_sim_alive", alive ? 1 : 0, "bool");
    print("soak_seconds", millisSince(start) / 1000.0, "s", 1);

    return ok && alive && v.mismatches() == 0 && f_.unrecovered == 0 && f_.halts == 0 ? 0 : 1;
}

int64_t seedArg(int argc, char** argv, const char* usage)
{
    if (argc <= 1) return 1;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(2);
    }
    return int64_t(v);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* usage = "bench_soak [SEED [OPERATIONS [LEVEL]]]";
    const auto seed = uint64_t(seedArg(argc, argv, usage));
    const int operations = countArg(argc, argv, 2, 1000, usage);
    const int level = countArg(argc, argv, 3, 6, usage);
    if (level < 4 || level > 8) {
        std::fprintf(stderr, "usage: %s (LEVEL 4 to 8)\n", usage);
        return 2;
    }
    try {
        return Soak(seed, operations, level).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_soak: %s\n", e.what());
        return 1;
    }
}
