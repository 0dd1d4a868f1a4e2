// A soak run of the cash system against the simulator: five recyclers on two
// ports brought up with CashSystem::StartSystem and Run, then a long series
// of random operator actions and device events (payouts through the payout
// panel, payouts by denomination, Pellis note actions, floats, empties,
// resets, level changes, notes and coins paid in, a hopper lid opened and
// closed, link faults), with system ticks between them. Afterwards the
// devices are left to finish, the run is halted and the console's figures
// are checked against the simulator's truth: the levels, what was paid out
// and how often the payout commands were executed.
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
#include "devices/maintenance.h"
#include "devices/payout.h"
#include "devices/routes_levels.h"
#include "link/exchange.h"
#include "link/port_enumeration.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "run/enable.h"
#include "run/event_table.h"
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

constexpr uint8_t kCodeReset = 0x01;
constexpr uint8_t kCodePoll = 0x07;
constexpr uint8_t kCodePollAck = 0x56;
constexpr uint8_t kCodePayoutAmount = 0x33;
constexpr uint8_t kCodeFloatAmount = 0x3D;
constexpr uint8_t kCodeEmpty = 0x3F;
constexpr uint8_t kCodePayoutDenomination = 0x46;
constexpr uint8_t kCodeFloatDenomination = 0x44;
constexpr uint8_t kCodePayoutNote = 0x42;
constexpr uint8_t kCodeStackNote = 0x43;
constexpr uint8_t kCodeSmartEmpty = 0x52;
constexpr uint8_t kCodeSetLevel = 0x34;
constexpr uint8_t kEventDispensing = 0xDA;
constexpr uint8_t kEventDispensed = 0xD2;
constexpr uint8_t kEventIncompletePayout = 0xDC;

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

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// "12.34" in the smallest unit.
int64_t cents(const std::string& text)
{
    const auto point = text.find('.');
    const int64_t whole = std::stoll(text.substr(0, point));
    int64_t fraction = 0;
    if (point != std::string::npos) {
        std::string f = text.substr(point + 1);
        f.resize(2, '0');
        fraction = std::stoll(f);
    }
    return whole * 100 + fraction;
}

std::string money(int64_t units)
{
    return FormatAmount(units);
}

int32_t le32(const std::vector<uint8_t>& b, std::size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                   uint32_t(b[at + 3]) << 24);
}

int32_t le16(const std::vector<uint8_t>& b, std::size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8);
}

// "33 10 27 00 00 " into bytes; a masked byte ("**") reads as 0.
std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    for (const std::string& w : words(text))
        out.push_back(w == "**" ? 0 : uint8_t(std::strtoul(w.c_str(), nullptr, 16)));
    return out;
}

// ---- what the console sent and saw --------------------------------------

