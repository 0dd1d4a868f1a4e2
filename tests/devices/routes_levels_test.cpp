// Routes, levels and the Pellis store against an in-memory device that
// answers from a table.
#include "devices/routes_levels.h"
#include "devices/setup.h"
#include "platform/settings_keys.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace vxp;
using test::Bytes;
using test::operator+;
using test::le32;
using test::TableRig;

namespace {

// Currency code appended to value addresses from protocol 6 on; tests also use it to build the
// minimum payout query (0x3E followed by these three bytes).
const Bytes kEur{'E', 'U', 'R'};

// Value-mode address of a channel: its value, and its currency from protocol 6.
Bytes address(int32_t value, uint8_t version = 6)
{
    // For a value of 10 at protocol 6 this gives the four little-endian bytes 0A 00 00 00 followed
    // by E U R, seven bytes in all; below protocol 6 it gives only the four value bytes.
    return version >= 6 ? le32(uint32_t(value)) + kEur : le32(uint32_t(value));
}

// Builds a one-currency device record whose per-channel vectors all have one entry per value:
// every currency is EUR, every level starts at 0 and every route starts empty. A value of 0 marks
// a channel that the refresh tests expect to be skipped.
PayDeviceRecord makeDevice(uint8_t type, uint8_t version, std::vector<int32_t> values)
{
    PayDeviceRecord d;
    d.DeviceType = type;
    d.DeviceName = DeviceTypeName(type);
    d.ProtocolVersion = version;
    d.ChannelCount = uint8_t(values.size());
    d.ChannelValues = std::move(values);
    d.ChannelCurrencies.assign(d.ChannelCount, "EUR");
    d.ChannelLevels.assign(d.ChannelCount, 0);
    d.ChannelRoutes.assign(d.ChannelCount, "");
    d.Currencies = {"EUR"};
    d.CurrencyCount = 1;
    d.MinimumPayouts = {0};
    return d;
}

// Fixture pairing the table-driven rig with one device record; each test or loop pass installs its
// device through use() before it sends anything.
class RoutesLevelsTest : public ::testing::Test {
protected:
    // Replaces the device, hands its Command to the rig, then clears the received commands and UI
    // records, so sent() and the message checks see only what the following call produces. Loops
    // call it once per case for that reason.
    PayDeviceRecord& use(PayDeviceRecord d)
    {
        device = std::move(d);
        rig.prepare(device.Command);
        rig.device.clearReceived();
        rig.ui.clearRecords();
        return device;
    }
    std::vector<Bytes> sent() const { return rig.device.commands(); }
    std::string onlyMessage() const
    {
        // Fails the test unless exactly one message was recorded, and returns an empty string
        // instead of indexing into an empty list.
        EXPECT_EQ(rig.ui.messages().size(), 1u);
        return rig.ui.messages().empty() ? "" : rig.ui.messages()[0].text;
    }
    // Writes a route text into the settings under the key for this channel and the current
    // device's name, which is where a note recycler's routes are read back from during a refresh.
    void storeRoute(int channel, const std::string& text)
    {
        writeText(rig.settings, keys::noteRoute(channel, device.DeviceName), text);
    }

    TableRig rig;
    PayDeviceRecord device;
};

}  // namespace

// Route 0 is Payout, route 1 is Cashbox, and any other byte, including 2 and 0xFF, falls back to
// the same unknown text.
TEST(RouteNameTest, NamesTheTwoRoutes)
{
    EXPECT_EQ(RouteName(0), "Payout");
    EXPECT_EQ(RouteName(1), "Cashbox");
    EXPECT_EQ(RouteName(2), "Unknown route");
    EXPECT_EQ(RouteName(0xFF), "Unknown route");
}

