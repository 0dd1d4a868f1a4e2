/*
 * Turns a device's channel values into a SetupPlan and writes that plan out as the setup-data
 * reply. planSetup rejects a device with no channels, then picks layout A or B from the type's
 * info. Layout A first tries to write every value as byte x multiplier x scale; failing that, it
 * uses the multi-currency form with multiplier 0 and per-channel words, which needs version 6.
 * setupReply writes a common head (F0, unit byte, firmware number, first channel's currency) and
 * then the fields of the plan's layout. Currencies, and for layout A the words, are added only
 * when the version in use is 6 or higher.
 */
#include "sim/setup_data.h"

#include "vxp/records.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace kestrova::sim {

namespace {

// The largest multiplier that fits the three bytes setupReply writes it into.
constexpr uint32_t kMaxMultiplier = 0xFFFFFF;  // 24 bits
constexpr uint8_t kMultiCurrencyVersion = 6;   // the first version with per-channel currencies

bool mixedCurrencies(const DeviceConfig& config)
{
    // Reads front(), so this relies on planSetup having already rejected a config with no
    // channels.
    return std::any_of(config.channels.begin(), config.channels.end(),
                       [&](const Channel& c) { return c.currency != config.channels.front().currency; });
}

// The smallest divisor d of n with low <= d <= high.
std::optional<uint32_t> divisorBetween(uint32_t n, uint32_t low, uint32_t high)
{
    std::optional<uint32_t> best;
    // Tries i up to the square root of n and checks both halves of each divisor pair (i, n/i); the
    // 64-bit product keeps i*i from wrapping. For n = 12, low 3: the pairs (1,12), (2,6) and (3,4)
    // give candidates 12, 6, 3 and 4, and 3 is kept. For n = 0 the loop never runs, so nothing is
    // found.
    for (uint32_t i = 1; uint64_t(i) * i <= n; ++i) {
        if (n % i != 0) continue;
        for (uint32_t d : {i, n / i})
            if (d >= low && d <= high && (!best || d < *best)) best = d;
    }
    return best;
}

// value = byte x M x scale for every channel: the scale divides the common
// divisor, and M is the smallest factor of the rest that brings the largest
// value within a byte. Scale 100 is tried first (the usual one; Pellis
// devices are always read at 100), then every other scale.
std::optional<SetupPlan> singleCurrencyPlan(const DeviceConfig& config)
{
    // gcd(0, v) is v, so common ends as the gcd of all values and largest as their maximum.
    uint32_t common = 0;
    uint32_t largest = 0;
    for (const Channel& c : config.channels) {
        common = std::gcd(common, c.value);
        largest = std::max(largest, c.value);
    }
    // Only happens when every value is 0.
    if (common == 0) return std::nullopt;

    std::vector<uint32_t> scales{100};
    // A Pellis tries only scale 100. Other types try 100 and then 255 down to 1, so the first
    // scale that divides common and yields a multiplier wins.
    if (config.type != DeviceType::Pellis)
        for (uint32_t s = 255; s >= 1; --s)
            if (s != 100) scales.push_back(s);
    for (uint32_t scale : scales) {
        if (common % scale != 0) continue;
        const uint32_t perScale = largest / scale;
        // low is ceil(perScale / 255), and at least 1, so that the largest value's byte stays at
        // or below 255. Example: values 10000 and 50000 give common 10000. At scale 100, perScale
        // is 500, low is 2 and common/scale is 100. Its smallest divisor of at least 2 is 2, so
        // the bytes are 50 and 250.
        const uint32_t low = std::max<uint32_t>(1, (perScale + 254) / 255);
        // The multiplier divides common/scale, so every value is an exact multiple of scale x
        // multiplier and the byte division below loses nothing.
        const auto multiplier = divisorBetween(common / scale, low, kMaxMultiplier);
        if (!multiplier) continue;
        SetupPlan plan;
        plan.layout = SetupLayout::A;
        plan.multiplier = *multiplier;
        plan.scale = uint8_t(scale);
        for (const Channel& c : config.channels) {
            plan.valueBytes.push_back(uint8_t(c.value / (scale * *multiplier)));
            // The words (value / scale) are also filled here, so the multi-currency part can be
            // written when the version in use allows it.
            plan.words.push_back(c.value / scale);
        }
        return plan;
    }
    return std::nullopt;
}

std::variant<SetupPlan, std::string> layoutAPlan(const DeviceConfig& config)
{
    const bool pellis = config.type == DeviceType::Pellis;
    if (pellis && std::any_of(config.channels.begin(), config.channels.end(),
                              [](const Channel& c) { return c.value % 100 != 0; }))
        return std::string("a Pellis channel value must be a whole number of units (its values are "
                           "read at scale 100)");

    // The byte form is used only when multi-currency is off and every channel shares one currency;
    // if it fails, the result is an error rather than a switch to the multi-currency form.
    if (!config.multiCurrency && !mixedCurrencies(config)) {
        if (auto plan = singleCurrencyPlan(config)) return *plan;
        return std::string("the channel values cannot be written as value byte x multiplier x scale; "
                           "set multi-currency yes (needs version 6 or higher)");
    }
    // The message names the condition that required the multi-currency part: mixed currencies or
    // the multi-currency setting.
    if (config.maxVersion < kMultiCurrencyVersion)
        return std::string(mixedCurrencies(config) ? "channels of more than one currency need"
                                                   : "the multi-currency part needs") +
               " version 6 or higher";

    // Multiplier 0: the multi-currency part carries each value in units of
    // the scale.
    SetupPlan plan;
    plan.layout = SetupLayout::A;
    plan.multiplier = 0;
    // Scale 100 is used when every value is a whole hundred, otherwise 1. Values 500 and 2000 give
    // words 5 and 20, while 250 and 2000 give words 250 and 2000.
    const bool hundreds = std::all_of(config.channels.begin(), config.channels.end(),
                                      [](const Channel& c) { return c.value % 100 == 0; });
    plan.scale = hundreds ? 100 : 1;
    for (const Channel& c : config.channels) {
        // With multiplier 0, the value bytes are written as zeros and the words carry the values.
        plan.valueBytes.push_back(0);
        plan.words.push_back(c.value / plan.scale);
    }
    return plan;
}

std::variant<SetupPlan, std::string> layoutBPlan(const DeviceConfig& config)
{
    if (mixedCurrencies(config) && config.maxVersion < kMultiCurrencyVersion)
        return std::string("channels of more than one currency need version 6 or higher");
    SetupPlan plan;
    plan.layout = SetupLayout::B;
    for (const Channel& c : config.channels) {
        // Each value must fit the 16-bit word that setupReply writes, and the first value that
        // does not ends planning.
        if (c.value > 0xFFFF)
            return "channel value " + amountText(c.value) +
                   " is above 655.35, the largest this type can send";
        plan.words.push_back(c.value);
    }
    return plan;
}

void putText(std::vector<uint8_t>& out, const std::string& text, std::size_t width)
{
    // Writes exactly width bytes: the text is cut off, or padded with zero bytes.
    for (std::size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

// Bytes 2 to 5, which the console does not read: the firmware number as
// four characters (firmware characters 6 to 9).
void putFirmwareNumber(std::vector<uint8_t>& out, const std::string& firmware)
{
    // Uses firmware characters at indexes 5 to 8, and '0' for each index past the end, so exactly
    // four bytes are written.
    for (std::size_t i = 5; i < 9; ++i) out.push_back(i < firmware.size() ? uint8_t(firmware[i]) : '0');
}

void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    // Least significant byte first; any bits above 8 x bytes are dropped.
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

std::variant<SetupPlan, std::string> planSetup(const DeviceConfig& config)
{
    if (config.channels.empty()) return std::string("a device needs at least one channel");
    return typeInfo(config.type).layout == SetupLayout::A ? layoutAPlan(config) : layoutBPlan(config);
}

std::vector<uint8_t> setupReply(const DeviceConfig& config, const SetupPlan& plan, uint8_t unitByte,
                                uint8_t version)
{
    const std::size_t n = config.channels.size();
    // planSetup guarantees at least one channel, but an empty list here still gives an empty
    // country, written as three zero bytes.
    const std::string country = n > 0 ? config.channels.front().currency : "";
    std::vector<uint8_t> out{vxp::kReplyOk, unitByte};
    putFirmwareNumber(out, config.firmware);
    putText(out, country, 3);

    if (plan.layout == SetupLayout::B) {
        out.push_back(version);
        out.push_back(uint8_t(n));
        // Layout B: version, channel count, then each word as 2 little-endian bytes.
        for (std::size_t i = 0; i < n; ++i) putLe(out, plan.words[i], 2);
        if (version >= kMultiCurrencyVersion)
            for (const Channel& c : config.channels) putText(out, c.currency, 3);
        return out;
    }

    // The multiplier goes most significant byte first, unlike the little-endian words.
    out.push_back(uint8_t(plan.multiplier >> 16));
    out.push_back(uint8_t(plan.multiplier >> 8));
    out.push_back(uint8_t(plan.multiplier));
    out.push_back(uint8_t(n));
    out.insert(out.end(), plan.valueBytes.begin(), plan.valueBytes.end());
    out.insert(out.end(), n, 0);  // unread: one byte per channel
    out.push_back(plan.scale);
    out.insert(out.end(), {0, 0, version});  // unread; the last one the version in use
    // From version 6, the currencies are added and then each word as 4 little-endian bytes, in
    // channel order.
    if (version >= kMultiCurrencyVersion) {
        for (const Channel& c : config.channels) putText(out, c.currency, 3);
        for (uint32_t word : plan.words) putLe(out, word, 4);
    }
    return out;
}

}  // namespace kestrova::sim
