// The real protocol library and exchange against kestrova-sim on ptys.
#include "link/exchange.h"
#include "run/cash_system.h"
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace kestrova;
using namespace vxp;

namespace {

// Drives the real Library and Link against a kestrova-sim process over pseudo-terminals. It
// checks, through the simulator's per-command execution counters, that each command runs on the
// device as often as the tests require despite dropped, corrupted or refused frames. The
// LinkSimTest fixture opens one port, sends a SYNC and zeroes the counters, so every test starts
// from a fresh session. Its send() loads bytes into the shared VxpCommand and transmits them, and
// reply() reads the answer back from that same object. The remaining tests build a whole
// CashSystem on the same simulator, or run kestrova-cli as a separate process against it.
constexpr uint8_t kPort = 30;  // the demo system's first port: addresses 0, 1 and 16
constexpr uint8_t kPoll = 0x07;

class LinkSimTest : public ::testing::Test {
protected:
    // Opens the port at address 0 and fails the test unless openSingle returns 1; every test then
    // works through this one open Library and Link.
    LinkSimTest()
        : settings(dir.path().toStdString()),
          library(ttyTransportFactory()),
          link(library, settings, ui)
    {
        // The link's pauses go to this lambda, which only records their lengths in milliseconds,
        // so a test can check which waits were asked for.
        link.setPause([this](int ms) { pauses.push_back(ms); });
        command.PortNumber = kPort;
        command.VxpAddress = 0;
        command.TimeoutMs = 300;
        // Two attempts per command: the tests below show that one dropped frame is recovered,
        // while two dropped frames end in a timeout.
        command.RetryLevel = 2;
        info.CommandName = "POLL_CMD";
        EXPECT_EQ(library.openSingle(command), 1);
        send({0x11});  // every session starts with a SYNC
        // Zeroes the simulator's counters after the SYNC, so executions() counts only what each
        // test itself sends.
        sim.control("reset-counts");
    }

    // Overwrites the fixture's command bytes and transmits them under whatever address, command
    // name and retry level the test has set; the result is whatever TransmitCommand reports.
    bool send(std::initializer_list<uint8_t> bytes)
    {
        command.setCommand(bytes);
        return link.TransmitCommand(command, info, "Lumera");
    }

    std::vector<uint8_t> reply() const
    {
        // Copies ResponseLength bytes starting at ResponseBytes, so an empty answer gives an empty
        // vector.
        return {command.ResponseBytes, command.ResponseBytes + command.ResponseLength};
    }

    // Declaration order is construction order. The simulator comes before the library, so the ptys
    // exist when the port is opened. The temporary folder comes before settings, which takes its
    // path. Settings and ui come before link, which is built from them.
    test::SimProcess sim;
    QTemporaryDir dir;
    SettingsStore settings;
    test::RecordingUi ui;
    Library library;
    Link link;
    VxpCommand command;
    VxpCommandInfo info;
    std::vector<int> pauses;
};

}  // namespace

TEST_F(LinkSimTest, ACommandIsAnsweredAndExecutedOnce)
{
    EXPECT_TRUE(send({kPoll}));
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(reply(), std::vector<uint8_t>{0xF0});
    // The packet seen on the wire is longer than the one-byte plain reply.
    EXPECT_GT(info.WireReceive.PacketLength, 5);
    EXPECT_EQ(sim.executions(kPort, 0, kPoll), 1u);
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(LinkSimTest, ALostReplyIsRetriedAndTheCommandExecutedExactlyOnce)
{
    // The simulator spoils its first reply; the retry gets the answer without the command running
    // a second time.
    sim.control("corrupt 1");
    EXPECT_TRUE(send({kPoll}));
    EXPECT_EQ(reply(), std::vector<uint8_t>{0xF0});
    EXPECT_EQ(sim.executions(kPort, 0, kPoll), 1u);
}

TEST_F(LinkSimTest, ALostCommandIsRetriedAndExecutedOnce)
{
    // The first command frame never reaches the device, so the command runs only on the retry.
    sim.control("drop 1");
    EXPECT_TRUE(send({kPoll}));
    EXPECT_EQ(sim.executions(kPort, 0, kPoll), 1u);
}

TEST_F(LinkSimTest, NoReplyInAnyAttemptIsATimeOut)
{
    // Both attempts allowed by RetryLevel 2 are dropped: the command never runs, and exactly one
    // message reaches the UI.
    sim.control("drop 2");
    EXPECT_FALSE(send({kPoll}));
    EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, "VXP error to POLL_CMD command COMMAND TIME-OUT");
    EXPECT_EQ(sim.executions(kPort, 0, kPoll), 0u);
}