TEST_F(RoutesLevelsTest, CoinRecyclerLevelsAndRoutesAreReadPerChannel)
{
    // Channel 2 has no value: it is skipped and keeps what it had.
    use(makeDevice(kTypeCoriva, 6, {10, 20, 0, 100}));
    // Marks channel 2 so the test can show the refresh leaves a zero-value channel's level and
    // route untouched.
    device.ChannelLevels[2] = 99;
    device.ChannelRoutes[2] = "untouched";
    auto& a = rig.device.answers;
    // Levels come back as two little-endian bytes after F0, so 2C 01 reads as 0x012C = 300.
    a[Bytes{0x35} + address(10)] = {0xF0, 0x2C, 0x01};
    a[Bytes{0x3C} + address(10)] = {0xF0, 0x00};
    a[Bytes{0x35} + address(20)] = {0xF0, 0x00, 0x00};
    a[Bytes{0x3C} + address(20)] = {0xF0, 0x01};
    a[Bytes{0x35} + address(100)] = {0xF0, 0x05, 0x00};
    a[Bytes{0x3C} + address(100)] = {0xF0, 0x07};
    // The minimum payout reply carries four little-endian bytes, so 0A 00 00 00 reads as 10.
    a[Bytes{0x3E} + kEur] = {0xF0, 0x0A, 0x00, 0x00, 0x00};

    EXPECT_TRUE(RefreshChannelInfo(rig.link, device));
    // Route bytes map through RouteName: 00 gives Payout, 01 gives Cashbox and 07 gives the
    // unknown text.
    EXPECT_EQ(device.ChannelLevels, (std::vector<int32_t>{300, 0, 99, 5}));
    EXPECT_EQ(device.ChannelRoutes,
              (std::vector<std::string>{"Payout", "Cashbox", "untouched", "Unknown route"}));
    EXPECT_EQ(device.MinimumPayouts[0], 10);
    // For each channel with a value, the level read comes before the route read, and the single
    // minimum payout query comes last.
    EXPECT_EQ(sent(), (std::vector<Bytes>{
                          Bytes{0x35} + address(10), Bytes{0x3C} + address(10),
                          Bytes{0x35} + address(20), Bytes{0x3C} + address(20),
                          Bytes{0x35} + address(100), Bytes{0x3C} + address(100),
                          Bytes{0x3E} + kEur}));
    EXPECT_TRUE(rig.ui.messages().empty());
}

// An Arvenis at protocol 5 is addressed by the four value bytes alone, and its minimum payout
// query has no currency either.
TEST_F(RoutesLevelsTest, ValueAddressHasNoCurrencyBelowProtocol6)
{
    use(makeDevice(kTypeArvenis, 5, {50}));
    rig.device.answers[Bytes{0x35} + address(50, 5)] = {0xF0, 0x03, 0x00};
    rig.device.answers[Bytes{0x3C} + address(50, 5)] = {0xF0, 0x00};
    // A one-byte minimum payout value is still accepted here: F0 05 gives a minimum payout of 5.
    rig.device.answers[{0x3E}] = {0xF0, 0x05};
    EXPECT_TRUE(RefreshChannelInfo(rig.link, device));
    EXPECT_EQ(sent(), (std::vector<Bytes>{Bytes{0x35, 50, 0, 0, 0}, Bytes{0x3C, 50, 0, 0, 0},
                                          Bytes{0x3E}}));
    EXPECT_EQ(device.ChannelLevels[0], 3);
    EXPECT_EQ(device.MinimumPayouts[0], 5);
}

