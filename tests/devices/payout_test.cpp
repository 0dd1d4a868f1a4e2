// Payout, float, denomination, Pellis note and minimum payout commands
// against an in-memory device that answers from a table.
#include "devices/payout.h"
#include "devices/setup.h"
#include "platform/settings_keys.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kestrova;
using namespace vxp;
using test::Bytes;
using test::operator+;
using test::TableRig;

namespace {

// The currency code that requests carry from protocol version 6, placed after the amount or group
// it belongs to.
const Bytes kEur{'E', 'U', 'R'};

// A device with the given channels; its currency table lists each channel's
// currency once, and every request slot carries its currency.
PayDeviceRecord makeDevice(uint8_t type, uint8_t version, std::vector<int32_t> values,
                           std::vector<std::string> currencies = {})
{
    PayDeviceRecord d;
    d.DeviceType = type;
    d.DeviceName = DeviceTypeName(type);
    d.ProtocolVersion = version;
    d.ChannelCount = uint8_t(values.size());
    d.ChannelValues = std::move(values);
    // With no currencies given every channel is "EUR", so the tables below hold one currency and
    // one request slot.
    if (currencies.empty()) currencies.assign(d.ChannelValues.size(), "EUR");
    d.ChannelCurrencies = currencies;
    d.ChannelLevels.assign(d.ChannelCount, 0);
    d.ChannelRoutes.assign(d.ChannelCount, "");
    // Distinct currencies keep their first-seen order, so {"EUR", "GBP", "USD"} fills slots 0, 1
    // and 2 in that order; the minimum payout test relies on this order.
    for (const auto& c : currencies)
        if (std::find(d.Currencies.begin(), d.Currencies.end(), c) == d.Currencies.end())
            d.Currencies.push_back(c);
    d.CurrencyCount = uint8_t(d.Currencies.size());
    // One minimum payout, payout request and float request per distinct currency, each starting at
    // 0.
    d.MinimumPayouts.assign(d.Currencies.size(), 0);
    for (const auto& c : d.Currencies) {
        d.PayoutRequests.push_back({0, 0, c});
        d.FloatRequests.push_back({0, 0, c});
    }
    // Denomination requests are per channel, so an index here is a channel index, not a currency
    // index.
    d.PayoutDenominations.assign(d.ChannelCount, {});
    d.FloatDenominations.assign(d.ChannelCount, {});
    return d;
}

class PayoutTest : public ::testing::Test {
protected:
    PayoutTest() : PayoutTest(TableRig::Mode::Plain) {}
    explicit PayoutTest(TableRig::Mode mode) : rig(mode) {}

    // Replaces the record and prepares its Command with the rig. Tests call this again for each
    // case, so every case starts from a newly built record.
    PayDeviceRecord& use(PayDeviceRecord d)
    {
        device = std::move(d);
        rig.prepare(device.Command);
        return device;
    }
    std::vector<Bytes> sent() const { return rig.device.commands(); }
    // Joins every shown message text, one per line; an empty string means no message was shown.
    std::string messages() const
    {
        std::string all;
        for (const auto& m : rig.ui.messages()) all += m.text + "\n";
        return all;
    }

    TableRig rig;
    PayDeviceRecord device;
};

using Command = bool (*)(Link&, PayDeviceRecord&);

}  // namespace

