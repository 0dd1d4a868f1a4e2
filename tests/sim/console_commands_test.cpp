// The console's own payout, route, level and maintenance commands against a
// simulated device in process: the real protocol library frames (and, with
// eVXP on, encrypts) the console's bytes over an in-memory port, and the
// device answers them. What the console reads back must be the device's truth.
#include "devices/maintenance.h"
#include "devices/payout.h"
#include "devices/routes_levels.h"
#include "devices/setup.h"
#include "link/exchange.h"
#include "platform/settings_keys.h"
#include "sim/base_commands.h"
#include "sim/device.h"
#include "tests/sim/stock_rig.h"
#include "tests/support/memory_transport.h"
#include "tests/support/recording_ui.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using sim::test::Bytes;
using vxp::VxpCommand;

// The one port number used everywhere in the rig: the library opens it and the record addresses
// it, so the two must agree or no frame reaches the simulated device.
constexpr uint8_t kPort = 3;

// One memory port with one simulated device on it, the console's library
// and link in front.
class ConsoleRig {
public:
    // Fields are built in their declaration order below, not in the order of this list: settings
    // needs dir's path, ports needs clock, and library needs the ports' factory and the clock.
    // Reordering the fields breaks construction. Encryption is on unless the caller passes false.
    explicit ConsoleRig(sim::DeviceConfig config, bool encrypted = true)
        : settings(dir.path().toStdString()),
          ports(clock),
          port(ports.add(kPort)),
          library(ports.factory(), clock.clock()),
          link(library, settings, ui),
          device(config, sim::commandsFor(config.type))
    {
        // The link's pauses return at once.
        link.setPause([](int) {});
        // The setting is written as "0" when encrypted and "1" when not; send reads the outcome
        // back through link.encryptionDisabled().
        writeText(settings, keys::kRunEvxp, encrypted ? "0" : "1");
        // The peer plays the wire. Every written byte goes into one shared decoder, which keeps a
        // partial frame across calls. A completed frame is handled only if its masked address is
        // the device's; frames for other addresses get no answer. The answers' wire bytes are
        // joined into what the port returns.
        port.peer = [this](const Bytes& written) {
            Bytes out;
            for (uint8_t b : written)
                if (auto frame = decoder.feed(b, clock.now))
                    if ((frame->addr & vxp::kAddressMask) == device.address()) {
                        const sim::Answer a = device.handle(*frame);
                        out.insert(out.end(), a.wire.begin(), a.wire.end());
                    }
            return out;
        };
        // Only kPort is opened; PortCount must match the filled entries.
        vxp::VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = kPort;
        library.openMultiple(list);

        // The record is set up as the console would know the device before bring-up; the fixed key
        // from the config is what lets NegotiateKeys succeed.
        record.DeviceType = uint8_t(config.type);
        record.DeviceName = DeviceTypeName(record.DeviceType);
        record.Command.PortNumber = kPort;
        record.Command.VxpAddress = config.address;
        record.Command.setFixedKey(config.fixedKey);
    }

    // Key negotiation and setup as the console brings a device up.
    void bringUp()
    {
        // A failed assertion here returns from bringUp alone, carrying the last message the UI
        // recorded.
        ASSERT_TRUE(link.NegotiateKeys(record.Command, record.CommandInfo)) << lastMessage();
        ASSERT_TRUE(SetupDevice(link, record)) << lastMessage();
    }

    // One command through the checking exchange (encrypted unless eVXP is
    // off); the reply bytes.
    Bytes send(const Bytes& bytes)
    {
        // The test bytes are written straight into the record's command, so what the console's own
        // helpers send next uses the same command and key state. Encryption follows the link, so
        // the helper serves both eVXP modes.
        VxpCommand& c = record.Command;
        c.Encrypted = link.encryptionDisabled() ? 0 : 1;
        c.CommandLength = uint8_t(bytes.size());
        std::copy(bytes.begin(), bytes.end(), c.CommandBytes);
        record.CommandInfo.CommandName = "TEST";
        // A failed exchange is a non-fatal failure; whatever the response buffer holds is still
        // returned.
        EXPECT_TRUE(link.TransmitCommand(c, record.CommandInfo, record.DeviceName)) << lastMessage();
        return Bytes(c.ResponseBytes, c.ResponseBytes + c.ResponseLength);
    }

    void enable()
    {
        ASSERT_EQ(send({0x0A}), Bytes{0xF0});
        // Coriva and Arvenis get the single 0x0A command. Every other type also needs 0x5C
        // answered with 0xF0.
        if (record.DeviceType != kTypeCoriva && record.DeviceType != kTypeArvenis) {
            ASSERT_EQ(send({0x5C}), Bytes{0xF0});
        }
    }

