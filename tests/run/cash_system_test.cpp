// The system tick: polls first, then each device's requests in their order.
#include "run/cash_system.h"
#include "run/payout_panel.h"
#include "tests/support/run_device.h"
#include "tests/support/table_device.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kestrova;
using test::Bytes;

namespace {

class TickTest : public ::testing::Test {
protected:
    // cash is built on rig.link, so every command the system sends goes to rig.device, which
    // answers from its table.
    TickTest() : cash(rig.link)
    {
        PayDeviceRecord d = test::RunDevice(kTypeLumera, {500});
        d.PayoutRequests[0].Amount = 1000;
        rig.prepare(d.Command);
        // Replaces the system's device list with the one test device and sets the count to match.
        cash.system().Devices = {d};
        cash.system().DeviceCount = 1;
        // Answers the poll with F0, the one reply taken as success, so each tick's poll succeeds
        // unless a test changes this entry.
        rig.device.answers[{0x07}] = {0xF0};
    }

    // Returns a reference into cash's own device list, so tests change the very state the tick
    // reads.
    PayDeviceRecord& device() { return cash.system().Devices[0]; }

    test::TableRig rig;
    CashSystem cash;
};

}  // namespace

TEST_F(TickTest, PollsThenServicesRequestsInTheirOrder)
{
    const Bytes payout{0x33, 0xE8, 0x03, 0, 0, 'E', 'U', 'R', 0x58};
    rig.device.answers[payout] = {0xF0};
    rig.device.answers[{0x3F}] = {0xF0};
    device().Run.EmptyRequest = true;
    device().Run.PayoutAmountRequest = 1;
    cash.Tick();
    // The payout goes out before the empty even though the empty flag was raised first: the tick
    // fixes the order, not the order the flags were set.
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{{0x07}, payout, {0x3F}}));
    EXPECT_EQ(device().Run.PayoutAmountRequest, 0);
    EXPECT_FALSE(device().Run.EmptyRequest);
    EXPECT_NE(rig.ui.eventsText().find("System Request:\r\n     EMPTY DEVICE Lumera"),
              std::string::npos);
    // Calling Tick directly does not arm the timer. Only Run sets the run flag, under which a tick
    // re-arms it.
    EXPECT_FALSE(cash.timerActive()) << "the run flag is not set";
}

TEST_F(TickTest, ARefusedRequestIsLoggedWithItsReason)
{
    const Bytes payout{0x33, 0xE8, 0x03, 0, 0, 'E', 'U', 'R', 0x58};
    // A two-byte F5 reply carries a reason byte that is named in the log; a reason with no name is
    // logged as an unknown code with its value.
    const std::pair<Bytes, std::string> cases[] = {
        {{0xF5, 0x01}, "LEVEL STORED IN PAYOUT NOT SUFFICIENT"},
        {{0xF5, 0x02}, "NOT EXACT AMOUNT IN PAYOUT"},
        {{0xF5, 0x04}, "PAYOUT DEVICE DISABLED"},
        {{0xF5, 0x07}, "UNKNOWN ERROR CODE 7"},
    };
    for (const auto& [reply, text] : cases) {
        // Clears the records each round, so a find matches only this round's text.
        rig.ui.clearRecords();
        rig.device.answers[payout] = reply;
        device().Run.PayoutAmountRequest = 1;
        cash.Tick();
        const std::string& events = rig.ui.eventsText();
        EXPECT_NE(events.find("System Request:\r\n     ABORT PAYOUT AMOUNT REQUEST"),
                  std::string::npos);
        EXPECT_NE(events.find("Request Failed:\r\n     " + text), std::string::npos) << events;
        EXPECT_EQ(device().Run.PayoutAmountRequest, 0) << "a failed request is not retried";
    }
}