TEST_F(PayoutTest, PayoutAmountLayoutFollowsTheProtocolVersion)
{
    struct Case {
        const char* name;
        uint8_t version;
        Command command;
        Bytes bytes;
    };
    // 1250 goes as four bytes, least significant first: 0x04E2 gives E2 04 00 00. From version 6
    // the currency and a final option byte follow, and test and pay differ only in that byte (0x19
    // against 0x58). At version 5 the request ends after the amount.
    const Case cases[] = {
        {"test at 6", 6, TestPayoutAmount, Bytes{0x33, 0xE2, 0x04, 0x00, 0x00} + kEur + Bytes{0x19}},
        {"pay at 6", 6, SetPayoutAmount, Bytes{0x33, 0xE2, 0x04, 0x00, 0x00} + kEur + Bytes{0x58}},
        {"pay at 7", 7, SetPayoutAmount, Bytes{0x33, 0xE2, 0x04, 0x00, 0x00} + kEur + Bytes{0x58}},
        {"pay at 5", 5, SetPayoutAmount, {0x33, 0xE2, 0x04, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        use(makeDevice(kTypeLumera, c.version, {500, 1000}));
        device.PayoutRequests[0].Amount = 1250;
        // Received commands are cleared so that sent() holds only this case's request. The answer
        // is keyed on the exact expected bytes.
        rig.device.clearReceived();
        rig.device.answers[c.bytes] = {0xF0};
        EXPECT_TRUE(c.command(rig.link, device)) << c.name;
        EXPECT_EQ(sent(), std::vector<Bytes>{c.bytes}) << c.name;
        // The test payout and the real payout record the same command name.
        EXPECT_EQ(device.CommandInfo.CommandName, "cmd_SET_PAYOUT_AMOUNT");
    }
}

TEST_F(PayoutTest, ATestPayoutBelowProtocolSixIsRefusedAndNothingIsSent)
{
    // Below 6 the payout command has no option byte: its "test" would pay.
    for (uint8_t version : std::initializer_list<uint8_t>{4, 5}) {
        use(makeDevice(kTypeCoriva, version, {10, 50}));
        device.PayoutRequests[0].Amount = 230;
        rig.device.clearReceived();
        rig.ui.clearRecords();
        // An accepting reply is ready for anything sent, so the false result can only come from
        // the refusal before sending.
        rig.device.unknownReply = Bytes{0xF0};
        EXPECT_FALSE(TestPayoutAmount(rig.link, device)) << int(version);
        EXPECT_TRUE(sent().empty()) << int(version);
        ASSERT_EQ(rig.ui.messages().size(), 1u);
        // The single message names the device and its protocol version.
        EXPECT_NE(rig.ui.messages()[0].text.find("Coriva (protocol " + std::to_string(version) +
                                                 ") has no test payout"),
                  std::string::npos)
            << rig.ui.messages()[0].text;
        // The record is classified NotSent, so a caller cannot mistake it for a device reply.
        EXPECT_EQ(ClassifyReply(device.Command).kind, ReplyKind::NotSent);
    }
}

TEST_F(PayoutTest, FloatAmountLayoutFollowsVersionAndType)
{
    // Minimum payout 0.50 (0x32), float down to 20.00 (0x7D0).
    const Bytes min2{0x32, 0x00}, min4{0x32, 0x00, 0x00, 0x00}, amount{0xD0, 0x07, 0x00, 0x00};
    struct Case {
        uint8_t type;
        uint8_t version;
        Bytes bytes;
    };
    // At version 5 the minimum payout takes two bytes for Coriva and Arvenis but four for Lumera.
    // At version 6 Arvenis also takes four while Coriva keeps two. Version 6 adds the currency and
    // the 0x58 byte for every type.
    const Case cases[] = {
        {kTypeCoriva, 5, Bytes{0x3D} + min2 + amount},
        {kTypeArvenis, 5, Bytes{0x3D} + min2 + amount},
        {kTypeLumera, 5, Bytes{0x3D} + min4 + amount},
        {kTypeCoriva, 6, Bytes{0x3D} + min2 + amount + kEur + Bytes{0x58}},
        {kTypeArvenis, 6, Bytes{0x3D} + min4 + amount + kEur + Bytes{0x58}},
        {kTypeLumera, 6, Bytes{0x3D} + min4 + amount + kEur + Bytes{0x58}},
    };
    for (const auto& c : cases) {
        use(makeDevice(c.type, c.version, {100, 200}));
        device.FloatRequests[0].Amount = 2000;
        device.FloatRequests[0].MinPayout = 50;
        rig.device.clearReceived();
        EXPECT_TRUE(SetFloatAmount(rig.link, device));
        EXPECT_EQ(sent(), std::vector<Bytes>{c.bytes})
            << "type " << int(c.type) << " version " << int(c.version);
        EXPECT_EQ(device.CommandInfo.CommandName, "cmd_SET_FLOAT_AMOUNT");
    }
}

TEST_F(PayoutTest, DenominationRequestListsTheChannelsAskedFor)
{
    // Channels 1 and 3 (from 0) asked for 2 and 5 notes. The entry byte is
    // the number of groups sent, whether the caller counted the two channels
    // asked for or every channel it filled (four, two of them with nothing
    // asked): a device refuses a count that disagrees with the groups. The
    // layout is the same at every protocol version.
    for (uint8_t version : std::initializer_list<uint8_t>{5, 6}) {
        for (const auto& [payout, callerCount] :
             {std::pair{true, 2}, std::pair{false, 2}, std::pair{true, 4}, std::pair{false, 4}}) {
            use(makeDevice(kTypeLumera, version, {500, 1000, 2000, 5000}));
            auto& wanted = payout ? device.PayoutDenominations : device.FloatDenominations;
            auto& count = payout ? device.PayoutDenominationCount : device.FloatDenominationCount;
            wanted[1].Amount = 2;
            wanted[3].Amount = 5;
            count = uint8_t(callerCount);
            rig.device.clearReceived();
            EXPECT_TRUE(payout ? SetPayoutByDenomination(rig.link, device)
                               : SetFloatByDenomination(rig.link, device));
            // The request is the command byte (0x46 payout, 0x44 float), the group count 2, then
            // one group per channel asked for: count in two bytes, channel value in four,
            // currency. Channel 1's 1000 is E8 03 00 00 and channel 3's 5000 is 88 13 00 00. A
            // single 0x58 closes the request.
            const Bytes expected = Bytes{uint8_t(payout ? 0x46 : 0x44), 0x02} +
                                   Bytes{0x02, 0x00, 0xE8, 0x03, 0x00, 0x00} + kEur +
                                   Bytes{0x05, 0x00, 0x88, 0x13, 0x00, 0x00} + kEur + Bytes{0x58};
            EXPECT_EQ(sent(), std::vector<Bytes>{expected}) << int(version) << payout << callerCount;
            // The caller's count is reset to 0 after sending, so the same request is not sent
            // again.
            EXPECT_EQ(count, 0);
            EXPECT_EQ(device.CommandInfo.CommandName,
                      payout ? "cmd_SET_PAYOUT_DENOMINATION" : "cmd_SET_FLOAT_DENOMINATION");
        }
    }
}

TEST_F(PayoutTest, DirectCommandsAreFalseOnlyForATwoByteRefusal)
{
    // The direct commands are sent once, whatever the reply: no resend for
    // GETTING_DATA, no pause after a failure reply, no message.
    struct Reply {
        const char* name;
        std::optional<Bytes> reply;
        bool result;
    };
    // Only a two-byte reply starting F5 gives false. A three-byte F5, the F2 reply and no reply at
    // all all return true.
    const Reply replies[] = {
        {"ok", Bytes{0xF0}, true},
        {"level not sufficient", Bytes{0xF5, 0x01}, false},
        {"not exact amount", Bytes{0xF5, 0x02}, false},
        {"busy", Bytes{0xF5, 0x03}, false},
        {"getting data", Bytes{0xF5, 0x05}, false},
        {"three-byte F5", Bytes{0xF5, 0x01, 0x00}, true},
        {"unknown command", Bytes{0xF2}, true},
        {"time-out", std::nullopt, true},
    };
    const std::pair<const char*, Command> commands[] = {
        {"payout", SetPayoutAmount},
        {"test payout", TestPayoutAmount},
        {"float", SetFloatAmount},
        {"payout by denomination", SetPayoutByDenomination},
        {"float by denomination", SetFloatByDenomination},
    };
    for (const auto& [commandName, command] : commands) {
        for (const auto& r : replies) {
            use(makeDevice(kTypeLumera, 6, {500, 1000}));
            device.PayoutRequests[0].Amount = 500;
            device.FloatRequests[0].Amount = 500;
            device.PayoutDenominations[0].Amount = 1;
            device.FloatDenominations[0].Amount = 1;
            rig.device.clearReceived();
            rig.device.answers.clear();
            rig.device.unknownReply = r.reply;
            EXPECT_EQ(command(rig.link, device), r.result) << commandName << ": " << r.name;
            // After a time-out the library puts a SYNC first; it is not a resend.
            std::vector<Bytes> received = sent();
            std::erase(received, Bytes{0x11});
            EXPECT_EQ(received.size(), 1u) << commandName << ": " << r.name;
        }
    }
    // Checked once after all 5 × 8 = 40 runs: none paused and none showed a message.
    EXPECT_TRUE(rig.pauses.empty());
    EXPECT_EQ(messages(), "");
}

TEST_F(PayoutTest, ReplyClassificationNamesTheRefusal)
{
    use(makeDevice(kTypeLumera, 6, {500}));
    device.PayoutRequests[0].Amount = 500;
    // 500 is 0x01F4, so the amount bytes are F4 01 00 00.
    const Bytes payout = Bytes{0x33, 0xF4, 0x01, 0, 0} + kEur + Bytes{0x58};
    // The one-shot replies are used in the order queued before the table answer applies: the
    // refusal, then no reply, then F4, then F0 from the table.
    rig.device.overrideNext(payout, Bytes{0xF5, 0x01});
    rig.device.overrideNext(payout, std::nullopt);
    rig.device.overrideNext(payout, Bytes{0xF4});
    rig.device.answers[payout] = {0xF0};

    EXPECT_FALSE(SetPayoutAmount(rig.link, device));
    auto outcome = ClassifyReply(device.Command);
    EXPECT_EQ(outcome.kind, ReplyKind::Refused);
    EXPECT_EQ(RefusalReasonText(outcome.code), "LEVEL_NOT_SUFFICIENT");

    // A time-out still returns true under the direct command rule; ClassifyReply separates it as
    // NoReply carrying the time-out status.
    EXPECT_TRUE(SetPayoutAmount(rig.link, device));
    outcome = ClassifyReply(device.Command);
    EXPECT_EQ(outcome.kind, ReplyKind::NoReply);
    EXPECT_EQ(outcome.status, kStatusTimeout);

    EXPECT_TRUE(SetPayoutAmount(rig.link, device));
    outcome = ClassifyReply(device.Command);
    EXPECT_EQ(outcome.kind, ReplyKind::Other);
    EXPECT_EQ(outcome.code, 0xF4);

    EXPECT_TRUE(SetPayoutAmount(rig.link, device));
    EXPECT_EQ(ClassifyReply(device.Command).kind, ReplyKind::Accepted);
    // A code with no name prints as "reason" and its decimal value, so 0x2A reads "reason 42".
    EXPECT_EQ(RefusalReasonText(0x2A), "reason 42");
}

TEST_F(PayoutTest, RequestsThatCannotBeSentAreRefusedBeforeSending)
{
    struct Case {
        const char* name;
        uint8_t type;
        std::function<void(PayDeviceRecord&)> set;
        Command command;
        const char* says;
    };
    // Each case breaks one rule checked before sending. Messages show amounts with two decimals
    // and number channels from 1, so index 1 reads "channel 2". 0x10000 cents is "655.36", one
    // past what two bytes hold. 70000 exceeds the 65535 of a 16-bit count.
    const Case cases[] = {
        {"negative payout", kTypeLumera, [](auto& d) { d.PayoutRequests[0].Amount = -1250; },
         SetPayoutAmount, "Lumera: the payout amount -12.50 EUR is negative; nothing was sent"},
        {"negative test payout", kTypeCoriva,
         [](auto& d) { d.PayoutRequests[0].Amount = INT32_MIN; }, TestPayoutAmount,
         "payout amount -21474836.48 EUR is negative"},
        {"negative float", kTypeLumera, [](auto& d) { d.FloatRequests[0].Amount = -5; },
         SetFloatAmount, "the float amount -0.05 EUR is negative"},
        {"negative minimum payout", kTypeLumera,
         [](auto& d) {
             d.FloatRequests[0].Amount = 1000;
             d.FloatRequests[0].MinPayout = -100;
         },
         SetFloatAmount, "the minimum payout -1.00 EUR is negative"},
        {"coin minimum payout beyond 16 bits", kTypeCoriva,
         [](auto& d) {
             d.FloatRequests[0].Amount = 1000;
             d.FloatRequests[0].MinPayout = 0x10000;
         },
         SetFloatAmount, "the minimum payout 655.36 EUR is more than this device can take"},
        {"negative count", kTypeLumera,
         [](auto& d) {
             d.PayoutDenominations[1].Amount = -2;
             d.PayoutDenominationCount = 1;
         },
         SetPayoutByDenomination, "channel 2 asks for -2 notes or coins"},
        {"count beyond 16 bits", kTypeLumera,
         [](auto& d) {
             d.FloatDenominations[0].Amount = 70000;
             d.FloatDenominationCount = 1;
         },
         SetFloatByDenomination, "channel 1 asks for 70000 notes or coins"},
        {"currency not three letters", kTypeLumera,
         [](auto& d) {
             d.PayoutRequests[0].Amount = 100;
             d.PayoutRequests[0].Currency = "EU";
         },
         SetPayoutAmount, "the currency \"EU\" is not a three-letter code"},
    };
    for (const auto& c : cases) {
        use(makeDevice(c.type, 6, {500, 1000}));
        c.set(device);
        // The record still holds the refusal of an earlier exchange.
        device.Command.ResponseStatus = kStatusReplyReceived;
        device.Command.ResponseLength = 2;
        device.Command.ResponseBytes[0] = 0xF5;
        device.Command.ResponseBytes[1] = 0x01;
        rig.ui.clearRecords();
        rig.device.clearReceived();
        EXPECT_FALSE(c.command(rig.link, device)) << c.name;
        EXPECT_TRUE(sent().empty()) << c.name;
        // The stale F5 01 from the earlier exchange must not make this command read as Refused.
        EXPECT_EQ(ClassifyReply(device.Command).kind, ReplyKind::NotSent)
            << c.name << ": the earlier reply is not this command's";
        ASSERT_EQ(rig.ui.messages().size(), 1u) << c.name;
        EXPECT_NE(rig.ui.messages()[0].text.find(c.says), std::string::npos)
            << c.name << ": " << rig.ui.messages()[0].text;
        // Every refusal message carries the title "Kestrova".
        EXPECT_EQ(rig.ui.messages()[0].title, "Kestrova");
    }

    // A refused denomination request is used up: it is not left pending.
    use(makeDevice(kTypeLumera, 6, {500}));
    device.FloatDenominations[0].Amount = -1;
    device.FloatDenominationCount = 1;
    EXPECT_FALSE(SetFloatByDenomination(rig.link, device));
    // The count is 0 after the refusal.
    EXPECT_EQ(device.FloatDenominationCount, 0);
}

TEST_F(PayoutTest, ADenominationRequestTooLongForOneCommandIsNotSent)
{
    // 29 channels of 9 bytes each do not fit the 255 bytes of a command.
    use(makeDevice(kTypeLumera, 6, std::vector<int32_t>(29, 500)));
    for (auto& w : device.PayoutDenominations) w.Amount = 1;
    device.PayoutDenominationCount = 29;
    EXPECT_FALSE(SetPayoutByDenomination(rig.link, device));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(device.PayoutDenominationCount, 0);
    ASSERT_EQ(rig.ui.messages().size(), 1u);
    // 29 groups of 2 + 4 + 3 = 9 bytes make 261. The command byte, the group count and the final
    // option byte bring it to 264.
    EXPECT_NE(rig.ui.messages()[0].text.find("would be 264 bytes"), std::string::npos);
}

TEST_F(PayoutTest, DirectCommandsAreLoggedWhenTheCommsLogIsShown)
{
    use(makeDevice(kTypeLumera, 6, {500}));
    device.PayoutRequests[0].Amount = 500;
    rig.link.setCommsLogShown(false);
    EXPECT_TRUE(SetPayoutAmount(rig.link, device));
    // With the log hidden no line is written; once shown, a line names the command.
    EXPECT_EQ(rig.ui.commsLog().lineCount(), 0);
    rig.link.setCommsLogShown(true);
    EXPECT_TRUE(SetPayoutAmount(rig.link, device));
    bool named = false;
    for (const auto& line : rig.ui.commsLog().lines())
        named = named || line.find("cmd_SET_PAYOUT_AMOUNT") != std::string::npos;
    EXPECT_TRUE(named);
}

namespace {
class EncryptedPayoutTest : public PayoutTest {
protected:
    // The same fixture with the rig built in encrypted mode.
    EncryptedPayoutTest() : PayoutTest(TableRig::Mode::Encrypted) {}
};
}  // namespace

TEST_F(EncryptedPayoutTest, CommandsAreEncryptedUnlessEvxpIsOff)
{
    use(makeDevice(kTypeLumera, 6, {500}));
    device.PayoutRequests[0].Amount = 500;
    // One queued "Stack" gives ProcessNextNote something to send.
    device.PendingNoteActions[0] = "Stack";
    device.PendingNoteCount = 1;
    const Bytes minimum = Bytes{0x3E} + kEur;
    // The reply after F0 is read least significant first: 0A 00 00 00 gives a minimum of 10.
    rig.device.answers[minimum] = {0xF0, 0x0A, 0, 0, 0};

    EXPECT_TRUE(SetPayoutAmount(rig.link, device));
    EXPECT_TRUE(ProcessNextNote(rig.link, device));
    EXPECT_TRUE(GetMinimumPayout(rig.link, device));
    ASSERT_EQ(rig.device.received().size(), 3u);
    for (const auto& r : rig.device.received()) EXPECT_TRUE(r.encrypted);
    EXPECT_EQ(device.MinimumPayouts[0], 10);

    // After the run-evxp setting is written as "1", the same three commands go unencrypted.
    writeText(rig.settings, keys::kRunEvxp, "1");
    rig.device.clearReceived();
    // The first ProcessNextNote used up the queue, so it is refilled.
    device.PendingNoteCount = 1;
    EXPECT_TRUE(SetPayoutAmount(rig.link, device));
    EXPECT_TRUE(ProcessNextNote(rig.link, device));
    EXPECT_TRUE(GetMinimumPayout(rig.link, device));
    ASSERT_EQ(rig.device.received().size(), 3u);
    for (const auto& r : rig.device.received()) EXPECT_FALSE(r.encrypted);
}

TEST_F(PayoutTest, PellisQueueFollowsTheDevicesAnswers)
{
    use(makeDevice(kTypePellis, 6, {500, 1000}));
    device.PendingNoteActions[0] = "Stack";
    device.PendingNoteActions[1] = "Pay";
    device.PendingNoteCount = 2;

    // Busy: nothing is taken off the queue, and the same action goes again.
    rig.device.overrideNext({0x43}, Bytes{0xF5, 0x03});
    rig.device.answers[{0x43}] = {0xF0};
    EXPECT_TRUE(ProcessNextNote(rig.link, device));
    EXPECT_EQ(device.PendingNoteCount, 2);
    EXPECT_EQ(device.PendingNoteActions[0], "Stack");
    EXPECT_EQ(device.CommandInfo.CommandName, "cmd_STACK_NOTE");

    EXPECT_TRUE(ProcessNextNote(rig.link, device));
    // The accepted action is removed and "Pay" moves to the front.
    EXPECT_EQ(device.PendingNoteCount, 1);
    EXPECT_EQ(device.PendingNoteActions[0], "Pay");

    // Any word but "Stack" pays; a refusal other than busy still uses it up.
    rig.device.answers[{0x42}] = {0xF5, 0x04};
    EXPECT_TRUE(ProcessNextNote(rig.link, device));
    EXPECT_EQ(device.CommandInfo.CommandName, "cmd_PAYOUT_NOTE");
    EXPECT_EQ(device.PendingNoteCount, 0);

    // An empty queue sends nothing.
    EXPECT_FALSE(ProcessNextNote(rig.link, device));
    // The empty-queue call adds nothing to the commands sent.
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x43}, {0x43}, {0x42}}));
}

