#include "run/production_tests.h"

#include "devices/payout.h"
#include "devices/routes_levels.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "run/payout_panel.h"

#include <optional>

namespace kestrova {

namespace {

constexpr int kFirstWindow = 0;

// The first channel, in channel order, whose value equals the setting's number.
std::optional<int> testChannel(RunContext& run, const PayDeviceRecord& device,
                               const keys::SettingKey& key)
{
    const int32_t value = readInt(run.link.settings(), key);
    for (std::size_t i = 0; i < device.ChannelValues.size(); ++i)
        if (device.ChannelValues[i] == value) return int(i);
    return std::nullopt;
}

bool routeAll(RunContext& run, PayDeviceRecord& device, int16_t route)
{
    for (int i = 0; i < device.ChannelCount; ++i)
        if (!SetValueRoute(run.link, device, route, int16_t(i))) return false;
    return true;
}

// Steps shared by the payout and cashbox tests: everything routed to payout,
// every level cleared, both test channels present, one of them stocked, and
// the tables read back. Gives the payout test channel.
std::optional<int> stock(RunContext& run, PayDeviceRecord& device, bool payoutChannel)
{
    if (!routeAll(run, device, 0)) return std::nullopt;
    for (int i = 0; i < device.ChannelCount; ++i)
        if (!SetValueLevel(run.link, device, 0, int16_t(i))) return std::nullopt;
    const auto payout = testChannel(run, device, keys::kProdTestCurPayout);
    if (!payout) return std::nullopt;
    const auto cashbox = testChannel(run, device, keys::kProdTestCurCashbox);
    if (!cashbox) return std::nullopt;
    const int32_t quantity = readInt(run.link.settings(), keys::kProdTestQty);
    if (!SetValueLevel(run.link, device, quantity, int16_t(payoutChannel ? *payout : *cashbox)))
        return std::nullopt;
    if (!RefreshChannelInfo(run.link, device)) return std::nullopt;
    run.ui().refreshDeviceWindow(kFirstWindow);
    return payout;
}

// The test's request is under way only when the device answered F0. A
// refusal or another failure reply is logged with its reason; no reply at all
// is logged as an outcome not known (the polls will show it).
bool requestAccepted(RunContext& run, const PayDeviceRecord& device, const char* activity)
{
    const ReplyOutcome reply = ClassifyReply(device.Command);
    if (reply.kind == ReplyKind::Accepted) return true;
    if (reply.kind == ReplyKind::NoReply) {
        LogUnknownOutcome(run.link, device, activity);
    } else if (const auto text = RequestFailedText(device.Command)) {
        run.events().AppendEvent("Request Failed", *text);
    }
    return false;
}

}  // namespace

bool PayoutTestSetup(RunContext& run, PayDeviceRecord& device)
{
    const auto channel = stock(run, device, true);
    if (!channel) return false;
    const int32_t quantity = readInt(run.link.settings(), keys::kProdTestQty);
    device.PayoutDenominationCount = 0;
    device.PayoutDenominations.assign(device.ChannelCount, CurrencyAmount{});
    device.PayoutDenominations[std::size_t(*channel)].Amount = quantity;
    device.PayoutDenominations[std::size_t(*channel)].Currency =
        device.ChannelCurrencies.empty() ? std::string() : device.ChannelCurrencies[0];
    device.PayoutDenominationCount = 1;
    // The paid amount shows this test's payout only.
    ClearPaidAmounts(run);
    SetPayoutByDenomination(run.link, device);
    if (!requestAccepted(run, device, "PAYING")) return false;
    run.ui().setTestButtonsEnabled(kFirstWindow, true);
    return true;
}

bool CashboxTestSetup(RunContext& run, PayDeviceRecord& device)
{
    if (!stock(run, device, false)) return false;
    device.FloatDenominations.assign(device.ChannelCount, CurrencyAmount{0, 0, "EUR"});
    device.FloatDenominationCount = device.ChannelCount;
    SetFloatByDenomination(run.link, device);
    if (!requestAccepted(run, device, "FLOATING")) return false;
    run.ui().setTestButtonsEnabled(kFirstWindow, true);
    return true;
}

bool EmptyTestSetup(RunContext& run, PayDeviceRecord& device)
{
    if (!routeAll(run, device, 1)) return false;
    if (!RefreshChannelInfo(run.link, device)) return false;
    run.ui().refreshDeviceWindow(kFirstWindow);
    device.Run.EmptyRequest = true;
    run.ui().setTestButtonsEnabled(kFirstWindow, true);
    return true;
}

}  // namespace kestrova
