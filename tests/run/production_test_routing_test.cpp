// The production tests' routing: it holds while the test runs, and the
// routes the operator chose come back when the test ends.
#include "devices/routes_levels.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "tests/support/run_device.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

#include <map>

using namespace kestrova;
using test::Bytes;
using test::operator+;
using test::le32;

namespace {

const Bytes kEur{'E', 'U', 'R'};
// Channel 1 is the payout test's denomination (1.00), channel 2 the cashbox
// test's (2.00).
const std::vector<int32_t> kValues{100, 200};

class ProductionTestRouting : public ::testing::Test {
protected:
    ProductionTestRouting() : cash(rig.link) {}

    PayDeviceRecord& add(uint8_t type, const std::vector<std::string>& routes)
    {
        PayDeviceRecord d = test::RunDevice(type, kValues, {}, routes);
        rig.prepare(d.Command);
        cash.system().Devices = {d};
        cash.system().DeviceCount = 1;

        rig.device.unknownReply = Bytes{0xF0};
        for (std::size_t i = 0; i < kValues.size(); ++i) {
            const Bytes address = le32(uint32_t(kValues[i])) + kEur;
            rig.device.answers[Bytes{0x35} + address] = {0xF0, 5, 0};
            rig.device.answers[Bytes{0x3C} + address] = {0xF0, routes[i] == "Cashbox" ? uint8_t(1)
                                                                                     : uint8_t(0)};
        }
        rig.device.answers[Bytes{0x3E} + kEur] = {0xF0, 0, 0, 0, 0};
        rig.device.answers[{0x41}] = {0xF0, 0};  // a Pellis holding no note
        return device();
    }
    PayDeviceRecord& device() { return cash.system().Devices[0]; }

    void storeRoutes(const std::vector<std::string>& routes)
    {
        for (std::size_t i = 0; i < routes.size(); ++i)
            writeText(rig.settings, keys::noteRoute(int(i), device().DeviceName), routes[i]);
    }
    std::vector<std::string> storedRoutes()
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < kValues.size(); ++i)
            out.push_back(readText(rig.settings, keys::noteRoute(int(i), device().DeviceName)));
        return out;
    }

    // The route each channel was last sent (0 payout, 1 cash box), by value.
    std::map<int32_t, int> lastRoutesSent() const
    {
        std::map<int32_t, int> out;
        for (const Bytes& c : rig.device.commands())
            if (c.size() >= 6 && c[0] == 0x3B)
                out[int32_t(c[2] | c[3] << 8 | c[4] << 16 | c[5] << 24)] = c[1];
        return out;
    }
    bool restoredLogged() const
    {
        return rig.ui.eventsText().find("RESTORE ROUTES") != std::string::npos;
    }

    // A tick whose poll is answered with `events` after F0.
    void tickWithEvents(const Bytes& events)
    {
        rig.device.overrideNext({0x07}, Bytes{0xF0} + events);
        cash.Tick();
    }

    test::TableRig rig;
    CashSystem cash;
};

struct TestKind {
    const char* name;
    bool DeviceRunFields::*request;
    int route;       // what the test routes every channel to
    Bytes endEvent;  // the event that reports the test's work done
};

const TestKind kTests[] = {
    {"payout", &DeviceRunFields::PayoutTestRequest, 0,
     Bytes{0xD2, 1} + le32(10000) + kEur},
    {"cashbox", &DeviceRunFields::CashboxTestRequest, 0,
     Bytes{0xD8, 1} + le32(20000) + kEur},
    {"empty", &DeviceRunFields::EmptyTestRequest, 1, Bytes{0xC3}},
};

}  // namespace