    // Polls until the device has nothing more to say; how many polls had events.
    int drain()
    {
        // Returns the number of polls before the first bare 0xF0 reply. Example: a Lumera paying
        // four notes answers five polls with events (four notes, then DISPENSED), so drain returns
        // 5. After 100 event replies it fails and returns -1.
        for (int n = 0; n < 100; ++n)
            if (send({0x07}) == Bytes{0xF0}) return n;
        ADD_FAILURE() << "the device kept reporting events";
        return -1;
    }

    // Empty when nothing was recorded, so it can always be streamed into an assertion.
    std::string lastMessage() const { return ui.messages().empty() ? "" : ui.messages().back().text; }

    // The simulator's own per-channel stock, compared against what the console read back.
    std::vector<int32_t> simLevels() const
    {
        std::vector<int32_t> out;
        for (std::size_t i = 0; i < device.state().stock.channelCount(); ++i)
            out.push_back(int32_t(device.state().stock.level(i)));
        return out;
    }

    QTemporaryDir dir;
    SettingsStore settings;
    test::RecordingUi ui;
    test::ManualClock clock;
    test::MemoryPorts ports;
    // Refers into ports, set by ports.add(kPort), and is valid as long as ports lives.
    test::MemoryTransport& port;
    vxp::Library library;
    Link link;
    // One decoder for the rig, so a frame split across writes still decodes.
    vxp::FrameDecoder decoder;
    sim::Device device;
    PayDeviceRecord record;
};

// Uses the channel count that setup read, so it is called after bringUp; the settings take effect
// when RefreshChannelInfo pushes routes.
void routeEveryChannelTo(ConsoleRig& rig, std::string_view route)
{
    for (std::size_t i = 0; i < rig.record.ChannelCount; ++i)
        writeText(rig.settings, keys::noteRoute(int(i), rig.record.DeviceName), route);
}

