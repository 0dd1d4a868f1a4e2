// What a device holds: per channel a level and a route, the cash box, the
// minimum payout per currency and, for a Pellis, its notes in order. Channels
// of the same value and currency are one denomination: the first of them
// holds its level and route, and the commands address it by value.
#pragma once

#include "sim/device_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::sim {

class Stock {
public:
    // `config` must pass checkDevice().
    explicit Stock(const DeviceConfig& config);

    Storage storage() const { return storage_; }
    const std::vector<Channel>& channels() const { return channels_; }
    std::size_t channelCount() const { return channels_.size(); }
    // The first channel of `channel`'s denomination.
    std::size_t denomination(std::size_t channel) const { return first_[channel]; }
    // The currencies of the channels, in channel order, each once.
    const std::vector<std::string>& currencies() const { return currencies_; }

    uint32_t level(std::size_t channel) const;
    Route route(std::size_t channel) const { return routes_[first_[channel]]; }
    void setRoute(std::size_t channel, Route route) { routes_[first_[channel]] = route; }
    // Sets the denomination's count; a Pellis adds notes of that value on top
    // of its store or takes the newest ones off. False when it does not fit
    // (above 65535, or beyond the Pellis's capacity) or the type stores nothing.
    bool setLevel(std::size_t channel, uint32_t count);
    // One item of the denomination leaves the store (a Pellis: the newest
    // note of that value). False when there is none.
    bool removeOne(std::size_t channel);
    // One item of the denomination comes into the store (a Pellis: a note on
    // top). False when the type stores nothing or the store is full.
    bool addOne(std::size_t channel);

    uint32_t cashbox() const { return cashbox_; }
    void addToCashbox(uint32_t count) { cashbox_ += count; }
    // A new, empty bag or box.
    void emptyCashbox() { cashbox_ = 0; }

    // Pellis: the channels of the stored notes (first of each denomination),
    // oldest first; the last one leaves first.
    const std::vector<std::size_t>& notes() const { return notes_; }

    // The minimum payout of a currency (0 for a currency the device lacks).
    uint32_t minPayout(const std::string& currency) const;

    // The denomination with this value and currency; below protocol 6 the
    // currency is not given (the first channel of the value), and a level
    // set names only the value's low 16 bits.
    std::optional<std::size_t> find(uint32_t value, const std::string& currency) const;
    std::optional<std::size_t> findValue(uint32_t value) const;
    std::optional<std::size_t> findLow16(uint16_t low) const;
    // A channel number (1-based) as channel-report mode gives it.
    std::optional<std::size_t> findChannelNumber(uint8_t number) const;

    // The value held for paying out in `currency`: payout-routed levels.
    uint64_t payoutValue(const std::string& currency) const;

private:
    Storage storage_;
    std::vector<Channel> channels_;
    std::vector<std::size_t> first_;   // channel -> first channel of its denomination
    std::vector<uint32_t> levels_;     // by first channel (unused for a Pellis)
    std::vector<Route> routes_;        // by first channel
    std::vector<std::size_t> notes_;   // Pellis
    uint32_t cashbox_ = 0;
    std::vector<std::string> currencies_;
    std::vector<uint32_t> minPayouts_;  // by currencies_ index
};

// The items a request takes out of the store: first channels, the order in
// which they leave (highest value first).
using Items = std::vector<std::size_t>;

// A refusal: the reason byte of an F5 reply.
struct Refusal {
    uint8_t reason = 0;
};

inline constexpr uint8_t kReasonLevelNotSufficient = 0x01;
inline constexpr uint8_t kReasonNotExactAmount = 0x02;
inline constexpr uint8_t kReasonBusy = 0x03;
inline constexpr uint8_t kReasonDisabled = 0x04;

// Plans `amount` of `currency` from the payout-routed denominations, the
// highest value first, as many of each as fit. Refused LEVEL_NOT_SUFFICIENT
// when they hold less than the amount, NOT_EXACT_AMOUNT when the plan leaves
// a remainder.
std::variant<Items, Refusal> planAmount(const Stock& stock, uint32_t amount, const std::string& currency);

// Plans what goes to the cash box so that the payout-routed denominations of
// `currency` keep exactly `keep`: the highest values leave first.
std::variant<Items, Refusal> planFloat(const Stock& stock, uint32_t keep, const std::string& currency);

// A count of one denomination, as the denomination commands carry it.
struct DenominationCount {
    std::size_t channel = 0;  // first channel of the denomination
    uint32_t count = 0;
};

// Pays the given counts: LEVEL_NOT_SUFFICIENT when a denomination holds
// fewer or is routed to the cash box. The items leave highest value first.
std::variant<Items, Refusal> planDenominations(const Stock& stock, const std::vector<DenominationCount>& counts);

// Keeps the given counts of the payout-routed denominations and sends the
// rest to the cash box (a denomination not named keeps none):
// LEVEL_NOT_SUFFICIENT when one holds fewer than it is to keep.
std::variant<Items, Refusal> planFloatDenominations(const Stock& stock,
                                                    const std::vector<DenominationCount>& keep);

}  // namespace kestrova::sim