TEST_F(LinkSimTest, RefusalsFollowTheirReason)
{
    // GETTING_DATA three times, then the command runs.
    sim.control("refuse 3 5");
    EXPECT_TRUE(send({kPoll}));
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(sim.executions(kPort, 0, kPoll), 1u);
    // These refusals are retried without any recorded pause.
    EXPECT_TRUE(pauses.empty());

    // A single refusal with reason 3 gives one 500 ms pause and then a failure reply; the count
    // staying at 1 shows the command did not run again.
    sim.control("refuse 1 3");
    EXPECT_TRUE(send({kPoll}));
    EXPECT_EQ(command.ResponseStatus, kStatusFailureReply);
    EXPECT_EQ(pauses, std::vector<int>{500});

    // Reason 1 makes send return false and leaves the refusal bytes F5 01 as the reply, with no UI
    // message.
    sim.control("refuse 1 1");
    EXPECT_FALSE(send({kPoll}));
    EXPECT_EQ(reply(), (std::vector<uint8_t>{0xF5, 0x01}));
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_EQ(sim.executions(kPort, 0, kPoll), 1u);
}

TEST_F(LinkSimTest, AnUnknownCommandIsAFailureReply)
{
    // An answer that reports failure still counts as a completed transmission, so send returns
    // true while the status is kStatusFailureReply.
    EXPECT_TRUE(send({0x9C}));
    EXPECT_EQ(command.ResponseStatus, kStatusFailureReply);
    EXPECT_EQ(reply(), std::vector<uint8_t>{0xF2});
}

TEST_F(LinkSimTest, TwoDevicesOnOnePortAnswerEachAtItsAddress)
{
    // The fixture only sent a SYNC to address 0, so each address gets its own SYNC before the
    // POLL; the counters are kept per port, address and command.
    for (uint8_t address : {uint8_t(0), uint8_t(16), uint8_t(1)}) {
        command.VxpAddress = address;
        EXPECT_TRUE(send({0x11})) << int(address);
        EXPECT_TRUE(send({kPoll})) << int(address);
        EXPECT_EQ(sim.executions(kPort, address, kPoll), 1u) << int(address);
    }
    command.VxpAddress = 5;  // nobody there
    // One attempt is enough to show a timeout at an address where no device answers.
    command.RetryLevel = 1;
    EXPECT_FALSE(send({kPoll}));
    EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
}

TEST_F(LinkSimTest, AVanishedPortIsReportedOnceWithItsTtyAndComesBackWhenPluggedIn)
{
    // Read before unplugging, because the loss message quotes the tty path the port had.
    const std::string pty = sim.ptyPath(kPort);
    sim.control("unplug COM30");
    // Each of the four sends fails with kStatusPortError, yet only one UI message is raised.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(send({kPoll})) << i;
        EXPECT_EQ(command.ResponseStatus, kStatusPortError) << i;
    }
    ASSERT_EQ(ui.messages().size(), 1u) << "one message for the loss, not a stream";
    EXPECT_EQ(ui.messages()[0].text,
              "COM30 (" + pty + ") is gone: the port was unplugged or its device lost power. "
              "Connect it again, then press StartSystem, or Halt and Run.");

    // Plugged in again, the next command finds the new tty by itself: no
    // restart, no explicit reopening.
    sim.control("plug COM30");
    // If a second message was raised, its text is streamed to explain the failure.
    EXPECT_TRUE(send({kPoll})) << (ui.messages().size() > 1 ? ui.messages()[1].text : "");
    EXPECT_EQ(command.ResponseStatus, kStatusReplyReceived);
    EXPECT_EQ(sim.executions(kPort, 0, kPoll), 1u);
    EXPECT_EQ(ui.messages().size(), 1u);
}

TEST_F(LinkSimTest, AfterAPayoutLostBothWaysTheNextCommandIsExecuted)
{
    // eVXP off, the payout's frame and its retry dropped on the line. The
    // device still remembers the POLL before it, whose flag the next POLL
    // would carry again without the SYNC the library now sends first.
    EXPECT_TRUE(send({kPoll}));
    // Both the payout frame and its single retry are dropped.
    sim.control("drop 2");
    command.setCommand({0x33, 0x64, 0x19, 0x00, 0x00});  // SET_PAYOUT_AMOUNT 65.00
    info.CommandName = "SET_PAYOUT_AMOUNT";
    EXPECT_FALSE(link.TransmitCommand(command, info, "Lumera"));
    EXPECT_EQ(command.ResponseStatus, kStatusTimeout);
    EXPECT_EQ(sim.executions(kPort, 0, 0x33), 0u);

    info.CommandName = "POLL_CMD";
    EXPECT_TRUE(send({kPoll}));
    // The fixture's reset-counts cleared the constructor's SYNC, so the one SYNC counted below is
    // the one the library sent after the lost payout.
    EXPECT_EQ(sim.executions(kPort, 0, kPoll), 2u) << "executed, not answered from the cache";
    EXPECT_EQ(sim.executions(kPort, 0, 0x11), 1u);
}