namespace {

// The search restarts one past each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The requests the tick sends, each with its command bytes for the fixture's
// device, how it is raised and the abort text logged when it fails.
struct TickRequest {
    // Used only to label failure messages.
    const char* name;
    Bytes command;
    // Sets the device fields that make the tick send this request.
    void (*raise)(PayDeviceRecord&);
    const char* abort;     // nullptr: only "Request Failed" is logged
    const char* activity;  // what the following polls would show
};

// The payout-amount command the fixture's device receives for its 1000 request.
const Bytes kPayout{0x33, 0xE8, 0x03, 0, 0, 'E', 'U', 'R', 0x58};

const TickRequest kTickRequests[] = {
    {"payout amount", kPayout, [](PayDeviceRecord& d) { d.Run.PayoutAmountRequest = 1; },
     "ABORT PAYOUT AMOUNT REQUEST", "PAYING"},
    {"float amount", {0x3D, 0, 0, 0, 0, 0xD0, 0x07, 0, 0, 'E', 'U', 'R', 0x58},
     [](PayDeviceRecord& d) {
         d.FloatRequests[0].Amount = 2000;
         d.Run.FloatAmountRequest = 1;
     },
     "ABORT FLOAT AMOUNT REQUEST", "FLOATING"},
    {"payout by denomination", {0x46, 1, 2, 0, 0xF4, 1, 0, 0, 'E', 'U', 'R', 0x58},
     [](PayDeviceRecord& d) {
         // The denomination requests are raised by a nonzero count rather than a Run flag, as
         // pending() checks.
         d.PayoutDenominations = {{2, 0, "EUR"}};
         d.PayoutDenominationCount = 1;
     },
     "ABORT PAYOUT LEVEL REQUEST", "PAYING"},
    {"float by denomination", {0x44, 1, 2, 0, 0xF4, 1, 0, 0, 'E', 'U', 'R', 0x58},
     [](PayDeviceRecord& d) {
         d.FloatDenominations = {{2, 0, "EUR"}};
         d.FloatDenominationCount = 1;
     },
     "ABORT FLOAT LEVEL REQUEST", "FLOATING"},
    {"empty", {0x3F}, [](PayDeviceRecord& d) { d.Run.EmptyRequest = true; }, nullptr,
     "EMPTYING"},
    {"smart empty", {0x52}, [](PayDeviceRecord& d) { d.Run.SmartEmptyRequest = true; }, nullptr,
     "EMPTYING"},
    {"calibration", {0x48}, [](PayDeviceRecord& d) { d.Run.CalibrationRequest = true; }, nullptr,
     "CALIBRATING"},
};

// True while any request the tick can send is still raised. After a tick, false means every
// request was cleared.
bool pending(const PayDeviceRecord& d)
{
    const DeviceRunFields& r = d.Run;
    return r.PayoutAmountRequest != 0 || r.FloatAmountRequest != 0 ||
           d.PayoutDenominationCount != 0 || d.FloatDenominationCount != 0 || r.EmptyRequest ||
           r.SmartEmptyRequest || r.CalibrationRequest;
}

}  // namespace

