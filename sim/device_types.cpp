#include "sim/device_types.h"

#include "sim/setup_data.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace kestrova::sim {

namespace {

std::vector<Channel> euros(std::initializer_list<uint32_t> values)
{
    std::vector<Channel> out;
    for (uint32_t v : values) out.push_back({v, "EUR"});
    return out;
}

const std::vector<Channel> kNotes = euros({500, 1000, 2000, 5000, 10000, 20000, 50000});
const std::vector<Channel> kCoins = euros({1, 2, 5, 10, 20, 50, 100, 200});

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

const std::vector<DeviceTypeInfo>& deviceTypes()
{
    static const std::vector<DeviceTypeInfo> table{
        {DeviceType::Validator, "Banknote Validator", "validator", SetupLayout::A, 0, "BNVL", kNotes},
        {DeviceType::Coriva, "Coriva", "coriva", SetupLayout::B, 3, "CORV", kCoins},
        {DeviceType::Lumera, "Lumera", "lumera", SetupLayout::A, 6, "LUMR", kNotes},
        {DeviceType::Pellis, "Pellis", "pellis", SetupLayout::A, 34, "PELS",
         euros({500, 1000, 2000, 5000, 10000})},
        {DeviceType::Arvenis, "Arvenis", "arvenis", SetupLayout::B, 9, "ARVN",
         euros({5, 10, 20, 50, 100, 200})},
        {DeviceType::Kord, "KORD", "kord", SetupLayout::A, 13, "KORD", kNotes},
        {DeviceType::KordPayout, "KORD Payout", "kord-payout", SetupLayout::A, 14, "KRDP", kNotes},
    };
    return table;
}

const DeviceTypeInfo& typeInfo(DeviceType type)
{
    for (const auto& info : deviceTypes())
        if (info.type == type) return info;
    throw std::logic_error("device type without a table entry");
}

const DeviceTypeInfo* findType(std::string_view text)
{
    unsigned code = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    const bool numeric = !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
    for (const auto& info : deviceTypes())
        if (equalNoCase(text, info.configName) || (numeric && code == unsigned(info.type))) return &info;
    return nullptr;
}

DeviceConfig defaultDevice(DeviceType type, uint8_t port, uint8_t address, uint8_t maxVersion)
{
    const DeviceTypeInfo& info = typeInfo(type);
    DeviceConfig c;
    c.address = address;
    c.type = type;
    c.maxVersion = maxVersion;
    // Characters 7 to 9 give firmware number 610.
    c.firmware = std::string(info.firmwarePrefix) + "00610SIM";
    c.serial = uint32_t(port) * 1'000'000u + address;
    c.channels = info.defaultChannels;
    c.dataset = c.channels.front().currency + "01610";
    c.unitByte = info.defaultUnitByte;
    return c;
}

std::string amountText(uint32_t value)
{
    const std::string cents = std::to_string(value % 100);
    return std::to_string(value / 100) + "." + (cents.size() == 1 ? "0" : "") + cents;
}

std::optional<std::string> checkDevice(const DeviceConfig& c)
{
    if (c.address > 0x7F) return "address " + std::to_string(c.address) + " is above 127";
    if (c.maxVersion < kLowestVersion || c.maxVersion > kHighestVersion)
        return "version " + std::to_string(c.maxVersion) + " is not 4 to 8";
    if (c.channels.empty()) return std::string("a device needs at least one channel");
    if (c.channels.size() > kMaxChannels)
        return std::to_string(c.channels.size()) + " channels: a device has at most 24";
    for (const Channel& ch : c.channels) {
        if (ch.value == 0 || ch.value > uint32_t(std::numeric_limits<int32_t>::max()))
            return "channel value " + amountText(ch.value) + " is out of range";
        if (ch.currency.size() != 3 ||
            !std::all_of(ch.currency.begin(), ch.currency.end(), [](char x) { return x >= 'A' && x <= 'Z'; }))
            return "currency \"" + ch.currency + "\" is not three capital letters";
    }
    // The console keeps only firmware characters from '0' upwards, and reads
    // characters 7 to 9 as the firmware number.
    if (c.firmware.size() < 9 || c.firmware.size() > 16 ||
        !std::all_of(c.firmware.begin(), c.firmware.end(), [](char x) { return x >= '0' && x <= '~'; }) ||
        !isDigit(c.firmware[6]) || !isDigit(c.firmware[7]) || !isDigit(c.firmware[8]))
        return "firmware \"" + c.firmware +
               "\" must be 9 to 16 characters from '0' to '~', characters 7 to 9 digits";
    // The console shows all 8 dataset characters, so there is no padding.
    if (c.dataset &&
        (c.dataset->size() != 8 || c.dataset->front() < '0' ||
         !std::all_of(c.dataset->begin(), c.dataset->end(), [](char x) { return x > ' ' && x <= '~'; })))
        return "dataset \"" + *c.dataset + "\" must be 8 printable characters, the first from '0' upwards";
    if (const auto plan = planSetup(c); std::holds_alternative<std::string>(plan))
        return std::get<std::string>(plan);
    return std::nullopt;
}

}  // namespace kestrova::sim