TEST_F(RoutesLevelsTest, NoteRecyclerIsSentItsStoredRoutes)
{
    // Channel 2 has no stored route: "Cashbox", sent as 3B 01.
    for (uint8_t version : std::initializer_list<uint8_t>{5, 6}) {
        for (uint8_t type : std::initializer_list<uint8_t>{kTypeLumera, kTypeKordPayout}) {
            use(makeDevice(type, version, {500, 1000, 2000, 5000}));
            storeRoute(0, "Payout");
            storeRoute(1, "0");
            storeRoute(3, "something else");
            // The rig answers any command without a table entry with a bare F0, so each route set
            // is accepted without listing all eight variants.
            rig.device.unknownReply = Bytes{0xF0};  // every route is taken
            for (int32_t v : device.ChannelValues)
                rig.device.answers[Bytes{0x35} + address(v, version)] = {0xF0, 0x04, 0x00};
            rig.device.answers[version >= 6 ? Bytes{0x3E} + kEur : Bytes{0x3E}] = {
                0xF0, 0, 0, 0, 0};

            EXPECT_TRUE(RefreshChannelInfo(rig.link, device)) << int(type) << int(version);
            // The routes follow from the stored texts: Payout gives Payout, while the text "0" and
            // the missing entry give Cashbox, and the text "something else" gives Payout.
            EXPECT_EQ(device.ChannelRoutes,
                      (std::vector<std::string>{"Payout", "Cashbox", "Cashbox", "Payout"}));
            EXPECT_EQ(device.ChannelLevels, (std::vector<int32_t>{4, 4, 4, 4}));
            const auto s = sent();
            // There are four channels, each with a level read followed by a route set, plus the
            // minimum payout query: 4 × 2 + 1 = 9 commands, so the route sets sit at the odd
            // indexes.
            ASSERT_EQ(s.size(), 9u);
            EXPECT_EQ(s[1], (Bytes{0x3B, 0x00} + address(500, version)));
            EXPECT_EQ(s[3], (Bytes{0x3B, 0x01} + address(1000, version)));
            EXPECT_EQ(s[5], (Bytes{0x3B, 0x01} + address(2000, version)));
            EXPECT_EQ(s[7], (Bytes{0x3B, 0x00} + address(5000, version)));
            // A route set is 3B, the route byte and the address: 2 + 7 = 9 bytes at protocol 6,
            // and 2 + 4 = 6 below it.
            EXPECT_EQ(s[5].size(), version >= 6 ? 9u : 6u);
        }
    }
}

// For these types the refresh sends nothing: each channel with a value gets level 0 and route
// Cashbox, and the minimum payouts collapse to a single zero.
TEST_F(RoutesLevelsTest, UnitsThatOnlyTakeMoneyInNeedNoCommandsAndHaveNoMinimumPayout)
{
    // A validator and a KORD pay nothing out: a KORD would refuse the
    // minimum payout question (F2), so neither is asked it.
    for (uint8_t type : {uint8_t(kTypeValidator), uint8_t(kTypeKord)}) {
        use(makeDevice(type, 6, {500, 0, 1000}));
        rig.device.answers[Bytes{0x3E} + kEur] = {0xF0, 0x64, 0, 0, 0};
        // Preset levels show that the refresh overwrites channels with values (back to 0) and
        // keeps the one whose value is 0.
        device.ChannelLevels = {3, 3, 3};
        device.MinimumPayouts = {250};
        EXPECT_TRUE(RefreshChannelInfo(rig.link, device));
        EXPECT_TRUE(sent().empty()) << int(type);
        EXPECT_EQ(device.ChannelLevels, (std::vector<int32_t>{0, 3, 0}));
        EXPECT_EQ(device.ChannelRoutes, (std::vector<std::string>{"Cashbox", "", "Cashbox"}));
        EXPECT_EQ(device.MinimumPayouts, std::vector<int32_t>{0});
        EXPECT_FALSE(PaysOut(device));
    }

    // A KORD Payout does pay out and is asked.
    use(makeDevice(kTypeKordPayout, 6, {}));
    rig.device.answers[Bytes{0x3E} + kEur] = {0xF0, 0x64, 0, 0, 0};
    EXPECT_TRUE(RefreshChannelInfo(rig.link, device));
    // A KORD Payout with no channels still sends exactly the minimum payout query, and 0x64 reads
    // as 100.
    EXPECT_EQ(sent(), std::vector<Bytes>{Bytes{0x3E} + kEur});
    EXPECT_EQ(device.MinimumPayouts[0], 100);
}

TEST_F(RoutesLevelsTest, ARefusedReadStopsTheRefreshQuietly)
{
    use(makeDevice(kTypeCoriva, 6, {10, 20, 50}));
    device.ChannelLevels = {1, 1, 1};
    rig.device.answers[Bytes{0x35} + address(10)] = {0xF0, 0x02, 0x00};
    rig.device.answers[Bytes{0x3C} + address(10)] = {0xF0, 0x00};
    // F4 is the failure reply; it ends the refresh at this channel, but RefreshChannelInfo still
    // returns true and shows no message.
    rig.device.answers[Bytes{0x35} + address(20)] = {0xF4};
    EXPECT_TRUE(RefreshChannelInfo(rig.link, device));
    // Only channel 1 was read before the refusal, so channels 2 and 3 keep their preset level of
    // 1.
    EXPECT_EQ(device.ChannelLevels, (std::vector<int32_t>{2, 1, 1}));
    EXPECT_EQ(sent().size(), 3u) << "nothing after the refusal, no minimum payout query";
    EXPECT_TRUE(rig.ui.messages().empty());
    // The failure status stays in the device's Command after the refresh, which is how a caller
    // can tell that the quiet stop happened.
    EXPECT_EQ(device.Command.ResponseStatus, kStatusFailureReply);
}

