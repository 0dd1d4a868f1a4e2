/*
 * Parses a line-based configuration into ports and their devices. Parser::run() splits the text
 * into lines and words. A port or device line first finishes the device being read; other keywords
 * are settings applied to that device, so a device owns the lines up to the next port or device
 * line. Finishing a device completes its routes, validates it with checkDevice() and appends it to
 * its port. Errors are thrown as BadLine for the line being read or as At for an earlier line, and
 * run() turns both into "NAME:LINE: message".
 */
#include "sim/config_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace kestrova::sim {

namespace {

using Words = std::vector<std::string_view>;

// Thrown inside the parser; becomes "NAME:LINE: message".
struct BadLine {
    std::string message;
};

Words split(std::string_view line)
{
    // A '#' starts a comment anywhere, even inside a word: "serial 12#3" reads as "serial 12". The
    // words are views into the caller's text and are valid only while that text lives.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    Words out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decimal, or hexadecimal with a 0x prefix, at most `max`.
uint64_t number(std::string_view text, uint64_t max, const std::string& what)
{
    // A bare "0x" has no digits after the prefix, so it is read as decimal and fails at the 'x'.
    // Example: "0x7F" and "127" both give 127.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    uint64_t value = 0;
    const auto [ptr, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // from_chars takes no sign for an unsigned type, so "-1" and "+1" fail here. So do trailing
    // characters and values above `max`.
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || value > max)
        throw BadLine{"bad " + what + ": " + std::string(text)};
    return value;
}

// A 32-bit key half: as number() up to 0xFFFFFFFF, or a negative decimal as
// the console's settings show a half above 0x7FFFFFFF.
uint32_t keyHalf(std::string_view text, const std::string& what)
{
    if (!text.empty() && text[0] == '-') {
        // A magnitude from 1 to 2^31 maps to 2^32 minus it: "-1" gives 0xFFFFFFFF and
        // "-2147483648" gives 0x80000000. "-0" is rejected.
        const uint64_t magnitude = number(text.substr(1), uint64_t(1) << 31, what);
        if (magnitude == 0) throw BadLine{"bad " + what + ": " + std::string(text)};
        return uint32_t((uint64_t(1) << 32) - magnitude);
    }
    return uint32_t(number(text, 0xFFFFFFFF, what));
}

// A device text (firmware, dataset): \xNN stands for the byte NN and \\ for
// a backslash, so a configuration can describe a device that sends bytes a
// terminal would obey (escape sequences, C1 controls).
std::string deviceText(std::string_view text, const std::string& what)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else {
            const auto bad = [&] {
                return BadLine{"bad " + what + ": " + std::string(text) + " (\\xNN for a byte, \\\\ for a backslash)"};
            };
            // The escape needs an 'x' and two more characters after the backslash. A backslash at
            // the end, or one followed by anything else, is rejected.
            if (i + 3 >= text.size() || text[i + 1] != 'x') throw bad();
            uint8_t byte = 0;
            const char* first = text.data() + i + 2;
            // Both characters must be hex digits of either case: "\x1b" yields byte 0x1B, while
            // "\x1G" stops after one digit and fails.
            const auto [ptr, ec] = std::from_chars(first, first + 2, byte, 16);
            if (ec != std::errc() || ptr != first + 2) throw bad();
            out.push_back(char(byte));
            // Together with the loop's own increment, this skips the four characters of the
            // escape.
            i += 3;
        }
    }
    return out;
}

// COMn or n.
uint8_t portNumber(std::string_view text)
{
    std::string_view digits = text;
    // The prefix is matched case-insensitively and only when something follows it, so "com7",
    // "COM7" and "7" all give 7, while "COM" alone fails as a number.
    if (text.size() > 3 && lower(text.substr(0, 3)) == "com") digits = text.substr(3);
    const uint64_t n = number(digits, 255, "port number (COM1 to COM255)");
    // 0 is within number()'s range but names no port.
    if (n == 0) throw BadLine{"bad port number (COM1 to COM255): " + std::string(text)};
    return uint8_t(n);
}