TEST_F(TickTest, EveryReplyButF0FailsTheRequest)
{
    const std::pair<Bytes, std::string> replies[] = {
        {{0xF2}, "COMMAND NOT KNOWN (F2)"},
        {{0xF3}, "WRONG NUMBER OF PARAMETERS (F3)"},
        {{0xF4}, "PARAMETER OUT OF RANGE (F4)"},
        {{0xF8}, "COMMAND FAILED (F8)"},
        {{0xFA}, "KEY NOT SET (FA)"},
        {{0xF5, 0x03, 0x00}, "CANNOT PROCESS (F5)"},  // not the two-byte form
        {{0x7C}, "FAILURE REPLY 7C"},
        {{0xF5, 0x01}, "LEVEL STORED IN PAYOUT NOT SUFFICIENT"},
    };
    // Tries every request with every failure reply on the same device, clearing the records and
    // the received commands each round.
    for (const TickRequest& request : kTickRequests) {
        for (const auto& [reply, text] : replies) {
            const std::string what = std::string(request.name) + ": " + text;
            rig.ui.clearRecords();
            rig.device.clearReceived();
            rig.device.answers[request.command] = reply;
            request.raise(device());
            cash.Tick();
            const std::string& events = rig.ui.eventsText();
            // Exactly two commands, the poll and this request, so a failed request is sent once
            // and nothing follows it.
            ASSERT_EQ(rig.device.commands().size(), 2u) << what;
            EXPECT_EQ(rig.device.commands()[1], request.command) << what;
            EXPECT_EQ(occurrences(events, "Request Failed:\r\n     " + text + "\r\n"), 1u)
                << what << "\n" << events;
            // Only the amount and denomination requests log an abort line; empty, smart empty and
            // calibration log just the failure.
            if (request.abort) {
                EXPECT_EQ(occurrences(events, std::string("System Request:\r\n     ") +
                                                  request.abort + "\r\n"),
                          1u)
                    << what;
            }
            EXPECT_EQ(events.find("FLOAT AMOUNT Lumera"), std::string::npos)
                << what << ": a float that failed is not logged as done";
            EXPECT_EQ(events.find("in progress"), std::string::npos) << what;
            EXPECT_FALSE(pending(device())) << what << ": cleared, not retried";
        }
    }
}

TEST_F(TickTest, ARequestWithoutAReplyHasAnOutcomeNotKnown)
{
    for (const TickRequest& request : kTickRequests) {
        rig.ui.clearRecords();
        rig.device.clearReceived();
        rig.device.answers[request.command] = {0xF0};
        // The table answer stays F0, but overrideNext leaves this command's next send without a
        // reply, so the link times out on it.
        rig.device.overrideNext(request.command, std::nullopt);
        request.raise(device());
        cash.Tick();
        // Chooses, by the first command byte, the command name that appears in the no-reply line.
        const std::string name = request.command[0] == 0x33   ? "cmd_SET_PAYOUT_AMOUNT"
                                 : request.command[0] == 0x3D ? "cmd_SET_FLOAT_AMOUNT"
                                 : request.command[0] == 0x46 ? "cmd_SET_PAYOUT_DENOMINATION"
                                 : request.command[0] == 0x44 ? "cmd_SET_FLOAT_DENOMINATION"
                                 : request.command[0] == 0x3F ? "cmd_EMPTY_DEVICE"
                                 : request.command[0] == 0x52 ? "cmd_SMART_EMPTY"
                                                              : "cmd_RUN_DEVICE_CALIBRATION";
        const std::string& events = rig.ui.eventsText();
        EXPECT_NE(events.find("System Request:\r\n     NO REPLY FROM Lumera TO " + name +
                              " (COMMAND TIME-OUT): OUTCOME NOT KNOWN, THE FOLLOWING POLLS SHOW "
                              "WHETHER IT IS " + request.activity + "\r\n"),
                  std::string::npos)
            << request.name << "\n" << events;
        // The device may be carrying it out: no abort, no failure reason,
        // and it is not sent again.
        EXPECT_EQ(events.find("ABORT"), std::string::npos) << request.name;
        EXPECT_EQ(events.find("Request Failed"), std::string::npos) << request.name;
        EXPECT_FALSE(pending(device())) << request.name;
        // A second tick checks that the request is not sent again: across all received commands it
        // must appear once.
        cash.Tick();
        std::size_t sent = 0;
        for (const Bytes& c : rig.device.commands()) sent += c == request.command ? 1 : 0;
        EXPECT_EQ(sent, 1u) << request.name;
    }
}

