// The soak run's judge. What happened is read from the simulator only: the
// devices' stock, what they paid, the requests they took and how each ended,
// and how often they executed each command. It is held against what the
// console showed (its levels, routes and notes, the payout endings in its
// events window, its "Amount Paid") and what it sent (the frames of its comms
// log). Nothing here reads the console's own tables or decoders: an event the
// console misread must show up as a difference, not be misread twice.
#pragma once

#include "tests/support/sim_process.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kestrova::bench::soak {

// Command codes, as the devices know them.
inline constexpr uint8_t kCodeSync = 0x11;
inline constexpr uint8_t kCodePoll = 0x07;
inline constexpr uint8_t kCodePollAck = 0x56;
inline constexpr uint8_t kCodeEnable = 0x0A;
inline constexpr uint8_t kCodeReset = 0x01;
inline constexpr uint8_t kCodePayoutAmount = 0x33;
inline constexpr uint8_t kCodeFloatAmount = 0x3D;
inline constexpr uint8_t kCodeEmpty = 0x3F;
inline constexpr uint8_t kCodeSmartEmpty = 0x52;
inline constexpr uint8_t kCodePayoutDenomination = 0x46;
inline constexpr uint8_t kCodeFloatDenomination = 0x44;
inline constexpr uint8_t kCodePayoutNote = 0x42;
inline constexpr uint8_t kCodeStackNote = 0x43;
inline constexpr uint8_t kOptionTest = 0x19;
inline constexpr uint8_t kReplyOk = 0xF0;
inline constexpr uint8_t kReplyRefused = 0xF5;

// The commands that start a request in the device: each one the console
// sends must be executed at most once, and taken exactly when the console
// was told so.
inline constexpr uint8_t kRequestCodes[] = {kCodePayoutAmount,      kCodePayoutDenomination, kCodePayoutNote,
                                            kCodeFloatAmount,       kCodeFloatDenomination,  kCodeEmpty,
                                            kCodeSmartEmpty,        kCodeStackNote};

inline bool isRequestCode(uint8_t code)
{
    for (uint8_t c : kRequestCodes)
        if (c == code) return true;
    return false;
}

// ---- text ----------------------------------------------------------------

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

inline std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Digits with at most a point and a leading minus: "12.34", "-5", "0.05".
inline bool isAmount(const std::string& text)
{
    std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digits = true;
        else if (text[i] != '.')
            return false;
    }
    return digits;
}

// An amount as isAmount() accepts it, in the smallest unit.
inline int64_t cents(const std::string& text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string t = negative ? text.substr(1) : text;
    const auto point = t.find('.');
    const int64_t whole = std::strtoll(t.substr(0, point).c_str(), nullptr, 10);
    int64_t fraction = 0;
    if (point != std::string::npos) {
        std::string f = t.substr(point + 1);
        f.resize(2, '0');
        fraction = std::strtoll(f.c_str(), nullptr, 10);
    }
    return (negative ? -1 : 1) * (whole * 100 + fraction);
}

inline std::string money(int64_t units)
{
    char buf[32];
    const int64_t a = units < 0 ? -units : units;
    std::snprintf(buf, sizeof buf, "%s%" PRId64 ".%02" PRId64, units < 0 ? "-" : "", a / 100, a % 100);
    return buf;
}

// ---- what the console showed and sent -------------------------------------

// The console's figures for one device, as its windows show them.
struct ConsoleDevice {
    std::string name;
    std::string key;  // "COMn ADDR"
    uint8_t port = 0;
    uint8_t address = 0;
    std::vector<int32_t> levels;
    std::vector<std::string> routes;  // "Payout" or "Cashbox"
    bool noteStore = false;           // a Pellis: its notes in order
    std::vector<int64_t> notes;
};

// What the console sent one device with one command code, from its comms log:
// each block is one new frame (its retry, if any, is part of it).
struct Sent {
    uint64_t frames = 0;
    uint64_t ok = 0;       // answered F0 (tests apart)
    uint64_t noReply = 0;  // ended without a usable reply
    uint64_t tests = 0;    // payout tests (option 0x19)
};

