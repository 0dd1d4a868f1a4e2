// The system thread: operations in order, requests that do not wait for
// them, message boxes answered from the GUI thread, text in batches.
#include "run/system_thread.h"

#include "link/events_log.h"
#include "link/exchange.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace kestrova;

namespace {

// Upper bound in milliseconds for each wait, so a test that never reaches its condition fails
// after five seconds instead of hanging.
constexpr int kWaitMs = 5000;

// Each test gets a fresh, started SystemThread whose settings and ports live in a temporary
// folder, so tests share no state.
class SystemThreadTest : public ::testing::Test {
protected:
    SystemThreadTest()
    {
        SystemThread::Config config;
        // The settings folder and the port folder are both inside the temporary folder and are
        // removed with it.
        config.settingsFolder = dir.path().toStdString();
        config.roots.portFolder = dir.path().toStdString() + "/ports";
        thread = std::make_unique<SystemThread>(config);
        thread->start();
    }

    // Runs the GUI thread's event loop until `done` holds.
    static bool waitFor(const std::function<bool()>& done)
    {
        // The result tells whether `done` held before kWaitMs ran out; tests wrap it in
        // ASSERT_TRUE.
        return eventLoopWaitUntil(kWaitMs, done, 5);
    }

    QTemporaryDir dir;
    // Declared after dir, so the thread is destroyed before the temporary folder it uses is
    // removed.
    std::unique_ptr<SystemThread> thread;
};

// The message box is asked for on the system thread, shown as a signal on the GUI thread, and
// answered from there with answer(), which lets the waiting operation return No.
TEST_F(SystemThreadTest, AMessageBoxWaitsForTheAnswerFromTheGuiThread)
{
    QObject receiver;
    QString asked;
    // The receiver is the connection's context object, so the lambda runs on the receiver's
    // thread; the check inside proves that the request crossed to the GUI thread.
    QObject::connect(thread.get(), &SystemThread::messageBoxRequested, &receiver,
                     [&](const MessageRequest& request) {
                         asked = request.text;
                         EXPECT_EQ(QThread::currentThread(), receiver.thread());
                         thread->answer(MessageAnswer::No);
                     });
    std::optional<MessageAnswer> answer;
    // call<T> runs the function on the system thread and hands its return value to the callback on
    // the receiver's thread.
    thread->call<MessageAnswer>(
        [](CashSystem& system, PayoutPanel&) {
            return system.context().ui().messageBox(MessageIcon::Question, "Kestrova",
                                                    "Go on?", MessageButtons::YesNo);
        },
        &receiver, [&](MessageAnswer a) { answer = a; });
    // Both the box request and the result callback come through the GUI thread's events, so the
    // waiting must run that event loop rather than sleep.
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, MessageAnswer::No);
    EXPECT_EQ(asked, "Go on?");
}

// A post() request does not queue behind the operations, so it can run while the first operation
// spins its own event loop.
TEST_F(SystemThreadTest, OperationsRunInOrderAndARequestRunsInsideOnesWait)
{
    QObject receiver;
    std::vector<int> order;  // touched on the system thread only until the end
    std::atomic<bool> flag{false};
    std::atomic<bool> done{false};
    // The first operation records 1 if the flag was set within kWaitMs and -1 if it was not, so a
    // post that waited behind the operations shows up as -1.
    thread->perform([&](CashSystem&, PayoutPanel&) {
        // The first operation waits until a request sets the flag.
        order.push_back(eventLoopWaitUntil(kWaitMs, [&] { return flag.load(); }, 5) ? 1 : -1);
    });
    // The second operation is queued behind the first; its completion callback reaches the test
    // through the receiver and sets done.
    thread->perform([&](CashSystem&, PayoutPanel&) { order.push_back(2); }, &receiver,
                    [&] { done = true; });
    // Not an operation: it runs while the first one waits.
    thread->post([&](CashSystem&, PayoutPanel&) { flag = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    // {1, 2} shows that the request ran during the first operation's wait and that the second
    // operation started only after the first had ended.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// busyChanged fires once when the queue goes from empty to work and once when it drains, not once
// for each operation.
TEST_F(SystemThreadTest, BusyFromTheFirstQueuedOperationToTheLast)
{
    QSignalSpy busy(thread.get(), &SystemThread::busyChanged);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        thread->perform([&](CashSystem&, PayoutPanel&) {
            eventLoopPause(20);
            ++ran;
        });
    // busy() is already true when perform returns, before the queued operations have had to run.
    EXPECT_TRUE(thread->busy());
    // Exactly two signals: true at the first operation and false after the third; a toggle for
    // each operation would give six.
    ASSERT_TRUE(waitFor([&] { return ran == 3 && busy.count() == 2; }));
    EXPECT_EQ(busy.at(0).at(0).toBool(), true);
    EXPECT_EQ(busy.at(1).at(0).toBool(), false);
    EXPECT_FALSE(thread->busy());
}

// The 200 lines come from one operation, so the test sees how they are gathered before they are
// sent to the GUI thread.
TEST_F(SystemThreadTest, EventsTextComesInBatchesAndWhole)
{
    QSignalSpy text(thread.get(), &SystemThread::eventsText);
    std::atomic<bool> done{false};
    QObject receiver;
    thread->perform(
        [](CashSystem& system, PayoutPanel&) {
            for (int i = 0; i < 200; ++i) system.context().events().AppendLine("line " + std::to_string(i));
        },
        &receiver, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    // Delivers any eventsText signal that was still queued behind the completion callback.
    QCoreApplication::processEvents();
    QString all;
    for (const auto& args : text) all += args.at(0).toString();
    EXPECT_TRUE(all.startsWith("line 0\r\nline 1\r\n"));
    EXPECT_TRUE(all.endsWith("line 199\r\n"));
    // Each line ends in \r\n, so 200 separators means no line was lost or sent twice across the
    // batches.
    EXPECT_EQ(all.count("\r\n"), 200);
    // One operation's lines arrive together, not one signal a line.
    EXPECT_LE(text.count(), 2);
}

// The connected lambda never calls answer(), so the operation stays blocked in its message box.
TEST_F(SystemThreadTest, EndsWhileAMessageBoxIsUnanswered)
{
    std::atomic<bool> asked{false};
    QObject::connect(thread.get(), &SystemThread::messageBoxRequested, thread.get(),
                     [&](const MessageRequest&) { asked = true; });
    thread->perform([](CashSystem& system, PayoutPanel&) {
        system.context().ui().messageBox(MessageIcon::Exclamation, "Kestrova", "Nobody answers");
    });
    ASSERT_TRUE(waitFor([&] { return asked.load(); }));
    // The box gets its safe answer and the thread ends.
    thread.reset();
    SUCCEED();
}

TEST_F(SystemThreadTest, ACallbackIsDroppedWhenItsWindowHasGone)
{
    std::atomic<bool> ran{false};
    bool called = false;
    // The receiver is on the heap so that it can be destroyed while the operation still runs.
    auto receiver = std::make_unique<QObject>();
    thread->perform(
        [&](CashSystem&, PayoutPanel&) {
            // The 50 ms pause keeps the operation running until after the receiver is gone.
            eventLoopPause(50);
            ran = true;
        },
        receiver.get(), [&] { called = true; });
    receiver.reset();
    ASSERT_TRUE(waitFor([&] { return ran.load() && !thread->busy(); }));
    // Delivers anything still queued for the GUI thread, so a callback that had been sent would
    // run before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