TEST_F(TickTest, ARequestRefusedBeforeSendingIsDroppedWithOneMessage)
{
    // The payout amount is refused by the device; the denomination request
    // cannot be built (its channel's currency is not three letters), so its
    // failure must not be explained with the payout's reply.
    rig.device.answers[kPayout] = {0xF5, 0x01};
    // A two-letter code cannot go into the command, so the denomination request fails while it is
    // being built and is never sent.
    device().ChannelCurrencies = {"EU"};
    device().PayoutDenominations = {{2, 0, "EU"}};
    device().PayoutDenominationCount = 1;
    device().Run.PayoutAmountRequest = 1;
    cash.Tick();
    // The first tick sends the payout and drops the denomination request; the second tick only
    // polls.
    cash.Tick();
    EXPECT_EQ(device().PayoutDenominationCount, 0);
    ASSERT_EQ(rig.ui.messages().size(), 1u) << "one message, not one per tick";
    EXPECT_NE(rig.ui.messages()[0].text.find("\"EU\" is not a three-letter code"),
              std::string::npos);
    const std::string& events = rig.ui.eventsText();
    EXPECT_EQ(occurrences(events, "ABORT PAYOUT LEVEL REQUEST"), 1u) << events;
    // The only "Request Failed:" line is the payout's refusal, so the unbuilt request adds an
    // abort line but no failure line of its own.
    EXPECT_EQ(occurrences(events, "Request Failed:"), 1u) << events;
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{{0x07}, kPayout, {0x07}}));
}

TEST_F(TickTest, AFailedPollEndsTheTickBeforeAnyRequest)
{
    rig.device.answers.erase({0x07});
    // With the poll's answer and the fallback reply both removed, the poll goes unanswered.
    rig.device.unknownReply = std::nullopt;
    rig.device.answers[{0x3F}] = {0xF0};
    device().Run.EmptyRequest = true;
    cash.Tick();
    // Only the poll went out, and the raised empty request stays for a later tick.
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{{0x07}}));
    EXPECT_TRUE(device().Run.EmptyRequest) << "left for a later tick";
    EXPECT_FALSE(cash.timerActive());
}

TEST_F(TickTest, WithNoWindowOpenRunStartsTheTimerAndTicksPollNothing)
{
    // With WindowOpen false, a tick sends nothing at all, yet Run still succeeds and arms the
    // timer.
    device().Run.WindowOpen = false;
    ASSERT_TRUE(cash.Run());
    EXPECT_TRUE(cash.runFlag());
    EXPECT_TRUE(cash.timerActive());
    EXPECT_NE(rig.ui.eventsText().find("System Request:\r\n     RUN SYSTEM"), std::string::npos);
    cash.Tick();
    EXPECT_TRUE(rig.device.commands().empty());
    EXPECT_TRUE(cash.timerActive()) << "re-armed while the run flag is set";

    // After Halt the next tick still runs in full, then the timer stays off.
    device().Run.WindowOpen = true;
    cash.Halt();
    EXPECT_NE(rig.ui.eventsText().find("System Request:\r\n     HALT SYSTEM"), std::string::npos);
    cash.Tick();
    // One poll is sent because WindowOpen was set again before Halt.
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{{0x07}}));
    EXPECT_FALSE(cash.timerActive());
}

TEST_F(TickTest, AChangedBagBarcodeHaltsTheRun)
{
    device().DeviceType = kTypeKord;
    device().DeviceName = "KORD";
    device().Run.WindowOpen = false;
    ASSERT_TRUE(cash.Run());
    device().Run.WindowOpen = true;
    device().Run.BagBarcode = "01020304";
    // This reply to the barcode read does not match the stored BagBarcode.
    rig.device.answers[{0x65}] = {0xF0, 1, 2, 3, 9};

    device().Run.BagBarcodeCheckRequest = 2;  // only exactly 1 asks for the check
    cash.Tick();
    EXPECT_TRUE(cash.runFlag());
    EXPECT_TRUE(cash.timerActive());

    device().Run.BagBarcodeCheckRequest = 1;
    cash.Tick();
    // The check request is cleared. The mismatch clears the run flag, stops the timer and shows
    // the message below.
    EXPECT_EQ(device().Run.BagBarcodeCheckRequest, 0);
    EXPECT_FALSE(cash.runFlag());
    EXPECT_FALSE(cash.timerActive());
    ASSERT_FALSE(rig.ui.messages().empty());
    EXPECT_EQ(rig.ui.messages().back().text,
              "The cash bag barcode number did not match the previous known value. "
              "Terminating the Run process.");
}