// The payout endings the events window showed for one device: DISPENSED and
// INCOMPLETE PAYOUT entries, with what they say was paid.
struct Shown {
    uint64_t dispensed = 0;
    uint64_t incomplete = 0;
    int64_t paid = 0;
    std::vector<int64_t> endings;  // what each one says was paid, in order
};

// Reads the text the console appends to its events window. An entry is
// "Ev N at TIME ---\r\nSOURCE:\r\n     TEXT\r\n\r\n"; a device's events have
// the device's name as SOURCE.
class EventsWindow {
public:
    void read(const std::string& text)
    {
        const std::vector<std::string> all = lines(text);
        for (std::size_t i = 0; i + 2 < all.size(); ++i) {
            if (all[i].rfind("Ev ", 0) != 0) continue;
            const std::string& source = all[i + 1];
            if (source.empty() || source.back() != ':') continue;
            entry(source.substr(0, source.size() - 1), trim(all[i + 2]));
        }
    }
    const std::map<std::string, Shown>& shown() const { return shown_; }

private:
    static std::string trim(const std::string& s)
    {
        const auto b = s.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b);
    }

    // "DISPENSED 85.00 of 85.00 EUR", several currencies separated by ",";
    // below version 6 "DISPENSED 85.00 of 85.00".
    static int64_t firstAmounts(const std::string& text)
    {
        int64_t sum = 0;
        std::string part;
        std::istringstream in(text);
        while (std::getline(in, part, ',')) {
            for (const std::string& w : words(part))
                if (isAmount(w)) {
                    sum += cents(w);
                    break;
                }
        }
        return sum;
    }

    void entry(const std::string& device, const std::string& text)
    {
        static const std::string kDispensed = "DISPENSED ";
        if (text.rfind(kDispensed, 0) == 0) {
            Shown& s = shown_[device];
            ++s.dispensed;
            s.endings.push_back(firstAmounts(text.substr(kDispensed.size())));
            s.paid += s.endings.back();
            return;
        }
        // "INCOMPLETE PAYOUT 2.00 of 6.00", or per currency
        // "Paid: 2.00 Req: 6.00 Country: EUR" written one after the other.
        if (text.rfind("INCOMPLETE PAYOUT", 0) == 0 || text.rfind("INCOMPLETE_PAYOUT", 0) == 0) {
            Shown& s = shown_[device];
            ++s.incomplete;
            static const std::string kPaid = "Paid: ";
            const std::string rest = text.substr(17);
            int64_t paid = 0;
            if (rest.find(kPaid) == std::string::npos) {
                for (const std::string& w : words(rest))
                    if (isAmount(w)) {
                        paid = cents(w);
                        break;
                    }
            }
            for (auto at = rest.find(kPaid); at != std::string::npos; at = rest.find(kPaid, at + 1)) {
                const std::vector<std::string> w = words(rest.substr(at + kPaid.size()));
                if (!w.empty() && isAmount(w[0])) paid += cents(w[0]);
            }
            s.endings.push_back(paid);
            s.paid += paid;
        }
    }

    std::map<std::string, Shown> shown_;
};

// ---- the devices' truth ------------------------------------------------------

// One request a device took, as control `requests` lists it.
struct Request {
    unsigned number = 0;
    uint8_t code = 0;
    std::string kind;  // payout, float, empty, smart-empty, stack
    std::string end;   // running, done, incomplete, jammed, reset
    int64_t asked = 0;
    int64_t moved = 0;  // over every currency
};

inline std::vector<Request> readRequests(test::SimProcess& sim, const std::string& key)
{
    std::vector<Request> out;
    for (const std::string& line : lines(sim.control("requests " + key))) {
        const std::vector<std::string> w = words(line);
        if (w.size() < 4 || !isAmount(w[0])) continue;
        Request r;
        r.number = unsigned(std::strtoul(w[0].c_str(), nullptr, 10));
        r.code = uint8_t(std::strtoul(w[1].c_str(), nullptr, 16));
        r.kind = w[2];
        r.end = w[3];
        for (std::size_t k = 4; k + 2 < w.size(); k += 3) {
            r.asked += cents(w[k + 1]);
            r.moved += cents(w[k + 2]);
        }
        out.push_back(r);
    }
    return out;
}

