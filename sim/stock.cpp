/*
 * Keeps a device's stock per denomination and plans which items leave for each kind of payout
 * request. The constructor maps each channel to the first channel equal to it, and all level,
 * route and note entries are kept at that first channel, so alias channels share them. Levels are
 * stored as counts, except in a note store, where a channel's level is the number of its entries
 * in notes_, whose back is the newest. The planning functions take the Stock as const and return
 * either the items to take, highest value first, or a Refusal reason.
 */
#include "sim/stock.h"

#include <algorithm>

namespace kestrova::sim {

Stock::Stock(const DeviceConfig& config)
    : storage_(typeInfo(config.type).storage), channels_(config.channels), cashbox_(config.stock.cashbox)
{
    const std::size_t n = channels_.size();
    first_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        first_[i] = std::size_t(std::find(channels_.begin(), channels_.end(), channels_[i]) - channels_.begin());

    const StockConfig& s = config.stock;
    levels_.assign(n, 0);
    // Routes default to the cash box when the type stores nothing, and to payout otherwise.
    routes_.assign(n, storage_ == Storage::None ? Route::Cashbox : Route::Payout);
    // An alias channel's entries add to (levels) or stand for (routes) its
    // denomination's first channel; the first channel's route wins.
    for (std::size_t i = n; i-- > 0;) {
        // The loop runs from the last channel down, so the first channel's own entry is written
        // last and wins. For channels [A, A] with routes [Payout, Cashbox], the result is Payout.
        if (i < s.routes.size()) routes_[first_[i]] = s.routes[i];
    }
    for (std::size_t i = 0; i < s.levels.size() && i < n; ++i)
        levels_[first_[i]] = std::min(kMaxLevel, levels_[first_[i]] + s.levels[i]);
    for (const Channel& note : s.notes) {
        const auto it = std::find(channels_.begin(), channels_.end(), note);
        // A note whose channel matches none is skipped; a match is recorded by the lowest equal
        // index, which is its first channel.
        if (it != channels_.end()) notes_.push_back(std::size_t(it - channels_.begin()));
    }

    for (const Channel& c : channels_)
        if (std::find(currencies_.begin(), currencies_.end(), c.currency) == currencies_.end())
            currencies_.push_back(c.currency);
    for (const std::string& currency : currencies_) {
        const auto given = s.minPayouts.find(currency);
        uint32_t smallest = 0;
        for (const Channel& c : channels_)
            if (c.currency == currency && (smallest == 0 || c.value < smallest)) smallest = c.value;
        // Without a configured minimum, the minimum is the smallest value among that currency's
        // channels.
        minPayouts_.push_back(given != s.minPayouts.end() ? given->second : smallest);
    }
}

uint32_t Stock::level(std::size_t channel) const
{
    const std::size_t first = first_[channel];
    // A note store counts the denomination's entries among the stored notes.
    if (storage_ == Storage::NoteStore) return uint32_t(std::count(notes_.begin(), notes_.end(), first));
    return levels_[first];
}

bool Stock::setLevel(std::size_t channel, uint32_t count)
{
    const std::size_t first = first_[channel];
    switch (storage_) {
    // A type that stores nothing accepts only a count of 0.
    case Storage::None: return count == 0;
    case Storage::Levels:
        if (count > kMaxLevel) return false;
        levels_[first] = count;
        return true;
    case Storage::NoteStore: {
        const uint32_t have = level(channel);
        // Capacity is checked only when notes are added. Lowering the count removes the newest
        // notes of that value.
        if (count > have && notes_.size() + (count - have) > kNoteStoreCapacity) return false;
        for (uint32_t i = have; i < count; ++i) notes_.push_back(first);
        for (uint32_t i = count; i < have; ++i) removeOne(first);
        return true;
    }
    }
    return false;
}

bool Stock::removeOne(std::size_t channel)
{
    const std::size_t first = first_[channel];
    if (storage_ == Storage::NoteStore) {
        // A reverse search finds the newest note; next(it).base() is the forward iterator for that
        // same element.
        const auto it = std::find(notes_.rbegin(), notes_.rend(), first);
        if (it == notes_.rend()) return false;
        notes_.erase(std::next(it).base());
        return true;
    }
    // Without a note store, the count lives in levels_ and never goes below 0.
    if (levels_[first] == 0) return false;
    --levels_[first];
    return true;
}

bool Stock::addOne(std::size_t channel)
{
    const std::size_t first = first_[channel];
    switch (storage_) {
    case Storage::None: return false;
    case Storage::Levels:
        if (levels_[first] >= kMaxLevel) return false;
        ++levels_[first];
        return true;
    case Storage::NoteStore:
        if (notes_.size() >= kNoteStoreCapacity) return false;
        notes_.push_back(first);
        return true;
    }
    return false;
}

uint32_t Stock::minPayout(const std::string& currency) const
{
    const auto it = std::find(currencies_.begin(), currencies_.end(), currency);
    // A currency the device lacks gives 0.
    return it == currencies_.end() ? 0 : minPayouts_[std::size_t(it - currencies_.begin())];
}

std::optional<std::size_t> Stock::find(uint32_t value, const std::string& currency) const
{
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i].value == value && channels_[i].currency == currency) return i;
    return std::nullopt;
}

std::optional<std::size_t> Stock::findValue(uint32_t value) const
{
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i].value == value) return i;
    return std::nullopt;
}