TEST_F(TickTest, ABarcodeThatCannotBeReadNeverHaltsTheRun)
{
    device().DeviceType = kTypeKord;
    device().Run.WindowOpen = false;
    ASSERT_TRUE(cash.Run());
    device().Run.WindowOpen = true;
    device().Run.BagBarcode = "01020304";
    // An F2 reply means the barcode could not be read. The run goes on, and only a message is
    // shown.
    rig.device.answers[{0x65}] = {0xF2};
    device().Run.BagBarcodeCheckRequest = 1;
    cash.Tick();
    EXPECT_TRUE(cash.runFlag());
    EXPECT_TRUE(cash.timerActive());
    ASSERT_GE(rig.ui.messages().size(), 2u);
    EXPECT_EQ(rig.ui.messages().back().text, "Unable to read device barcode");
}

// ---- one operation at a time ------------------------------------------------

// Runs an event loop until `done` holds, at most `ms`.
void spinUntil(const std::function<bool()>& done, int ms)
{
    QEventLoop loop;
    QTimer check;
    // Checks done every 5 ms. The single shot ends the loop after ms even if done never holds, so
    // a stuck case fails on its assertions instead of hanging.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(TickTest, StartSystemAskedForDuringTheResetWaitRunsAfterTheTick)
{
    // No serial port at all: the StartSystem asked for below finds nothing
    // and empties the device list, which used to pull the device out from
    // under the tick that was waiting for it to come back from its reset.
    QTemporaryDir noPorts;
    // All three roots point at one empty folder, so StartSystem finds no ports and empties the
    // device list.
    EnumerationRoots roots{noPorts.path().toStdString(), noPorts.path().toStdString(),
                           noPorts.path().toStdString()};
    rig.device.answers[{0x01}] = {0xF0};  // RESET

    std::size_t sentBeforeWait = 0;
    std::optional<std::size_t> sentWhenStarted;
    bool asked = false;
    // The waits of the run are real event loops, only shorter.
    rig.link.setPause([&](int ms) {
        rig.pauses.push_back(ms);
        if (!asked) {
            asked = true;
            sentBeforeWait = rig.device.commands().size();
            // What a window does: a queued call that arrives while the
            // system waits.
            QTimer::singleShot(0, [&] {
                // Called while the tick is still waiting, perform has to hold the operation back.
                // sentWhenStarted records how many commands had gone out when it finally ran.
                cash.perform([&] {
                    sentWhenStarted = rig.device.commands().size();
                    cash.StartSystem(roots);
                });
            });
        }
        eventLoopPause(10);
    });

    device().Run.WindowOpen = false;
    ASSERT_TRUE(cash.Run());
    device().Run.WindowOpen = true;
    device().Run.ResetRequest = true;
    // The timer's tick goes through the gate.
    spinUntil([&] { return sentWhenStarted.has_value() && !cash.busy(); }, 5000);

    ASSERT_FALSE(rig.pauses.empty());
    // The first pause is the reset wait, so the StartSystem request arrived inside it.
    EXPECT_EQ(rig.pauses[0], kResetWaitMs) << "StartSystem was asked for in the reset wait";
    ASSERT_TRUE(sentWhenStarted.has_value()) << "the StartSystem asked for never ran";
    EXPECT_EQ(rig.device.commands().at(1), Bytes{0x01});
    EXPECT_GT(*sentWhenStarted, sentBeforeWait)
        << "the tick went on with the reset recovery after its wait before StartSystem began";
    // Equal to the final count because StartSystem, with no ports, sends nothing of its own.
    EXPECT_EQ(*sentWhenStarted, rig.device.commands().size());
    EXPECT_TRUE(cash.system().Devices.empty()) << "StartSystem did run";
    // Emptying the device list leaves the run flag off and the timer stopped.
    EXPECT_FALSE(cash.runFlag());
    EXPECT_FALSE(cash.timerActive());
}

TEST_F(TickTest, OperationsAskedForDuringAWaitRunInOrderAfterIt)
{
    std::vector<std::string> order;
    // Every link wait spins an event loop, so calls queued with singleShot run inside
    // rig.link.wait.
    rig.link.setPause([](int) { eventLoopPause(10); });
    const bool ranNow = cash.perform([&] {
        order.push_back("split begins");
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(cash.busy());
            // Inside a running operation, perform returns false and queues the call. The queued
            // calls run after the current one ends, in the order they were asked for.
            EXPECT_FALSE(cash.perform([&] { order.push_back("Run"); }));
            EXPECT_FALSE(cash.perform([&] { order.push_back("Pay"); }));
        });
        rig.link.wait(kFailurePauseMs);
        order.push_back("split ends");
    });
    // perform returns true when it ran its operation at once.
    EXPECT_TRUE(ranNow);
    EXPECT_EQ(order, (std::vector<std::string>{"split begins", "split ends", "Run", "Pay"}));
    EXPECT_FALSE(cash.busy());
}