// CurrencyTotals must equal the sum of level × value over each currency's channels after every
// refresh, even one that ends early.
TEST_F(RoutesLevelsTest, StoredTotalsFollowTheLevelsEveryRefreshLeaves)
{
    // Two currencies; the totals were stale (a float's FLOATING text is the
    // stored total less what the device reports, so a stale total shows a
    // wrong, even negative, amount floated).
    use(makeDevice(kTypeCoriva, 6, {10, 20, 50}));
    device.ChannelCurrencies = {"EUR", "GBP", "EUR"};
    device.Currencies = {"EUR", "GBP"};
    device.CurrencyCount = 2;
    device.MinimumPayouts = {0, 0};
    device.CurrencyTotals = {0, 0};
    const Bytes gbp{'G', 'B', 'P'};
    auto& a = rig.device.answers;
    a[Bytes{0x35} + address(10)] = {0xF0, 0x03, 0x00};
    a[Bytes{0x3C} + address(10)] = {0xF0, 0x00};
    // The GBP channel is addressed with its own currency code, not EUR, so the address follows
    // each channel's ChannelCurrencies entry.
    a[Bytes{0x35} + le32(20) + gbp] = {0xF0, 0x04, 0x00};
    a[Bytes{0x3C} + le32(20) + gbp] = {0xF0, 0x00};
    a[Bytes{0x35} + address(50)] = {0xF0, 0x02, 0x01};
    a[Bytes{0x3C} + address(50)] = {0xF0, 0x00};
    a[Bytes{0x3E} + kEur] = {0xF0, 0x0A, 0x00, 0x00, 0x00};
    a[Bytes{0x3E} + gbp] = {0xF0, 0x0A, 0x00, 0x00, 0x00};
    ASSERT_TRUE(RefreshChannelInfo(rig.link, device));
    // The reply 02 01 reads as 258, so EUR is 3 × 10 + 258 × 50 = 12930 and GBP is 4 × 20 = 80.
    EXPECT_EQ(device.CurrencyTotals, (std::vector<int32_t>{3 * 10 + 258 * 50, 4 * 20}));

    // A refresh the device stops part way still leaves totals that match
    // the levels then held.
    a[Bytes{0x35} + address(10)] = {0xF0, 0x07, 0x00};
    // The second refresh is refused at the GBP channel, so channel 1 takes its new level of 7
    // while the others keep theirs; the totals are still recomputed: 7 × 10 + 258 × 50 = 12970 for
    // EUR.
    a[Bytes{0x35} + le32(20) + gbp] = {0xF4};
    ASSERT_TRUE(RefreshChannelInfo(rig.link, device));
    EXPECT_EQ(device.ChannelLevels, (std::vector<int32_t>{7, 4, 258}));
    EXPECT_EQ(device.CurrencyTotals, (std::vector<int32_t>{7 * 10 + 258 * 50, 4 * 20}));
}

