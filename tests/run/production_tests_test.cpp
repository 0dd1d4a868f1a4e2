// The payout and cashbox production tests as the system tick runs them: only
// an F0 reply to the test's request starts the test, and the paid amount
// shows the payout test's payout alone.
#include "run/cash_system.h"
#include "tests/support/run_device.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

using namespace kestrova;
using test::Bytes;
using test::operator+;
using test::le32;

namespace {

const Bytes kEur{'E', 'U', 'R'};

class ProductionTestsTest : public ::testing::Test {
protected:
    ProductionTestsTest() : cash(rig.link)
    {
        // A Lumera with the two test denominations (1.00 and 2.00, the
        // settings' defaults) that accepts every route and level.
        PayDeviceRecord d = test::RunDevice(kTypeLumera, {100, 200});
        rig.prepare(d.Command);
        cash.system().Devices = {d};
        cash.system().DeviceCount = 1;
        rig.device.unknownReply = Bytes{0xF0};
        for (int32_t value : {100, 200})
            rig.device.answers[Bytes{0x35} + le32(value) + kEur] = {0xF0, 0, 0};
        rig.device.answers[Bytes{0x3E} + kEur] = {0xF0, 0x64, 0, 0, 0};
    }

    PayDeviceRecord& device() { return cash.system().Devices[0]; }

    test::TableRig rig;
    CashSystem cash;
};

// 100 notes of 1.00 EUR paid out by denomination.
const Bytes kPayoutTestRequest = Bytes{0x46, 1, 100, 0} + le32(100) + kEur + Bytes{0x58};
// A float that keeps nothing: every note goes to the cash box. The entry
// byte counts the groups the command carries (none), not the channels.
const Bytes kCashboxTestRequest{0x44, 0, 0x58};

}  // namespace

TEST_F(ProductionTestsTest, ATestIsInProgressOnlyWhenItsRequestIsAnsweredF0)
{
    struct ProductionTest {
        const char* name;
        bool DeviceRunFields::*request;
        Bytes command;
        const char* failure;
        const char* inProgress;
        const char* activity;
    };
    const ProductionTest tests[] = {
        {"payout", &DeviceRunFields::PayoutTestRequest, kPayoutTestRequest,
         "Payout Test setup Failure", "Payout test in progress", "PAYING"},
        {"cashbox", &DeviceRunFields::CashboxTestRequest, kCashboxTestRequest,
         "Cashbox Test setup Failure", "Cashbox test in progress", "FLOATING"},
    };
    struct Reply {
        std::optional<Bytes> reply;
        const char* logged;  // nullptr: the test is in progress
    };
    const Reply replies[] = {
        {Bytes{0xF0}, nullptr},
        {Bytes{0xF3}, "Request Failed:\r\n     WRONG NUMBER OF PARAMETERS (F3)"},
        {Bytes{0xF4}, "Request Failed:\r\n     PARAMETER OUT OF RANGE (F4)"},
        {Bytes{0xF5, 0x01}, "Request Failed:\r\n     LEVEL STORED IN PAYOUT NOT SUFFICIENT"},
        {std::nullopt, "OUTCOME NOT KNOWN, THE FOLLOWING POLLS SHOW WHETHER IT IS "},
    };
    for (const ProductionTest& t : tests) {
        for (const Reply& r : replies) {
            const std::string what =
                std::string(t.name) + ": " + (r.logged ? r.logged : "accepted");
            rig.ui.clearRecords();
            rig.device.answers[t.command] = {0xF0};
            rig.device.overrideNext(t.command, r.reply);
            device().Run.*t.request = true;
            cash.Tick();
            const std::string& events = rig.ui.eventsText();
            const bool started = events.find(t.inProgress) != std::string::npos;
            bool failed = false;
            for (const auto& m : rig.ui.messages()) failed = failed || m.text == t.failure;
            EXPECT_EQ(started, r.logged == nullptr) << what << "\n" << events;
            EXPECT_EQ(failed, r.logged != nullptr) << what;
            if (r.logged) {
                const std::string expected =
                    r.reply ? r.logged : std::string(r.logged) + t.activity;
                EXPECT_NE(events.find(expected), std::string::npos) << what << "\n" << events;
            }
            EXPECT_EQ(device().PayoutDenominationCount, 0) << what << ": not sent again";
            EXPECT_EQ(device().FloatDenominationCount, 0) << what << ": not sent again";
        }
    }
}

TEST_F(ProductionTestsTest, ThePayoutTestsPaidAmountStartsFromNothing)
{
    // An earlier payout of 65.00 was reported and shown.
    device().CurrencyRequests3[0].Amount = 6500;
    rig.ui.setPaidText("65.00");
    rig.device.answers[kPayoutTestRequest] = {0xF0};
    device().Run.PayoutTestRequest = true;
    cash.Tick();
    ASSERT_NE(rig.ui.eventsText().find("Payout test in progress"), std::string::npos);
    EXPECT_EQ(device().CurrencyRequests3[0].Amount, 0);
    EXPECT_EQ(rig.ui.mainWindow().paidText, "0.00");
}