TEST_F(TickTest, ATickDueDuringAnotherOperationRunsOnceAfterIt)
{
    device().Run.WindowOpen = false;
    ASSERT_TRUE(cash.Run());
    device().Run.WindowOpen = true;

    // A split whose coin recycler keeps it waiting for longer than two tick
    // intervals: the due tick waits its turn and is not piled up.
    std::size_t pollsDuringTheSplit = 0;
    PayoutPanel panel;
    // The pause lasts three tick intervals, so timer ticks fall due while the operation runs.
    cash.perform([&] {
        panel.KeyDown(cash.context(), 0, 0);
        eventLoopPause(3 * kSystemTickMs);
        pollsDuringTheSplit = rig.device.commands().size();
    });
    // No command reached the device while the operation ran, so the due ticks were held back.
    EXPECT_EQ(pollsDuringTheSplit, 0u);
    // The missed intervals collapse into a single tick after the operation, which sends one poll.
    EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{{0x07}}) << "exactly one tick ran after it";
    EXPECT_TRUE(cash.timerActive()) << "that tick re-armed the timer";
    // Clears the run flag set by Run.
    cash.Halt();
}

TEST_F(TickTest, RunUntilJudgesItsConditionOnlyBetweenOperations)
{
    // An operation that waits (as a tick does after a reset) starts inside
    // the run: the condition is never looked at during its wait, where the
    // device records are half way through a change.
    bool checkedWhileBusy = false;
    bool operationDone = false;
    // Queued, so the operation starts only once runUntil's event loop is running.
    QTimer::singleShot(0, [&] {
        cash.perform([&] {
            eventLoopPause(350);
            operationDone = true;
        });
    });
    // runUntil returns true once the condition holds within 5000 ms, and it only evaluates the
    // condition while no operation is busy.
    EXPECT_TRUE(cash.runUntil(5000, [&] {
        if (cash.busy()) checkedWhileBusy = true;
        return operationDone;
    }));
    EXPECT_FALSE(checkedWhileBusy);
}

TEST(RequestStatusText, NamesEachReason)
{
    EXPECT_EQ(RequestStatusText(3), "PAYOUT DEVICE BUSY");
    EXPECT_EQ(RequestStatusText(255), "REQUEST OK");
    // A code with no name gives "UNKNOWN ERROR CODE" followed by the number.
    EXPECT_EQ(RequestStatusText(0), "UNKNOWN ERROR CODE 0");
}
