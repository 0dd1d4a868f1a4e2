#include "run/production_tests.h"

#include "devices/payout.h"
#include "devices/routes_levels.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "run/device_snapshot.h"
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

// Routes every channel for the test and holds that routing until the test
// ends. A test started while another one holds the routing keeps the routes
// from before the first.
bool routeAll(RunContext& run, PayDeviceRecord& device, int16_t route)
{
    if (device.Run.TestRoute < 0) device.Run.RoutesBeforeTest = device.ChannelRoutes;
    device.Run.TestRoute = route;
    device.Run.RestoreRoutesRequest = false;
    for (int i = 0; i < device.ChannelCount; ++i)
        if (!SetValueRoute(run.link, device, route, int16_t(i))) return false;
    return true;
}

// A set-up that fails ends its test: the routes come back with the next tick.
bool ended(PayDeviceRecord& device)
{
    if (device.Run.TestRoute >= 0) device.Run.RestoreRoutesRequest = true;
    return false;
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
    RefreshDeviceWindow(run, kFirstWindow);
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
    if (!channel) return ended(device);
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
    if (!requestAccepted(run, device, "PAYING")) return ended(device);
    run.ui().setTestButtonsEnabled(kFirstWindow, true);
    return true;
}

bool CashboxTestSetup(RunContext& run, PayDeviceRecord& device)
{
    if (!stock(run, device, false)) return ended(device);
    device.FloatDenominations.assign(device.ChannelCount, CurrencyAmount{0, 0, "EUR"});
    device.FloatDenominationCount = device.ChannelCount;
    SetFloatByDenomination(run.link, device);
    if (!requestAccepted(run, device, "FLOATING")) return ended(device);
    run.ui().setTestButtonsEnabled(kFirstWindow, true);
    return true;
}

bool EmptyTestSetup(RunContext& run, PayDeviceRecord& device)
{
    if (!routeAll(run, device, 1) || !RefreshChannelInfo(run.link, device)) return ended(device);
    RefreshDeviceWindow(run, kFirstWindow);
    device.Run.EmptyRequest = true;
    run.ui().setTestButtonsEnabled(kFirstWindow, true);
    return true;
}

void EndProductionTestsOnHalt(SystemDevices& system)
{
    for (PayDeviceRecord& device : system.Devices)
        if (device.Run.TestRoute >= 0) device.Run.RestoreRoutesRequest = true;
}

bool RestoreStoredRoutes(Link& link, PayDeviceRecord& device)
{
    if (device.DeviceType != kTypeKordPayout && device.DeviceType != kTypeLumera &&
        device.DeviceType != kTypePellis)
        return true;
    for (int i = 0; i < device.ChannelCount; ++i) {
        const std::string stored = readText(link.settings(), keys::noteRoute(i, device.DeviceName));
        const int16_t route = stored == keys::kRouteCashbox ? 1 : 0;
        if (!SetValueRoute(link, device, route, int16_t(i))) return false;
    }
    return true;
}

bool RestoreRoutesAfterTest(RunContext& run, int index)
{
    if (index < 0 || std::size_t(index) >= run.system.Devices.size()) return true;
    PayDeviceRecord& device = run.system.Devices[std::size_t(index)];
    const std::vector<std::string> before = std::move(device.Run.RoutesBeforeTest);
    device.Run.TestRoute = -1;
    device.Run.RoutesBeforeTest.clear();
    device.Run.RestoreRoutesRequest = false;
    run.events().AppendEvent(kSystemRequest, "RESTORE ROUTES " + device.DeviceName);

    // A note recycler or KORD Payout is sent its stored routes by the
    // refresh below; a Pellis's refresh only reads them.
    bool ok = device.DeviceType != kTypePellis || RestoreStoredRoutes(run.link, device);
    if (ok && (device.DeviceType == kTypeCoriva || device.DeviceType == kTypeArvenis)) {
        // Their routes live in the device alone: give back what was read
        // before the test; a channel whose route was not known is left.
        for (std::size_t i = 0; ok && i < before.size() && i < device.ChannelValues.size(); ++i) {
            if (device.ChannelValues[i] <= 0) continue;
            if (before[i] == keys::kRouteCashbox)
                ok = SetValueRoute(run.link, device, kRouteCodeCashbox, int16_t(i));
            else if (before[i] == keys::kRoutePayout)
                ok = SetValueRoute(run.link, device, kRouteCodePayout, int16_t(i));
        }
    }
    if (ok) ok = RefreshChannelInfo(run.link, device);
    RefreshDeviceWindow(run, index);
    return ok;
}

}  // namespace kestrova
