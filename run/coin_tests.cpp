/*
 * Runs one coin recycler test cycle on a device of the running system: an optional test payout
 * (ENABLE, then SET_PAYOUT_AMOUNT through a borrowed payout request slot), the system's own poll,
 * then an encrypted real-time data read whose reply is parsed into three readings. Every step
 * sends through the device record's single Command, so each check reads the reply the step just
 * before it left there, and the steps must run in this order. A failing step ends the cycle, and
 * stepFailed turns the device's last reply into the cycle's error text.
 */
#include "run/coin_tests.h"

#include "devices/payout.h"
#include "run/cash_system.h"
#include "run/poll.h"

namespace kestrova {

using namespace vxp;

namespace {

constexpr uint8_t kCommandEnable = 0x0A;
// The expansion group's real-time data: 30 05 81 12 00.
constexpr std::initializer_list<uint8_t> kRealTimeDataRead = {0x30, 0x05, 0x81, 0x12, 0x00};
constexpr std::size_t kReadingBytes = 5;

// Gives null for an index outside the device list (for example -1, or the list's size), so a
// device that left the system ends the cycle instead of being indexed.
PayDeviceRecord* deviceAt(RunContext& run, int device)
{
    if (device < 0 || device >= int(run.system.Devices.size())) return nullptr;
    return &run.system.Devices[std::size_t(device)];
}

// Prefers the first channel's currency and falls back to the device's first currency; with
// neither, the payout goes out with an empty currency.
std::string payCurrency(const PayDeviceRecord& d)
{
    if (!d.ChannelCurrencies.empty() && !d.ChannelCurrencies[0].empty())
        return d.ChannelCurrencies[0];
    return d.Currencies.empty() ? std::string() : d.Currencies[0];
}

// A result with ok false and no readings or pay result, carrying only the error.
CoinCycleResult failed(std::string error)
{
    CoinCycleResult r;
    r.error = std::move(error);
    return r;
}

// A step that failed: the exchange has reported a lost reply or port, but
// not a refusal (F5 nn), which is said here. The error of the cycle.
std::string stepFailed(RunContext& run, const PayDeviceRecord& d, const std::string& step)
{
    const ReplyOutcome reply = ClassifyReply(d.Command);
    if (reply.kind != ReplyKind::Refused) return step + " failed";
    const std::string error = d.DeviceName + " refused " + step + ": " + RefusalReasonText(reply.code);
    run.link.warn(error);
    return error;
}

}  // namespace

std::optional<CoinReadings> ParseCoinReadings(const VxpCommand& c)
{
    // Needs the generic code plus all five reading bytes (a length of at least 6) and an F0 first
    // byte, so bytes left from an older exchange are never read as readings.
    if (c.ResponseStatus != kStatusReplyReceived || c.ResponseLength < 1 + kReadingBytes ||
        c.ResponseBytes[0] != kReplyOk)
        return std::nullopt;
    const uint8_t* b = c.ResponseBytes + 1;
    // The values are little-endian: bytes 0A 00 0B 00 05 after the code give AVS 10, AVC 11, AVCT
    // 5.
    return CoinReadings{uint16_t(b[0] + 256 * b[1]), uint16_t(b[2] + 256 * b[3]), b[4]};
}

std::vector<std::string> CoinReadingLines(const CoinReadings& r)
{
    return {"AVS: " + std::to_string(r.avs), "AVC: " + std::to_string(r.avc),
            "AVCT: " + std::to_string(r.avct), "-"};
}

CoinTestDevice DescribeCoinTestDevice(const RunContext& run, int device)
{
    CoinTestDevice out;
    // An index outside the list leaves present false and the other fields empty.
    if (device < 0 || device >= int(run.system.Devices.size())) return out;
    const PayDeviceRecord& d = run.system.Devices[std::size_t(device)];
    out.present = true;
    out.coinRecycler = d.DeviceType == kTypeCoriva;
    out.name = d.DeviceName;
    out.firmware = d.Firmware;
    return out;
}

std::string CoinTestCaption(const std::string& firmware) { return "Coriva " + firmware; }

std::optional<CoinPayResult> PayCoinTestAmount(RunContext& run, PayDeviceRecord& d)
{
    VxpCommand& c = d.Command;
    // ENABLE goes out plain; the real-time data read later sets Encrypted itself, because the
    // shared Command keeps whatever flag the last step set.
    c.Encrypted = 0;
    c.setCommand({kCommandEnable});
    d.CommandInfo.CommandName = "ENABLE CMD";
    if (!run.link.TransmitCommand(c, d.CommandInfo, d.DeviceName)) return std::nullopt;

    const std::string currency = payCurrency(d);
    const std::string what = "Pay " + FormatAmount(kCoinTestPayAmount) + " " + currency;
    run.events().AppendEvent(kSystemRequest, "PAYOUT AMOUNT " + d.DeviceName + " " + currency +
                                                 " " + FormatAmount(kCoinTestPayAmount));

    // The slot may hold a payout the operator asked for that the next tick
    // sends: it is lent for this command only.
    if (d.PayoutRequests.empty()) d.PayoutRequests.resize(1);
    // If the slot was created just above, the default entry is put back and the slot stays at size
    // one.
    const CurrencyAmount kept = d.PayoutRequests[0];
    d.PayoutRequests[0].Amount = kCoinTestPayAmount;
    d.PayoutRequests[0].Currency = currency;
    SetPayoutAmount(run.link, d);
    d.PayoutRequests[0] = kept;

    CoinPayResult out;
    // Classifies the SET_PAYOUT_AMOUNT reply, which is what Command now holds.
    const ReplyOutcome reply = ClassifyReply(c);
    switch (reply.kind) {
    case ReplyKind::Accepted:
        out = {CoinPayOutcome::Accepted, what + ": accepted"};
        break;
    case ReplyKind::Refused:
        out = {CoinPayOutcome::Refused, what + " refused: " + RequestStatusText(reply.code)};
        break;
    case ReplyKind::Other:
        out = {CoinPayOutcome::NotAccepted, what + " not accepted: " + FailureReplyText(reply.code)};
        break;
    case ReplyKind::NoReply:
        out = {CoinPayOutcome::NoReply,
               what + ": no reply; the following polls show whether it pays"};
        LogUnknownOutcome(run.link, d, "PAYING");
        break;
    case ReplyKind::NotSent:
        out = {CoinPayOutcome::NotSent, what + ": not sent"};
        break;
    }
    // Only a refusal or another failure reply yields text, so an accepted payout, a missing reply
    // or an unsent command adds no "Request Failed" event.
    if (const auto text = RequestFailedText(c)) run.events().AppendEvent("Request Failed", *text);
    return out;
}

CoinCycleResult RunCoinTestCycle(RunContext& run, int device, bool pay)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) {
        const std::string error =
            "There is no device " + std::to_string(device) + " in the system any more";
        run.link.warn(error);
        return failed(error);
    }
    if (d->DeviceType != kTypeCoriva) {
        const std::string error = d->DeviceName +
                                  " is not a coin recycler: the coin recycler tests need a Coriva";
        run.link.warn(error);
        return failed(error);
    }

    std::optional<CoinPayResult> paid;
    if (pay) {
        paid = PayCoinTestAmount(run, *d);
        // ENABLE failed, so no pay result is kept and the poll is never sent.
        if (!paid) return failed(stepFailed(run, *d, "ENABLE CMD"));
    }

    if (!PollDevice(run, device)) {
        // The pay result is kept even when the poll fails, so the caller still learns what became
        // of the payout.
        CoinCycleResult r = failed(stepFailed(run, *d, "the poll"));
        r.pay = paid;
        return r;
    }

    VxpCommand& c = d->Command;
    c.Encrypted = 1;
    c.setCommand(kRealTimeDataRead);
    d->CommandInfo.CommandName = "RT_DATA";
    const bool sent = run.link.TransmitCommand(c, d->CommandInfo, d->DeviceName);
    CoinCycleResult r;
    r.pay = paid;
    if (!sent) {
        r.error = stepFailed(run, *d, "the real-time data read");
        return r;
    }
    r.readings = ParseCoinReadings(c);
    if (!r.readings) {
        // The generic code byte is not a reading: a reply of length 4 is reported as "3 bytes of
        // real-time data; 5 are needed".
        const int length = c.ResponseLength > 0 ? c.ResponseLength - 1 : 0;
        // A failure reply is named by its code; any other unusable reply, including an F0 too
        // short for the readings, is reported by its length.
        r.error = c.ResponseStatus == kStatusFailureReply && c.ResponseLength > 0
                      ? d->DeviceName + " did not give its real-time data: " +
                            FailureReplyText(c.ResponseBytes[0])
                      : d->DeviceName + " sent " + std::to_string(length) +
                            " bytes of real-time data; " + std::to_string(kReadingBytes) +
                            " are needed";
        run.link.warn(r.error);
        return r;
    }
    // Only a parsed reply sets ok; a refused or unanswered payout does not change it.
    r.ok = true;
    return r;
}

}  // namespace kestrova