// The demo system running; the first port is pulled and plugged in again.
TEST(PortLossSim, HaltAndRunBringAPluggedBackPortBackWithoutARestart)
{
    test::SimProcess sim;
    QTemporaryDir dir;
    SettingsStore settings(dir.path().toStdString());
    writeText(settings, keys::kSearchAddresses, "0, 1, 16");
    test::RecordingUi ui;
    Library library(ttyTransportFactory());
    Link link(library, settings, ui);
    // A no-op pause keeps start-up and ticks from waiting.
    link.setPause([](int) {});
    CashSystem cash(link);
    // A path inside the temporary folder that is never created, passed as the first two
    // StartSystem paths beside the simulator's port folder.
    const std::string noSysfs = dir.path().toStdString() + "/sys";
    ASSERT_TRUE(cash.StartSystem({noSysfs, noSysfs, sim.portFolder()}));
    ASSERT_TRUE(cash.Run());
    // Drops the start-up messages, so only those about the lost port are counted.
    ui.clearRecords();

    const std::string pty = sim.ptyPath(kPort);
    sim.control("unplug COM30");
    for (int i = 0; i < 3; ++i) cash.Tick();
    ASSERT_EQ(ui.messages().size(), 1u);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the port and its tty.
    EXPECT_EQ(ui.messages()[0].text.rfind("COM30 (" + pty + ") is gone", 0), 0u)
        << ui.messages()[0].text;

    sim.control("plug COM30");
    // Zeroing the counters here means the POLL checks below count only what Halt, Run and the next
    // Tick sent after the port came back.
    sim.control("reset-counts");
    cash.Halt();
    ASSERT_TRUE(cash.Run()) << (ui.messages().size() > 1 ? ui.messages().back().text : "");
    cash.Tick();
    EXPECT_EQ(ui.messages().size(), 1u) << ui.messages().back().text;
    EXPECT_GE(sim.executions(kPort, 0, kPoll), 1u);
    // Port 31 must also be polled again, not only the port that was pulled.
    EXPECT_GE(sim.executions(31, 0, kPoll), 1u);
}

TEST_F(LinkSimTest, APortHeldByAnotherProgramCannotBeOpened)
{
    // The fixture's library still holds port 30 open, so a second Library's openSingle returns 0
    // with a message saying the port is in use.
    Library other(ttyTransportFactory());
    VxpCommand probe = command;
    OpenError error;
    EXPECT_EQ(other.openSingle(probe, &error), 0);
    EXPECT_NE(error.message.find("in use"), std::string::npos) << error.message;
}

using test::CliRun;
using test::runCli;

TEST(CliSend, PrintsTheCommsLogBlockOfTheExchange)
{
    test::SimProcess sim;
    // runCli starts kestrova-cli as its own process, which talks to the simulator started above.
    const CliRun run = runCli("send --port 30 --address 0 11");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\nPlain Receive data : F0 \n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Plain Transmit data: 11 \n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Command name: "), std::string::npos) << run.output;
}

TEST(CliSend, EachRunExecutesItsCommand)
{
    test::SimProcess sim;
    // Each run is a new process with a new session, so the counter must rise by one per run: a
    // fresh process's command is executed rather than taken for a repeat.
    for (int run = 1; run <= 3; ++run) {
        const CliRun send = runCli("send --port 30 --address 0 07");
        EXPECT_EQ(send.status, 0) << send.output;
        EXPECT_EQ(sim.executions(30, 0, 0x07), uint64_t(run))
            << "a later run's command is not taken for a retry of an earlier one";
    }
}

TEST(CliSend, ReportsFailuresWithANonZeroStatus)
{
    test::SimProcess sim;
    struct Case {
        const char* args;
        int status;
        const char* says;
    };
    // Status 1 marks a failed exchange or port; status 2 marks arguments refused before anything
    // is sent.
    const Case cases[] = {
        {"send --port 30 --address 9 07", 1, "COMMAND TIME-OUT"},
        {"send --port 77 --address 0 07", 1, "COM77"},
        {"send --port 30 --address 0 ZZ", 2, "not a hexadecimal byte"},
        {"send --port 30 07", 2, "usage"},
        {"send --port 30 --address 0 --encrypted 07", 1, "The host has no key set"},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}