TEST_F(ProductionTestRouting, TheTestsRoutingHoldsUntilTheDeviceReportsItsWorkDone)
{
    const std::vector<std::string> stored{"Cashbox", "Payout"};
    for (const TestKind& t : kTests) {
        SCOPED_TRACE(t.name);
        rig.device.clearReceived();
        rig.ui.clearRecords();
        add(kTypeLumera, stored);
        storeRoutes(stored);

        device().Run.*t.request = true;
        cash.Tick();
        ASSERT_TRUE(rig.ui.messages().empty()) << rig.ui.messages()[0].text;
        // The set-up's own refresh does not push the stored routes over the
        // test's.
        const std::map<int32_t, int> testRouting{{100, t.route}, {200, t.route}};
        EXPECT_EQ(lastRoutesSent(), testRouting);
        const std::string shown(RouteName(uint8_t(t.route)));
        EXPECT_EQ(device().ChannelRoutes, (std::vector<std::string>{shown, shown}));

        // Neither do the refreshes that events ask for while it runs.
        tickWithEvents({0xEB});  // STACKED: a refresh
        EXPECT_EQ(lastRoutesSent(), testRouting);
        EXPECT_FALSE(restoredLogged());

        // The device reports the work done: the stored routes come back.
        tickWithEvents(t.endEvent);
        EXPECT_EQ(lastRoutesSent(), (std::map<int32_t, int>{{100, 1}, {200, 0}}));
        EXPECT_EQ(device().ChannelRoutes, stored);
        EXPECT_TRUE(restoredLogged());
        EXPECT_EQ(device().Run.TestRoute, -1);

        // And stay: a later refresh pushes the stored routes as always.
        rig.device.clearReceived();
        tickWithEvents({0xEB});
        EXPECT_EQ(lastRoutesSent(), (std::map<int32_t, int>{{100, 1}, {200, 0}}));
    }
}

TEST_F(ProductionTestRouting, HaltRunAndAFailedSetUpEndTheTest)
{
    const std::vector<std::string> stored{"Payout", "Cashbox"};
    const std::map<int32_t, int> storedRouting{{100, 0}, {200, 1}};

    // Halt: the tick that still runs after it gives the routes back.
    add(kTypeLumera, stored);
    storeRoutes(stored);
    device().Run.EmptyTestRequest = true;
    cash.Tick();
    EXPECT_EQ(lastRoutesSent(), (std::map<int32_t, int>{{100, 1}, {200, 1}}));
    cash.Halt();
    cash.Tick();
    EXPECT_EQ(lastRoutesSent(), storedRouting);
    EXPECT_EQ(device().ChannelRoutes, stored);

    // No tick after Halt (the run had stopped): Run gives them back first.
    rig.device.clearReceived();
    device().Run.EmptyTestRequest = true;
    cash.Tick();
    cash.Halt();
    ASSERT_TRUE(cash.Run());
    EXPECT_EQ(lastRoutesSent(), storedRouting);
    EXPECT_EQ(device().Run.TestRoute, -1);
    cash.Halt();

    // A set-up that fails half way (no channel worth the cashbox test's
    // 2.00) ends its test: the next tick gives the routes back.
    rig.device.clearReceived();
    writeText(rig.settings, keys::kProdTestCurCashbox, "5000");
    device().Run.PayoutTestRequest = true;
    cash.Tick();
    ASSERT_EQ(rig.ui.messages().size(), 1u);
    EXPECT_EQ(rig.ui.messages()[0].text, "Payout Test setup Failure");
    EXPECT_EQ(lastRoutesSent(), (std::map<int32_t, int>{{100, 0}, {200, 0}}));
    cash.Tick();
    EXPECT_EQ(lastRoutesSent(), storedRouting);
}

TEST_F(ProductionTestRouting, DevicesWithoutStoredRoutesGetBackTheirOwn)
{
    // A coin recycler's routes live in the device: it gets back what it had.
    add(kTypeCoriva, {"Cashbox", "Payout"});
    device().Run.EmptyTestRequest = true;
    cash.Tick();
    EXPECT_EQ(lastRoutesSent(), (std::map<int32_t, int>{{100, 1}, {200, 1}}));
    tickWithEvents({0xC3});
    EXPECT_EQ(lastRoutesSent(), (std::map<int32_t, int>{{100, 1}, {200, 0}}));

    // A Pellis keeps its routes in the settings too: the test's routing is
    // not stored as the operator's choice.
    rig.device.clearReceived();
    add(kTypePellis, {"Payout", "Cashbox"});
    storeRoutes({"Payout", "Cashbox"});
    device().Run.EmptyTestRequest = true;
    cash.Tick();
    EXPECT_TRUE(rig.ui.messages().empty());
    EXPECT_EQ(lastRoutesSent(), (std::map<int32_t, int>{{100, 1}, {200, 1}}));
    EXPECT_EQ(storedRoutes(), (std::vector<std::string>{"Payout", "Cashbox"}));
    tickWithEvents({0xC3});
    EXPECT_EQ(lastRoutesSent(), (std::map<int32_t, int>{{100, 0}, {200, 1}}));
}
