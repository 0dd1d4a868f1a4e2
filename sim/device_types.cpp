/*
 * Holds the table of device types and the checks a device configuration must pass before the
 * simulator uses it. deviceTypes builds the table once, typeInfo and findType look entries up in
 * it, and defaultDevice fills a DeviceConfig from an entry's defaults. checkDevice runs its checks
 * in a fixed order and returns the first problem as text. Along the way it hands the setup-data
 * plan to planSetup and the stock to checkStock. The bar code and amount helpers turn stored
 * values into the text that the console and the error messages show.
 */
#include "sim/device_types.h"

#include "sim/setup_data.h"
#include "vxp/device_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace kestrova::sim {

namespace {

// Builds one EUR channel per value in cents, so 500 is a 5.00 EUR note.
std::vector<Channel> euros(std::initializer_list<uint32_t> values)
{
    std::vector<Channel> out;
    for (uint32_t v : values) out.push_back({v, "EUR"});
    return out;
}

// Shared default channel sets, kept for the program's life: notes from 5.00 to 500.00 EUR and
// coins from 0.01 to 2.00 EUR.
const std::vector<Channel> kNotes = euros({500, 1000, 2000, 5000, 10000, 20000, 50000});
const std::vector<Channel> kCoins = euros({1, 2, 5, 10, 20, 50, 100, 200});

// Strings of different length never match. The cast to unsigned char keeps std::tolower defined
// for bytes above 127.
bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Counts only the ASCII digits, whatever the locale, unlike std::isdigit.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The currency comparison is exact, so "eur" does not match a channel in "EUR".
bool hasCurrency(const DeviceConfig& c, const std::string& currency)
{
    return std::any_of(c.channels.begin(), c.channels.end(),
                       [&](const Channel& ch) { return ch.currency == currency; });
}

// Checks the stock against the channels and the type's storage, and returns the first problem or
// nothing. Levels and routes are each either empty, which takes the defaults, or exactly one per
// channel. For example, 3 levels for 7 channels fails.
std::optional<std::string> checkStock(const DeviceConfig& c)
{
    const StockConfig& s = c.stock;
    const Storage storage = typeInfo(c.type).storage;
    const std::string type(typeInfo(c.type).name);
    const std::size_t n = c.channels.size();
    if (!s.levels.empty() && s.levels.size() != n)
        return std::to_string(s.levels.size()) + " levels for " + std::to_string(n) +
               " channels: give one per channel";
    if (!s.routes.empty() && s.routes.size() != n)
        return std::to_string(s.routes.size()) + " routes for " + std::to_string(n) +
               " channels: give one per channel (or one for all)";
    // Levels travel as 16 bits, so 65535 is the highest level that fits.
    for (uint32_t level : s.levels)
        if (level > kMaxLevel) return "level " + std::to_string(level) + " is above 65535";
    // Only a nonzero level or a payout route counts as stock, so a type without storage may still
    // list zero levels and cash-box routes.
    const bool anyLevel = std::any_of(s.levels.begin(), s.levels.end(), [](uint32_t l) { return l > 0; });
    const bool anyPayout =
        std::any_of(s.routes.begin(), s.routes.end(), [](Route r) { return r == Route::Payout; });
    if (storage == Storage::None && (anyLevel || anyPayout || !s.notes.empty()))
        return "a " + type + " stores nothing for paying out: it has no levels, notes or payout routes";
    // A Pellis's counts come from its note list, so it may not also give nonzero levels.
    if (storage == Storage::NoteStore && anyLevel)
        return "a Pellis's levels are the notes it holds: give them with \"notes\"";
    if (storage != Storage::NoteStore && !s.notes.empty())
        return "only a Pellis holds single notes; give a " + type + " levels";
    if (s.notes.size() > kNoteStoreCapacity)
        return std::to_string(s.notes.size()) + " notes: a Pellis holds at most " +
               std::to_string(kNoteStoreCapacity);
    // Each stored note must equal a channel in both value and currency, by Channel's ==, so a 5.00
    // USD note fails on a EUR-only device.
    for (const Channel& note : s.notes)
        if (std::find(c.channels.begin(), c.channels.end(), note) == c.channels.end())
            return "note " + amountText(note.value) + " " + note.currency + " is not a channel of the device";
    // A minimum payout must name a currency that some channel has, and must fit a signed 32-bit
    // amount.
    for (const auto& [currency, minimum] : s.minPayouts) {
        if (!hasCurrency(c, currency)) return "minimum payout for " + currency + ", which no channel has";
        if (minimum > uint32_t(std::numeric_limits<int32_t>::max()))
            return "minimum payout " + amountText(minimum) + " is out of range";
    }
    return std::nullopt;
}

}  // namespace

