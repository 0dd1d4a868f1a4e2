// kestrova-cli levels, route, level, payout, float, payout-denom,
// float-denom, min-payout and note: one payout, float, note, route or level
// command to one device of the system, printed as the windows would show it.
//
// Channels are numbered from 1 on the command line, as the scan lists them.
// Exit status: 0 done, 1 the device refused or the link failed, 2 bad
// arguments.
#include "cli/commands.h"

#include "run/enable.h"
#include "run/poll.h"

#include "cli/json_output.h"
#include "cli/system_session.h"
#include "cli/terminal_text.h"
#include "devices/payout.h"
#include "devices/routes_levels.h"
#include "platform/settings_keys.h"

#include <QJsonArray>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

namespace kestrova::cli {

namespace {

// Exit statuses shared by every command here: 1 when the device refused or the link failed, 2 when
// the arguments were bad. Usage errors return kBadArgs before any scan is made.
constexpr int kBadArgs = 2;
constexpr int kFailed = 1;
using Args = std::vector<std::string>;

// Prints only the usage line for the given subcommand and returns kBadArgs, so a caller can write
// `return usageError(usage);`.
int usageError(const char* usage)
{
    std::cerr << "usage: kestrova-cli " << usage << "\n";
    return kBadArgs;
}

// A whole number in [low, high] written in decimal digits only.
std::optional<int64_t> wholeNumber(const std::string& text, int64_t low, int64_t high)
{
    // The first-character digit test is needed because from_chars accepts a leading minus sign:
    // "-3" is rejected here rather than reaching the range check. "12x" fails because ptr stops
    // short of end. Leading zeros pass, so "007" gives 7. text.empty() is tested before text[0] is
    // read.
    int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || ec != std::errc() ||
        ptr != end || v < low || v > high)
        return std::nullopt;
    return v;
}

// "12", "12.5" or "12.50" in the smallest unit (1250); nothing for a
// negative amount, more than two decimals or more than a 32-bit amount.
std::optional<int32_t> parseAmount(const std::string& text)
{
    // Worked examples. "12.5" splits into whole "12" and cents "5", which is padded to "50",
    // giving 12*100+50 = 1250. "12" has no dot, so cents pads to "00", giving 1200. "12." and ".5"
    // are rejected by the emptiness test. "1.234" is rejected as more than two decimals.
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    std::string cents = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() || (dot != std::string::npos && (cents.empty() || cents.size() > 2)))
        return std::nullopt;
    // The whole part may be up to the int32 maximum, so multiplying by 100 below is done in int64.
    // The final check then rejects, for example, "21474836.48", while "21474836.47" (2147483647)
    // still fits.
    const auto units = wholeNumber(whole, 0, std::numeric_limits<int32_t>::max());
    // Padding to two digits makes "5" mean fifty hundredths, not five. Because cents also passes
    // through wholeNumber, a sign or a letter after the dot is rejected.
    cents.resize(2, '0');
    const auto hundredths = wholeNumber(cents, 0, 99);
    if (!units || !hundredths) return std::nullopt;
    const int64_t amount = *units * 100 + *hundredths;
    if (amount > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return int32_t(amount);
}

// Currency codes come from the device: printed escaped, as all device text.
std::string withCurrency(int64_t amount, const std::string& currency)
{
    return FormatAmount(amount) + " " + escapeDeviceText(currency);
}

std::string hexByte(uint8_t b)
{
    // Four bytes hold the two hex digits of one byte and the terminator, so "%02X" never
    // truncates.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// The session and the chosen device of one subcommand.
struct Target {
    // One subcommand's state. index stays empty when no --device was given. device is null until
    // start() succeeds and points into the session's system afterwards.
    SystemSession session;
    std::optional<int> index;
    PayDeviceRecord* device = nullptr;

    // Takes the shared options out of `args`; false on a bad one.
    bool takeOptions(Args& args, bool deviceRequired)
    {
        // The device option is looked for only after the session's own options were taken without
        // error.
        if (!session.takeOptions(args) || !takeDeviceOption(args, index)) return false;
        if (deviceRequired && !index) {
            std::cerr << "kestrova-cli: --device N is required\n";
            return false;
        }
        return true;
    }

    // Brings the system up and picks the device; the exit status on failure.
    // With `enable` the device is sent its enable sequence too, as a run
    // would, so it takes payout and float requests.
    std::optional<int> start(bool enable = false)
    {
        // Returns nothing on success, so callers write `if (auto status = t.start()) return
        // *status;`. The checks run in order: link up, any device found, the index names a device,
        // then the device has channels.
        if (!session.start()) return kFailed;
        if (session.system().Devices.empty()) {
            std::cerr << "kestrova-cli: no device was found\n";
            return kFailed;
        }
        device = session.device(index);
        // A device that cannot be picked from the index is reported as bad arguments (2) rather
        // than a failure.
        if (!device) return kBadArgs;
        // A device with no channels is treated as not set up. This also guarantees channelIndex
        // below has a range starting at 1.
        if (device->ChannelCount == 0) {
            std::cerr << "kestrova-cli: " << device->DeviceName << " was not set up\n";
            return kFailed;
        }
        // The enable sequence is sent only when the caller asks, and only after every earlier
        // check has passed.
        if (enable && !EnableDevice(session.link(), *device)) return kFailed;
        return std::nullopt;
    }

    Link& link() { return session.link(); }
};

// A 1-based channel number of the device, as a 0-based index.
std::optional<int16_t> channelIndex(const PayDeviceRecord& d, const std::string& text)
{
    // Accepts 1 to ChannelCount and returns the 0-based index: "3" gives 2. Out-of-range or
    // non-digit text is reported here, so callers just return kBadArgs.
    const auto n = wholeNumber(text, 1, d.ChannelCount);
    if (!n) {
        std::cerr << "kestrova-cli: " << d.DeviceName << " has channels 1 to "
                  << int(d.ChannelCount) << ", not '" << text << "'\n";
        return std::nullopt;
    }
    return int16_t(*n - 1);
}

std::string channelText(const PayDeviceRecord& d, std::size_t i)
{
    // A channel with no currency entry is shown with an empty currency, not an out-of-range read.
    const std::string currency = i < d.ChannelCurrencies.size() ? d.ChannelCurrencies[i] : "";
    return "Channel " + std::to_string(i + 1) + " (" + withCurrency(d.ChannelValues[i], currency) +
           ")";
}

// The currency to use: the one given, which the device must have, or its first.
std::optional<std::string> pickCurrency(const PayDeviceRecord& d, const Args& rest,
                                        std::size_t at)
{
    // The currency word sits at position `at` of the remaining arguments. When it is absent, the
    // device's first currency is used. A given one must match a device currency exactly, case
    // included.
    if (d.Currencies.empty()) {
        std::cerr << "kestrova-cli: " << d.DeviceName << " has no currency\n";
        return std::nullopt;
    }
    if (rest.size() <= at) return d.Currencies[0];
    const std::string& c = rest[at];
    if (std::find(d.Currencies.begin(), d.Currencies.end(), c) != d.Currencies.end()) return c;
    std::string have;
    for (const auto& x : d.Currencies) have += (have.empty() ? "" : ", ") + escapeDeviceText(x);
    std::cerr << "kestrova-cli: " << d.DeviceName << " has no currency '" << escapeDeviceText(c)
              << "' (it has "
              << have << ")\n";
    return std::nullopt;
}

// Says why the last command was not carried out; the exit status.
int reportNotDone(const PayDeviceRecord& d)
{
    // Always returns kFailed, whatever the reply kind, so callers can return its result directly.
    // Only the message differs by kind.
    const ReplyOutcome r = ClassifyReply(d.Command);
    const std::string& name = d.CommandInfo.CommandName;
    switch (r.kind) {
    case ReplyKind::Refused:
        std::cerr << "kestrova-cli: " << d.DeviceName << " refused " << name << ": "
                  << RefusalReasonText(r.code) << "\n";
        break;
    case ReplyKind::NoReply:
        // When statusText has no words for the status, the numeric status is printed instead.
        std::cerr << "kestrova-cli: no reply from " << d.DeviceName << " to " << name << ": "
                  << (statusText(r.status).empty() ? "status " + std::to_string(r.status)
                                                   : statusText(r.status))
                  << "\n";
        break;
    case ReplyKind::Other:
        std::cerr << "kestrova-cli: " << d.DeviceName << " did not accept " << name << ": reply "
                  << hexByte(r.code) << "\n";
        break;
    case ReplyKind::NotSent:
        // Refused before sending: the message that says why has been shown.
    case ReplyKind::Accepted:
        // The reply was taken but what it held was not usable: the message
        // has been shown already.
        break;
    }
    return kFailed;
}

// The result of a payout or float request that the device was sent.
int finishRequest(Target& t, bool result, const std::string& doneLine)
{
    // Success needs both a true result and an Accepted reply. Only then are the device's events
    // drained; a failing drain is reported like a refused request.
    PayDeviceRecord& d = *t.device;
    if (!result || ClassifyReply(d.Command).kind != ReplyKind::Accepted) return reportNotDone(d);
    if (!DrainEvents(t.link(), d)) {
        reportNotDone(d);
        return kFailed;
    }
    std::cout << doneLine << "\n";
    return 0;
}

// CH=COUNT pairs (1-based channels) into per-channel counts; false on a bad pair.
bool parseDenominations(const PayDeviceRecord& d, const Args& pairs,
                        std::vector<CurrencyAmount>& wanted, uint8_t& entries)
{
    // wanted is sized to the device's channels with every amount defaulted, and each channel's
    // currency is copied in. Channels not named keep their defaults. Example: pairs {"2=3"} set
    // wanted[1].Amount to 3 and entries to 1.
    wanted.assign(d.ChannelCount, {});
    for (std::size_t i = 0; i < wanted.size() && i < d.ChannelCurrencies.size(); ++i)
        wanted[i].Currency = d.ChannelCurrencies[i];
    std::vector<bool> seen(d.ChannelCount, false);
    entries = 0;
    for (const auto& pair : pairs) {
        const auto eq = pair.find('=');
        if (eq == std::string::npos) {
            std::cerr << "kestrova-cli: '" << pair << "' is not CHANNEL=COUNT\n";
            return false;
        }
        const auto ch = channelIndex(d, pair.substr(0, eq));
        if (!ch) return false;
        const auto count = wholeNumber(pair.substr(eq + 1), 1, kMaxDenominationCount);
        if (!count) {
            std::cerr << "kestrova-cli: the count in '" << pair << "' must be 1 to "
                      << kMaxDenominationCount << "\n";
            return false;
        }
        // A channel named twice is an error rather than a later value replacing an earlier one.
        if (seen[std::size_t(*ch)]) {
            std::cerr << "kestrova-cli: channel " << *ch + 1 << " is given twice\n";
            return false;
        }
        seen[std::size_t(*ch)] = true;
        wanted[std::size_t(*ch)].Amount = int32_t(*count);
        ++entries;
    }
    return true;
}

int denominationCommand(const Args& args, bool payout)
{
    const char* usage = payout ? "payout-denom --device N CHANNEL=COUNT..."
                               : "float-denom --device N CHANNEL=COUNT...";
    Target t;
    Args rest = args;
    // At least one CHANNEL=COUNT pair is required.
    if (!t.takeOptions(rest, true) || rest.empty()) return usageError(usage);
    // The device is brought up and enabled before the pairs are parsed, because channel numbers
    // are checked against the scanned channel count.
    if (auto status = t.start(true)) return *status;
    PayDeviceRecord& d = *t.device;
    // These are references into the device record: the requested counts are written straight into
    // it. If parsing fails partway, the record keeps what was written, but no request is sent.
    auto& wanted = payout ? d.PayoutDenominations : d.FloatDenominations;
    auto& entries = payout ? d.PayoutDenominationCount : d.FloatDenominationCount;
    if (!parseDenominations(d, rest, wanted, entries)) return kBadArgs;

    std::ostringstream lines;
    // Only channels with a positive count get a line. Since every pair gives a count of at least 1
    // and at least one pair exists, there is always at least one line.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i].Amount > 0)
            lines << (payout ? "Paid " : "Floated, keeping ") << wanted[i].Amount << " x "
                  << withCurrency(d.ChannelValues[i], wanted[i].Currency) << "\n";
    std::string done = lines.str();
    // Drops the final newline, because finishRequest adds its own. The string is never empty here,
    // so pop_back is valid.
    done.pop_back();
    const bool result =
        payout ? SetPayoutByDenomination(t.link(), d) : SetFloatByDenomination(t.link(), d);
    return finishRequest(t, result, done);
}

// What levels prints, as a JSON object: the same channels (those with a
// value), and a Pellis's stored notes or a payout device's minimum payouts.
QJsonObject levelsJson(const PayDeviceRecord& d, std::size_t index)
{
    QJsonArray channels;
    // The loop stops at whichever ends first, the value table or the channel count. Channels with
    // no positive value are left out, as in the text table.
    for (std::size_t i = 0; i < d.ChannelValues.size() && i < d.ChannelCount; ++i) {
        if (d.ChannelValues[i] <= 0) continue;
        channels.append(QJsonObject{
            {"channel", int(i + 1)},
            {"value", d.ChannelValues[i]},
            {"currency", deviceTextJson(i < d.ChannelCurrencies.size() ? d.ChannelCurrencies[i] : "")},
            {"level", i < d.ChannelLevels.size() ? int(d.ChannelLevels[i]) : 0},
            {"route", QString::fromStdString(i < d.ChannelRoutes.size() ? d.ChannelRoutes[i] : "")}});
    }
    QJsonObject out{{"index", int(index)},
                    {"type", QString::fromStdString(d.DeviceName)},
                    {"channels", channels}};
    // A Pellis reports its stored notes, all in its first currency. Any other device that pays out
    // reports one minimum payout per currency held in both tables.
    if (d.DeviceType == kTypePellis) {
        const std::string currency = d.Currencies.empty() ? "" : d.Currencies[0];
        QJsonArray notes;
        for (const int32_t value : d.StoredNoteValues)
            notes.append(QJsonObject{{"value", value}, {"currency", deviceTextJson(currency)}});
        out["storedNoteCount"] = int(d.StoredNoteCount);
        out["storedNotes"] = notes;
    } else if (PaysOut(d)) {
        QJsonArray minimums;
        for (std::size_t c = 0; c < d.Currencies.size() && c < d.MinimumPayouts.size(); ++c)
            minimums.append(QJsonObject{{"value", d.MinimumPayouts[c]},
                                        {"currency", deviceTextJson(d.Currencies[c])}});
        out["minimumPayouts"] = minimums;
    }
    return out;
}

}  // namespace

int levelsCommand(const Args& args)
{
    const char* usage = "levels [--device N] [--json]";
    Target t;
    Args rest = args;
    // The JSON option handler is built from rest before the shared options are taken. Whatever
    // remains afterwards must be empty, or the usage line is printed.
    const JsonOutput json(rest);
    if (!t.takeOptions(rest, false) || !rest.empty()) return usageError(usage);
    if (auto status = t.start()) return *status;
    PayDeviceRecord& d = *t.device;

    // Every exchange names its command: an empty name afterwards means the
    // refresh sent nothing (a validator or a KORD), so there is no reply to judge.
    d.CommandInfo.CommandName.clear();
    const bool done = RefreshChannelInfo(t.link(), d);
    const bool sentAny = !d.CommandInfo.CommandName.empty();
    // A read the device refused stops the refresh with the later channels
    // unread; the table is still shown as the window would show it. A Pellis
    // that has nothing to report (F5 04 to the store contents) has refused
    // nothing.
    const ReplyOutcome last = ClassifyReply(d.Command);
    // The nothing-stored exception applies only when the last exchange was the note-position read
    // and it was refused with the device-disabled reason.
    const bool nothingStored = d.CommandInfo.CommandName == "cmd_GET_NOTE_POSITION" &&
                               last.kind == ReplyKind::Refused &&
                               last.code == vxp::kReasonDeviceDisabled;
    // A refusal counts only when the refresh finished, actually sent something, and the last reply
    // was not Accepted. A refresh that did not finish fails on its own through !done.
    const bool refused = done && sentAny && last.kind != ReplyKind::Accepted && !nothingStored;

    if (json.enabled()) {
        // Without --device, the JSON reports index 0.
        json.print(levelsJson(d, std::size_t(t.index.value_or(0))));
        // The table is printed first and any failure reported after it, so a partial table is
        // still shown with exit status 1.
        if (!done || refused) return reportNotDone(d);
        return 0;
    }
    std::cout << d.DeviceName << "\n"
              << "Channel  Value            Level  Route\n";
    for (std::size_t i = 0; i < d.ChannelValues.size() && i < d.ChannelCount; ++i) {
        if (d.ChannelValues[i] <= 0) continue;
        const std::string currency =
            i < d.ChannelCurrencies.size() ? d.ChannelCurrencies[i] : "";
        // The columns are: channel left-aligned in 9 characters, value right-aligned in 12,
        // currency left-aligned in 4, level right-aligned in 6, then the route.
        std::cout << std::left << std::setw(9) << i + 1 << std::right << std::setw(12)
                  << FormatAmount(d.ChannelValues[i]) << " " << std::left << std::setw(4)
                  << escapeDeviceText(currency)
                  << std::right << std::setw(6)
                  << (i < d.ChannelLevels.size() ? d.ChannelLevels[i] : 0) << "  "
                  << (i < d.ChannelRoutes.size() ? d.ChannelRoutes[i] : "") << "\n";
    }
    if (d.DeviceType == kTypePellis) {
        const std::string currency = d.Currencies.empty() ? "" : d.Currencies[0];
        std::cout << "Stored notes: " << int(d.StoredNoteCount) << "\n";
        for (std::size_t k = 0; k < d.StoredNoteValues.size(); ++k)
            std::cout << "Note " << k + 1 << "  " << withCurrency(d.StoredNoteValues[k], currency)
                      << "\n";
    } else if (PaysOut(d)) {
        for (std::size_t c = 0; c < d.Currencies.size() && c < d.MinimumPayouts.size(); ++c)
            std::cout << "Minimum payout  " << std::setw(12) << FormatAmount(d.MinimumPayouts[c]) << " "
                      << escapeDeviceText(d.Currencies[c]) << "\n";
    }
    if (!done || refused) return reportNotDone(d);
    return 0;
}

int routeCommand(const Args& args)
{
    const char* usage = "route --device N CHANNEL payout|cashbox";
    Target t;
    Args rest = args;
    if (!t.takeOptions(rest, true) || rest.size() != 2) return usageError(usage);
    // The route word is lowercased, so "Cashbox" and "PAYOUT" are accepted.
    std::string route = rest[1];
    std::transform(route.begin(), route.end(), route.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    if (route != "payout" && route != "cashbox") return usageError(usage);
    // The route code is settled before the system is brought up, so a bad route word costs no
    // scan.
    const uint8_t code = route == "cashbox" ? kRouteCodeCashbox : kRouteCodePayout;
    if (auto status = t.start()) return *status;
    PayDeviceRecord& d = *t.device;
    const auto ch = channelIndex(d, rest[0]);
    if (!ch) return kBadArgs;

    // Success here is judged by the reply-received status alone, not by ClassifyReply.
    if (!SetValueRoute(t.link(), d, code, *ch) ||
        d.Command.ResponseStatus != vxp::kStatusReplyReceived)
        return reportNotDone(d);
    // A note recycler is sent its stored route whenever its channels are
    // refreshed, so the new route is stored too (a Pellis stores its own).
    if (d.DeviceType == kTypeLumera || d.DeviceType == kTypeKordPayout)
        writeText(t.session.settings(), keys::noteRoute(*ch, d.DeviceName), RouteName(code));
    const std::size_t i = std::size_t(*ch);
    // For a validator or KORD, the route shown is the device record's channel route entry. Other
    // types show the name of the code that was sent.
    const std::string shown =
        d.DeviceType == kTypeValidator || d.DeviceType == kTypeKord ? d.ChannelRoutes[i]
                                                                    : RouteName(code);
    std::cout << channelText(d, i) << ": " << shown << "\n";
    return 0;
}

int levelCommand(const Args& args)
{
    const char* usage = "level --device N CHANNEL COUNT";
    Target t;
    Args rest = args;
    if (!t.takeOptions(rest, true) || rest.size() != 2) return usageError(usage);
    // The level is checked against 0 to kMaxChannelLevel before any scan. The channel number can
    // only be checked after the scan.
    const auto level = wholeNumber(rest[1], 0, kMaxChannelLevel);
    if (!level) {
        std::cerr << "kestrova-cli: COUNT must be 0 to " << kMaxChannelLevel << "\n";
        return kBadArgs;
    }
    if (auto status = t.start()) return *status;
    PayDeviceRecord& d = *t.device;
    const auto ch = channelIndex(d, rest[0]);
    if (!ch) return kBadArgs;
    // SetValueLevel has said why when it fails.
    if (!SetValueLevel(t.link(), d, int32_t(*level), *ch)) return kFailed;
    std::cout << channelText(d, std::size_t(*ch)) << ": level " << *level << "\n";
    return 0;
}

int payoutCommand(const Args& args)
{
    const char* usage = "payout [--device N] [--test] AMOUNT [CURRENCY]";
    Target t;
    Args rest = args;
    if (!t.takeOptions(rest, false)) return usageError(usage);
    // "--test" is looked for anywhere among the remaining words, and only its first occurrence is
    // removed. One or two words must then remain: AMOUNT and an optional CURRENCY.
    const auto test = std::find(rest.begin(), rest.end(), "--test");
    const bool testOnly = test != rest.end();
    if (testOnly) rest.erase(test);
    if (rest.empty() || rest.size() > 2) return usageError(usage);
    // The amount is checked before the scan. Zero is accepted.
    const auto amount = parseAmount(rest[0]);
    if (!amount) {
        std::cerr << "kestrova-cli: AMOUNT must be like 12.50 (0 or more, two decimals at most)\n";
        return kBadArgs;
    }
    if (auto status = t.start(true)) return *status;
    PayDeviceRecord& d = *t.device;
    const auto currency = pickCurrency(d, rest, 1);
    if (!currency) return kBadArgs;
    // Only the first request slot is used. It is created when the record has none.
    if (d.PayoutRequests.empty()) d.PayoutRequests.resize(1);
    d.PayoutRequests[0].Amount = *amount;
    d.PayoutRequests[0].Currency = *currency;
    const std::string shown = withCurrency(*amount, *currency);

    // With --test, the device is only asked whether it can pay. Nothing is paid and no events are
    // drained.
    if (testOnly) {
        const bool result = TestPayoutAmount(t.link(), d);
        if (!result || ClassifyReply(d.Command).kind != ReplyKind::Accepted)
            return reportNotDone(d);
        std::cout << d.DeviceName << " can pay " << shown << "\n";
        return 0;
    }
    // The done line reads like "Paid 12.50" followed by the escaped currency.
    return finishRequest(t, SetPayoutAmount(t.link(), d), "Paid " + shown);
}

int floatCommand(const Args& args)
{
    const char* usage = "float [--device N] AMOUNT MINPAYOUT [CURRENCY]";
    Target t;
    Args rest = args;
    // AMOUNT and MINPAYOUT are required; a third word is the currency.
    if (!t.takeOptions(rest, false) || rest.size() < 2 || rest.size() > 3)
        return usageError(usage);
    const auto amount = parseAmount(rest[0]);
    const auto minimum = parseAmount(rest[1]);
    if (!amount || !minimum) {
        std::cerr << "kestrova-cli: AMOUNT and MINPAYOUT must be like 12.50 (0 or more, two "
                     "decimals at most)\n";
        return kBadArgs;
    }
    if (auto status = t.start(true)) return *status;
    PayDeviceRecord& d = *t.device;
    const auto currency = pickCurrency(d, rest, 2);
    if (!currency) return kBadArgs;
    if (d.FloatRequests.empty()) d.FloatRequests.resize(1);
    // The float request is filled in the order amount, minimum payout, currency.
    d.FloatRequests[0] = {*amount, *minimum, *currency};
    return finishRequest(t, SetFloatAmount(t.link(), d),
                         "Floated to " + withCurrency(*amount, *currency) +
                             ", minimum payout " + withCurrency(*minimum, *currency));
}

int payoutDenominationCommand(const Args& args)
{
    // Payout by denomination shares denominationCommand with float; only the flag differs.
    return denominationCommand(args, true);
}

int floatDenominationCommand(const Args& args)
{
    // Float by denomination, the same path with the float tables.
    return denominationCommand(args, false);
}

int minPayoutCommand(const Args& args)
{
    const char* usage = "min-payout [--device N]";
    Target t;
    Args rest = args;
    if (!t.takeOptions(rest, false) || !rest.empty()) return usageError(usage);
    if (auto status = t.start()) return *status;
    PayDeviceRecord& d = *t.device;
    // Unlike route, a reply here is rejected only when its status is the failure-reply status.
    if (!GetMinimumPayout(t.link(), d) ||
        d.Command.ResponseStatus == vxp::kStatusFailureReply)
        return reportNotDone(d);
    // Protocol version 6 or later lists one minimum per currency; earlier versions show only the
    // first currency. Both cases are bounded by the sizes of both tables.
    const std::size_t shown = d.ProtocolVersion >= 6 ? d.Currencies.size() : 1;
    for (std::size_t c = 0; c < shown && c < d.Currencies.size() && c < d.MinimumPayouts.size();
         ++c)
        std::cout << "Minimum payout  " << std::setw(12) << FormatAmount(d.MinimumPayouts[c]) << " "
                  << escapeDeviceText(d.Currencies[c]) << "\n";
    return 0;
}

int noteCommand(const Args& args)
{
    const char* usage = "note --device N pay|stack";
    Target t;
    Args rest = args;
    // Unlike route, the action word is matched exactly, case included.
    if (!t.takeOptions(rest, true) || rest.size() != 1 || (rest[0] != "pay" && rest[0] != "stack"))
        return usageError(usage);
    const bool stack = rest[0] == "stack";
    if (auto status = t.start(true)) return *status;
    PayDeviceRecord& d = *t.device;
    // The device type is known only after the scan, so a wrong device is found here and reported
    // as bad arguments.
    if (d.DeviceType != kTypePellis) {
        std::cerr << "kestrova-cli: note acts on a Pellis; device " << t.index.value_or(0)
                  << " is " << d.DeviceName << "\n";
        return kBadArgs;
    }
    // One pending action is queued in slot 0, and the count of 1 makes it the only note
    // ProcessNextNote acts on.
    d.PendingNoteActions[0] = stack ? "Stack" : "Pay";
    d.PendingNoteCount = 1;
    if (!ProcessNextNote(t.link(), d) || ClassifyReply(d.Command).kind != ReplyKind::Accepted)
        return reportNotDone(d);
    std::cout << (stack ? "Note stacked" : "Note paid") << "\n";
    return 0;
}

}  // namespace kestrova::cli