// An amount in currency units with up to two decimals ("5", "0.05",
// "12.50"), as the smallest unit.
uint32_t amount(std::string_view text)
{
    const auto bad = [&] { return BadLine{"bad amount: " + std::string(text) + " (e.g. 5, 0.05 or 12.50)"}; };
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view cents = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // At most ten whole digits keep the value times 100 inside 64 bits before the range check.
    // "5." and ".5" fail as empty parts.
    if (whole.empty() || whole.size() > 10 ||
        (dot != std::string_view::npos && (cents.empty() || cents.size() > 2)))
        throw bad();
    const auto digitsOnly = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digitsOnly(whole) || !digitsOnly(cents)) throw bad();
    uint64_t value = 0;
    for (char c : whole) value = value * 10 + uint64_t(c - '0');
    value *= 100;
    if (!cents.empty())
        value += uint64_t(cents[0] - '0') * 10 + (cents.size() > 1 ? uint64_t(cents[1] - '0') : 0);
    // The largest accepted amount is INT32_MAX in the smallest unit, which is 21474836.47.
    if (value == 0 || value > uint64_t(std::numeric_limits<int32_t>::max()))
        throw BadLine{"amount out of range: " + std::string(text) + " (0.01 to 21474836.47)"};
    return uint32_t(value);
}

bool yesNo(std::string_view text, const std::string& what)
{
    // Case-insensitive: "Yes" and "NO" are accepted.
    const std::string w = lower(text);
    if (w == "yes") return true;
    if (w == "no") return false;
    throw BadLine{what + " is yes or no, not " + std::string(text)};
}