// One exchange as the comms log records it.
struct Exchange {
    std::string label;  // the device name
    int port = 0;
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

// Per device: the payout commands the console sent, the requests the device
// took, and what the console saw paid.
struct Ledger {
    uint64_t payoutCommands = 0;        // new SET_PAYOUT_AMOUNT frames (tests included)
    uint64_t payoutTests = 0;           // ... of them sent by the split as a test
    uint64_t testsPaidOut = 0;          // ... that the device took as a payout
    uint64_t denominationCommands = 0;  // new SET_PAYOUT_DENOMINATION frames
    uint64_t noteCommands = 0;          // new PAYOUT_NOTE frames
    uint64_t accepted = 0;              // payout requests answered F0
    int64_t acceptedAmount = 0;         // their amounts
    bool open = false;                  // a payout the device took is running
    int64_t progress = 0;               // its last DISPENSING value
    int64_t paidSeen = 0;               // what the console saw paid, by request
    int64_t dispensedSeen = 0;          // the sum of every DISPENSED it saw
    uint64_t dispensed = 0;             // DISPENSED events
    uint64_t interrupted = 0;           // payouts ended by a reset before DISPENSED
    uint64_t strayDispensed = 0;        // DISPENSED with no payout running
};

struct Figures {
    uint64_t operations = 0;
    uint64_t payouts = 0;           // payout operations through the panel
    uint64_t payoutsPaid = 0;       // ... of them that reached Pay
    uint64_t splitRefused = 0;      // ... that the split could not cover
    uint64_t denominationPayouts = 0;
    uint64_t noteActions = 0;
    uint64_t floats = 0;
    uint64_t empties = 0;
    uint64_t resets = 0;
    uint64_t levels = 0;
    uint64_t faults = 0;
    uint64_t inserts = 0;
    uint64_t insertsRefused = 0;
    uint64_t lids = 0;
    uint64_t refusals = 0;       // requests answered F5 nn
    uint64_t noReply = 0;        // exchanges that ended without a reply
    uint64_t polls = 0;
    uint64_t ticks = 0;
    uint64_t stalls = 0;
    uint64_t restarts = 0;
    uint64_t halts = 0;          // the run stopped itself (bag barcode)
    uint64_t drainTicks = 0;
    uint64_t levelMismatches = 0;
    uint64_t routeMismatches = 0;
    uint64_t noteMismatches = 0;
    uint64_t paidMismatches = 0;
    uint64_t overpaid = 0;
    uint64_t countMismatches = 0;
    uint64_t strayDispensed = 0;
    uint64_t interrupted = 0;
    std::map<uint8_t, uint64_t> refusalReasons;
    std::map<std::string, uint64_t> messages;
};

bool isRefusal(const std::vector<uint8_t>& reply)
{
    return reply.size() == 2 && reply[0] == vxp::kReplyCannotProcess;
}

bool isOk(const std::vector<uint8_t>& reply)
{
    return !reply.empty() && reply[0] == vxp::kReplyOk;
}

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
    void walkEvents(PayDeviceRecord& device, Ledger& ledger, const std::vector<uint8_t>& reply);
    void closePayout(Ledger& ledger, bool dispensed, int64_t value);
    PayDeviceRecord* deviceFor(const std::string& label, int port);
    // ---- running
    bool tick();
    bool recover();
    void operation();
    void payout();
    void payoutByDenomination();
    void noteAction();
    void floatRequest();
    void emptyRequest();
    void resetRequest();
    void setLevel();
    void fault();
    void insert();
    void lid();
    bool drain();
    // ---- checks
    void check();
    bool simAlive();

    PayDeviceRecord& randomDevice();
    std::string where(const PayDeviceRecord& d) const;
    std::string control(const std::string& line);

    uint64_t seed_;
    int operations_;
    int level_;
    Random random_;
    Figures f_;
    // Keyed by "COMn ADDR": a new StartSystem rebuilds the device list.
    std::map<std::string, Ledger> ledgers_;