TEST_F(PayoutTest, PellisLinkFailureDropsTheWholeQueue)
{
    use(makeDevice(kTypePellis, 6, {500}));
    for (int i = 0; i < 3; ++i) device.PendingNoteActions[std::size_t(i)] = "Pay";
    device.PendingNoteCount = 3;
    // Only the first of three actions is tried. The time-out returns false and clears all three,
    // without a message box.
    rig.device.overrideNext({0x42}, std::nullopt);
    EXPECT_FALSE(ProcessNextNote(rig.link, device));
    EXPECT_EQ(device.PendingNoteCount, 0);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(rig.ui.messages().empty());
    // The note may have been paid: the events window says it is not known.
    EXPECT_NE(rig.ui.eventsText().find(
                  "System Request:\r\n     NO REPLY FROM Pellis TO cmd_PAYOUT_NOTE (COMMAND "
                  "TIME-OUT): OUTCOME NOT KNOWN, THE FOLLOWING POLLS SHOW WHETHER IT IS PAYING"),
              std::string::npos)
        << rig.ui.eventsText();

    // A count beyond the table is held to the table.
    device.PendingNoteCount = 500;
    for (auto& a : device.PendingNoteActions) a = "Pay";
    EXPECT_TRUE(ProcessNextNote(rig.link, device));
    EXPECT_EQ(device.PendingNoteCount, int16_t(kMaxPendingNoteActions - 1));
}

