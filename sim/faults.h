// Faults injected from the control channel: drop or damage the host's
// frames, corrupt replies, refuse commands, delay replies, each for all
// devices, one port or one device.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kestrova::sim {

struct Selector {
    std::optional<uint8_t> port;
    std::optional<uint8_t> address;  // only with a port

    bool matches(uint8_t p, uint8_t a) const
    {
        return (!port || *port == p) && (!address || *address == a);
    }
    bool operator==(const Selector&) const = default;
    // "", " COM30" or " COM30 16": appended to a command's echo.
    std::string text() const;
};

class FaultTable {
public:
    // Counted faults: `count` more frames or replies from now on. A count of
    // 0 cancels what is pending for exactly that selector.
    void addDrop(unsigned count, Selector sel) { add(drops_, count, sel, 0); }
    void addCorrupt(unsigned count, Selector sel) { add(corrupts_, count, sel, 0); }
    void addDamage(unsigned count, Selector sel) { add(damages_, count, sel, 0); }
    void addRefuse(unsigned count, uint8_t reason, Selector sel) { add(refusals_, count, sel, reason); }
    // The reply delay of the selector's scope; a device's own delay wins over
    // its port's, which wins over the global one. 0 without a selector turns
    // every delay off.
    void setDelay(unsigned ms, Selector sel);

    // Each take consumes one pending fault matching the device, if any.
    bool takeDrop(uint8_t port, uint8_t address) { return take(drops_, port, address).has_value(); }
    bool takeCorrupt(uint8_t port, uint8_t address) { return take(corrupts_, port, address).has_value(); }
    bool takeDamage(uint8_t port, uint8_t address) { return take(damages_, port, address).has_value(); }
    // Some damage is pending that a frame on `port` could take.
    bool damagePending(uint8_t port) const;
    std::optional<uint8_t> takeRefuse(uint8_t port, uint8_t address) { return take(refusals_, port, address); }
    unsigned delayMs(uint8_t port, uint8_t address) const;

private:
    struct Pending {
        Selector sel;
        unsigned left = 0;
        uint8_t reason = 0;
    };
    static void add(std::list<Pending>& list, unsigned count, Selector sel, uint8_t reason);
    static std::optional<uint8_t> take(std::list<Pending>& list, uint8_t port, uint8_t address);

    std::list<Pending> drops_;
    std::list<Pending> corrupts_;
    std::list<Pending> damages_;
    std::list<Pending> refusals_;
    std::map<std::pair<int, int>, unsigned> delays_;  // (port or -1, address or -1)
};

}  // namespace kestrova::sim
