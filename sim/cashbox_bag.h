// A KORD unit's cash bag: its bar code, the notes it took per channel, and
// the log of the last bags that 0x66 reads.
#pragma once

#include "sim/device_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {

// One bag's table: what the unit counted into it.
struct BagTable {
    uint16_t number = 0;  // 0 for the bag the unit started with, one more per new bag
    std::vector<uint8_t> barcode;
    std::array<uint16_t, 8> counts{};  // notes of channels 1 to 8
    uint16_t unknown = 0;  // notes of channels above 8, and what the bag held at start
};

// The log holds the bag in the unit and the four before it.
inline constexpr std::size_t kBagLogEntries = 5;
// A log entry's reply: F0 and 32 bytes.
inline constexpr std::size_t kBagLogReplyBytes = 33;

class CashBag {
public:
    // `config` must pass checkDevice(); its configured cash-box count is the
    // first bag's "unknown" notes.
    explicit CashBag(const DeviceConfig& config);

    const BagTable& current() const { return current_; }
    const std::vector<uint8_t>& barcode() const { return current_.barcode; }

    // A note of `channel` (0-based) went into the bag.
    void count(std::size_t channel);
    // A new bag with `barcode` goes in: the current table joins the log.
    void replace(std::vector<uint8_t> barcode);

    // The reply to 0x66 `index`: F0, then the table's checksum, its number,
    // the first four bar-code bytes, the currency, five unused bytes, the
    // unknown count and the eight channel counts (16 bits LE each). An index
    // without a bag yet has a table of zeros (no bar code: the console shows
    // no data for it). Nothing for an index above 4.
    std::optional<std::vector<uint8_t>> logEntry(std::size_t index) const;

    // CASHBOX OUT OF SERVICE: the reason given, until the bag is back.
    std::optional<uint8_t> outOfService;

private:
    std::string currency_;  // the device's first currency
    BagTable current_;
    std::deque<BagTable> earlier_;  // newest first, at most four
};

}  // namespace kestrova::sim
