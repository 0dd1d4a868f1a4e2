#include "run/payout_panel.h"

#include "devices/payout.h"
#include "platform/settings_keys.h"
#include "run/enable.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace kestrova {

using namespace vxp;

namespace {

bool isNoteRecycler(const PayDeviceRecord& d)
{
    return d.DeviceType == kTypeLumera || d.DeviceType == kTypeKordPayout;
}

bool isCoinRecycler(const PayDeviceRecord& d)
{
    return d.DeviceType == kTypeCoriva || d.DeviceType == kTypeArvenis;
}

std::string firstCurrency(const PayDeviceRecord& d)
{
    return d.ChannelCurrencies.empty() ? std::string() : d.ChannelCurrencies[0];
}

std::string coinRefusalText(uint8_t reason)
{
    switch (reason) {
    case 1: return "Not enough coins in Coriva";
    case 2: return "Can't pay exact amount";
    case 3: return "Coriva busy";
    case 4: return "Coriva Disabled";
    default: return "";
    }
}

}  // namespace

long double LeadingNumber(const std::string& text)
{
    // Blanks, a sign, digits, one point, digits.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string number;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) number.push_back(text[i++]);
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch >= '0' && ch <= '9') {
            digits = true;
            number.push_back(ch);
        } else if (ch == '.' && !point) {
            point = true;
            number.push_back(ch);
        } else {
            break;
        }
    }
    return digits ? std::strtold(number.c_str(), nullptr) : 0.0L;
}

std::optional<int32_t> ParsePayAmount(const std::string& text)
{
    const long double units = LeadingNumber(text) * 100.0L;
    const long double rounded = std::nearbyintl(units);  // default mode: ties to even
    if (rounded > std::numeric_limits<int32_t>::max() ||
        rounded < std::numeric_limits<int32_t>::min())
        return std::nullopt;
    return int32_t(rounded);
}

void ClearPaidAmounts(RunContext& run)
{
    run.ui().setPaidText("0.00");
    for (auto& d : run.system.Devices)
        for (auto& slot : d.CurrencyRequests3) slot.Amount = 0;
}

void PayoutPanel::KeyDown(RunContext& run, int keyCode, int currencyIndex)
{
    Ui& ui = run.ui();
    ui.setPaidText("0.00");
    // Pay is enabled again only by a split that covers the amount; a key
    // typed leaves the last split behind the text.
    ui.setPayEnabled(false);
    splitReady_ = false;
    if (keyCode != kKeyEnter) return;
    if (enterAmount(run, currencyIndex)) ui.setPayEnabled(true);
}

bool PayoutPanel::enterAmount(RunContext& run, int currencyIndex)
{
    Ui& ui = run.ui();
    std::string text = ui.mainWindow().payText;
    for (char& ch : text)
        if (ch == ',') ch = '.';
    ui.setPayText(text);
    Split(run, currencyIndex);
    if (remaining_ != 0) return false;
    splitReady_ = true;
    auto& devices = run.system.Devices;
    for (std::size_t i = 0; i < devices.size() && i < kMaxSplitDevices; ++i)
        if (split_[i] > 0)
            run.events().AppendEvent(kSystemRequest, "PAYOUT AMOUNT SPLIT " +
                                                         devices[i].DeviceName + " " +
                                                         firstCurrency(devices[i]) + " " +
                                                         FormatAmount(split_[i]));
    return true;
}

void PayoutPanel::Split(RunContext& run, int currencyIndex)
{
    auto& devices = run.system.Devices;
    std::vector<std::size_t> notes, coins;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        PayDeviceRecord& d = devices[i];
        if (d.Run.WindowOpen && i < kMaxSplitDevices) {
            if (isNoteRecycler(d)) notes.push_back(i);
            if (isCoinRecycler(d)) coins.push_back(i);
        }
        d.PayoutDenominationCount = 0;
        for (auto& slot : d.PayoutDenominations) slot.Amount = 0;
    }
    split_.fill(0);
    lastCurrency_ = currencyIndex;
    splitReady_ = false;

    // Without a selected currency nothing can be split: the whole amount
    // stays unpaid.
    const auto amount = ParsePayAmount(run.ui().mainWindow().payText);
    if (!amount) {
        remaining_ = 1;
        run.ui().messageBox(MessageIcon::Exclamation, kProductName,
                            "The requested value is too large to be paid.");
        return;
    }
    remaining_ = *amount;
    if (currencyIndex < 0) {
        run.ui().messageBox(MessageIcon::Exclamation, kProductName,
                            "Select a currency before entering an amount.");
        return;
    }
    const std::size_t cur = std::size_t(currencyIndex);
    const bool levelCap = readInt(run.link.settings(), keys::kPayoutLevelTest) == 1;

    for (std::size_t index : notes) {
        PayDeviceRecord& d = devices[index];
        UpdateCurrencyTotals(d);
        if (cur >= d.MinimumPayouts.size() || cur >= d.CurrencyTotals.size()) continue;
        if (d.MinimumPayouts[cur] <= 0 || d.CurrencyTotals[cur] <= 0) continue;
        for (int ch = int(d.ChannelValues.size()) - 1; ch >= 0; --ch) {
            const int32_t value = d.ChannelValues[std::size_t(ch)];
            if (value <= 0 || remaining_ <= 0) continue;
            int32_t q = remaining_ / value;
            if (q <= 0) continue;
            const int32_t level =
                std::size_t(ch) < d.ChannelLevels.size() ? d.ChannelLevels[std::size_t(ch)] : 0;
            if (levelCap && q > level) q = level;
            if (q > kMaxNotesPerChannel) {
                // More notes than one request can carry: refuse the amount
                // rather than split it wrongly.
                split_.fill(0);
                remaining_ = *amount;
                run.ui().messageBox(MessageIcon::Exclamation, kProductName,
                                    "The requested value needs more than 32767 notes of one "
                                    "denomination and cannot be paid in one payout.");
                return;
            }
            remaining_ -= value * q;
            split_[index] += value * q;
        }
    }

    if (coins.empty() || remaining_ < 1) return;
    const std::size_t index = coins.front();
    PayDeviceRecord& coin = devices[index];
    if (coin.PayoutRequests.empty()) coin.PayoutRequests.resize(1);
    coin.PayoutRequests[0].Amount = remaining_;
    coin.PayoutRequests[0].Currency = firstCurrency(coin);
    split_[index] = remaining_;

    // Below protocol 6 the payout command has no test form: sending it would
    // pay the coins now, and again at Pay. Such a device is not asked; its
    // payout request at Pay decides (a refusal is then logged by the tick).
    if (coin.ProtocolVersion < 6) {
        remaining_ = 0;
        return;
    }
    EnableDevice(run.link, coin);
    const bool accepted = TestPayoutAmount(run.link, coin);
    const VxpCommand& c = coin.Command;
    // Only an OK reply says the device can pay; a time-out or another failure
    // says nothing of the kind.
    if (accepted && c.ResponseStatus == kStatusReplyReceived && c.ResponseLength >= 1 &&
        c.ResponseBytes[0] == kReplyOk) {
        remaining_ = 0;
        return;
    }
    std::string reason;
    if (c.ResponseLength == 2 && c.ResponseBytes[0] == kReplyCannotProcess)
        reason = coinRefusalText(c.ResponseBytes[1]);
    run.ui().messageBox(MessageIcon::Exclamation, kProductName,
                        "The requested value cannot be paid by this system. " + reason);
}