// Built on the first call and kept for the program's life, so typeInfo and findType can hand out
// references and pointers into it. In each entry, the number after the layout is the default unit
// byte and the number before the interfaces is the items per poll.
const std::vector<DeviceTypeInfo>& deviceTypes()
{
    // Notes leave a recycler one per poll, coins four per poll.
    static const std::vector<DeviceTypeInfo> table{
        {DeviceType::Validator, "Banknote Validator", "validator", SetupLayout::A, 0, "BNVL", kNotes,
         Storage::None, 1, {"VXP", "SIO", "PAR"}},
        {DeviceType::Coriva, "Coriva", "coriva", SetupLayout::B, 3, "CORV", kCoins, Storage::Levels, 4,
         {"VXP", "CCT", "PL1"}},
        {DeviceType::Lumera, "Lumera", "lumera", SetupLayout::A, 6, "LUMR", kNotes, Storage::Levels, 1,
         {"VXP", "CC1", "CC2"}},
        {DeviceType::Pellis, "Pellis", "pellis", SetupLayout::A, 34, "PELS",
         euros({500, 1000, 2000, 5000, 10000}), Storage::NoteStore, 1, {"VXP", "CC1"}},
        {DeviceType::Arvenis, "Arvenis", "arvenis", SetupLayout::B, 9, "ARVN",
         euros({5, 10, 20, 50, 100, 200}), Storage::Levels, 4, {"VXP", "CCT", "MDB"}},
        {DeviceType::Kord, "KORD", "kord", SetupLayout::A, 13, "KORD", kNotes, Storage::None, 1, {"VXP"}},
        {DeviceType::KordPayout, "KORD Payout", "kord-payout", SetupLayout::A, 14, "KRDP", kNotes,
         Storage::Levels, 1, {"VXP"}},
    };
    return table;
}

// A linear search of the table. A type with no entry throws std::logic_error, so callers get a
// reference and never a null.
const DeviceTypeInfo& typeInfo(DeviceType type)
{
    for (const auto& info : deviceTypes())
        if (info.type == type) return info;
    throw std::logic_error("device type without a table entry");
}

// Matches either a configuration name in any case or the decimal type code, so "PELLIS" and "7"
// both give the Pellis entry. Returns null when nothing matches.
const DeviceTypeInfo* findType(std::string_view text)
{
    unsigned code = 0;
    // from_chars stops at the first non-digit and fails on overflow, so "7x" or a value past the
    // unsigned range is not taken as a code.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    // The whole text must be consumed, and empty text never counts as a number.
    const bool numeric = !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
    for (const auto& info : deviceTypes())
        if (equalNoCase(text, info.configName) || (numeric && code == unsigned(info.type))) return &info;
    return nullptr;
}

// Fills a configuration from the type's table entry. Fields not set here keep DeviceConfig's
// defaults.
DeviceConfig defaultDevice(DeviceType type, uint8_t port, uint8_t address, uint8_t maxVersion)
{
    const DeviceTypeInfo& info = typeInfo(type);
    DeviceConfig c;
    c.address = address;
    c.type = type;
    c.maxVersion = maxVersion;
    // Characters 7 to 9 give firmware number 610.
    c.firmware = std::string(info.firmwarePrefix) + "00610SIM";
    // Port 2 and address 16 give serial 2000016. An address is at most 255, so each port has its
    // own range of serials.
    c.serial = uint32_t(port) * 1'000'000u + address;
    c.channels = info.defaultChannels;
    // Every table entry lists at least one channel, so front() has an element. For EUR this gives
    // "EUR01610", the eight characters checkDevice requires.
    c.dataset = c.channels.front().currency + "01610";
    c.unitByte = info.defaultUnitByte;
    c.interfaces = info.defaultInterfaces;
    // Only KORD types get the default bag bar code, because checkDevice rejects a bar code on any
    // other type.
    if (hasBag(type)) c.barcode = {1, 2, 3, 4, 5, 6, 7, 8};
    return c;
}

// Each two digits make one byte, so "0102" gives {1, 2}. Valid text therefore holds 2 to 32
// digits, and empty, odd-length or non-digit text yields nothing.
std::optional<std::vector<uint8_t>> parseBarcode(std::string_view digits)
{
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 2 * kMaxBarcodeBytes ||
        !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(uint8_t((digits[i] - '0') * 10 + (digits[i + 1] - '0')));
    return out;
}

// Writes each byte as exactly two digits, so 5 becomes "05". A byte above 99 would keep only its
// last two digits; checkDevice allows only 0 to 99 in a bag bar code.
std::string barcodeText(const std::vector<uint8_t>& barcode)
{
    std::string out;
    for (uint8_t b : barcode) {
        out.push_back(char('0' + b / 10 % 10));
        out.push_back(char('0' + b % 10));
    }
    return out;
}