TEST_F(PayoutTest, MinimumPayoutIsAskedPerCurrencyUntilARefusal)
{
    use(makeDevice(kTypeCoriva, 6, {100, 200, 500}, {"EUR", "GBP", "USD"}));
    device.MinimumPayouts = {7, 8, 9};
    // EUR answers 0x32, which is 50. The GBP refusal stops the loop, so USD is never asked and GBP
    // and USD keep 8 and 9. The call still returns true without a message.
    rig.device.answers[Bytes{0x3E, 'E', 'U', 'R'}] = {0xF0, 0x32, 0x00, 0x00, 0x00};
    rig.device.answers[Bytes{0x3E, 'G', 'B', 'P'}] = {0xF4};
    rig.device.answers[Bytes{0x3E, 'U', 'S', 'D'}] = {0xF0, 0x01, 0x00, 0x00, 0x00};
    EXPECT_TRUE(GetMinimumPayout(rig.link, device));
    EXPECT_EQ(device.MinimumPayouts, (std::vector<int32_t>{50, 8, 9}));
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x3E, 'E', 'U', 'R'}, {0x3E, 'G', 'B', 'P'}}));
    EXPECT_EQ(device.CommandInfo.CommandName, "GET_NOTE_MIN_PAYOUT");
    EXPECT_TRUE(rig.ui.messages().empty());
}