TEST(ConsoleCommands, LumeraPaysWhatTheConsoleAsksAndTheLevelsAgree)
{
    ConsoleRig rig(sim::test::lumera());
    rig.bringUp();
    ASSERT_EQ(rig.record.ProtocolVersion, 6);
    routeEveryChannelTo(rig, keys::kRoutePayout);
    ASSERT_TRUE(RefreshChannelInfo(rig.link, rig.record)) << rig.lastMessage();
    EXPECT_EQ(rig.record.ChannelLevels, rig.simLevels());
    EXPECT_EQ(rig.record.MinimumPayouts, std::vector<int32_t>{500});
    // Checks that RefreshChannelInfo pushed the route into the device, not only into the record.
    EXPECT_EQ(rig.device.state().stock.route(3), sim::Route::Payout);

    rig.enable();
    rig.record.PayoutRequests[0].Amount = 8500;
    ASSERT_TRUE(TestPayoutAmount(rig.link, rig.record));
    // A test payout moves nothing, so there are no events to drain.
    EXPECT_EQ(rig.drain(), 0);
    ASSERT_TRUE(SetPayoutAmount(rig.link, rig.record));
    EXPECT_EQ(rig.drain(), 5);  // four notes, then DISPENSED

    ASSERT_TRUE(RefreshChannelInfo(rig.link, rig.record));
    EXPECT_EQ(rig.record.ChannelLevels, (std::vector<int32_t>{2, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(rig.device.state().paid.at("EUR"), 8500u);
    // lastCount is set only once the device has counted encrypted packets.
    EXPECT_TRUE(rig.device.keys().lastCount.has_value());  // it all went encrypted
}

TEST(ConsoleCommands, TheConsolesDefaultRouteSendsALumerasNotesToTheCashbox)
{
    ConsoleRig rig(sim::test::lumera());
    rig.bringUp();
    // No NOTEROUTE settings: the console pushes "Cashbox" for every channel.
    ASSERT_TRUE(RefreshChannelInfo(rig.link, rig.record));
    EXPECT_EQ(rig.record.ChannelRoutes[0], "Cashbox");
    EXPECT_EQ(rig.device.state().stock.route(0), sim::Route::Cashbox);
    rig.enable();
    rig.record.PayoutRequests[0].Amount = 500;
    EXPECT_FALSE(SetPayoutAmount(rig.link, rig.record));
    // This is the same code that a 40.00 request gets with 38.80 stored in the next test. Here
    // nothing is routed to payout.
    EXPECT_EQ(ClassifyReply(rig.record.Command).code, 0x01);
}

TEST(ConsoleCommands, RefusalsReachTheConsoleWithTheirReason)
{
    ConsoleRig rig(sim::test::coriva(6));
    rig.bringUp();
    rig.record.PayoutRequests[0].Amount = 500;
    EXPECT_FALSE(TestPayoutAmount(rig.link, rig.record));
    EXPECT_EQ(ClassifyReply(rig.record.Command).code, 0x04);  // not enabled yet

    rig.enable();
    rig.record.PayoutRequests[0].Amount = 4000;  // 38.80 stored
    EXPECT_FALSE(TestPayoutAmount(rig.link, rig.record));
    EXPECT_EQ(ClassifyReply(rig.record.Command).code, 0x01);

    // A Coriva's float: 16-bit minimum payout.
    rig.record.FloatRequests[0].Amount = 1000;
    // The Coriva's 16-bit minimum payout field; 5 fits it.
    rig.record.FloatRequests[0].MinPayout = 5;
    ASSERT_TRUE(SetFloatAmount(rig.link, rig.record));
    rig.record.PayoutRequests[0].Amount = 100;
    EXPECT_FALSE(SetPayoutAmount(rig.link, rig.record));
    EXPECT_EQ(ClassifyReply(rig.record.Command).code, 0x03);  // the float is running
    rig.drain();
    // After the float finishes, exactly the 10.00 floated amount stays for payout.
    EXPECT_EQ(rig.device.state().stock.payoutValue("EUR"), 1000u);
}

TEST(ConsoleCommands, LevelsRoutesAndDenominationsBelowVersion6)
{
    sim::DeviceConfig c = sim::test::coriva(5);
    // Unencrypted, and offered version 5 through the hopper level setting, which is written before
    // bringUp because setup reads it.
    ConsoleRig rig(c, false);
    writeInt(rig.settings, keys::kHopperPrLevel, 5);
    rig.bringUp();
    ASSERT_EQ(rig.record.ProtocolVersion, 5);

    ASSERT_TRUE(SetValueLevel(rig.link, rig.record, 7, 3));  // 0.10
    ASSERT_TRUE(SetValueRoute(rig.link, rig.record, 1, 0));  // 0.01 to the cash box
    ASSERT_TRUE(RefreshChannelInfo(rig.link, rig.record)) << rig.lastMessage();
    // Only the fourth channel (0.10) changed, to 7; the rest keep 10.
    EXPECT_EQ(rig.record.ChannelLevels, (std::vector<int32_t>{10, 10, 10, 7, 10, 10, 10, 10}));
    EXPECT_EQ(rig.record.ChannelRoutes[0], "Cashbox");
    EXPECT_EQ(rig.record.ChannelRoutes[1], "Payout");
    EXPECT_EQ(rig.record.MinimumPayouts, std::vector<int32_t>{1});

    rig.enable();
    rig.record.PayoutDenominations.assign(8, {});
    rig.record.PayoutDenominations[7].Amount = 2;  // two 2.00
    rig.record.PayoutDenominations[3].Amount = 1;  // one 0.10
    // PayoutDenominationCount counts the filled entries, here 2 out of the 8.
    rig.record.PayoutDenominationCount = 2;
    ASSERT_TRUE(SetPayoutByDenomination(rig.link, rig.record));
    rig.drain();
    EXPECT_EQ(rig.simLevels(), (std::vector<int32_t>{10, 10, 10, 6, 10, 10, 10, 8}));
    // 2 × 200 + 1 × 10 = 410. The 0.10 level drops 7→6 and the 2.00 level drops 10→8.
    EXPECT_EQ(rig.device.state().paid.at("EUR"), 410u);
}

TEST(ConsoleCommands, PellisInChannelReportModeShowsItsNotesAndActsOnTheNewest)
{
    sim::DeviceConfig c = sim::test::pellis();
    c.channels = {{500, "EUR"}, {1000, "EUR"}, {1000, "EUR"}, {2000, "EUR"}};
    ConsoleRig rig(c);
    // Set before bringUp; with it, the device is put in channel report mode.
    writeBool(rig.settings, keys::kFloatValueDisplayOff, true);
    rig.bringUp();
    ASSERT_TRUE(RefreshChannelInfo(rig.link, rig.record)) << rig.lastMessage();
    EXPECT_TRUE(rig.device.state().channelReport);
    // Four stored notes, one per channel, but 10.00 is listed once: stored values are distinct.
    EXPECT_EQ(rig.record.StoredNoteValues, (std::vector<int32_t>{500, 1000, 2000}));
    EXPECT_EQ(rig.record.ChannelLevels, (std::vector<int32_t>{1, 1, 1, 1}));
    ASSERT_TRUE(SetValueRoute(rig.link, rig.record, 1, 2));  // the second 10.00 channel
    EXPECT_EQ(rig.device.state().stock.route(1), sim::Route::Cashbox);

    rig.enable();
    rig.record.PendingNoteActions[0] = "Stack";
    rig.record.PendingNoteActions[1] = "Payout";
    rig.record.PendingNoteCount = 2;
    ASSERT_TRUE(ProcessNextNote(rig.link, rig.record));
    // Busy stacking: the payout waits in the queue.
    ASSERT_TRUE(ProcessNextNote(rig.link, rig.record));
    // The payout stays queued while the stack is under way; after a drain the next call sends it.
    EXPECT_EQ(rig.record.PendingNoteCount, 1);
    rig.drain();
    ASSERT_TRUE(ProcessNextNote(rig.link, rig.record));
    EXPECT_EQ(rig.record.PendingNoteCount, 0);
    rig.drain();

    ASSERT_TRUE(RefreshChannelInfo(rig.link, rig.record));
    EXPECT_EQ(rig.record.StoredNoteValues, std::vector<int32_t>{500});
    EXPECT_EQ(rig.device.state().stock.cashbox(), 1u);
    // One note ended in the cashbox and 10.00 was paid; only the 5.00 remains listed.
    EXPECT_EQ(rig.device.state().paid.at("EUR"), 1000u);
}

TEST(ConsoleCommands, MaintenanceReadsAndWritesWhatTheDeviceKeeps)
{
    sim::DeviceConfig c = sim::test::lumera();
    c.interfaces = {"VXP", "CC1", "MDB"};
    ConsoleRig rig(c);
    rig.bringUp();

    ASSERT_TRUE(GetInterfaceData(rig.link, rig.record)) << rig.lastMessage();
    EXPECT_EQ(rig.record.InterfaceCodeCount, 3);
    // The first InterfaceCodeCount entries must equal the configured codes, in order.
    EXPECT_EQ(std::vector<std::string>(rig.record.InterfaceCodes.begin(), rig.record.InterfaceCodes.begin() + 3),
              c.interfaces);

    rig.record.OptionTableByte = 0x21;
    rig.record.OptionTableFlag = true;
    ASSERT_TRUE(UpdateOptionTable(rig.link, rig.record));
    EXPECT_EQ(rig.device.state().optionTable[6], 0x21);
    EXPECT_EQ(rig.device.state().optionTable[35], 0xEE);
    // The new option table is stored, but the device keeps answering at 0 until it restarts.
    EXPECT_EQ(rig.device.address(), 0);  // the device moves only as it starts again

    rig.record.UserOptions = {1, 2, 3, 4, 5};
    rig.record.UserOptionCount = 5;
    ASSERT_TRUE(SetUserOptions(rig.link, rig.record, UserOptionsMode::Write));
    // Cleared first, so the read must refill it from the device.
    rig.record.UserOptions.clear();
    ASSERT_TRUE(SetUserOptions(rig.link, rig.record, UserOptionsMode::Read));
    EXPECT_EQ(rig.record.UserOptions, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    ASSERT_TRUE(SmartEmpty(rig.link, rig.record));
    rig.drain();
    ASSERT_TRUE(GetSmartEmptyData(rig.link, rig.record)) << rig.lastMessage();
    const std::string& text = rig.ui.eventsText();
    // GetSmartEmptyData writes one line per value as currency, value and count, then an unknown
    // count.
    EXPECT_NE(text.find("EUR 5.00 3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EUR 50.00 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Unknown count:0\r\n"), std::string::npos) << text;
    EXPECT_EQ(rig.device.state().stock.cashbox(), 8u);

    ASSERT_TRUE(GetErrorStatus(rig.link, rig.record));
    EXPECT_EQ(ReplyDataByte(rig.record), 16);
}

TEST(ConsoleCommands, AUserKeyIsTheFixedKeyAfterTheReset)
{
    ConsoleRig rig(sim::test::coriva(6));
    rig.bringUp();
    rig.record.UserKey = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ASSERT_TRUE(SetUserKey(rig.link, rig.record));
    // Encrypted commands still go with the old key until the reset.
    EXPECT_EQ(rig.send({0x07}), Bytes{0xF0});
    ASSERT_TRUE(Reset(rig.link, rig.record));

    // The eight user-key bytes read as a little-endian integer: 0x01 becomes the low byte.
    rig.record.Command.setFixedKey(0x0807060504030201ull);
    ASSERT_TRUE(rig.link.NegotiateKeys(rig.record.Command, rig.record.CommandInfo)) << rig.lastMessage();
    // The reset left it disabled, and its polls say so.
    EXPECT_EQ(rig.send({0x07}), (Bytes{0xF0, 0xE8, 0xF1}));
}

}  // namespace
}  // namespace kestrova