// Splits the amount into whole units and hundredths, padding the hundredths to two digits. For
// example, 5 gives "0.05" and 123456 gives "1234.56".
std::string amountText(uint32_t value)
{
    const std::string cents = std::to_string(value % 100);
    return std::to_string(value / 100) + "." + (cents.size() == 1 ? "0" : "") + cents;
}

// Runs the checks in this order and returns only the earliest problem, so a configuration with
// several problems reports one at a time. Nothing means every check passed.
std::optional<std::string> checkDevice(const DeviceConfig& c)
{
    // Addresses have seven bits, so the range is 0 to 127.
    if (c.address > 0x7F) return "address " + std::to_string(c.address) + " is above 127";
    if (c.maxVersion < kLowestVersion || c.maxVersion > kHighestVersion)
        return "version " + std::to_string(c.maxVersion) + " is not 4 to 8";
    if (c.channels.empty()) return std::string("a device needs at least one channel");
    if (c.channels.size() > kMaxChannels)
        return std::to_string(c.channels.size()) + " channels: a device has at most 24";
    for (const Channel& ch : c.channels) {
        // A zero value or one past the signed 32-bit range is refused, and the message shows the
        // value as an amount.
        if (ch.value == 0 || ch.value > uint32_t(std::numeric_limits<int32_t>::max()))
            return "channel value " + amountText(ch.value) + " is out of range";
        if (ch.currency.size() != 3 ||
            !std::all_of(ch.currency.begin(), ch.currency.end(), [](char x) { return x >= 'A' && x <= 'Z'; }))
            return "currency \"" + ch.currency + "\" is not three capital letters";
    }
    // The console reads characters 7 to 9 as the firmware number. Any other
    // byte but the NUL padding may be sent, as a faulty or hostile device
    // might (the console keeps only bytes from '0' upwards).
    const auto notNul = [](char x) { return x != '\0'; };
    // A length of 9 to 16 guarantees that indexes 6 to 8 exist before they are tested as digits.
    if (c.firmware.size() < 9 || c.firmware.size() > 16 ||
        !std::all_of(c.firmware.begin(), c.firmware.end(), notNul) || !isDigit(c.firmware[6]) ||
        !isDigit(c.firmware[7]) || !isDigit(c.firmware[8]))
        return "firmware \"" + vxp::escapeDeviceText(c.firmware) + "\" must be 9 to 16 bytes other than NUL, characters 7 to 9 digits";
    // The console shows all 8 dataset characters, so there is no padding;
    // a first byte below '0' would make it "Unknown".
    if (c.dataset && (c.dataset->size() != 8 || uint8_t(c.dataset->front()) < '0' ||
                      !std::all_of(c.dataset->begin(), c.dataset->end(), notNul)))
        return "dataset \"" + vxp::escapeDeviceText(*c.dataset) + "\" must be 8 bytes other than NUL, the first from '0' upwards";
    // planSetup returns either a plan or an error message, and only the message is used here. The
    // setup data a configuration implies must therefore be buildable before the stock is looked
    // at.
    if (const auto plan = planSetup(c); std::holds_alternative<std::string>(plan))
        return std::get<std::string>(plan);
    if (const auto problem = checkStock(c)) return problem;
    if (c.interfaces.size() > kMaxInterfaces)
        return std::to_string(c.interfaces.size()) + " interfaces: the interface data hold at most " +
               std::to_string(kMaxInterfaces);
    // Each interface code must be exactly three printable ASCII characters other than space.
    for (const std::string& code : c.interfaces)
        if (code.size() != 3 ||
            !std::all_of(code.begin(), code.end(), [](char x) { return x > ' ' && x <= '~'; }))
            return "interface \"" + code + "\" is not three printable characters";
    // A bag bar code belongs only to hasBag types, and those must have one. It must hold 1 to
    // kMaxBarcodeBytes bytes of 0 to 99, so that barcodeText gives it back as two digits per byte.
    if (!hasBag(c.type) && !c.barcode.empty()) return std::string("only a KORD unit has a bag bar code");
    if (hasBag(c.type) && (c.barcode.empty() || c.barcode.size() > kMaxBarcodeBytes ||
                           std::any_of(c.barcode.begin(), c.barcode.end(), [](uint8_t b) { return b > 99; })))
        return "a bag bar code has 1 to " + std::to_string(kMaxBarcodeBytes) + " bytes of 0 to 99";
    if (c.restartMs > kMaxRestartMs)
        return "restart time " + std::to_string(c.restartMs) + " ms is above " + std::to_string(kMaxRestartMs);
    return std::nullopt;
}

}  // namespace kestrova::sim
