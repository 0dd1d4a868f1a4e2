/*
 * Runs one console line against a running Simulator and returns the reply lines. runControlCommand
 * splits the line into words, looks the first word up in a static table of handlers, and calls the
 * handler with the simulator, all the words and a quit flag. The handlers share small parsers for
 * numbers, ports, addresses and channels, and each parser throws BadCommand at the first bad word.
 * runControlCommand turns a BadCommand into a single "ERR message" line; otherwise it appends "OK"
 * to whatever lines the handler returned. Query handlers (list, info, stock, count, events and
 * others) format what they read from the simulator, and the other handlers change fault settings,
 * device state or event queues directly.
 */
#include "sim/control_commands.h"
#include "vxp/device_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>

namespace kestrova::sim {

namespace {

using Args = std::vector<std::string_view>;

// Thrown by the parsers; becomes "ERR <message>".
struct BadCommand {
    // The text after "ERR "; runControlCommand makes it the only line of the reply.
    std::string message;
};

// The views point into `line`, so the words live only as long as the caller's string. For example,
// "  drop\t3 " gives {"drop", "3"}. Runs of blanks never produce empty words, which lets later
// code call front() on any word.
Args split(std::string_view line)
{
    Args out;
    std::size_t i = 0;
    // Each pass skips blanks and then takes one word. Trailing blanks end with i == start, and
    // nothing is pushed for them.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Accepts the text only when it consists entirely of digits in `base`. Empty text, a sign, a value
// beyond 64 bits, or trailing characters such as "12x" all give nothing.
std::optional<uint64_t> parseBase(std::string_view text, int base)
{
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character it cannot use, so the ptr test is what rejects
    // partly numeric text.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decimal, or hexadecimal with a 0x prefix.
uint64_t number(std::string_view text, uint64_t max, const char* what)
{
    // The prefix counts only when digits follow it: "0x1F" gives 31, while "0x" alone is parsed as
    // decimal and fails as "bad count: 0x".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const auto value = hex ? parseBase(text.substr(2), 16) : parseBase(text, 10);
    // For example, number("200", 0x7F, "address") throws "bad address: 200". Because the value is
    // at most `max`, callers can narrow it to uint8_t or uint32_t without losing bits.
    if (!value || *value > max)
        throw BadCommand{std::string("bad ") + what + ": " + std::string(text)};
    return *value;
}

// A command code is always hexadecimal (as `count` prints it), 0x optional.
uint8_t commandCode(std::string_view text)
{
    // The prefix is stripped only when digits follow it. "1A" and "0x1A" both give 0x1A, "100" is
    // 256 and fails the 0xFF check, and "0x" fails because base 16 stops at the 'x'.
    const std::string_view digits =
        text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text.substr(2) : text;
    const auto value = parseBase(digits, 16);
    if (!value || *value > 0xFF) throw BadCommand{"bad command code: " + std::string(text)};
    return uint8_t(*value);
}

// Only tests for a case-insensitive "COM" followed by at least one more character; portArg checks
// the digits. count relies on this test to tell a port from a command code in the same position.
bool isPortName(std::string_view text)
{
    return text.size() > 3 && (text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
           (text[2] == 'M' || text[2] == 'm');
}

// The digits after COM are decimal. A number above 255, or one for which sim.bus gives null, is
// reported as "no such port": "COM300" fails this way, and so does a port the simulator does not
// have.
Bus& portArg(Simulator& sim, std::string_view text)
{
    if (!isPortName(text)) throw BadCommand{"expected a port COMn, got: " + std::string(text)};
    const auto n = parseBase(text.substr(3), 10);
    Bus* bus = n && *n <= 255 ? sim.bus(uint8_t(*n)) : nullptr;
    if (!bus) throw BadCommand{"no such port: " + std::string(text)};
    return *bus;
}

// Addresses run from 0 to 0x7F, and a device must sit at the address. Callers dereference
// bus.device(address) without a check of their own because this throw has already ruled out null.
uint8_t addressArg(Bus& bus, std::string_view text)
{
    const auto address = uint8_t(number(text, 0x7F, "address"));
    if (!bus.device(address))
        throw BadCommand{"no device at address " + std::to_string(address) + " on " + bus.port().name()};
    return address;
}

// Parses `[COMn [ADDR]]` from args[first...]; nothing may follow.
Selector selectorArgs(Simulator& sim, const Args& args, std::size_t first)
{
    Selector sel;
    // At most a port and an address may follow, so a fifth word in "drop 3 COM30 16 x" is rejected
    // here.
    if (args.size() > first + 2) throw BadCommand{"too many arguments"};
    if (args.size() > first) {
        Bus& bus = portArg(sim, args[first]);
        sel.port = bus.number();
        if (args.size() > first + 1) sel.address = addressArg(bus, args[first + 1]);
    }
    return sel;
}

// Checks only the minimum count; extra words after the required ones are left for selectorArgs to
// reject.
void needArgs(const Args& args, std::size_t min, const char* usage)
{
    if (args.size() < min) throw BadCommand{std::string("usage: ") + usage};
}

// Counts, delays and baud rates are capped at the uint32_t maximum, so the casts that follow keep
// the whole parsed value.
constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();

// Upper-case digits and zero padding: 5 becomes "05". Three chars hold the two digits plus the NUL
// terminator, which is all any uint8_t needs.
std::string hex2(uint8_t v)
{
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// "FF FE FD FF", or "none".
std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // A space is put only before bytes after the first, so {0xFF, 0x01} becomes "FF 01".
    for (uint8_t b : bytes) out += (out.empty() ? "" : " ") + hex2(b);
    return out.empty() ? "none" : out;
}

using Lines = std::vector<std::string>;
using Command = std::function<Lines(Simulator&, const Args&, bool& quit)>;

// Prints one line per device, going bus by bus in sim.buses() order. The pty column shows "-" for
// an unplugged port, and a bus without devices prints nothing.
Lines list(Simulator& sim, const Args& args, bool&)
{
    if (args.size() > 1) throw BadCommand{"usage: list"};
    Lines out;
    for (const auto& bus : sim.buses()) {
        const std::string pty = bus->port().plugged() ? bus->port().ptyPath() : "-";
        for (const auto& device : bus->devices())
            out.push_back(bus->port().name() + " " + std::to_string(device.address()) + " " + pty + " " +
                          std::string(typeInfo(device.config().type).name));
    }
    return out;
}

// The count is parsed before the selector, so "drop x COM99" reports the bad count first.
Lines drop(Simulator& sim, const Args& args, bool&)
{
    needArgs(args, 2, "drop N [COMn [ADDR]]");
    // Accepts 0 as well as positive counts; the limit is only kMaxCount.
    const auto n = unsigned(number(args[1], kMaxCount, "count"));
    sim.faults().addDrop(n, selectorArgs(sim, args, 2));
    return {};
}

// Same argument shape as drop, with the selector starting at args[2].
Lines corrupt(Simulator& sim, const Args& args, bool&)
{
    needArgs(args, 2, "corrupt N [COMn [ADDR]]");
    const auto n = unsigned(number(args[1], kMaxCount, "count"));
    sim.faults().addCorrupt(n, selectorArgs(sim, args, 2));
    return {};
}

// Same argument shape as drop and corrupt.
Lines damage(Simulator& sim, const Args& args, bool&)
{
    needArgs(args, 2, "damage N [COMn [ADDR]]");
    const auto n = unsigned(number(args[1], kMaxCount, "count"));
    sim.faults().addDamage(n, selectorArgs(sim, args, 2));
    return {};
}

// Unlike drop, corrupt and damage, this calls setDelay rather than an add… method.
Lines delay(Simulator& sim, const Args& args, bool&)
{
    needArgs(args, 2, "delay MS [COMn [ADDR]]");
    const auto ms = unsigned(number(args[1], kMaxCount, "delay"));
    sim.faults().setDelay(ms, selectorArgs(sim, args, 2));
    return {};
}

// The reason is a single byte, 0 to 255, so the selector starts one word later, at args[3].
Lines refuse(Simulator& sim, const Args& args, bool&)
{
    needArgs(args, 3, "refuse N REASON [COMn [ADDR]]");
    const auto n = unsigned(number(args[1], kMaxCount, "count"));
    const auto reason = uint8_t(number(args[2], 0xFF, "reason"));
    sim.faults().addRefuse(n, reason, selectorArgs(sim, args, 3));
    return {};
}

// Refusing an unplugged port gives a clear error instead of calling unplug twice.
Lines unplug(Simulator& sim, const Args& args, bool&)
{
    if (args.size() != 2) throw BadCommand{"usage: unplug COMn"};
    Bus& bus = portArg(sim, args[1]);
    if (!bus.port().plugged()) throw BadCommand{bus.port().name() + " is not plugged in"};
    bus.unplug();
    return {};
}

// On success the reply is one line that shows the link path and the new pty path. The error text
// from a failed plug is prefixed with the port name.
Lines plug(Simulator& sim, const Args& args, bool&)
{
    if (args.size() != 2) throw BadCommand{"usage: plug COMn"};
    Bus& bus = portArg(sim, args[1]);
    if (bus.port().plugged()) throw BadCommand{bus.port().name() + " is already plugged in"};
    std::string error;
    if (!bus.plug(error)) throw BadCommand{bus.port().name() + ": " + error};
    return {"port " + bus.port().name() + " " + bus.port().linkPath() + " -> " + bus.port().ptyPath()};
}

// Exactly one argument; the baud value goes to setPaceBaud as a uint32_t.
Lines pace(Simulator& sim, const Args& args, bool&)
{
    if (args.size() != 2) throw BadCommand{"usage: pace BAUD"};
    sim.setPaceBaud(uint32_t(number(args[1], kMaxCount, "baud rate")));
    return {};
}

// Arguments are taken in order: a port only if the first word looks like COMn, then an address,
// and a code last. After a port the next word is always read as the address, so "count COM30 1A"
// fails as a bad address instead of being read as a code.
Lines count(Simulator& sim, const Args& args, bool&)
{
    std::optional<uint8_t> port, address, code;
    std::size_t i = 1;
    if (i < args.size() && isPortName(args[i])) {
        Bus& bus = portArg(sim, args[i++]);
        port = bus.number();
        if (i < args.size()) address = addressArg(bus, args[i++]);
    }
    if (i < args.size()) code = commandCode(args[i++]);
    // Any word left over after the optional code is rejected with the usage text.
    if (i < args.size()) throw BadCommand{"usage: count [COMn ADDR] [CODE]"};

    Lines out;
    // Entries are keyed by (port, address, code). Each optional filter that is set must match:
    // "count 42" lists code 0x42 for every device, and "count COM30 16" lists every code of that
    // one device.
    for (const auto& [key, n] : sim.counts()) {
        const auto& [p, a, c] = key;
        if ((port && *port != p) || (address && *address != a) || (code && *code != c)) continue;
        out.push_back("COM" + std::to_string(p) + " " + std::to_string(a) + " " + hex2(c) + " " +
                      std::to_string(n));
    }
    return out;
}

// No arguments are allowed; sim.resetCounts does the work.
Lines resetCounts(Simulator& sim, const Args& args, bool&)
{
    if (args.size() != 1) throw BadCommand{"usage: reset-counts"};
    sim.resetCounts();
    return {};
}

// With no words after "reset", the selector is empty and goes to resetDevices as it is.
Lines reset(Simulator& sim, const Args& args, bool&)
{
    sim.resetDevices(selectorArgs(sim, args, 1));
    return {};
}

std::string yesNo(bool v) { return v ? "yes" : "no"; }

// The dataset text it runs, or "none" (the reply is NULs).
std::string datasetText(const Device& device)
{
    // An empty dataset text prints as "none". Otherwise it is escaped the same way as the firmware
    // text.
    const std::string& text = device.firmware().datasetText();
    return text.empty() ? "none" : vxp::escapeDeviceText(text);
}

// A device's configuration and state. Neither the fixed key nor the
// negotiated key is ever shown: only whether they are the default and set.
Lines info(Simulator& sim, const Args& args, bool&)
{
    if (args.size() != 3) throw BadCommand{"usage: info COMn ADDR"};
    Bus& bus = portArg(sim, args[1]);
    // addressArg has already thrown unless a device sits at that address, so the pointer here is
    // non-null.
    const Device& device = *bus.device(addressArg(bus, args[2]));
    const DeviceConfig& c = device.config();
    const SetupPlan& plan = device.setupPlan();
    const KeyState& keys = device.keys();

    Lines out;
    // Shows both the type's name and its numeric value.
    out.push_back("type " + std::string(typeInfo(c.type).name) + " (" + std::to_string(unsigned(c.type)) + ")");
    out.push_back("highest version " + std::to_string(c.maxVersion));
    out.push_back("version in use " + std::to_string(device.protocolVersion()));
    // Written as the configuration writes them (\xNN), so no byte of them
    // can end or fake a reply line.
    // The texts of the firmware it runs: the configured ones until a download.
    out.push_back("firmware " + vxp::escapeDeviceText(device.firmware().firmwareText()));
    out.push_back("serial number " + std::to_string(c.serial));
    out.push_back("dataset " + datasetText(device));
    out.push_back("unit byte " + std::to_string(c.unitByte));
    out.push_back("event ack " + yesNo(c.eventAck));
    if (plan.layout == SetupLayout::A)
        out.push_back("setup layout A, multiplier " + std::to_string(plan.multiplier) + ", scale " +
                      std::to_string(plan.scale));
    else
        out.push_back("setup layout B");
    out.push_back("channels " + std::to_string(c.channels.size()));
    for (std::size_t i = 0; i < c.channels.size(); ++i)
        out.push_back("channel " + std::to_string(i + 1) + " " + amountText(c.channels[i].value) + " " +
                      c.channels[i].currency);
    // "user key" means the device's current fixed key differs from the configured one. Otherwise
    // the configured key is compared with kDefaultFixedKey, so neither key's bytes reach the
    // output.
    if (device.fixedKey() != c.fixedKey)
        out.push_back("fixed key user key");
    else
        out.push_back(std::string("fixed key ") + (c.fixedKey == kDefaultFixedKey ? "default" : "configured"));
    // Prints only whether a negotiated key is present, never the key itself.
    out.push_back("key set " + yesNo(keys.negotiatedKey.has_value()));
    out.push_back("last count " + (keys.lastCount ? std::to_string(*keys.lastCount) : std::string("none")));
    const DeviceState& s = device.state();
    std::string interfaces = "interfaces";
    for (const std::string& code : s.interfaces) interfaces += " " + code;
    out.push_back(interfaces);
    // The interface lines appear only while one is in use, and the "after reset" line only when it
    // would change.
    if (!s.interfaceInUse.empty()) {
        out.push_back("interface in use " + s.interfaceInUse);
        if (s.interfaceAfterReset() != s.interfaceInUse)
            out.push_back("interface after reset " + s.interfaceAfterReset());
    }
    out.push_back("user options " + hexBytes(s.userOptionsInEffect));
    // Shown only when the options at reset differ from those in effect, so in the common case a
    // single options line appears.
    if (s.userOptions != s.userOptionsInEffect)
        out.push_back("user options at reset " + hexBytes(s.userOptions));
    if (s.hopperPassthrough) out.push_back("hopper pass-through");
    // These three settings are read from the configuration, not from the running state.
    out.push_back("downloads " + yesNo(c.downloads) + ", protected files " + yesNo(c.protectedFiles) +
                  ", restart time " + std::to_string(c.restartMs) + " ms");
    return out;
}

// Requires exactly `count` words, with the port at args[1] and the address at args[2]; any words
// after those are left to the caller.
Device& deviceArgs(Simulator& sim, const Args& args, std::size_t count, const char* usage)
{
    if (args.size() != count) throw BadCommand{std::string("usage: ") + usage};
    Bus& bus = portArg(sim, args[1]);
    return *bus.device(addressArg(bus, args[2]));
}

// A 1-based channel number of the device.
std::size_t channelArg(const Device& device, std::string_view text)
{
    // The stock's channel count is the limit; a device with no channels rejects every channel
    // number.
    const std::size_t n = device.state().stock.channelCount();
    const auto channel = std::size_t(number(text, 0xFF, "channel"));
    // The number is 1-based. With 8 channels, "8" gives index 7, while "0" and "9" throw "channels
    // 1 to 8". Values above 0xFF fail earlier, in number().
    if (channel < 1 || channel > n)
        throw BadCommand{"no channel " + std::string(text) + ": the device has channels 1 to " + std::to_string(n)};
    return channel - 1;
}

// Every route other than Payout prints as "cashbox".
std::string routeName(Route route) { return route == Route::Payout ? "payout" : "cashbox"; }

// Checks run in order of precedence. With no operation the state is "accepting" if a note is held
// and "idle" otherwise. A jammed operation wins over a note in the bezel, and a note in the bezel
// wins over the operation's kind.
std::string operationName(const DeviceState& s)
{
    const std::optional<Operation>& op = s.operation;
    if (!op) return s.note ? "accepting" : "idle";
    if (op->jammed) return "jammed";
    if (s.bezelNote) return "note in bezel";
    switch (op->kind) {
    case Operation::Kind::Payout: return "paying";
    case Operation::Kind::Float: return "floating";
    case Operation::Kind::Empty: return "emptying";
    case Operation::Kind::SmartEmpty: return "smart emptying";
    case Operation::Kind::StackNote: return "stacking";
    }
    // Reached only for a kind value outside the listed cases.
    return "idle";
}

// Per channel value, currency, level and route; the cash box; a Pellis's
// notes; the minimum payouts; enabled and what is running.
Lines stock(Simulator& sim, const Args& args, bool&)
{
    const Device& device = deviceArgs(sim, args, 3, "stock COMn ADDR");
    const DeviceState& s = device.state();
    const Stock& st = s.stock;
    Lines out;
    // Each line joins the channel's configured value and currency with its live level and route.
    for (std::size_t i = 0; i < st.channelCount(); ++i) {
        const Channel& c = st.channels()[i];
        out.push_back("channel " + std::to_string(i + 1) + " " + amountText(c.value) + " " + c.currency +
                      " level " + std::to_string(st.level(i)) + " route " + routeName(st.route(i)));
    }
    out.push_back("cashbox " + std::to_string(st.cashbox()));
    // Only note-store devices list their stored notes: the count, then the value of each note in
    // the order st.notes() gives them.
    if (st.storage() == Storage::NoteStore) {
        std::string notes = "notes " + std::to_string(st.notes().size());
        for (std::size_t ch : st.notes()) notes += " " + amountText(st.channels()[ch].value);
        out.push_back(notes);
        out.push_back(std::string("report by ") + (s.channelReport ? "channel" : "value"));
    }
    // The minimum payouts, one per currency, appear for any device that stores something for
    // payout.
    if (st.storage() != Storage::None)
        for (const std::string& currency : st.currencies())
            out.push_back("min payout " + currency + " " + amountText(st.minPayout(currency)));
    // The payout-enabled flag is added only for types where needsPayoutEnable holds.
    out.push_back("enabled " + yesNo(s.enabled) + (needsPayoutEnable(device.config().type)
                                                       ? ", payout enabled " + yesNo(s.payoutEnabled)
                                                       : std::string()));
    out.push_back("state " + operationName(s));
    const DeviceType type = device.config().type;
    // The lid and calibration lines appear only for coin recyclers.
    if (isCoinRecycler(type)) {
        out.push_back(std::string("lid ") + (s.lidOpen ? "open" : "closed"));
        out.push_back("calibration required " + yesNo(s.calibrationRequired));
    }
    // The faults and parts out of place, while they last.
    if (s.cashboxRemoved) out.push_back("cashbox removed");
    if (s.cashboxFull) out.push_back("cashbox full");
    if (s.payoutUnitOut) out.push_back("payout unit out");
    if (s.notePathOpen) out.push_back("note path open");
    if (s.coinMechJammed) out.push_back("coin mech jammed");
    if (s.calibrationFault) out.push_back("next calibration fails " + std::to_string(*s.calibrationFault));
    if (s.lowLevelMark > 0) out.push_back("low level below " + std::to_string(s.lowLevelMark));
    // Only types with a bag show the bar code and whether the cash box is out of service, together
    // with the stored reason.
    if (hasBag(type)) {
        out.push_back("barcode " + barcodeText(s.bag.barcode()));
        out.push_back(s.bag.outOfService ? "cashbox out of service " + std::to_string(*s.bag.outOfService)
                                         : std::string("cashbox in service"));
    }
    return out;
}

Lines setLevel(Simulator& sim, const Args& args, bool&)
{
    Device& device = deviceArgs(sim, args, 5, "set-level COMn ADDR CHANNEL COUNT");
    const std::size_t channel = channelArg(device, args[3]);
    // Capped at kMaxLevel, which the message gives as 65535.
    const auto count = uint32_t(number(args[4], kMaxLevel, "count (0 to 65535)"));
    Stock& st = device.state().stock;
    // Devices without storage are rejected before setLevel is tried, so a false result from
    // setLevel is reported as the note-store capacity being exceeded.
    if (st.storage() == Storage::None) throw BadCommand{"the device stores nothing for paying out"};
    if (!st.setLevel(channel, count))
        throw BadCommand{"a Pellis holds at most " + std::to_string(kNoteStoreCapacity) + " notes"};
    return {};
}

// Items taken out by hand, as a jam or a thief would: they are neither paid
// nor in the cash box. A payout that needs them stops incomplete.
Lines take(Simulator& sim, const Args& args, bool&)
{
    Device& device = deviceArgs(sim, args, 5, "take COMn ADDR CHANNEL COUNT");
    const std::size_t channel = channelArg(device, args[3]);
    const auto count = uint32_t(number(args[4], kMaxLevel, "count"));
    Stock& st = device.state().stock;
    // The level is checked before any item is removed, so a count that is too large changes
    // nothing.
    if (st.level(channel) < count)
        throw BadCommand{"channel " + std::string(args[3]) + " holds " + std::to_string(st.level(channel))};
    // Items leave one at a time through removeOne.
    for (uint32_t i = 0; i < count; ++i) st.removeOne(channel);
    return {};
}

// New commands the device answered from its remembered reply.
Lines stale(Simulator& sim, const Args& args, bool&)
{
    const Device& device = deviceArgs(sim, args, 3, "stale COMn ADDR");
    // A single line holding the count.
    return {std::to_string(device.staleRetries())};
}

// Lower-case hex of the SHA-256 of `bytes`.
std::string sha256Hex(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest hashes the whole buffer in one call. A failure becomes an ERR reply instead of a
    // partial hash.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw BadCommand{"SHA-256 failed"};
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

// "?" covers values outside the listed modes.
std::string modeName(Firmware::Mode mode)
{
    switch (mode) {
    case Firmware::Mode::Normal: return "normal";
    case Firmware::Mode::Update: return "update";
    case Firmware::Mode::Restarting: return "restarting";
    }
    return "?";
}

// "?" covers values outside the listed results.
std::string statusName(StatusCheck status)
{
    switch (status) {
    case StatusCheck::NotChecked: return "not checked";
    case StatusCheck::Passed: return "passed";
    case StatusCheck::Failed: return "failed";
    }
    return "?";
}

// A device's firmware download: its mode, the last download's blocks and
// status check, the images received and run, and the texts it runs.
Lines download(Simulator& sim, const Args& args, bool&)
{
    const Device& device = deviceArgs(sim, args, 3, "download COMn ADDR");
    const Firmware& f = device.firmware();
    const BlockCounts& n = f.counts();
    // Optional: nothing received prints as "none". An empty running image prints "none" as well.
    const auto& received = f.receivedImage();
    return {
        "mode " + modeName(f.mode()),
        "ram blocks " + std::to_string(n.ramWritten) + " of " + std::to_string(f.ramBlocks()),
        "image blocks " + std::to_string(n.imageWritten) + " of " + std::to_string(f.imageBlocks()),
        "repeats " + std::to_string(n.repeats),
        "out of order " + std::to_string(n.outOfOrder),
        "status " + statusName(f.status()),
        "received " + (received ? sha256Hex(*received) : std::string("none")),
        "running " + (f.runningImage().empty() ? std::string("none") : sha256Hex(f.runningImage())),
        "firmware " + vxp::escapeDeviceText(f.firmwareText()),
        "dataset " + datasetText(device),
    };
}

// Paid out since the start, per currency of the device.
Lines paid(Simulator& sim, const Args& args, bool&)
{
    const Device& device = deviceArgs(sim, args, 3, "paid COMn ADDR");
    const DeviceState& s = device.state();
    Lines out;
    // The currencies come from the stock, so a total kept for any other currency is not shown, and
    // a stocked currency with no entry shows 0.00.
    for (const std::string& currency : s.stock.currencies()) {
        const auto it = s.paid.find(currency);
        const uint64_t total = it == s.paid.end() ? 0 : it->second;
        // Totals are in hundredths. 1234 prints "12.34"; 1205 gives cents "5" and prints "12.05";
        // 0 prints "0.00".
        const std::string cents = std::to_string(total % 100);
        out.push_back(currency + " " + std::to_string(total / 100) + (cents.size() == 1 ? ".0" : ".") + cents);
    }
    return out;
}

// These words differ from operationName's because they name the request, not the running state.
std::string requestKind(Operation::Kind kind)
{
    switch (kind) {
    case Operation::Kind::Payout: return "payout";
    case Operation::Kind::Float: return "float";
    case Operation::Kind::Empty: return "empty";
    case Operation::Kind::SmartEmpty: return "smart-empty";
    case Operation::Kind::StackNote: return "stack";
    }
    return "?";
}

std::string requestEnd(RequestRecord::End end)
{
    switch (end) {
    case RequestRecord::End::Running: return "running";
    case RequestRecord::End::Done: return "done";
    case RequestRecord::End::Incomplete: return "incomplete";
    case RequestRecord::End::Jammed: return "jammed";
    case RequestRecord::End::Reset: return "reset";
    }
    return "?";
}

// Every request the device took since the start, oldest first: its number,
// the command, what kind of request, how it ended, then per currency what
// was asked for and what left (paid, or sent to the cash box).
Lines requests(Simulator& sim, const Args& args, bool&)
{
    const Device& device = deviceArgs(sim, args, 3, "requests COMn ADDR");
    Lines out;
    std::size_t n = 0;
    // The numbers start at 1 in the order the records are stored.
    for (const RequestRecord& r : device.state().requests) {
        std::string line = std::to_string(++n) + " " + hex2(r.code) + " " + requestKind(r.kind) + " " +
                           requestEnd(r.end);
        // Missing requested or done entries for a currency print as zero amounts.
        for (std::size_t k = 0; k < r.currencies.size(); ++k)
            line += " " + r.currencies[k] + " " + amountText(k < r.requested.size() ? r.requested[k] : 0) + " " +
                    amountText(k < r.done.size() ? r.done[k] : 0);
        out.push_back(line);
    }
    return out;
}

std::string typeName(const Device& device)
{
    return std::string(typeInfo(device.config().type).name);
}

// "1=5,8=2": channels (1-based) and coin counts.
std::vector<std::pair<std::size_t, uint32_t>> coinCounts(const Device& device, std::string_view text)
{
    std::vector<std::pair<std::size_t, uint32_t>> out;
    std::size_t start = 0;
    // The test is start <= size, so the item after the last comma is still read. That makes "1=5,"
    // fail on its empty last item, and empty text fail as a single empty item.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos)
            throw BadCommand{"bad coins: " + std::string(text) + " (CHANNEL=COUNT,..., e.g. 1=5,8=2)"};
        const std::size_t channel = channelArg(device, item.substr(0, eq));
        const auto count = uint32_t(number(item.substr(eq + 1), kMaxLevel, "coin count (1 to 65535)"));
        // The count is capped at kMaxLevel by number(), and 0 is refused here.
        if (count == 0) throw BadCommand{"bad coin count (1 to 65535): 0"};
        out.emplace_back(channel, count);
        start = end + 1;
    }
    return out;
}

// Why the device does not take coins now.
std::string coinRefusal(const DeviceState& s)
{
    if (s.lidOpen) return "the lid is open: the coin comes back";
    if (!s.enabled) return "the device is disabled: the coin comes back";
    if (s.coinMechJammed) return "the coin mechanism is jammed: the coin comes back";
    if (s.coinAcceptorDisabled) return "the coin acceptor is disabled: the coin comes back";
    return "the cash box is out: the coin comes back";
}

// A note (validator, Lumera, Pellis, KORD units) or coins (Coriva, Arvenis)
// paid in; the events follow with the polls.
Lines insert(Simulator& sim, const Args& args, bool&)
{
    static const char* usage =
        "insert COMn ADDR note|coin CHANNEL, insert COMn ADDR coins CHANNEL=COUNT,..., or insert COMn ADDR ticket";
    // Exactly 4 words for a ticket and 5 for every other form; "insert COM30 0 ticket x" fails
    // here.
    if (args.size() != (args.size() > 3 && args[3] == "ticket" ? 4u : 5u))
        throw BadCommand{std::string("usage: ") + usage};
    Bus& bus = portArg(sim, args[1]);
    Device& device = *bus.device(addressArg(bus, args[2]));
    DeviceState& s = device.state();
    // Coin recyclers take coins only, and every other type takes notes and tickets only.
    const bool coinDevice = isCoinRecycler(device.config().type);
    const std::string_view what = args[3];
    if (what == "ticket") {
        if (coinDevice) throw BadCommand{"a " + typeName(device) + " takes coins, not tickets"};
        insertTicket(s);
        return {};
    }
    if (what == "note") {
        if (coinDevice) throw BadCommand{"a " + typeName(device) + " takes coins, not notes"};
        insertNote(s, channelArg(device, args[4]));
        return {};
    }
    // Checking the word before the device type means an unknown word gets the usage text, not a
    // device-type message.
    if (what != "coin" && what != "coins") throw BadCommand{std::string("usage: ") + usage};
    if (!coinDevice) throw BadCommand{"a " + typeName(device) + " takes notes, not coins"};
    if (what == "coin") {
        if (!insertCoin(s, channelArg(device, args[4]))) throw BadCommand{coinRefusal(s)};
        return {};
    }
    const auto counts = coinCounts(device, args[4]);
    uint64_t total = 0;
    // Summed in 64 bits, so value × count cannot overflow. The cap is the int32_t maximum, which
    // the message shows in hundredths as 21474836.47.
    for (const auto& [channel, count] : counts) total += uint64_t(s.stock.channels()[channel].value) * count;
    if (total > uint64_t(std::numeric_limits<int32_t>::max()))
        throw BadCommand{"too much at once: at most 21474836.47 in one go"};
    // Nothing is inserted once the total is too large, because the check runs before insertCoins.
    if (!insertCoins(s, counts)) throw BadCommand{coinRefusal(s)};
    return {};
}

// Same as deviceArgs, but also refuses any type that is not a coin recycler.
Device& coinRecyclerArgs(Simulator& sim, const Args& args, std::size_t count, const char* usage)
{
    Device& device = deviceArgs(sim, args, count, usage);
    if (!isCoinRecycler(device.config().type))
        throw BadCommand{"a " + typeName(device) + " has no hopper (Coriva and Arvenis have)"};
    return device;
}

// A coin recycler's hopper lid: open disables the device; the host enables
// it again after the lid is closed.
Lines lid(Simulator& sim, const Args& args, bool&)
{
    // Opening the lid also disables the device; closing it does not enable it again.
    Device& device = coinRecyclerArgs(sim, args, 4, "lid COMn ADDR open|close");
    DeviceState& s = device.state();
    if (args[3] == "open") {
        if (s.lidOpen) throw BadCommand{"the lid is already open"};
        s.lidOpen = true;
        s.enabled = false;
        // The event is queued here; per the insert comment, events reach the host with the polls.
        s.events.push({kEventLidOpen, {}, 0});
    } else if (args[3] == "close") {
        if (!s.lidOpen) throw BadCommand{"the lid is already closed"};
        s.lidOpen = false;
        s.events.push({kEventLidClosed, {}, 0});
    } else {
        throw BadCommand{"usage: lid COMn ADDR open|close"};
    }
    return {};
}

// The hopper asks once for a calibration (0x48 clears it).
Lines calibrationRequired(Simulator& sim, const Args& args, bool&)
{
    DeviceState& s = coinRecyclerArgs(sim, args, 3, "calibration-required COMn ADDR").state();
    // Each call queues another event, even if the flag is already set.
    s.calibrationRequired = true;
    s.events.push({kEventHopperStatus, {}, kHopperRecalRequired});
    return {};
}

// The reasons of CASHBOX OUT OF SERVICE by name, as the console shows them.
uint8_t outOfServiceReason(std::string_view text)
{
    // The names give reasons 1 to 5. A plain number, 0 to 255, is passed through unchanged.
    static const std::pair<std::string_view, uint8_t> kNames[] = {
        {"no-device", 1}, {"cannot-read-barcode", 2}, {"out-of-position", 3}, {"removed", 4}, {"unlocked", 5}};
    for (const auto& [name, reason] : kNames)
        if (text == name) return reason;
    return uint8_t(number(text, 0xFF, "reason (0 to 255, or no-device, cannot-read-barcode, out-of-position, "
                                      "removed, unlocked)"));
}

// A KORD unit's cash box goes out of service, and back (with a new bag when
// a bar code is given).
Lines cashbox(Simulator& sim, const Args& args, bool&)
{
    static const char* usage =
        "cashbox COMn ADDR remove|replace|full, or (KORD units) cashbox COMn ADDR out REASON|back [BARCODE]|tamper|unlock";
    // Four or five words; which ones are valid depends on the type, as checked below.
    if (args.size() < 4 || args.size() > 5) throw BadCommand{std::string("usage: ") + usage};
    Bus& bus = portArg(sim, args[1]);
    Device& device = *bus.device(addressArg(bus, args[2]));
    DeviceState& s = device.state();
    // remove, replace and full belong only to cash boxes without a bag.
    if (args.size() == 4 && (args[3] == "remove" || args[3] == "replace" || args[3] == "full")) {
        if (hasBag(device.config().type))
            throw BadCommand{"a " + typeName(device) + "'s cash box goes out of service and back (out, back)"};
        if (args[3] == "remove") {
            if (s.cashboxRemoved) throw BadCommand{"the cash box is already removed"};
            s.cashboxRemoved = true;
            s.events.push({kEventCashboxRemoved, {}, 0});
        } else if (args[3] == "full") {
            // A removed box cannot also be marked full.
            if (s.cashboxRemoved) throw BadCommand{"the cash box is removed"};
            if (s.cashboxFull) throw BadCommand{"the cash box is already full"};
            s.cashboxFull = true;
            s.events.push({kEventStackerFull, {}, 0});
        } else {
            if (!s.cashboxRemoved) throw BadCommand{"the cash box is in place"};
            // It comes back emptied.
            s.cashboxRemoved = s.cashboxFull = false;
            s.stock.emptyCashbox();
            s.events.push({kEventCashboxReplaced, {}, 0});
        }
        return {};
    }
    // Only types with a bag reach the forms below.
    if (!hasBag(device.config().type))
        throw BadCommand{"a " + typeName(device) + "'s cash box is removed, replaced or full (remove, replace, full)"};
    if (args.size() == 4 && (args[3] == "tamper" || args[3] == "unlock")) {
        // tamper and unlock queue an event and change no state.
        s.events.push({args[3] == "tamper" ? kEventCashboxTamper : kEventCashboxUnlocked, {}, 0});
        return {};
    }
    // The reason is stored and is also the event's data byte.
    if (args[3] == "out" && args.size() == 5) {
        if (s.bag.outOfService) throw BadCommand{"the cash box is already out of service"};
        const uint8_t reason = outOfServiceReason(args[4]);
        s.bag.outOfService = reason;
        s.events.push({kEventCashboxOutOfService, {}, reason});
        return {};
    }
    // "out" without a reason, and any other word, end here with the usage text.
    if (args[3] != "back") throw BadCommand{std::string("usage: ") + usage};
    if (!s.bag.outOfService) throw BadCommand{"the cash box is in service"};
    // With a bar code the bag is replaced and the cash box emptied; "back" alone keeps the same
    // bag and its contents.
    if (args.size() == 5) {
        auto barcode = parseBarcode(args[4]);
        if (!barcode)
            throw BadCommand{"bad bar code: " + std::string(args[4]) + " (2 to " +
                             std::to_string(2 * kMaxBarcodeBytes) + " decimal digits, two per byte)"};
        s.bag.replace(std::move(*barcode));
        s.stock.emptyCashbox();
    }
    s.bag.outOfService.reset();
    s.events.push({kEventCashboxBackInService, {}, 0});
    return {};
}

// The payout or float in progress jams: it stops with SAFE JAM (the default)
// or UNSAFE JAM, then INCOMPLETE PAYOUT / FLOAT.
Lines jam(Simulator& sim, const Args& args, bool&)
{
    static const char* usage = "jam COMn ADDR [safe|unsafe]";
    if (args.size() != 3 && args.size() != 4) throw BadCommand{std::string("usage: ") + usage};
    Bus& bus = portArg(sim, args[1]);
    Device& device = *bus.device(addressArg(bus, args[2]));
    // With only three words the jam is safe; a fourth word must be "safe" or "unsafe".
    const bool safe = args.size() == 3 || args[3] == "safe";
    if (!safe && args[3] != "unsafe") throw BadCommand{std::string("usage: ") + usage};
    // jamOperation returns false when nothing is being paid or floated.
    if (!jamOperation(device.state(), safe)) throw BadCommand{"nothing is being paid or floated"};
    return {};
}

// The payout or float in progress fails: PAYOUT JAMMED (until clear-jam),
// PAYOUT HALTED, TIMED OUT, or PAYOUT ERROR with a code.
Lines payoutFault(Simulator& sim, const Args& args, bool&)
{
    static const char* usage = "payout-fault COMn ADDR jammed|halted|timed-out|error CODE";
    if (args.size() != 4 && args.size() != 5) throw BadCommand{std::string("usage: ") + usage};
    Bus& bus = portArg(sim, args[1]);
    Device& device = *bus.device(addressArg(bus, args[2]));
    PayoutFault fault;
    uint8_t code = 0;
    if (args[3] == "jammed") {
        fault = PayoutFault::Jammed;
    } else if (args[3] == "halted") {
        fault = PayoutFault::Halted;
    } else if (args[3] == "timed-out") {
        fault = PayoutFault::TimedOut;
    } else if (args[3] == "error" && args.size() == 5) {
        fault = PayoutFault::Error;
        // Only the error form takes a fifth word, its one-byte code.
        code = uint8_t(number(args[4], 0xFF, "error code"));
    } else {
        throw BadCommand{std::string("usage: ") + usage};
    }
    // Rejects a fifth word after jammed, halted or timed-out.
    if (args.size() == 5 && fault != PayoutFault::Error) throw BadCommand{std::string("usage: ") + usage};
    if (!failOperation(device.state(), fault, code))
        throw BadCommand{"nothing is being paid or floated (or it is jammed)"};
    return {};
}

// Given a name distinct from clearJam, the state function it calls.
Lines clearJamCommand(Simulator& sim, const Args& args, bool&)
{
    Device& device = deviceArgs(sim, args, 3, "clear-jam COMn ADDR");
    if (!clearJam(device.state())) throw BadCommand{"no payout is jammed"};
    return {};
}

// divertNextItem returns false when nothing is being paid or the next item is already diverted.
Lines divert(Simulator& sim, const Args& args, bool&)
{
    Device& device = deviceArgs(sim, args, 3, "divert COMn ADDR");
    if (!divertNextItem(device.state())) throw BadCommand{"nothing is being paid (or the next item is diverted already)"};
    return {};
}

// needsPayoutEnable is the test used here for a note recycler.
Device& noteRecyclerArgs(Simulator& sim, const Args& args, std::size_t count, const char* usage)
{
    Device& device = deviceArgs(sim, args, count, usage);
    if (!needsPayoutEnable(device.config().type))
        throw BadCommand{"a " + typeName(device) + " is no note recycler (Lumera, Pellis and KORD Payout are)"};
    return device;
}

// The power fails while a note recycler pays a note out; the device then
// powers up as after `reset` and says where the note went.
Lines powerFail(Simulator& sim, const Args& args, bool&)
{
    static const char* usage = "power-fail COMn ADDR store|dispense|stacker";
    Device& device = noteRecyclerArgs(sim, args, 4, usage);
    NoteInTransit transit;
    if (args[3] == "store")
        transit = NoteInTransit::Store;
    else if (args[3] == "dispense")
        transit = NoteInTransit::Dispensed;
    else if (args[3] == "stacker")
        transit = NoteInTransit::Stacker;
    else
        throw BadCommand{std::string("usage: ") + usage};
    // device.reset() runs only when notePowerFail has accepted the transit, so a refused
    // power-fail leaves the device running.
    if (!notePowerFail(device.state(), transit)) throw BadCommand{"no note is on its way out"};
    device.reset();
    return {};
}

// The note last paid out waits in the bezel (the payout waits with it), or
// is taken.
Lines bezel(Simulator& sim, const Args& args, bool&)
{
    Device& device = noteRecyclerArgs(sim, args, 4, "bezel COMn ADDR hold|take");
    DeviceState& s = device.state();
    if (args[3] == "hold") {
        const std::optional<Operation>& op = s.operation;
        // Holding requires a payout that has paid at least one note and no note already held; the
        // held value is that payout's last channel.
        if (!op || op->kind != Operation::Kind::Payout || !op->lastChannel || s.bezelNote)
            throw BadCommand{"no note has just been paid out"};
        s.bezelNote = op->lastChannel;
    } else if (args[3] == "take") {
        if (!s.bezelNote) throw BadCommand{"no note is held in the bezel"};
        s.bezelNote.reset();
    } else {
        throw BadCommand{"usage: bezel COMn ADDR hold|take"};
    }
    return {};
}

Lines payoutUnit(Simulator& sim, const Args& args, bool&)
{
    Device& device = noteRecyclerArgs(sim, args, 4, "payout-unit COMn ADDR remove|replace|out-of-service");
    DeviceState& s = device.state();
    // remove and out-of-service set the same flag and differ only in their event. Both are refused
    // while any request is running.
    if (args[3] == "remove" || args[3] == "out-of-service") {
        if (s.payoutUnitOut) throw BadCommand{"the payout unit is already out"};
        if (s.operation) throw BadCommand{"a request is being carried out"};
        s.payoutUnitOut = true;
        s.events.push({args[3] == "remove" ? kEventPayoutRemoved : kEventPayoutOutOfService, {}, 0});
    } else if (args[3] == "replace") {
        if (!s.payoutUnitOut) throw BadCommand{"the payout unit is in service"};
        s.payoutUnitOut = false;
        s.events.push({kEventPayoutReplaced, {}, 0});
    } else {
        throw BadCommand{"usage: payout-unit COMn ADDR remove|replace|out-of-service"};
    }
    return {};
}

Lines notePath(Simulator& sim, const Args& args, bool&)
{
    // Any type except a coin recycler has a note path.
    Device& device = deviceArgs(sim, args, 4, "note-path COMn ADDR open|close");
    if (isCoinRecycler(device.config().type)) throw BadCommand{"a " + typeName(device) + " has no note path"};
    DeviceState& s = device.state();
    if (args[3] == "open") {
        if (s.notePathOpen) throw BadCommand{"the note path is already open"};
        s.notePathOpen = true;
        s.events.push({kEventNotePathOpen, {}, 0});
    } else if (args[3] == "close") {
        if (!s.notePathOpen) throw BadCommand{"the note path is closed"};
        // Closing clears the flag without queuing an event, unlike opening.
        s.notePathOpen = false;
    } else {
        throw BadCommand{"usage: note-path COMn ADDR open|close"};
    }
    return {};
}

// A false note (into a note device, through the path) or a false coin.
Lines fraud(Simulator& sim, const Args& args, bool&)
{
    if (args.size() != 3 && args.size() != 4) throw BadCommand{"usage: fraud COMn ADDR [CHANNEL]"};
    Bus& bus = portArg(sim, args[1]);
    Device& device = *bus.device(addressArg(bus, args[2]));
    std::optional<std::size_t> channel;
    // The channel is optional and is passed as given, set or empty.
    if (args.size() == 4) channel = channelArg(device, args[3]);
    DeviceState& s = device.state();
    // For a note device the attempt is always made; only a coin recycler can refuse, and it
    // reports why with coinRefusal.
    if (!isCoinRecycler(device.config().type)) {
        insertFraud(s, channel);
        return {};
    }
    if (!insertFalseCoin(s, channel)) throw BadCommand{coinRefusal(s)};
    return {};
}

// The hopper's status bytes by name, as a failed calibration reports them.
uint8_t hopperStatus(std::string_view text)
{
    // The names give statuses 1 to 6. Any other byte, 0 to 255, may be given as a number.
    static const std::pair<std::string_view, uint8_t> kNames[] = {
        {"sensor-flap", 1}, {"sensor-exit", 2}, {"coil-1", 3}, {"coil-2", 4}, {"not-initialised", 5}, {"checksum", 6}};
    for (const auto& [name, status] : kNames)
        if (text == name) return status;
    return uint8_t(number(text, 0xFF, "status (0 to 255, or sensor-flap, sensor-exit, coil-1, coil-2, "
                                      "not-initialised, checksum)"));
}

Lines calibrationFault(Simulator& sim, const Args& args, bool&)
{
    DeviceState& s = coinRecyclerArgs(sim, args, 4, "calibration-fault COMn ADDR STATUS").state();
    const uint8_t status = hopperStatus(args[3]);
    // The status equal to kHopperRecalRequired is refused because calibration-required raises it.
    if (status == kHopperRecalRequired) throw BadCommand{"status 7 asks for a calibration: use calibration-required"};
    // Only stored for the next calibration; no event is queued now.
    s.calibrationFault = status;
    return {};
}

Lines coinMech(Simulator& sim, const Args& args, bool&)
{
    DeviceState& s = coinRecyclerArgs(sim, args, 4, "coin-mech COMn ADDR jam|clear|return").state();
    // jam queues an event, clear changes only the flag, and return queues an event without
    // touching the jam flag.
    if (args[3] == "jam") {
        if (s.coinMechJammed) throw BadCommand{"the coin mechanism is already jammed"};
        s.coinMechJammed = true;
        s.events.push({kEventCoinMechJam, {}, 0});
    } else if (args[3] == "clear") {
        if (!s.coinMechJammed) throw BadCommand{"the coin mechanism is not jammed"};
        s.coinMechJammed = false;
    } else if (args[3] == "return") {
        s.events.push({kEventCoinMechReturn, {}, 0});
    } else {
        throw BadCommand{"usage: coin-mech COMn ADDR jam|clear|return"};
    }
    return {};
}

Lines lowLevel(Simulator& sim, const Args& args, bool&)
{
    Device& device = deviceArgs(sim, args, 4, "low-level COMn ADDR COUNT");
    // Refused for devices without storage. The mark may be 0, and stock then prints no low-level
    // line.
    if (device.state().stock.storage() == Storage::None)
        throw BadCommand{"the device stores nothing for paying out"};
    device.state().lowLevelMark = uint32_t(number(args[3], kMaxCount, "count"));
    return {};
}

// An event that carries no data, raised as it is.
Lines raise(Simulator& sim, const Args& args, bool&)
{
    Device& device = deviceArgs(sim, args, 4, "raise COMn ADDR CODE");
    // CODE is parsed as hex, like every command code here.
    const uint8_t code = commandCode(args[3]);
    const EventKind* kind = eventKind(code);
    if (!kind) throw BadCommand{"no event " + hex2(code)};
    // Any event with data in either its modern or its legacy form is refused, since the data would
    // be missing.
    if (kind->modern != EventData::None || kind->legacy != EventData::None)
        throw BadCommand{"event " + hex2(code) + " carries data: the device raises it itself (see help)"};
    device.state().events.push({code, {}, 0});
    return {};
}

// The events the device has sent, oldest first: code, name, data bytes.
Lines events(Simulator& sim, const Args& args, bool&)
{
    if (args.size() != 3 && args.size() != 4) throw BadCommand{"usage: events COMn ADDR [CODE|clear]"};
    Bus& bus = portArg(sim, args[1]);
    Device& device = *bus.device(addressArg(bus, args[2]));
    EventQueue& queue = device.state().events;
    if (args.size() == 4 && args[3] == "clear") {
        // Only the sent history is cleared; the reply is just "OK".
        queue.clearSent();
        return {};
    }
    // The optional filter is also read as hex.
    const std::optional<uint8_t> only = args.size() == 4 ? std::optional<uint8_t>(commandCode(args[3])) : std::nullopt;
    Lines out;
    for (const SentEvent& e : queue.sent()) {
        if (only && *only != e.code) continue;
        std::string data;
        // The data column starts at bytes[1], leaving out the first byte; the code column is
        // e.code. Empty data prints "-".
        for (std::size_t i = 1; i < e.bytes.size(); ++i) data += hex2(e.bytes[i]);
        const EventKind* kind = eventKind(e.code);
        // Codes unknown to eventKind print "?" as their name.
        out.push_back(hex2(e.code) + " " + std::string(kind ? kind->name : "?") + " " + (data.empty() ? "-" : data));
    }
    return out;
}

Lines quit(Simulator&, const Args&, bool& quitting)
{
    // runControlCommand still appends "OK" after this.
    quitting = true;
    return {};
}

Lines help(Simulator&, const Args&, bool&) { return controlHelp(); }

// Built once, on the first call. The keys are views of string literals, so they stay valid for the
// program's life. Lookup is exact and case-sensitive.
const std::map<std::string_view, Command>& commands()
{
    static const std::map<std::string_view, Command> table{
        {"help", help},           {"list", list},         {"quit", quit},
        {"drop", drop},           {"corrupt", corrupt},   {"delay", delay},
        {"damage", damage},       {"download", download},
        {"refuse", refuse},       {"unplug", unplug},     {"plug", plug},
        {"pace", pace},           {"count", count},       {"reset-counts", resetCounts},
        {"reset", reset},         {"info", info},         {"stock", stock},
        {"set-level", setLevel},  {"take", take},         {"paid", paid},
        {"insert", insert},       {"lid", lid},           {"calibration-required", calibrationRequired},
        {"cashbox", cashbox},     {"jam", jam},
        {"payout-fault", payoutFault}, {"clear-jam", clearJamCommand}, {"divert", divert},
        {"power-fail", powerFail}, {"bezel", bezel}, {"payout-unit", payoutUnit},
        {"note-path", notePath},  {"fraud", fraud},     {"calibration-fault", calibrationFault},
        {"coin-mech", coinMech},  {"low-level", lowLevel}, {"raise", raise},
        {"events", events},
        {"requests", requests},
        {"stale", stale},
    };
    return table;
}

}  // namespace

const std::vector<std::string>& controlHelp()
{
    // The help handler returns a copy of these lines; the last one states the number rules that
    // number() and commandCode() apply.
    static const std::vector<std::string> lines{
        "help                           this list",
        "list                           one line per device: COMn ADDR PTY TYPE",
        "info COMn ADDR                 a device's configuration and state",
        "reset [COMn [ADDR]]            power the devices off and on (version 4, no key, disabled)",
        "quit                           stop the simulator",
        "drop N [COMn [ADDR]]           lose the next N frames addressed to a device",
        "damage N [COMn [ADDR]]         the next N frames to a device arrive with a broken CRC",
        "corrupt N [COMn [ADDR]]        send the next N replies with a broken CRC",
        "delay MS [COMn [ADDR]]         delay every reply by MS (0 turns it off)",
        "refuse N REASON [COMn [ADDR]]  answer F5 REASON to the next N new commands",
        "unplug COMn                    close the port's pty and remove its link",
        "plug COMn                      open a new pty and publish the link again",
        "pace BAUD                      carry bytes both ways at BAUD (0 = off)",
        "count [COMn ADDR] [CODE]       executed commands: COMn ADDR CODE COUNT",
        "reset-counts                   set every count to zero",
        "stock COMn ADDR                levels, routes, cash box, notes, minimum payouts",
        "set-level COMn ADDR CH COUNT   set a channel's level (a Pellis: its notes of that value)",
        "take COMn ADDR CH COUNT        remove items from a channel by hand",
        "paid COMn ADDR                 paid out since the start, per currency",
        "requests COMn ADDR             every request taken: N CODE KIND END, CUR ASKED MOVED...",
        "stale COMn ADDR                new commands answered from the remembered reply",
        "download COMn ADDR             firmware download: mode, blocks, status, images, texts",
        "insert COMn ADDR note CH       a note into a note device (taken over the next polls)",
        "insert COMn ADDR coin CH       a coin into a Coriva or Arvenis",
        "insert COMn ADDR coins CH=N,.. many coins at once (VALUE ADDED)",
        "lid COMn ADDR open|close       a coin recycler's hopper lid",
        "calibration-required COMn ADDR the hopper asks for a calibration (0x48 clears it)",
        "cashbox COMn ADDR out REASON   a KORD unit's cash box out of service",
        "cashbox COMn ADDR back [DIGITS] ... and back (a new bag with that bar code)",
        "insert COMn ADDR ticket        a bar-code ticket into a note device",
        "jam COMn ADDR [safe|unsafe]    the payout or float in progress jams",
        "payout-fault COMn ADDR jammed|halted|timed-out|error CODE   the payout or float fails",
        "clear-jam COMn ADDR            a jammed payout is cleared (JAM RECOVERY, INCOMPLETE)",
        "divert COMn ADDR               the next item of the payout goes into the cash box",
        "power-fail COMn ADDR store|dispense|stacker   power lost with a note on its way out",
        "bezel COMn ADDR hold|take      the note just paid waits in the bezel, or is taken",
        "payout-unit COMn ADDR remove|replace|out-of-service   a note recycler's payout unit",
        "note-path COMn ADDR open|close a note device's note path",
        "fraud COMn ADDR [CH]           a fraud attempt (a note through the path, or a false coin)",
        "calibration-fault COMn ADDR S  the next calibration fails with hopper status S",
        "coin-mech COMn ADDR jam|clear|return   a coin recycler's coin mechanism",
        "cashbox COMn ADDR remove|replace|full   the cash box of a unit without a bag",
        "cashbox COMn ADDR tamper|unlock ... a KORD unit's cash box tampered with or unlocked",
        "low-level COMn ADDR COUNT      report LOW LEVEL below COUNT payout items, EMPTY at 0",
        "raise COMn ADDR CODE           an event without data, raised as it is",
        "events COMn ADDR [CODE|clear]  the events the device has sent: CODE NAME DATA",
        "Numbers are decimal or 0x-prefixed hex; CODE is always hex.",
    };
    return lines;
}

ControlReply runControlCommand(Simulator& sim, std::string_view line)
{
    ControlReply reply;
    const Args args = split(line);
    // Blank lines and lines whose first word starts with '#' get an empty reply, with neither OK
    // nor ERR. front() is valid because split never yields an empty word.
    if (args.empty() || args[0].front() == '#') return reply;

    const auto& table = commands();
    const auto it = table.find(args[0]);
    if (it == table.end()) {
        // An unknown command gets a single ERR line, and no handler runs.
        reply.lines.push_back("ERR unknown command: " + std::string(args[0]) + " (try help)");
        return reply;
    }
    try {
        // The handler's lines come first and "OK" last, so a client can read lines up to OK or
        // ERR.
        reply.lines = it->second(sim, args, reply.quit);
        reply.lines.push_back("OK");
    } catch (const BadCommand& bad) {
        reply.lines = {"ERR " + bad.message};
        // A failed command never leaves the quit flag set, whatever the handler set before
        // throwing.
        reply.quit = false;
    }
    return reply;
}

}  // namespace kestrova::sim
