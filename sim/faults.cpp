/*
 * Pending counted faults are lists of selectors with remaining counts, and each take serves the
 * earliest-added match; reply delays are keyed by port and address, with -1 standing for any.
 */
#include "sim/faults.h"

namespace kestrova::sim {

std::string Selector::text() const
{
    std::string out;
    if (port) out += " COM" + std::to_string(*port);
    if (address) out += " " + std::to_string(*address);
    return out;
}

void FaultTable::add(std::list<Pending>& list, unsigned count, Selector sel, uint8_t reason)
{
    // Only entries with an equal selector are removed, so cancelling a port leaves that port's
    // device entries pending.
    if (count == 0) {
        list.remove_if([&](const Pending& p) { return p.sel == sel; });
        return;
    }
    list.push_back({sel, count, reason});
}

std::optional<uint8_t> FaultTable::take(std::list<Pending>& list, uint8_t port, uint8_t address)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!it->sel.matches(port, address)) continue;
        const uint8_t reason = it->reason;
        if (--it->left == 0) list.erase(it);
        return reason;
    }
    return std::nullopt;
}

bool FaultTable::damagePending(uint8_t port) const
{
    for (const Pending& p : damages_)
        if (!p.sel.port || *p.sel.port == port) return true;
    return false;
}

void FaultTable::setDelay(unsigned ms, Selector sel)
{
    if (ms == 0 && !sel.port) {
        delays_.clear();
        return;
    }
    // A stored 0 is kept and found first in delayMs, hiding a broader delay for that scope.
    delays_[{sel.port ? *sel.port : -1, sel.address ? *sel.address : -1}] = ms;
}

unsigned FaultTable::delayMs(uint8_t port, uint8_t address) const
{
    // Most specific first: for port 30, address 16 with only {30,-1}=50 stored, the result is 50.
    for (const auto& key : {std::pair<int, int>{port, address}, {port, -1}, {-1, -1}})
        if (const auto it = delays_.find(key); it != delays_.end()) return it->second;
    return 0;
}

}  // namespace kestrova::sim