TEST_F(PayoutTest, MinimumPayoutRepliesAreReadWithinTheirLength)
{
    struct Case {
        const char* name;
        uint8_t version;
        std::optional<Bytes> reply;
        bool result;
        int32_t minimum;  // MinimumPayouts[0] afterwards (it starts at 7)
        const char* says;  // the message, or "" for none
    };
    // Version 5 reads whatever amount bytes follow F0, least significant first: 2C 01 is 300 and
    // 01 00 01 00 is 65537. Values past 32 bits, or a version 6 top byte of 0x80 or more, are held
    // at INT32_MAX. Version 6 needs five bytes and ignores extras. F2 returns true unchanged. F5
    // 04 returns false silently. A short reply or a time-out returns false with a message.
    const Case cases[] = {
        {"v5 two bytes", 5, Bytes{0xF0, 0x2C, 0x01}, true, 300, ""},
        {"v5 four bytes", 5, Bytes{0xF0, 0x01, 0x00, 0x01, 0x00}, true, 65537, ""},
        {"v5 no amount", 5, Bytes{0xF0}, false, 7, "carries no amount"},
        {"v5 beyond 32 bits", 5, Bytes{0xF0, 0, 0, 0, 0, 1}, true, INT32_MAX, ""},
        {"v6 top byte 0x80", 6, Bytes{0xF0, 0x00, 0x00, 0x00, 0x80}, true, INT32_MAX, ""},
        {"v6 all ones", 6, Bytes{0xF0, 0xFF, 0xFF, 0xFF, 0xFF}, true, INT32_MAX, ""},
        {"v6 largest", 6, Bytes{0xF0, 0xFF, 0xFF, 0xFF, 0x7F}, true, INT32_MAX, ""},
        {"v6 extra bytes ignored", 6, Bytes{0xF0, 0x64, 0, 0, 0, 0xFF}, true, 100, ""},
        {"v6 short", 6, Bytes{0xF0, 0x64, 0x00}, false, 7,
         "The minimum payout reply of Coriva for EUR is too short: 3 bytes where 5 are needed"},
        {"v6 refused", 6, Bytes{0xF2}, true, 7, ""},
        {"v6 cannot now", 6, Bytes{0xF5, 0x04}, false, 7, ""},
        {"v6 time-out", 6, std::nullopt, false, 7, "COMMAND TIME-OUT"},
    };
    for (const auto& c : cases) {
        use(makeDevice(kTypeCoriva, c.version, {100}));
        device.MinimumPayouts = {7};
        rig.ui.clearRecords();
        // Version 6 adds the currency; version 5 sends 0x3E alone.
        const Bytes command = c.version >= 6 ? Bytes{0x3E} + kEur : Bytes{0x3E};
        rig.device.overrideNext(command, c.reply);
        EXPECT_EQ(GetMinimumPayout(rig.link, device), c.result) << c.name;
        EXPECT_EQ(device.MinimumPayouts[0], c.minimum) << c.name;
        // An empty expected text means no message should be shown.
        if (*c.says == '\0') {
            EXPECT_TRUE(rig.ui.messages().empty()) << c.name;
        } else {
            ASSERT_EQ(rig.ui.messages().size(), 1u) << c.name;
            EXPECT_NE(rig.ui.messages()[0].text.find(c.says), std::string::npos)
                << c.name << ": " << rig.ui.messages()[0].text;
        }
    }
}

TEST(FormatAmountTest, TwoDecimalsWithSign)
{
    // The amount is in hundredths and printed with two decimals, sign first. The two minimum
    // values, whose magnitude does not fit their type, must still print in full: INT64_MIN gives
    // "-92233720368547758.08".
    EXPECT_EQ(FormatAmount(0), "0.00");
    EXPECT_EQ(FormatAmount(5), "0.05");
    EXPECT_EQ(FormatAmount(1250), "12.50");
    EXPECT_EQ(FormatAmount(-5), "-0.05");
    EXPECT_EQ(FormatAmount(-1250), "-12.50");
    EXPECT_EQ(FormatAmount(INT32_MIN), "-21474836.48");
    EXPECT_EQ(FormatAmount(INT64_MIN), "-92233720368547758.08");
}