void PayoutPanel::Pay(RunContext& run, const std::string& currency)
{
    Ui& ui = run.ui();
    ui.setPayEnabled(false);
    auto& devices = run.system.Devices;

    int64_t grandTotal = 0;
    for (auto& d : devices) {
        if (!d.Run.WindowOpen) continue;
        d.PayoutDenominationCount = 0;
        if (d.PayoutRequests.empty()) d.PayoutRequests.resize(1);
        d.PayoutRequests[0].Amount = 0;
        d.PayoutDenominations.resize(d.ChannelCount);
        d.ChannelWords.resize(d.ChannelCount);
        std::string detail;
        int64_t total = 0;
        for (std::size_t n = 0; n < d.ChannelCount; ++n) {
            d.PayoutDenominations[n].Amount = 0;
            const int16_t k = d.ChannelWords[n];
            if (k <= 0) continue;
            detail += d.ChannelCurrencies[n] + " " + std::to_string(d.ChannelValues[n]) +
                      " qty " + std::to_string(k) + " ";
            d.PayoutDenominations[n].Amount = k;
            d.PayoutDenominations[n].Currency = d.ChannelCurrencies[n];
            ++d.PayoutDenominationCount;
            total += int64_t(d.ChannelValues[n]) * k;
            d.ChannelWords[n] = 0;
        }
        d.PayoutRequests[0].Amount =
            int32_t(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
        grandTotal += total;
        if (total > 0) {
            run.events().AppendEvent(kSystemRequest, "PAYOUT AMOUNT By DENOMINATION " +
                                                         d.DeviceName + " " + FormatAmount(total));
            run.events().AppendEvent("Requested", detail);
        }
    }
    // What was paid before counts no more: the paid amount follows this
    // payout alone, by denomination or by amount.
    if (grandTotal >= 1) {
        ClearPaidAmounts(run);
        ui.setPayText(FormatAmount(grandTotal));
        return;
    }

    // Only a split that covers the amount and was not requested yet is
    // paid. One that Pay has requested already (Pay comes on again once that
    // payout was paid) no longer matches the levels: the amount is split
    // again, the coin recycler asked again, and nothing is requested unless
    // the new split covers it. Before any split there is nothing to pay.
    // A payout by amount starts from nothing paid, whether or not the split
    // below lets it request anything: a Pay that pays nothing must not leave
    // the figure of an earlier payout or float in "Amount Paid".
    ClearPaidAmounts(run);
    if (!splitReady_) {
        if (!lastCurrency_ || !enterAmount(run, *lastCurrency_)) return;
    }

    for (auto& d : devices) {
        d.Run.PayoutAmountRequest = 0;
        for (auto& slot : d.PayoutRequests) slot.Amount = 0;
    }
    for (std::size_t i = 0; i < devices.size() && i < kMaxSplitDevices; ++i) {
        PayDeviceRecord& d = devices[i];
        if (!d.Run.WindowOpen || split_[i] <= 0) continue;
        run.events().AppendEvent(kSystemRequest, "PAYOUT AMOUNT " + d.DeviceName + " " +
                                                     firstCurrency(d) + " " +
                                                     FormatAmount(split_[i]));
        // The request goes in the first slot, the one the payout command
        // sends, with the currency selected for the payout.
        if (d.PayoutRequests.empty()) d.PayoutRequests.resize(1);
        d.PayoutRequests[0].Amount = split_[i];
        d.PayoutRequests[0].Currency = currency;
        d.Run.PayoutAmountRequest = 1;
    }
    splitReady_ = false;
}

}  // namespace kestrova