std::optional<std::size_t> Stock::findLow16(uint16_t low) const
{
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (uint16_t(channels_[i].value) == low) return i;
    return std::nullopt;
}

std::optional<std::size_t> Stock::findChannelNumber(uint8_t number) const
{
    // The number is 1-based: 0, or a number above the count, gives nothing; number 3 maps to
    // first_[2].
    if (number == 0 || number > channels_.size()) return std::nullopt;
    return first_[number - 1u];
}

uint64_t Stock::payoutValue(const std::string& currency) const
{
    uint64_t total = 0;
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (first_[i] == i && channels_[i].currency == currency && routes_[i] == Route::Payout)
            total += uint64_t(channels_[i].value) * level(i);
    return total;
}

namespace {

// The payout-routed denominations of `currency` that hold something,
// highest value first (channel order among equal values).
std::vector<std::size_t> payoutDenominations(const Stock& stock, const std::string& currency)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < stock.channelCount(); ++i)
        if (stock.denomination(i) == i && stock.channels()[i].currency == currency &&
            stock.route(i) == Route::Payout && stock.level(i) > 0)
            out.push_back(i);
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
        return stock.channels()[a].value > stock.channels()[b].value;
    });
    return out;
}

// `amount` taken from the payout-routed denominations, as many of the
// highest value as fit first; refused when they cannot make it exactly.
std::variant<Items, Refusal> greedy(const Stock& stock, uint64_t amount, const std::string& currency)
{
    // Checks the total first, so a shortfall is LEVEL_NOT_SUFFICIENT rather than NOT_EXACT_AMOUNT.
    if (stock.payoutValue(currency) < amount) return Refusal{kReasonLevelNotSufficient};
    Items items;
    uint64_t left = amount;
    for (std::size_t ch : payoutDenominations(stock, currency)) {
        const uint64_t value = stock.channels()[ch].value;
        // Takes as many as the level and the remaining amount allow. With 500 x1 and 200 x3, an
        // amount of 700 takes 500 then 200. An amount of 600 takes 500, leaves 100 and is refused
        // NOT_EXACT_AMOUNT.
        const uint64_t take = std::min<uint64_t>(stock.level(ch), left / value);
        items.insert(items.end(), std::size_t(take), ch);
        left -= take * value;
    }
    if (left != 0) return Refusal{kReasonNotExactAmount};
    return items;
}

// Items in leaving order: highest value first, channel order among equals.
void sortHighestFirst(const Stock& stock, Items& items)
{
    std::stable_sort(items.begin(), items.end(), [&](std::size_t a, std::size_t b) {
        const uint32_t va = stock.channels()[a].value;
        const uint32_t vb = stock.channels()[b].value;
        // Ties are broken by index, so equal values keep channel order.
        return va != vb ? va > vb : a < b;
    });
}

// Sums the counts per denomination.
std::vector<uint64_t> countsByDenomination(const Stock& stock, const std::vector<DenominationCount>& counts)
{
    std::vector<uint64_t> out(stock.channelCount(), 0);
    // Counts named by alias channels are added to their first channel.
    for (const DenominationCount& c : counts) out[stock.denomination(c.channel)] += c.count;
    return out;
}

}  // namespace

std::variant<Items, Refusal> planAmount(const Stock& stock, uint32_t amount, const std::string& currency)
{
    return greedy(stock, amount, currency);
}

std::variant<Items, Refusal> planFloat(const Stock& stock, uint32_t keep, const std::string& currency)
{
    const uint64_t held = stock.payoutValue(currency);
    if (keep > held) return Refusal{kReasonLevelNotSufficient};
    // The amount sent away is what is held minus what is kept. Holding 1500 with keep 500 plans
    // 1000 by the same greedy pass, so it can still be refused NOT_EXACT_AMOUNT.
    return greedy(stock, held - keep, currency);
}

std::variant<Items, Refusal> planDenominations(const Stock& stock, const std::vector<DenominationCount>& counts)
{
    const auto wanted = countsByDenomination(stock, counts);
    Items items;
    for (std::size_t ch = 0; ch < wanted.size(); ++ch) {
        if (wanted[ch] == 0) continue;
        // A wanted denomination routed to the cash box is refused the same way as one that holds
        // too few.
        if (stock.route(ch) != Route::Payout || stock.level(ch) < wanted[ch])
            return Refusal{kReasonLevelNotSufficient};
        items.insert(items.end(), std::size_t(wanted[ch]), ch);
    }
    sortHighestFirst(stock, items);
    return items;
}

std::variant<Items, Refusal> planFloatDenominations(const Stock& stock,
                                                    const std::vector<DenominationCount>& keep)
{
    const auto kept = countsByDenomination(stock, keep);
    Items items;
    for (std::size_t ch = 0; ch < kept.size(); ++ch) {
        // Aliases are skipped, and a denomination that is not named keeps 0. A cash-box-routed
        // denomination is still checked against its keep count but adds no items.
        if (stock.denomination(ch) != ch) continue;
        if (stock.level(ch) < kept[ch]) return Refusal{kReasonLevelNotSufficient};
        if (stock.route(ch) != Route::Payout) continue;
        items.insert(items.end(), std::size_t(stock.level(ch) - kept[ch]), ch);
    }
    sortHighestFirst(stock, items);
    return items;
}

}  // namespace kestrova::sim
