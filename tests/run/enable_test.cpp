/*
 * Tests the enable sequence, the coin acceptor disable and the bag barcode request against a
 * TableRig. The rig's simulated device answers byte commands from a table keyed by command and
 * records every command it receives. Each test loads the answers it needs and builds a record
 * through deviceOf. It then calls the function under test with rig.link and checks the result, the
 * recorded commands and the UI records.
 */
#include "run/enable.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

using namespace kestrova;
using test::Bytes;

namespace {

// Fills the fields these functions read and has the rig prepare the record's Command, so its
// exchanges reach this rig's device.
PayDeviceRecord deviceOf(test::TableRig& rig, uint8_t type, uint8_t channels)
{
    PayDeviceRecord d;
    d.DeviceType = type;
    d.DeviceName = DeviceTypeName(type);
    d.ChannelCount = channels;
    rig.prepare(d.Command);
    return d;
}

}  // namespace

TEST(EnableSequence, SendsEachTypesCommandsInOrder)
{
    const Bytes events{0x19}, payout{0x5C}, mask2{0x02, 0xFF, 0xFF}, mask3{0x02, 0xFF, 0xFF, 0xFF},
        enable{0x0A};
    struct Case {
        uint8_t type;
        uint8_t channels;
        std::vector<Bytes> sent;
    };
    // Mask length follows the channel count for the types that vary it: 16 channels fit two 0xFF
    // bytes and 17 need three. A Pellis sends {0x5C, 0x00} in place of the events and payout
    // commands. The unknown type 42 sends nothing and still succeeds.
    const Case cases[] = {
        {kTypeValidator, 20, {events, mask2, enable}},  // two mask bytes whatever the channels
        {kTypeCoriva, 8, {enable}},
        {kTypeArvenis, 8, {enable}},
        {kTypeLumera, 16, {events, payout, mask2, enable}},
        {kTypeLumera, 17, {events, payout, mask3, enable}},
        {kTypeKordPayout, 24, {events, payout, mask3, enable}},
        {kTypeKord, 17, {events, mask3, enable}},
        {kTypePellis, 20, {Bytes{0x5C, 0x00}, mask2, enable}},
        {42, 4, {}},
    };
    for (const auto& c : cases) {
        test::TableRig rig;
        // Only the expected commands get 0xF0, and any other command sent would show up in the
        // comparison below.
        for (const auto& b : c.sent) rig.device.answers[b] = {0xF0};
        auto d = deviceOf(rig, c.type, c.channels);
        EXPECT_TRUE(EnableDevice(rig.link, d)) << int(c.type);
        EXPECT_EQ(rig.device.commands(), c.sent) << int(c.type) << " with " << int(c.channels);
    }
}

TEST(EnableSequence, StopsAtTheFirstFailedExchange)
{
    test::TableRig rig;
    rig.device.answers[{0x19}] = {0xF0};
    rig.device.unknownReply = std::nullopt;  // ENABLE_PAYOUT_DEVICE times out
    // The 0x19 succeeds and the payout command gets no reply, so the mask and enable are never
    // sent.
    auto d = deviceOf(rig, kTypeLumera, 4);
    EXPECT_FALSE(EnableDevice(rig.link, d));
    EXPECT_EQ(rig.device.commands().size(), 2u);
}

TEST(EnableSequence, APellisThatCanOnlyBeEmptiedAsksTheOperator)
{
    for (const auto answer : {MessageAnswer::Yes, MessageAnswer::No}) {
        test::TableRig rig;
        rig.device.answers[{0x5C, 0x01}] = {0xF5, 0x04};
        rig.device.answers[{0x3F}] = {0xF0};
        rig.device.answers[{0x02, 0xFF, 0xFF}] = {0xF0};
        rig.device.answers[{0x0A}] = {0xF0};
        rig.ui.queueAnswer(answer);
        auto d = deviceOf(rig, kTypePellis, 4);
        // This turns the Pellis opening command into {0x5C, 0x01}, and its {0xF5, 0x04} reply
        // raises one Yes/No message. Yes sends 0x3F and ends the sequence; No carries on with the
        // mask and the enable.
        d.FloatValueWithStored = 1;
        EXPECT_TRUE(EnableDevice(rig.link, d));
        ASSERT_EQ(rig.ui.messages().size(), 1u);
        EXPECT_EQ(rig.ui.messages()[0].text,
                  "Pellis unit has reponded with an Empty Only response. Send the empty command");
        EXPECT_EQ(rig.ui.messages()[0].buttons, MessageButtons::YesNo);
        const std::vector<Bytes> yes{{0x5C, 0x01}, {0x3F}};
        const std::vector<Bytes> no{{0x5C, 0x01}, {0x02, 0xFF, 0xFF}, {0x0A}};
        EXPECT_EQ(rig.device.commands(), answer == MessageAnswer::Yes ? yes : no);
    }
}

TEST(CoinAcceptor, OnlyAnArvenisIsSentTheDisable)
{
    test::TableRig rig;
    rig.device.answers[{0x49, 0x01}] = {0xF0};
    auto arvenis = deviceOf(rig, kTypeArvenis, 8);
    EXPECT_TRUE(DisableCoinAcceptor(rig.link, arvenis));
    // A Coriva gets false and nothing is sent, as the single recorded command shows.
    auto coriva = deviceOf(rig, kTypeCoriva, 8);
    EXPECT_FALSE(DisableCoinAcceptor(rig.link, coriva));
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{{0x49, 0x01}}));
}

TEST(BagBarcode, DigitsBecomeTheLabelAndAFailureKeepsTheStoredBarcode)
{
    test::TableRig rig;
    // Each byte after the 0xF0 becomes two digits, so 1, 2, 3, 4 give "01020304".
    rig.device.answers[{0x65}] = {0xF0, 1, 2, 3, 4};
    auto kord = deviceOf(rig, kTypeKord, 4);
    EXPECT_TRUE(RequestBagBarcode(rig.link, kord));
    EXPECT_EQ(kord.Run.BagBarcode, "01020304");
    EXPECT_EQ(rig.ui.mainWindow().bagBarcode, "01020304");
    EXPECT_NE(rig.ui.eventsText().find("KORD Request:\r\n     REQUEST KORD BARCODE"),
              std::string::npos);

    // A timeout and a 0xF2 reply both fail. The record keeps its barcode, while the label falls
    // back to "00000000" and a message is shown.
    for (const std::optional<Bytes>& reply : {std::optional<Bytes>{}, std::optional<Bytes>{{0xF2}}}) {
        rig.ui.clearRecords();
        rig.device.overrideNext({0x65}, reply);
        EXPECT_FALSE(RequestBagBarcode(rig.link, kord));
        EXPECT_EQ(kord.Run.BagBarcode, "01020304");
        EXPECT_EQ(rig.ui.mainWindow().bagBarcode, "00000000");
        ASSERT_FALSE(rig.ui.messages().empty());
        EXPECT_EQ(rig.ui.messages().back().text, "Unable to retrieve cash bag barcode.");
    }
}