    test::SimProcess* sim_ = nullptr;
    SoakUi* ui_ = nullptr;
    CashSystem* cash_ = nullptr;
    PayoutPanel panel_;
    EnumerationRoots roots_;
    bool inSplit_ = false;  // the split is running: a payout command is its test
    std::map<std::string, bool> lidOpen_;
    int delayLeft_ = 0;     // operations until the link delay is turned off
    // Operations until the open lid is closed again.
    std::map<std::string, int> lidLeft_;
    // A fault was set and no tick has run since: it may still be pending.
    bool faultPending_ = false;
    // The last operations, shown when the run stalls.
    std::deque<std::string> trace_;
    void note(const std::string& what);
    // The value of the note a PAYOUT_NOTE was sent for (the top of the store).
    int64_t noteValue_ = 0;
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

void Soak::closePayout(Ledger& ledger, bool dispensed, int64_t value)
{
    if (!ledger.open && dispensed) {
        // A DISPENSED that ends no payout: the console saw one payout twice.
        ++ledger.strayDispensed;
        ledger.paidSeen += value;
        return;
    }
    if (!ledger.open) return;
    ledger.paidSeen += value;
    ledger.open = false;
    ledger.progress = 0;
}

void Soak::observe(const Exchange& e)
{
    PayDeviceRecord* device = deviceFor(e.label, e.port);
    if (!device || e.sent.empty()) return;
    Ledger& ledger = ledgers_[where(*device)];
    const uint8_t code = e.sent[0];
    const std::vector<uint8_t>& reply = e.received;
    if (reply.empty()) ++f_.noReply;
    auto countRefusal = [&] {
        if (!isRefusal(reply)) return;
        ++f_.refusals;
        ++f_.refusalReasons[reply[1]];
    };

    switch (code) {
    case kCodePoll:
    case kCodePollAck:
        ++f_.polls;
        if (isOk(reply)) walkEvents(*device, ledger, reply);
        return;
    case kCodeReset:
        // A reset loses the payout that was running: what it had paid by
        // then is its last DISPENSING.
        if (ledger.open) {
            ++ledger.interrupted;
            closePayout(ledger, false, ledger.progress);
        }
        return;
    case kCodePayoutAmount: {
        ++ledger.payoutCommands;
        if (inSplit_) {
            ++ledger.payoutTests;
            // Only the option byte makes it a test: without it (below
            // version 6) the device takes it as a payout and pays.
            const bool testOnly = e.sent.size() >= 9 && e.sent.back() == kOptionTestOnly;
            if (!testOnly && isOk(reply)) {
                if (ledger.open) closePayout(ledger, false, ledger.progress);
                ++ledger.testsPaidOut;
                ledger.open = true;
            }
            return;
        }
        countRefusal();
        if (isOk(reply) && e.sent.size() >= 5) {
            if (ledger.open) closePayout(ledger, false, ledger.progress);
            ++ledger.accepted;
            ledger.acceptedAmount += le32(e.sent, 1);
            ledger.open = true;
        }
        return;
    }
    case kCodePayoutDenomination: {
        ++ledger.denominationCommands;
        countRefusal();
        if (isOk(reply) && e.sent.size() >= 2) {
            if (ledger.open) closePayout(ledger, false, ledger.progress);
            int64_t amount = 0;
            for (std::size_t k = 0, at = 2; k < e.sent[1] && at + 9 <= e.sent.size(); ++k, at += 9)
                amount += int64_t(le16(e.sent, at)) * le32(e.sent, at + 2);
            ++ledger.accepted;
            ledger.acceptedAmount += amount;
            ledger.open = true;
        }
        return;
    }
    case kCodePayoutNote:
        ++ledger.noteCommands;
        countRefusal();
        if (isOk(reply)) {
            if (ledger.open) closePayout(ledger, false, ledger.progress);
            ++ledger.accepted;
            ledger.acceptedAmount += noteValue_;
            ledger.open = true;
        }
        return;
    case kCodeFloatAmount:
    case kCodeFloatDenomination:
    case kCodeEmpty:
    case kCodeSmartEmpty:
    case kCodeStackNote:
    case kCodeSetLevel:
        countRefusal();
        return;
    default: return;
    }
}

// The payout progress in one poll reply, read as the console's decoder
// reads it (the same rows, layouts and lengths).
void Soak::walkEvents(PayDeviceRecord& device, Ledger& ledger, const std::vector<uint8_t>& reply)
{
    const std::span<const uint8_t> buffer(reply.data() + 1, reply.size() - 1);
    for (std::size_t i = 0; i < buffer.size();) {
        const EventRow* row = FindEventRow(buffer[i]);
        if (!row) {
            ++i;
            continue;
        }
        const EventLayout layout = EventDataLayout(*row, device);
        if (layout == EventLayout::NotAnEvent) {
            ++i;
            continue;
        }
        const bool channels = (row->flags & kEventChannel) && device.FloatValueDisplayOff;
        const std::span<const uint8_t> after = buffer.subspan(i + 1);
        const std::size_t length = EventDataLength(layout, channels, after);
        if (length > after.size()) break;
        const std::vector<uint8_t> data(after.begin(), after.begin() + long(length));
        auto channelValue = [&](uint8_t channel) -> int64_t {
            return channel >= 1 && channel <= device.ChannelValues.size()
                       ? device.ChannelValues[channel - 1u]
                       : 0;
        };
        // The value of a DISPENSING or DISPENSED: every currency's entry.
        auto paidValue = [&]() -> int64_t {
            if (layout == EventLayout::Value) return channels ? channelValue(data[0]) : le32(data, 0);
            int64_t sum = 0;
            const std::size_t entry = channels ? 4 : 7;
            for (std::size_t k = 0; k < data[0]; ++k)
                sum += channels ? channelValue(data[1 + k * entry]) : le32(data, 1 + k * entry);
            return sum;
        };
        if (row->code == kEventDispensing) {
            ledger.progress = paidValue();
        } else if (row->code == kEventDispensed) {
            const int64_t value = paidValue();
            ++ledger.dispensed;
            ledger.dispensedSeen += value;
            closePayout(ledger, true, value);
        } else if (row->code == kEventIncompletePayout) {
            int64_t paid = 0;
            if (layout == EventLayout::PaidRequested)
                paid = le32(data, 0);
            else
                for (std::size_t k = 0; k < data[0]; ++k) paid += le32(data, 1 + 11 * k);
            closePayout(ledger, false, paid);
        }
        i += 1 + length;
    }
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
    // Typing the amount: every key disables Pay, Enter splits.
    ui_->setPayText(text);
    panel_.KeyDown(cash_->context(), '1', cash_->selectedCurrency());
    inSplit_ = true;
    panel_.KeyDown(cash_->context(), kKeyEnter, cash_->selectedCurrency());
    inSplit_ = false;
    if (!ui_->mainWindow().payEnabled) {
        ++f_.splitRefused;
        note("payout " + text + " not split");
        return;
    }
    ++f_.payoutsPaid;
    note("payout " + text);
    panel_.Pay(cash_->context(), cash_->currencies()[std::size_t(cash_->selectedCurrency())]);
}

// The denomination dialog in payout mode: a few notes or coins of one or two
// channels the console shows as stored, then Pay.
void Soak::payoutByDenomination()
{
    PayDeviceRecord& d = randomDevice();
    if (d.ChannelCount == 0) return;
    ++f_.denominationPayouts;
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
    // With no quantity chosen Pay pays the amount box instead, splitting it
    // again first: a payout command it sends is the split's test.
    inSplit_ = true;
    panel_.Pay(cash_->context(), kCurrency);
    inSplit_ = false;
}

// The Pellis frame: pay or stack the note on top of the store.
void Soak::noteAction()
{
    for (auto& d : cash_->system().Devices) {
        if (d.DeviceType != kTypePellis) continue;
        if (d.StoredNoteCount == 0) return;  // the click does nothing
        ++f_.noteActions;
        const bool stack = random_.chance(30);
        // The note that leaves, from the device's own store.
        noteValue_ = 0;
        for (const std::string& line : lines(control("stock " + where(d)))) {
            const auto w = words(line);
            if (w.size() >= 3 && w[0] == "notes") noteValue_ = cents(w.back());
        }
        d.PendingNoteActions[0] = stack ? "Stack" : "Payout";
        d.PendingNoteCount = 1;
        ui_->setPellisButtonsEnabled(false);
        note(std::string(stack ? "stack" : "pay") + " next note " + money(noteValue_));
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
// device), or every reply held back for a while.
void Soak::fault()
{
    // One fault at a time: two lost frames in a row are more than the
    // link's retry can take, by design, and would only measure that.
    if (faultPending_ && !tick()) return;
    ++f_.faults;
    const PayDeviceRecord& d = randomDevice();
    std::string selector;
    switch (random_.below(3)) {
    case 0: break;
    case 1: selector = " COM" + std::to_string(unsigned(d.Command.PortNumber)); break;
    default: selector = " " + where(d); break;
    }
    std::string command;
    switch (random_.below(3)) {
    case 0: command = "drop 1" + selector; break;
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
    if (pick < 30)
        payout();
    else if (pick < 36)
        payoutByDenomination();
    else if (pick < 42)
        noteAction();
    else if (pick < 46)
        floatRequest();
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

// Ticks until every device's polls come back empty for a few ticks in a row
// and no request is left.
bool Soak::drain()
{
    int quiet = 0;
    for (int i = 0; i < kMaxDrainTicks; ++i) {
        if (!tick()) return false;
        ++f_.drainTicks;
        bool empty = true;
        for (const auto& d : cash_->system().Devices) {
            const DeviceRunFields& r = d.Run;
            if (!r.EventBuffer.empty() || r.PayoutAmountRequest || r.FloatAmountRequest ||
                r.EmptyRequest || r.SmartEmptyRequest || r.ResetRequest || r.ReEnableRequest ||
                r.CalibrationRequest || d.PayoutDenominationCount || d.FloatDenominationCount)
                empty = false;
        }
        quiet = empty ? quiet + 1 : 0;
        if (quiet >= kQuietTicks) return true;
    }
    ++f_.stalls;
    std::fprintf(stderr, "bench_soak: the devices were still busy after %d ticks\n", kMaxDrainTicks);
    return false;
}

// ---- checks ---------------------------------------------------------------

bool Soak::simAlive()
{
    if (::kill(sim_->pid(), 0) != 0) return false;
    try {
        return control("list").find("OK") != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

void Soak::check()
{
    for (auto& d : cash_->system().Devices) {
        const std::string at = where(d);
        // The levels, routes (and a Pellis's notes) the console shows
        // against the device's stock.
        std::vector<std::string> notes;
        for (const std::string& line : lines(control("stock " + at))) {
            const auto w = words(line);
            if (w.size() >= 8 && w[0] == "channel" && w[4] == "level") {
                const std::size_t ch = std::size_t(std::stoul(w[1])) - 1;
                const int32_t level = std::stoi(w[5]);
                const std::string route = w[7] == "payout" ? "Payout" : "Cashbox";
                const int32_t shown = ch < d.ChannelLevels.size() ? d.ChannelLevels[ch] : -1;
                const std::string shownRoute = ch < d.ChannelRoutes.size() ? d.ChannelRoutes[ch] : "?";
                if (shown != level) {
                    ++f_.levelMismatches;
                    std::fprintf(stderr, "mismatch: %s %s channel %zu level: console %d, device %d\n",
                                 d.DeviceName.c_str(), at.c_str(), ch + 1, shown, level);
                }
                if (shownRoute != route) {
                    ++f_.routeMismatches;
                    std::fprintf(stderr, "mismatch: %s %s channel %zu route: console %s, device %s\n",
                                 d.DeviceName.c_str(), at.c_str(), ch + 1, shownRoute.c_str(),
                                 route.c_str());
                }
            } else if (w.size() >= 2 && w[0] == "notes") {
                notes.assign(w.begin() + 2, w.end());
            }
        }
        if (d.DeviceType == kTypePellis) {
            std::vector<std::string> shown;
            for (std::size_t i = 0; i < d.StoredNoteCount && i < d.StoredNoteValues.size(); ++i)
                shown.push_back(money(d.StoredNoteValues[i]));
            if (shown != notes) {
                ++f_.noteMismatches;
                std::fprintf(stderr, "mismatch: %s %s notes: console %zu, device %zu\n",
                             d.DeviceName.c_str(), at.c_str(), shown.size(), notes.size());
            }
        }

        // What was paid out against what the console saw paid, and against
        // what the console asked for.
        Ledger& l = ledgers_[at];
        int64_t paid = 0;
        for (const std::string& line : lines(control("paid " + at))) {
            const auto w = words(line);
            if (w.size() == 2 && w[0].size() == 3 && w[0] != "ERR") paid += cents(w[1]);
        }
        if (l.open) {
            closePayout(l, false, l.progress);
            std::fprintf(stderr, "bench_soak: %s: a payout was still running at the end\n",
                         d.DeviceName.c_str());
        }
        f_.strayDispensed += l.strayDispensed;
        f_.interrupted += l.interrupted;
        if (paid != l.paidSeen) {
            ++f_.paidMismatches;
            std::fprintf(stderr, "mismatch: %s %s paid: device %s, console saw %s (DISPENSED sum %s)\n",
                         d.DeviceName.c_str(), at.c_str(), money(paid).c_str(), money(l.paidSeen).c_str(),
                         money(l.dispensedSeen).c_str());
        }
        if (paid > l.acceptedAmount) {
            ++f_.overpaid;
            std::fprintf(stderr, "mismatch: %s %s paid %s, more than the %s of the payouts it took\n",
                         d.DeviceName.c_str(), at.c_str(), money(paid).c_str(),
                         money(l.acceptedAmount).c_str());
        }

        // Each payout command the console sent as a new frame executed once.
        const uint8_t port = d.Command.PortNumber, address = d.Command.VxpAddress;
        const struct {
            uint8_t code;
            uint64_t sent;
        } counted[] = {{kCodePayoutAmount, l.payoutCommands},
                       {kCodePayoutDenomination, l.denominationCommands},
                       {kCodePayoutNote, l.noteCommands}};
        for (const auto& c : counted) {
            const uint64_t executed = sim_->executions(port, address, c.code);
            if (executed != c.sent) {
                ++f_.countMismatches;
                std::fprintf(stderr, "mismatch: %s %s command %02X: console sent %" PRIu64
                                     ", device executed %" PRIu64 "\n",
                             d.DeviceName.c_str(), at.c_str(), c.code, c.sent, executed);
            }
        }
        std::fprintf(stderr,
                     "device %-12s %s paid %10s seen %10s dispensed %4" PRIu64 " 0x33 %4" PRIu64
                     " (tests %4" PRIu64 ", paid out %3" PRIu64 ") 0x46 %3" PRIu64 " 0x42 %3" PRIu64 " interrupted %" PRIu64 "\n",
                     d.DeviceName.c_str(), at.c_str(), money(paid).c_str(), money(l.paidSeen).c_str(),
                     l.dispensed, l.payoutCommands, l.payoutTests, l.testsPaidOut, l.denominationCommands, l.noteCommands,
                     l.interrupted);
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
        for (const auto& m : ui.messages()) ++f_.messages[m.text];
        ui.clearRecords();
        if (op % 100 == 99 && !simAlive()) {
            std::fprintf(stderr, "bench_soak: the simulator died\n");
            ok = false;
        }
    }

    // Let the devices finish: no fault left, every lid closed, every request
    // serviced and every poll empty.
    bool alive = simAlive();
    if (alive) {
        control("delay 0");
        control("drop 0");
        control("corrupt 0");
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
    for (const auto& m : ui.messages()) ++f_.messages[m.text];

    alive = alive && simAlive();
    if (alive) check();
    const uint64_t mismatches = f_.levelMismatches + f_.routeMismatches + f_.noteMismatches +
                                f_.paidMismatches + f_.overpaid + f_.countMismatches + f_.strayDispensed;

    for (const auto& [text, count] : f_.messages)
        std::fprintf(stderr, "message x%" PRIu64 ": %s\n", count, text.c_str());
    for (const auto& [reason, count] : f_.refusalReasons)
        std::fprintf(stderr, "refusal F5 %02X x%" PRIu64 ": %s\n", unsigned(reason), count,
                     RefusalReasonText(reason).c_str());

    uint64_t accepted = 0, dispensed = 0, testsPaidOut = 0;
    for (const auto& [device, l] : ledgers_) {
        accepted += l.accepted;
        dispensed += l.dispensed;
        testsPaidOut += l.testsPaidOut;
    }
    auto count = [](const char* name, uint64_t value, const char* unit) { print(name, double(value), unit, 0); };
    count("soak_operations", f_.operations, "operations");
    count("soak_payouts", f_.payouts, "payouts");
    count("soak_payouts_paid", f_.payoutsPaid, "payouts");
    count("soak_payouts_not_split", f_.splitRefused, "payouts");
    count("soak_denomination_payouts", f_.denominationPayouts, "payouts");
    count("soak_note_actions", f_.noteActions, "actions");
    count("soak_payout_requests_accepted", accepted, "requests");
    count("soak_dispensed_events", dispensed, "events");
    count("soak_split_tests_paid_out", testsPaidOut, "payouts");
    count("soak_floats", f_.floats, "requests");
    count("soak_empties", f_.empties, "requests");
    count("soak_resets", f_.resets, "requests");
    count("soak_level_changes", f_.levels, "changes");
    count("soak_inserts", f_.inserts, "inserts");
    count("soak_inserts_refused", f_.insertsRefused, "inserts");
    count("soak_lid_changes", f_.lids, "changes");
    count("soak_refusals", f_.refusals, "replies");
    count("soak_faults", f_.faults, "faults");
    count("soak_exchanges_without_reply", f_.noReply, "exchanges");
    count("soak_polls", f_.polls, "polls");
    count("soak_ticks", f_.ticks, "ticks");
    count("soak_drain_ticks", f_.drainTicks, "ticks");
    count("soak_payouts_interrupted", f_.interrupted, "payouts");
    count("soak_stalls", f_.stalls, "stalls");
    count("soak_restarts", f_.restarts, "restarts");
    count("soak_halts", f_.halts, "halts");
    count("soak_level_mismatches", f_.levelMismatches + f_.routeMismatches + f_.noteMismatches, "mismatches");
    count("soak_paid_mismatches", f_.paidMismatches + f_.overpaid + f_.strayDispensed, "mismatches");
    count("soak_count_mismatches", f_.countMismatches, "mismatches");
    count("soak_mismatches", mismatches, "mismatches");
    count("soak_sim_alive", alive ? 1 : 0, "bool");
    print("soak_seconds", millisSince(start) / 1000.0, "s", 1);

    return ok && alive && mismatches == 0 && f_.stalls == 0 && f_.halts == 0 ? 0 : 1;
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