// Unlike an F4 refusal, these outcomes make RefreshChannelInfo return false; the short replies
// name the one-based channel and the byte counts.
TEST_F(RoutesLevelsTest, FailedOrShortRepliesEndTheRefreshWithFalse)
{
    struct Case {
        const char* name;
        Bytes command;
        std::optional<Bytes> reply;
        const char* says;  // "" when the exchange gives no message
    };
    const Case cases[] = {
        {"no reply", Bytes{0x35} + address(20), std::nullopt,
         "VXP error to cmd_GET_VALUE_LEVEL command COMMAND TIME-OUT"},
        {"level not sufficient", Bytes{0x3C} + address(20), Bytes{0xF5, 0x01}, ""},
        {"level reply of 2 bytes", Bytes{0x35} + address(20), Bytes{0xF0, 0x05},
         "The level reply of Coriva for channel 2 is too short: 2 bytes where 3 are needed"},
        {"route reply of 1 byte", Bytes{0x3C} + address(20), Bytes{0xF0},
         "The route reply of Coriva for channel 2 is too short: 1 byte where 2 are needed"},
    };
    for (const auto& c : cases) {
        use(makeDevice(kTypeCoriva, 6, {10, 20, 50}));
        device.ChannelLevels = {1, 1, 1};
        rig.device.answers.clear();
        for (int32_t v : device.ChannelValues) {
            rig.device.answers[Bytes{0x35} + address(v)] = {0xF0, 0x02, 0x00};
            rig.device.answers[Bytes{0x3C} + address(v)] = {0xF0, 0x00};
        }
        // overrideNext replaces only the next reply to this command, so channel 1's reads still
        // get their table answers and the failure lands on channel 2.
        rig.device.overrideNext(c.command, c.reply);
        EXPECT_FALSE(RefreshChannelInfo(rig.link, device)) << c.name;
        // The failure at channel 2 ends the refresh before channel 3, which keeps its preset level
        // of 1.
        EXPECT_EQ(device.ChannelLevels[2], 1) << c.name;
        // An F5 01 reply to the route read ends the refresh with false but adds no message, unlike
        // a timeout or a short reply.
        if (*c.says == '\0')
            EXPECT_TRUE(rig.ui.messages().empty()) << c.name;
        else
            EXPECT_EQ(onlyMessage(), c.says) << c.name;
    }
}

// With FloatValueDisplayOff set, the Pellis is addressed by one-based channel bytes, and the 0x45
// command sent first carries 01 instead of 00.
TEST_F(RoutesLevelsTest, PellisInChannelModeAddressesTheFirstChannelOfAValue)
{
    use(makeDevice(kTypePellis, 6, {500, 1000, 1000}));
    device.FloatValueDisplayOff = true;
    auto& a = rig.device.answers;
    a[{0x45, 0x01}] = {0xF0};
    // Channels 2 and 3 share the value 1000, so both route reads go to channel byte 02, the first
    // channel holding that value, and both take its answer.
    a[{0x3C, 0x01}] = {0xF0, 0x01};
    a[{0x3C, 0x02}] = {0xF0, 0x00};
    // Three stored notes by channel number: 1000, 500, 1000.
    a[{0x41}] = {0xF0, 0x03, 0x02, 0x01, 0x02};

    EXPECT_TRUE(RefreshChannelInfo(rig.link, device));
    // In channel mode there is no level read per channel: the levels come from the stored note
    // list read last with 0x41.
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x45, 0x01}, {0x3C, 0x01}, {0x3C, 0x02}, {0x3C, 0x02},
                                          {0x41}}));
    EXPECT_EQ(device.ChannelRoutes, (std::vector<std::string>{"Cashbox", "Payout", "Payout"}));
    EXPECT_EQ(device.StoredNoteCount, 3);
    EXPECT_EQ(device.StoredNoteValues, (std::vector<int32_t>{1000, 500, 1000}));
    // Levels count stored notes per value: one 500 and two 1000s give 1 for channel 1 and 2 for
    // both 1000 channels.
    EXPECT_EQ(device.ChannelLevels, (std::vector<int32_t>{1, 2, 2}));

    // Setting the third channel's route sends the channel byte 2 and keeps
    // the choice in the settings.
    rig.device.clearReceived();
    a[{0x3B, 0x01, 0x02}] = {0xF0};
    // Route 1 for channel index 2 is sent with channel byte 02, because the first channel holding
    // 1000 is channel 2 counting from one.
    EXPECT_TRUE(SetValueRoute(rig.link, device, 1, 2));
    EXPECT_EQ(sent(), (std::vector<Bytes>{Bytes{0x3B, 0x01, 0x02}}));
    EXPECT_EQ(device.ChannelRoutes[2], "Cashbox");
    // The chosen route text is saved under the channel index and the device name, the same key
    // storeRoute writes.
    EXPECT_EQ(readText(rig.settings, keys::noteRoute(2, "Pellis")), "Cashbox");
}