// What a device has paid out since the start, every currency together.
inline int64_t paidOut(test::SimProcess& sim, const std::string& key)
{
    int64_t paid = 0;
    for (const std::string& line : lines(sim.control("paid " + key))) {
        const std::vector<std::string> w = words(line);
        if (w.size() == 2 && w[0].size() == 3 && w[0] != "ERR" && isAmount(w[1])) paid += cents(w[1]);
    }
    return paid;
}

// ---- the verdict -------------------------------------------------------------

struct Verdict {
    uint64_t levelMismatches = 0;     // a level, route or Pellis note
    uint64_t paidMismatches = 0;      // the events window against what was paid
    uint64_t shownPaidMismatches = 0; // "Amount Paid" after a settled payout
    uint64_t doubleExecutions = 0;    // executed more often than sent
    uint64_t staleAcceptances = 0;    // the console was told "taken" for a request the device never took
    uint64_t untoldRequests = 0;      // taken, but the console neither got F0 nor lost the reply
    // A logged command other than SYNC right after a logged exchange without
    // a reply. Shown, not counted as a mismatch: some exchanges go through
    // the library unlogged (the Pellis's note positions, the scan's probes)
    // with the SYNC the library sends before them, so the log alone can see
    // a SYNC missing where there was one. The device's own count
    // (staleRetries) is the truth.
    uint64_t unsynced = 0;
    uint64_t staleRetries = 0;        // new commands the device answered from its memory (its own count)
    uint64_t payoutsCutByReset = 0;   // the device lost them at a reset (the console is not told)
    uint64_t settledPayouts = 0;
    uint64_t requestsTaken = 0;
    uint64_t lostReplies = 0;         // request frames the console got no reply to

    uint64_t mismatches() const
    {
        return levelMismatches + paidMismatches + shownPaidMismatches + doubleExecutions + staleAcceptances +
               untoldRequests + staleRetries;
    }
};

class Oracle {
public:
    explicit Oracle(test::SimProcess& sim) : sim_(sim) {}

    // One exchange the console's comms log showed: its device, the plain
    // command and the plain reply (empty when none came).
    void exchange(const std::string& key, const std::vector<uint8_t>& sent, const std::vector<uint8_t>& reply)
    {
        if (sent.empty()) return;
        // After an exchange with no usable reply the device may not have
        // seen the frame, and still holds the sequence flag of the frame
        // before: a next command with that flag would be answered from its
        // memory and not executed. Only a SYNC may come next.
        bool& lost = lostReply_[key];
        if (lost && sent[0] != kCodeSync) {
            ++v_.unsynced;
            if (v_.unsynced <= kShownUnsynced)
                std::fprintf(stderr, "note: %s: command %02X logged after an exchange without a reply, no SYNC logged before it\n",
                             key.c_str(), sent[0]);
        }
        lost = reply.empty();
        if (!isRequestCode(sent[0])) return;
        Sent& s = sent_[key][sent[0]];
        ++s.frames;
        // A test carries the option byte 0x19 last (from version 6).
        if (sent[0] == kCodePayoutAmount && sent.size() >= 9 && sent.back() == kOptionTest) {
            ++s.tests;
            return;
        }
        if (reply.empty())
            ++s.noReply;
        else if (reply[0] == kReplyOk)
            ++s.ok;
    }

    EventsWindow& events() { return events_; }

    // Paid so far by every device together.
    int64_t paidNow(const std::vector<ConsoleDevice>& devices)
    {
        int64_t sum = 0;
        for (const ConsoleDevice& d : devices) sum += paidOut(sim_, d.key);
        return sum;
    }

    // A payout run with nothing else going on: when it has settled, "Amount
    // Paid" shows what the devices paid for it.
    void settledPayout(const std::string& what, const std::string& shownText, int64_t paid)
    {
        ++v_.settledPayouts;
        const std::vector<std::string> w = words(shownText);
        const int64_t shown = !w.empty() && isAmount(w[0]) ? cents(w[0]) : -1;
        if (shown == paid) return;
        ++v_.shownPaidMismatches;
        std::fprintf(stderr, "mismatch: %s: Amount Paid shows %s, the devices paid %s\n", what.c_str(),
                     shownText.c_str(), money(paid).c_str());
    }