bool validDriver(std::string_view d)
{
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

class Parser {
public:
    explicit Parser(std::string name) : name_(std::move(name)) {}

    std::optional<std::vector<PortConfig>> run(std::string_view text, std::string& error)
    {
        // Counts every line, blank and comment lines included, so messages point at the file's
        // real line numbers.
        std::size_t lineNo = 0;
        try {
            std::size_t start = 0;
            while (start < text.size()) {
                std::size_t end = text.find('\n', start);
                // The last line needs no newline. A trailing newline adds no empty line, because
                // start then equals the size.
                if (end == std::string_view::npos) end = text.size();
                ++lineNo;
                line(split(text.substr(start, end - start)), lineNo);
                start = end + 1;
            }
            // The last device has no following port or device line to finish it.
            finishDevice();
            // portLines_ is ordered by number, so when several ports are empty the lowest-numbered
            // one is reported, at the line that declared it.
            for (const auto& [portNo, at] : portLines_)
                if (port(portNo).devices.empty())
                    throw At{at, "COM" + std::to_string(portNo) + " has no devices"};
            if (ports_.empty())
                throw At{std::max<std::size_t>(lineNo, 1),
                         "no ports: add a line \"port COMn\" and its devices"};
        } catch (const BadLine& bad) {
            // A BadLine always belongs to the line being read when it was thrown, and lineNo still
            // holds that line.
            error = name_ + ":" + std::to_string(lineNo) + ": " + bad.message;
            return std::nullopt;
        } catch (const At& at) {
            error = name_ + ":" + std::to_string(at.line) + ": " + at.message;
            return std::nullopt;
        }
        return std::move(ports_);
    }

private:
    // An error that belongs to an earlier line than the one being read.
    struct At {
        std::size_t line;
        std::string message;
    };

    // Dereferences without a check: callers pass only numbers already in portLines_, and
    // portLine() adds each one together with its port.
    PortConfig& port(uint8_t n)
    {
        return *std::find_if(ports_.begin(), ports_.end(),
                             [&](const PortConfig& p) { return p.number == n; });
    }

    void line(const Words& w, std::size_t lineNo)
    {
        if (w.empty()) return;
        const std::string keyword = lower(w[0]);
        if (keyword == "port") {
            // Finishing first means the previous device's errors are thrown as At with its own
            // device line, not blamed on this line.
            finishDevice();
            portLine(w, lineNo);
        } else if (keyword == "device") {
            finishDevice();
            deviceLine(w, lineNo);
        } else {
            setting(keyword, w);
        }
    }

    void portLine(const Words& w, std::size_t lineNo)
    {
        if (w.size() < 2 || w.size() > 3) throw BadLine{"usage: port COMn [DRIVER]"};
        PortConfig p;
        p.number = portNumber(w[1]);
        if (w.size() == 3) {
            if (!validDriver(w[2]))
                throw BadLine{"bad driver: " + std::string(w[2]) + " (letters, digits, '_' and '-')"};
            p.driver = std::string(w[2]);
        }
        if (portLines_.count(p.number))
            throw BadLine{"COM" + std::to_string(p.number) + " is declared twice"};
        portLines_[p.number] = lineNo;
        ports_.push_back(std::move(p));
    }

    void deviceLine(const Words& w, std::size_t lineNo)
    {
        if (w.size() != 4) throw BadLine{"usage: device COMn ADDRESS TYPE"};
        const uint8_t portNo = portNumber(w[1]);
        if (!portLines_.count(portNo))
            throw BadLine{"COM" + std::to_string(portNo) + " is not declared: add \"port COM" +
                          std::to_string(portNo) + "\" before its devices"};
        // The 0x7F limit is checked before the cast, so the cast cannot truncate.
        const auto address = uint8_t(number(w[2], 0x7F, "address (0 to 127)"));
        const DeviceTypeInfo* type = findType(w[3]);
        if (!type) {
            std::string names;
            for (const auto& t : deviceTypes())
                names += (names.empty() ? "" : ", ") + std::string(t.configName);
            throw BadLine{"unknown device type: " + std::string(w[3]) + " (one of " + names + ")"};
        }
        // line() has already finished the previous device, so it is among the port's devices and
        // is checked as well.
        for (const auto& d : port(portNo).devices)
            if (d.address == address)
                throw BadLine{"COM" + std::to_string(portNo) + " already has a device at address " +
                              std::to_string(address)};
        device_ = defaultDevice(type->type, portNo, address);
        devicePort_ = portNo;
        deviceLine_ = lineNo;
        // The per-device trackers start over, so each device may give its once-only keywords
        // again.
        seen_.clear();
        channelsGiven_ = false;
        routesLine_ = false;
    }

    void once(const std::string& keyword)
    {
        if (!seen_.insert(keyword).second) throw BadLine{keyword + " is given twice for this device"};
    }

    void setting(const std::string& keyword, const Words& w)
    {
        static const std::set<std::string> known{
            "version", "channels",  "firmware", "serial",     "dataset", "unit",  "event-ack", "multi-currency",
            "key-low", "key-high",  "levels",   "routes",     "cashbox", "notes", "min-payout", "interfaces",
            "barcode", "downloads", "protected-files", "restart-time"};
        // Unknown keywords are rejected before the device check, so a typo before any device line
        // is reported as written.
        if (!known.count(keyword)) throw BadLine{"unknown keyword: " + std::string(w[0])};
        if (!device_) throw BadLine{keyword + " must follow a \"device\" line"};
        DeviceConfig& d = *device_;
        if (stockSetting(keyword, w, d)) return;
        if (keyword == "channels") {
            if (w.size() < 3) throw BadLine{"usage: channels CURRENCY AMOUNT [AMOUNT...]"};
            const std::string currency(w[1]);
            if (currency.size() != 3 ||
                !std::all_of(currency.begin(), currency.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
                throw BadLine{"bad currency: " + currency + " (three capital letters)"};
            // A device's first channels line replaces the type's default channels. Later lines
            // append, so one device can list several currencies on separate lines.
            if (!channelsGiven_) d.channels.clear();  // the first line replaces the type's channels
            channelsGiven_ = true;
            for (std::size_t i = 2; i < w.size(); ++i) d.channels.push_back({amount(w[i]), currency});
            // Checked after appending, so the count includes every channels line of the device.
            if (d.channels.size() > kMaxChannels)
                throw BadLine{"more than 24 channels: a device has at most 24"};
            return;
        }
        // Every keyword from here on may appear once per device and takes exactly one value.
        once(keyword);
        if (w.size() != 2) throw BadLine{"usage: " + keyword + " VALUE"};
        const std::string_view v = w[1];
        if (keyword == "version") {
            // number() caps the value at 255 first, so the uint8_t cast is exact before the
            // version range is checked.
            d.maxVersion = uint8_t(number(v, 255, "version"));
            if (d.maxVersion < kLowestVersion || d.maxVersion > kHighestVersion)
                throw BadLine{"bad version: " + std::string(v) + " (4 to 8)"};
        } else if (keyword == "firmware") {
            d.firmware = deviceText(v, "firmware");
        } else if (keyword == "serial") {
            d.serial = uint32_t(number(v, 0xFFFFFFFF, "serial number"));
        } else if (keyword == "dataset") {
            // The word none, in any case, clears the dataset instead of setting a text.
            if (lower(v) == "none") {
                d.dataset.reset();
            } else {
                d.dataset = deviceText(v, "dataset");
            }
        } else if (keyword == "unit") {
            d.unitByte = uint8_t(number(v, 255, "unit byte (0 to 255)"));
        } else if (keyword == "event-ack") {
            d.eventAck = yesNo(v, keyword);
        } else if (keyword == "multi-currency") {
            d.multiCurrency = yesNo(v, keyword);
        } else if (keyword == "downloads") {
            d.downloads = yesNo(v, keyword);
        } else if (keyword == "protected-files") {
            d.protectedFiles = yesNo(v, keyword);
        } else if (keyword == "restart-time") {
            d.restartMs = uint32_t(number(v, kMaxRestartMs, "restart time (0 to 60000 ms)"));
        } else if (keyword == "barcode") {
            const auto barcode = parseBarcode(v);
            if (!barcode)
                throw BadLine{"bad bar code: " + std::string(v) + " (2 to " + std::to_string(2 * kMaxBarcodeBytes) +
                              " decimal digits, two per byte)"};
            // The code is parsed before the type check, so a malformed code on a device without a
            // bag reports the code.
            if (!hasBag(d.type)) throw BadLine{"only a KORD unit has a bag bar code"};
            d.barcode = *barcode;
        } else if (keyword == "key-low") {
            // Each half keeps the other, so key-low and key-high may come in either order:
            // key-high 1 and key-low 2 give 0x0000000100000002.
            d.fixedKey = (d.fixedKey & 0xFFFFFFFF00000000ull) | keyHalf(v, "key-low");
        } else {
            d.fixedKey = (d.fixedKey & 0xFFFFFFFFull) | uint64_t(keyHalf(v, "key-high")) << 32;
        }
    }

    static std::string currencyWord(std::string_view word)
    {
        const std::string currency(word);
        if (currency.size() != 3 ||
            !std::all_of(currency.begin(), currency.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            throw BadLine{"bad currency: " + currency + " (three capital letters)"};
        return currency;
    }

    // The stock lines; false for any other keyword. Whether the values fit
    // the channels is checked with the whole device.
    bool stockSetting(const std::string& keyword, const Words& w, DeviceConfig& d)
    {
        StockConfig& stock = d.stock;
        // Notes append across lines in the order given, and the capacity limit counts all of them.
        if (keyword == "notes") {  // repeatable: notes CUR AMOUNT...
            if (w.size() < 3) throw BadLine{"usage: notes CURRENCY AMOUNT [AMOUNT...] (oldest first)"};
            const std::string currency = currencyWord(w[1]);
            for (std::size_t i = 2; i < w.size(); ++i) stock.notes.push_back({amount(w[i]), currency});
            if (stock.notes.size() > kNoteStoreCapacity)
                throw BadLine{"more than " + std::to_string(kNoteStoreCapacity) + " notes: a Pellis holds at most " +
                              std::to_string(kNoteStoreCapacity)};
            return true;
        }
        if (keyword == "min-payout") {  // repeatable: min-payout CUR AMOUNT
            if (w.size() != 3) throw BadLine{"usage: min-payout CURRENCY AMOUNT"};
            const std::string currency = currencyWord(w[1]);
            // emplace fails for a currency that is already present, which makes min-payout once
            // per currency rather than once per device.
            if (!stock.minPayouts.emplace(currency, amount(w[2])).second)
                throw BadLine{"min-payout " + currency + " is given twice for this device"};
            return true;
        }
        if (keyword != "levels" && keyword != "routes" && keyword != "cashbox" && keyword != "interfaces")
            return false;
        once(keyword);
        if (w.size() < 2) throw BadLine{"usage: " + keyword + " VALUE..."};
        if (keyword == "levels") {
            for (std::size_t i = 1; i < w.size(); ++i)
                stock.levels.push_back(uint32_t(number(w[i], kMaxLevel, "level (0 to 65535)")));
        } else if (keyword == "routes") {
            for (std::size_t i = 1; i < w.size(); ++i) {
                const std::string r = lower(w[i]);
                // Route names are case-insensitive: "Payout" and "CASHBOX" are accepted.
                if (r != "payout" && r != "cashbox")
                    throw BadLine{"a route is payout or cashbox, not " + std::string(w[i])};
                stock.routes.push_back(r == "payout" ? Route::Payout : Route::Cashbox);
            }
            routesLine_ = true;
        } else if (keyword == "cashbox") {
            if (w.size() != 2) throw BadLine{"usage: cashbox COUNT"};
            stock.cashbox = uint32_t(number(w[1], 0xFFFFFFFF, "cash-box count"));
        } else {
            // The count is checked before the type's interfaces are cleared, and the given list
            // then replaces them entirely. Each code is exactly three characters of any kind.
            if (w.size() - 1 > kMaxInterfaces)
                throw BadLine{"more than " + std::to_string(kMaxInterfaces) + " interfaces"};
            d.interfaces.clear();
            for (std::size_t i = 1; i < w.size(); ++i) {
                const std::string code(w[i]);
                if (code.size() != 3) throw BadLine{"bad interface: " + code + " (three characters, e.g. VXP)"};
                d.interfaces.push_back(code);
            }
        }
        return true;
    }

    // Checks the device being read as a whole and adds it to its port.
    void finishDevice()
    {
        if (!device_) return;
        // One route stands for every channel.
        auto& routes = device_->stock.routes;
        // A single route from a routes line is copied to every channel. This happens here because
        // the channels are final only once all of the device's lines are read. A one-entry list
        // that did not come from a routes line is left alone.
        if (routesLine_ && routes.size() == 1) routes.assign(device_->channels.size(), routes.front());
        if (const auto problem = checkDevice(*device_))
            throw At{deviceLine_, "COM" + std::to_string(devicePort_) + " address " +
                                      std::to_string(device_->address) + " (" +
                                      std::string(typeInfo(device_->type).configName) + "): " + *problem};
        // Moved out and reset, so a later finishDevice() call finds nothing to add.
        port(devicePort_).devices.push_back(std::move(*device_));
        device_.reset();
    }

    std::string name_;
    std::vector<PortConfig> ports_;
    std::map<uint8_t, std::size_t> portLines_;  // port number -> line declaring it
    std::optional<DeviceConfig> device_;        // the device being read
    // The port and line of the device being read, used for the port lookup and for At messages.
    uint8_t devicePort_ = 0;
    std::size_t deviceLine_ = 0;
    // The once-only keywords already seen for the current device.
    std::set<std::string> seen_;
    // Whether this device has had a channels line yet, so that only the first one clears the
    // defaults.
    bool channelsGiven_ = false;
    // Whether the routes came from a routes line, the only case in which finishDevice() expands a
    // single route.
    bool routesLine_ = false;
};

}  // namespace

std::optional<std::vector<PortConfig>> parseConfig(std::string_view text, const std::string& name,
                                                   std::string& error)
{
    return Parser(name).run(text, error);
}

std::optional<std::vector<PortConfig>> readConfigFile(const std::string& path, std::string& error)
{
    // Binary mode reads the bytes unchanged, and the parser handles the line endings.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno holds the reason the open failed.
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // bad() catches a read error after a successful open. The path then serves as the name in
    // parse messages.
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return parseConfig(text.str(), path, error);
}

std::vector<PortConfig> demoSystem()
{
    // A cash system in service: the recyclers hold a float, everything they
    // accept is kept for paying out.
    DeviceConfig lumera = defaultDevice(DeviceType::Lumera, 30, 0, 6);
    lumera.multiCurrency = true;
    lumera.stock.levels = {30, 25, 20, 10, 5, 2, 0};  // 5 to 500
    lumera.stock.routes.assign(lumera.channels.size(), Route::Payout);

    DeviceConfig coriva = defaultDevice(DeviceType::Coriva, 30, 16, 6);
    coriva.stock.levels = {100, 100, 80, 80, 60, 50, 40, 30};  // 0.01 to 2.00
    coriva.stock.routes.assign(coriva.channels.size(), Route::Payout);

    DeviceConfig pellis = defaultDevice(DeviceType::Pellis, 31, 0, 6);
    pellis.stock.routes.assign(pellis.channels.size(), Route::Payout);
    // Amounts are in the smallest unit, so 500 is 5.00 EUR. The notes are listed oldest first, as
    // on a notes line.
    for (uint32_t value : {500u, 1000u, 500u, 2000u, 1000u, 5000u, 500u, 2000u})
        pellis.stock.notes.push_back({value, "EUR"});

    return {
        PortConfig{30, "ftdi_sio", {lumera, defaultDevice(DeviceType::Validator, 30, 1, 6), coriva}},
        PortConfig{31, "ftdi_sio", {pellis}},
    };
}

}  // namespace kestrova::sim