TEST_F(RoutesLevelsTest, PellisStoreInValueModeGivesTheLevels)
{
    use(makeDevice(kTypePellis, 6, {500, 1000}));
    auto& a = rig.device.answers;
    a[{0x45, 0x00}] = {0xF0};
    a[Bytes{0x3C} + address(500)] = {0xF0, 0x00};
    a[Bytes{0x3C} + address(1000)] = {0xF0, 0x00};
    // In value mode each stored note is four little-endian value bytes after the count byte.
    a[{0x41}] = Bytes{0xF0, 0x03} + le32(1000) + le32(500) + le32(1000);
    EXPECT_TRUE(RefreshChannelInfo(rig.link, device));
    EXPECT_EQ(device.StoredNoteValues, (std::vector<int32_t>{1000, 500, 1000}));
    EXPECT_EQ(device.ChannelLevels, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(sent().front(), (Bytes{0x45, 0x00}));
    EXPECT_EQ(sent().back(), Bytes{0x41});
}

// A refusal (F5 04 or F5 03) leaves the refresh returning true, while unreadable data or a timeout
// returns false; in every case the levels and StoredNoteCount keep their preset values.
TEST_F(RoutesLevelsTest, PellisStoreRepliesThatCannotBeReadChangeNothing)
{
    struct Case {
        const char* name;
        std::optional<Bytes> reply;
        bool result;
        const char* says;  // "" for none
    };
    // A count of 3 notes needs 1 + 3 × 4 = 13 bytes after F0, but only 1 + 2 × 4 = 9 are given;
    // the message counts the F0 too, giving 10 against 14.
    const Case cases[] = {
        {"not available", Bytes{0xF5, 0x04}, true, ""},
        {"busy", Bytes{0xF5, 0x03}, true, ""},
        {"count beyond the data", Bytes{0xF0, 0x03} + le32(500) + le32(500), false,
         "The note position reply of Pellis is too short: it states 3 notes in 10 bytes, "
         "where they need 14"},
        {"no count", Bytes{0xF0}, false, "The note position reply of Pellis holds no note count"},
        {"no reply", std::nullopt, false,
         "VXP error to cmd_GET_NOTE_POSITION command COMMAND TIME-OUT"},
    };
    for (const auto& c : cases) {
        use(makeDevice(kTypePellis, 6, {500, 1000}));
        device.ChannelLevels = {4, 4};
        device.StoredNoteCount = 8;
        rig.device.answers[{0x45, 0x00}] = {0xF0};
        rig.device.answers[Bytes{0x3C} + address(500)] = {0xF0, 0x00};
        rig.device.answers[Bytes{0x3C} + address(1000)] = {0xF0, 0x00};
        rig.device.overrideNext({0x41}, c.reply);
        EXPECT_EQ(RefreshChannelInfo(rig.link, device), c.result) << c.name;
        EXPECT_EQ(device.ChannelLevels, (std::vector<int32_t>{4, 4})) << c.name;
        EXPECT_EQ(device.StoredNoteCount, 8) << c.name;
        if (*c.says == '\0')
            EXPECT_TRUE(rig.ui.messages().empty()) << c.name;
        else
            EXPECT_EQ(onlyMessage(), c.says) << c.name;
    }
}

// Channel numbers in a channel-mode reply must lie between 1 and ChannelCount; 0, 3 and 0xFF all
// lie outside that range for a two-channel device.
TEST(NotePositionTest, ChannelNumbersMustNameAChannel)
{
    PayDeviceRecord d = makeDevice(kTypePellis, 6, {500, 1000});
    d.FloatValueDisplayOff = true;
    // A count of 2 followed by channels 2 and 1 maps to the values 1000 and 500.
    const Bytes good{0xF0, 0x02, 0x02, 0x01};
    auto read = ReadNotePositions(d, good);
    EXPECT_EQ(read.kind, NotePositions::Kind::Stored);
    EXPECT_EQ(read.values, (std::vector<int32_t>{1000, 500}));

    for (uint8_t bad : std::initializer_list<uint8_t>{0, 3, 0xFF}) {
        const Bytes reply{0xF0, 0x02, 0x01, bad};
        read = ReadNotePositions(d, reply);
        EXPECT_EQ(read.kind, NotePositions::Kind::Malformed) << int(bad);
        // A malformed reply returns no values, so a partly read list is never handed back.
        EXPECT_TRUE(read.values.empty());
        EXPECT_EQ(read.error, "The note position reply of Pellis names channel " +
                                  std::to_string(bad) + ", which Pellis does not have");
    }
    // Channel mode needs one byte per note, value mode four.
    EXPECT_EQ(ReadNotePositions(d, Bytes{0xF0, 0x02, 0x01}).kind, NotePositions::Kind::Malformed);
    d.FloatValueDisplayOff = false;
    // In value mode the same four bytes give two notes with only two data bytes where eight are
    // needed, so the reply is malformed.
    EXPECT_EQ(ReadNotePositions(d, good).kind, NotePositions::Kind::Malformed);
    // A count of zero with no data is a valid empty store.
    EXPECT_EQ(ReadNotePositions(d, Bytes{0xF0, 0x00}).kind, NotePositions::Kind::Stored);
}

TEST_F(RoutesLevelsTest, SetValueRouteAddressesTheChannelByType)
{
    struct Case {
        uint8_t type;
        uint8_t version;
        int16_t route;
        Bytes bytes;
        // The "-" preset lets the test tell a route left as it was from one written after the
        // reply.
        std::string shown;  // ChannelRoutes[1] afterwards ("-" left as it was)
    };
    const Case cases[] = {
        {kTypeCoriva, 6, 0, Bytes{0x3B, 0x00} + address(1000), "-"},
        {kTypeArvenis, 5, 1, Bytes{0x3B, 0x01} + address(1000, 5), "-"},
        {kTypeLumera, 6, 1, Bytes{0x3B, 0x01} + address(1000), "-"},
        {kTypeKordPayout, 6, 0, Bytes{0x3B, 0x00} + address(1000), "-"},
        {kTypePellis, 6, 0, Bytes{0x3B, 0x00} + address(1000), "Payout"},
        {kTypeValidator, 6, 0, Bytes{0x3B, 0x00}, "Cashbox"},
        {kTypeKord, 6, 1, Bytes{0x3B, 0x01}, "Cashbox"},
    };
    for (const auto& c : cases) {
        use(makeDevice(c.type, c.version, {500, 1000}));
        // Only Pellis, the validator and the KORD rewrite the shown route; a Pellis in value mode
        // is addressed by value like the recyclers.
        device.ChannelRoutes = {"-", "-"};
        // A longer command before must not lengthen the validator's.
        device.Command.CommandLength = 9;
        rig.device.answers[c.bytes] = {0xF0};
        // The validator and the KORD are sent only 3B and the route byte, with no address, and
        // their shown route becomes Cashbox whichever route is asked for.
        EXPECT_TRUE(SetValueRoute(rig.link, device, c.route, 1)) << int(c.type);
        EXPECT_EQ(sent(), std::vector<Bytes>{c.bytes}) << int(c.type);
        EXPECT_EQ(device.ChannelRoutes[1], c.shown) << int(c.type);
        // The command name is set for each type, so any error text built later names
        // cmd_SET_VALUE_ROUTE.
        EXPECT_EQ(device.CommandInfo.CommandName, "cmd_SET_VALUE_ROUTE");
    }
}

TEST_F(RoutesLevelsTest, SetValueRouteResultFollowsTheExchange)
{
    use(makeDevice(kTypeCoriva, 6, {500}));
    rig.device.answers[Bytes{0x3B, 0x00} + address(500)] = {0xF4};
    // An F4 reply still counts as a completed exchange, so the result is true and the failure
    // shows only in ResponseStatus.
    EXPECT_TRUE(SetValueRoute(rig.link, device, 0, 0)) << "a failure reply is a reply";
    EXPECT_EQ(device.Command.ResponseStatus, kStatusFailureReply);

    // A timeout on the route set makes SetValueRoute return false.
    rig.device.overrideNext(Bytes{0x3B, 0x00} + address(500), std::nullopt);
    EXPECT_FALSE(SetValueRoute(rig.link, device, 0, 0));

    rig.ui.clearRecords();
    rig.device.clearReceived();
    // Channel indexes outside 0 to ChannelCount − 1 send nothing; each one adds a message, and the
    // message names the channel counting from one.
    EXPECT_FALSE(SetValueRoute(rig.link, device, 0, 1));
    EXPECT_FALSE(SetValueRoute(rig.link, device, 0, -1));
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(rig.ui.messages().size(), 2u);
    EXPECT_EQ(rig.ui.messages()[0].text, "Coriva has no channel 2; no route was set");
}

// A level set is always sent twice, first with level 0 and then with the wanted level, each as 34,
// the 16-bit little-endian level and the address.
TEST_F(RoutesLevelsTest, SetValueLevelClearsThenSets)
{
    for (uint8_t version : std::initializer_list<uint8_t>{5, 6}) {
        use(makeDevice(kTypeCoriva, version, {10, 0x1234}));
        // Below protocol 6 the test expects the value as two little-endian bytes, 34 12, instead
        // of the four-byte address.
        const Bytes value = version >= 6 ? address(0x1234) : Bytes{0x34, 0x12};
        rig.device.answers[Bytes{0x34, 0x00, 0x00} + value] = {0xF0};
        rig.device.answers[Bytes{0x34, 0x07, 0x00} + value] = {0xF0};
        EXPECT_TRUE(SetValueLevel(rig.link, device, 7, 1));
        EXPECT_EQ(sent(), (std::vector<Bytes>{Bytes{0x34, 0x00, 0x00} + value,
                                              Bytes{0x34, 0x07, 0x00} + value}));
        // At protocol 6 the command is 1 + 2 + 7 = 10 bytes; below it, 1 + 2 + 2 = 5.
        EXPECT_EQ(sent()[1].size(), version >= 6 ? 10u : 5u);
        EXPECT_EQ(device.CommandInfo.CommandName, "cmd_SET_VALUE_LEVEL");
    }
}

TEST_F(RoutesLevelsTest, SetValueLevelStopsAtTheFirstRefusal)
{
    struct Case {
        const char* name;
        std::optional<Bytes> firstReply;
        const char* says;
    };
    const Case cases[] = {
        {"failure reply", Bytes{0xF4},
         "Coriva refused cmd_SET_VALUE_LEVEL for channel 1 (reply F4)"},
        {"cannot now", Bytes{0xF5, 0x04},
         "Coriva refused cmd_SET_VALUE_LEVEL for channel 1: DEVICE_DISABLED"},
        {"no reply", std::nullopt, "VXP error to cmd_SET_VALUE_LEVEL command COMMAND TIME-OUT"},
    };
    for (const auto& c : cases) {
        use(makeDevice(kTypeCoriva, 6, {10}));
        // Only the clearing command gets the failing reply; the second command has an F0 answer
        // ready, so the single sent command shows that SetValueLevel stopped after the clear.
        rig.device.overrideNext(Bytes{0x34, 0x00, 0x00} + address(10), c.firstReply);
        rig.device.answers[Bytes{0x34, 0x07, 0x00} + address(10)] = {0xF0};
        EXPECT_FALSE(SetValueLevel(rig.link, device, 7, 0)) << c.name;
        EXPECT_EQ(sent().size(), 1u) << c.name;
        EXPECT_EQ(onlyMessage(), c.says) << c.name;
    }

    // Levels that do not fit 16 bits and unknown channels send nothing.
    use(makeDevice(kTypeCoriva, 6, {10}));
    // 65536 and −1 fall outside 0 to 65535, and index 1 does not exist on a one-channel device, so
    // none of the three sends anything and each adds a message.
    EXPECT_FALSE(SetValueLevel(rig.link, device, 65536, 0));
    EXPECT_FALSE(SetValueLevel(rig.link, device, -1, 0));
    EXPECT_FALSE(SetValueLevel(rig.link, device, 1, 1));
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(rig.ui.messages().size(), 3u);
    EXPECT_EQ(rig.ui.messages()[0].text,
              "Coriva: the level 65536 of channel 1 is not 0 to 65535; nothing was sent");

    // The largest level is sent whole.
    rig.device.clearReceived();
    rig.device.answers[Bytes{0x34, 0x00, 0x00} + address(10)] = {0xF0};
    rig.device.answers[Bytes{0x34, 0xFF, 0xFF} + address(10)] = {0xF0};
    EXPECT_TRUE(SetValueLevel(rig.link, device, 65535, 0));
    // 65535 is sent as FF FF with no truncation.
    EXPECT_EQ(sent().back(), (Bytes{0x34, 0xFF, 0xFF} + address(10)));
}