    // Every check at the end of the run, device by device.
    void check(const std::vector<ConsoleDevice>& devices)
    {
        for (const ConsoleDevice& d : devices) {
            checkStock(d);
            checkRequests(d);
            checkStale(d);
        }
    }

    const Verdict& verdict() const { return v_; }

private:
    // The device's own count of new commands it took for retries (a stale
    // sequence flag): each one was answered from its memory, not carried out.
    void checkStale(const ConsoleDevice& d)
    {
        const auto reply = lines(sim_.control("stale " + d.key));
        const uint64_t n = reply.empty() ? 0 : std::stoull(reply[0]);
        v_.staleRetries += n;
        if (n != 0)
            std::fprintf(stderr, "mismatch: %s %s: %llu new commands answered from the device's memory\n",
                         d.name.c_str(), d.key.c_str(), static_cast<unsigned long long>(n));
    }

    void checkStock(const ConsoleDevice& d)
    {
        std::vector<std::string> notes;
        bool hasNotes = false;
        for (const std::string& line : lines(sim_.control("stock " + d.key))) {
            const auto w = words(line);
            if (w.size() >= 8 && w[0] == "channel" && w[4] == "level") {
                const std::size_t ch = std::size_t(std::stoul(w[1])) - 1;
                const int32_t level = std::stoi(w[5]);
                const std::string route = w[7] == "payout" ? "Payout" : "Cashbox";
                const int32_t shown = ch < d.levels.size() ? d.levels[ch] : -1;
                const std::string shownRoute = ch < d.routes.size() ? d.routes[ch] : "?";
                if (shown != level) {
                    ++v_.levelMismatches;
                    std::fprintf(stderr, "mismatch: %s %s channel %zu level: console %d, device %d\n",
                                 d.name.c_str(), d.key.c_str(), ch + 1, shown, level);
                }
                if (shownRoute != route) {
                    ++v_.levelMismatches;
                    std::fprintf(stderr, "mismatch: %s %s channel %zu route: console %s, device %s\n",
                                 d.name.c_str(), d.key.c_str(), ch + 1, shownRoute.c_str(), route.c_str());
                }
            } else if (w.size() >= 2 && w[0] == "notes") {
                hasNotes = true;
                notes.assign(w.begin() + 2, w.end());
            }
        }
        if (!d.noteStore || !hasNotes) return;
        std::vector<std::string> shown;
        for (int64_t v : d.notes) shown.push_back(money(v));
        if (shown != notes) {
            ++v_.levelMismatches;
            std::fprintf(stderr, "mismatch: %s %s notes: console %zu, device %zu\n", d.name.c_str(),
                         d.key.c_str(), shown.size(), notes.size());
        }
    }

