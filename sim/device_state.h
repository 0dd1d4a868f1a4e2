// What a device keeps while it runs besides its link: its stock, the
// payout, float or empty in progress, its events, whether it is enabled,
// and its service data (option table, user options, interface list).
#pragma once

#include "sim/events.h"
#include "sim/stock.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {

// A request that moves items over the following polls.
struct Operation {
    enum class Kind {
        Payout,     // items leave the device (0x33, 0x46, Pellis 0x42)
        Float,      // items go to the cash box (0x3D, 0x44)
        Empty,      // every stored item to the cash box, a denomination per poll (0x3F)
        SmartEmpty, // as Empty, and counted for the report (0x52)
        StackNote,  // Pellis: the newest note to the cash box (0x43)
    };
    Kind kind = Kind::Payout;
    Items items;  // Payout, Float, StackNote: first channels in leaving order
    std::size_t next = 0;
    bool moved = false;  // everything has left: the next poll reports the end
    // The currencies the events report, in order, with what was asked for
    // and what has left so far.
    std::vector<std::string> currencies;
    std::vector<uint32_t> requested;
    std::vector<uint32_t> done;
    std::optional<std::size_t> lastChannel;  // the last item that left
};

// A smart empty's counts, per denomination (first channel), for 0x53.
struct SmartEmptyCount {
    std::size_t channel = 0;
    uint32_t count = 0;
};

inline constexpr std::size_t kOptionTableBytes = 64;
inline constexpr uint8_t kErrorStatusNone = 16;

struct DeviceState {
    explicit DeviceState(const DeviceConfig& config)
        : stock(config), interfaces(config.interfaces), userOptions(4, 0)
    {
    }

    Stock stock;
    EventQueue events;
    std::optional<Operation> operation;

    bool enabled = false;        // ENABLE (0x0A)
    bool payoutEnabled = false;  // ENABLE_PAYOUT_DEVICE (0x5C)
    bool storedValues = false;   // Pellis 0x5C 1: NOTE STORED carries values
    bool channelReport = false;  // Pellis 0x45 1: events and addresses by channel
    bool highProtocolEvents = false;
    bool coinAcceptorDisabled = false;
    std::vector<uint8_t> inhibits;

    std::vector<std::string> interfaces;
    std::array<uint8_t, kOptionTableBytes> optionTable{};
    std::vector<uint8_t> userOptions;
    // A user key set with 0x30 0x05 0x81 0x02 becomes the fixed key at the
    // next reset. Never shown.
    std::optional<uint64_t> pendingFixedKey;
    uint8_t errorStatus = kErrorStatusNone;
    uint8_t rejectReason = 0;
    std::vector<SmartEmptyCount> smartEmptied;  // the last smart empty

    // Paid out since the simulator started, per currency.
    std::map<std::string, uint64_t> paid;

    // Power off and on: the stock, the counts and the stored settings stay;
    // what was running stops, the events are lost and the device is disabled.
    void powerCycle()
    {
        events.clear();
        operation.reset();
        enabled = payoutEnabled = storedValues = channelReport = highProtocolEvents = false;
        coinAcceptorDisabled = false;
        inhibits.clear();
    }
};

// Starts `op` on the device; its first items leave on the next poll.
void startOperation(DeviceState& state, Operation op);

// One poll's worth of the running operation: items leave the store and its
// events are queued (progress while items leave, the end on the poll after
// the last one, INCOMPLETE when a planned item is no longer there).
void advanceOperation(DeviceState& state, const DeviceTypeInfo& type);

}  // namespace kestrova::sim