    void checkRequests(const ConsoleDevice& d)
    {
        const std::vector<Request> requests = readRequests(sim_, d.key);
        const int64_t paid = paidOut(sim_, d.key);
        v_.requestsTaken += requests.size();

        // What was paid, request by request, against what the events window
        // showed: every payout that ended (DISPENSED, or INCOMPLETE) is
        // shown once with what it paid. One lost at a reset ends silently.
        int64_t ended = 0, cut = 0;
        uint64_t endings = 0, running = 0, cutCount = 0;
        std::vector<int64_t> truth;  // what each payout that ended paid, in order
        for (const Request& r : requests) {
            if (r.kind != "payout") continue;
            if (r.end == "reset") {
                ++cutCount;
                cut += r.moved;
            } else if (r.end == "running") {
                ++running;
            } else {
                ++endings;
                ended += r.moved;
                truth.push_back(r.moved);
            }
        }
        v_.payoutsCutByReset += cutCount;
        const auto it = events_.shown().find(d.name);
        const Shown shown = it == events_.shown().end() ? Shown{} : it->second;
        if (shown.endings != truth || running != 0) {
            ++v_.paidMismatches;
            std::size_t k = 0;
            while (k < truth.size() && k < shown.endings.size() && truth[k] == shown.endings[k]) ++k;
            std::fprintf(stderr,
                         "mismatch: %s %s paid: the device ended %" PRIu64 " payouts paying %s (%" PRIu64
                         " still running), the events window shows %" PRIu64 " DISPENSED and %" PRIu64
                         " INCOMPLETE PAYOUT for %s; they first differ at ending %zu: device %s, shown %s\n",
                         d.name.c_str(), d.key.c_str(), endings, money(ended).c_str(), running, shown.dispensed,
                         shown.incomplete, money(shown.paid).c_str(), k + 1,
                         k < truth.size() ? money(truth[k]).c_str() : "none",
                         k < shown.endings.size() ? money(shown.endings[k]).c_str() : "none");
        }
        if (ended + cut != paid) {
            // The simulator's own books disagree: nothing else can be trusted.
            ++v_.paidMismatches;
            std::fprintf(stderr, "mismatch: %s %s: the requests paid %s, the device's total is %s\n",
                         d.name.c_str(), d.key.c_str(), money(ended + cut).c_str(), money(paid).c_str());
        }

        // Each request command the console sent as a new frame: executed at
        // most once, and taken exactly when the console was answered F0 (or
        // lost the reply).
        std::map<uint8_t, uint64_t> taken;
        for (const Request& r : requests) ++taken[r.code];
        const std::map<uint8_t, Sent>& sent = sent_[d.key];
        for (uint8_t code : kRequestCodes) {
            const auto si = sent.find(code);
            const Sent s = si == sent.end() ? Sent{} : si->second;
            const uint64_t executed = sim_.executions(d.port, d.address, code);
            const uint64_t took = taken[code];
            v_.lostReplies += s.noReply;
            if (executed > s.frames) {
                ++v_.doubleExecutions;
                std::fprintf(stderr,
                             "mismatch: %s %s command %02X: the console sent %" PRIu64
                             " new frames, the device executed %" PRIu64 "\n",
                             d.name.c_str(), d.key.c_str(), code, s.frames, executed);
            }
            if (s.ok > took) {
                ++v_.staleAcceptances;
                std::fprintf(stderr,
                             "mismatch: %s %s command %02X: the console was answered F0 %" PRIu64
                             " times, the device took %" PRIu64 " requests\n",
                             d.name.c_str(), d.key.c_str(), code, s.ok, took);
            }
            if (took > s.ok + s.noReply) {
                ++v_.untoldRequests;
                std::fprintf(stderr,
                             "mismatch: %s %s command %02X: the device took %" PRIu64
                             " requests, the console was answered F0 %" PRIu64 " times and lost %" PRIu64
                             " replies\n",
                             d.name.c_str(), d.key.c_str(), code, took, s.ok, s.noReply);
            }
        }
        std::string version = "?";
        for (const std::string& line : lines(sim_.control("info " + d.key)))
            if (line.rfind("version in use ", 0) == 0) version = line.substr(15);
        std::fprintf(stderr, "device %-12s %s version in use %s\n", d.name.c_str(), d.key.c_str(), version.c_str());
        std::fprintf(stderr,
                     "device %-12s %s paid %10s shown %10s (%3" PRIu64 " DISPENSED, %" PRIu64
                     " INCOMPLETE) requests %4zu, payouts cut by a reset %" PRIu64 " (%s)\n",
                     d.name.c_str(), d.key.c_str(), money(paid).c_str(), money(shown.paid).c_str(), shown.dispensed,
                     shown.incomplete, requests.size(), cutCount, money(cut).c_str());
        for (const auto& [code, s] : sent)
            std::fprintf(stderr,
                         "  command %02X: %4" PRIu64 " frames, %4" PRIu64 " F0, %3" PRIu64 " tests, %3" PRIu64
                         " without reply; executed %4" PRIu64 ", taken %4" PRIu64 "\n",
                         code, s.frames, s.ok, s.tests, s.noReply, sim_.executions(d.port, d.address, code),
                         taken[code]);
    }

    test::SimProcess& sim_;
    EventsWindow events_;
    std::map<std::string, std::map<uint8_t, Sent>> sent_;
    std::map<std::string, bool> lostReply_;
    static constexpr uint64_t kShownUnsynced = 10;
    Verdict v_;
};

}  // namespace kestrova::bench::soak
