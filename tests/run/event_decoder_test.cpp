// The event table, one event at a time: for a protocol version, a report
// mode and the bytes of a poll reply, the status text, the data bytes the
// event consumes, and what it changes.
#include "tests/run/decoder_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace kestrova;
using namespace kestrova::test;

namespace {

using Kind = EventStep::Kind;

// Picks the record's FloatValueDisplayOff below: Channels sets it. For the events that honour it,
// list entries then carry a channel byte, shown as that channel's value, in place of four value
// bytes.
enum class Report { Values, Channels };

// One row of the table test. The bytes start with the event code, and data counts the bytes
// consumed after it. type and valueWithStored default to a Lumera with FloatValueWithStored off.
struct TextCase {
    const char* name;
    uint8_t version;
    Report report;
    Bytes bytes;
    Kind kind;
    std::size_t data;  // data bytes after the code
    std::string text;  // status text of a decoded event
    uint8_t type = kTypeLumera;
    uint8_t valueWithStored = 0;
};

// Lets gtest print a failing parameter by its row name rather than its bytes.
std::ostream& operator<<(std::ostream& os, const TextCase& c)
{
    return os << c.name;
}

// A value-list entry: four value bytes from v32 in hundredths (500 shows as 5.00), then three
// currency letters, seven bytes in all.
const Bytes kEur500 = cat({v32(500), cc("EUR")});
const Bytes kGbp1000 = cat({v32(1000), cc("GBP")});

// Builds the whole list on each call; the suite, the coverage test and everyEventAt8 each call it.
// The "of" figures in progress texts do not come from the reply: slot 0 shows 20.00, slot 1 shows
// 15.00, and an entry past the slots shows 0.00. FLOATING and FLOATED show the slot's stored
// amount less the reported one. With 50.00 in slot 0, 1000 shows 40.00 and 3850 shows 11.50,
// whatever currency the entry names.
std::vector<TextCase> textCases()
{
    // From protocol 6 a value list is a count byte plus seven bytes per entry, so two entries give
    // 1 + 14 = 15. TIMED OUT adds one trailing byte (9 for one entry), and PAYOUT ERROR adds an
    // error byte. A channel entry is a channel byte plus currency, so {0xDA, 1, 2, EUR} consumes
    // 5. An incomplete entry holds paid, requested and currency, 11 bytes, so two give 2 + 22 =
    // 24. Channels 1, 2 and 3 read as 5.00, 10.00 and 20.00, and channel 9 is outside the table.
    std::vector<TextCase> cases = {
        // Events with one data byte.
        {"HopperCalibrationRequired", 6, Report::Values, {0x83, 7}, Kind::Decoded, 1,
         "HOPPER CALIBRATION REQUIRED "},
        {"HopperCalibrationFail", 4, Report::Values, {0x83, 2}, Kind::Decoded, 1,
         "HOPPER CALIBRATION FAIL SENSOR EXIT "},
        {"HopperCalibrationFailUnknownStatus", 6, Report::Values, {0x83, 9}, Kind::Decoded, 1,
         "HOPPER CALIBRATION FAIL "},
        {"ValidNote", 6, Report::Values, {0xEF, 2}, Kind::Decoded, 1, "VALID NOTE EUR 10.00"},
        {"Reading", 4, Report::Values, {0xEF, 0}, Kind::Decoded, 1, "READING "},
        {"ValidNoteChannelNotInTable", 6, Report::Values, {0xEF, 9}, Kind::Decoded, 1,
         "VALID NOTE  0.00"},
        {"Credit", 6, Report::Values, {0xEE, 3}, Kind::Decoded, 1, "CREDIT GBP 20.00"},
        {"NoteClearedFromFront", 6, Report::Values, {0xE1, 1}, Kind::Decoded, 1,
         "NOTE CLEARED FROM FRONT 5.00 EUR,"},
        {"NoteClearedUnknownValue", 6, Report::Values, {0xE1, 0}, Kind::Decoded, 1,
         "NOTE CLEARED FROM FRONT Unknown Note Value"},
        {"NoteClearedToCashbox", 6, Report::Values, {0xE2, 3}, Kind::Decoded, 1,
         "NOTE CLEARED TO CASHBOX 20.00 GBP,"},
        {"NoteClearedToCashboxBelow6", 4, Report::Values, {0xE2, 0}, Kind::Decoded, 1,
         "NOTE CLEARED TO CASHBOX Unknown Note Value"},
        {"CashboxNoDevice", 6, Report::Values, {0x90, 1}, Kind::Decoded, 1,
         "CASHBOX OUT OF SERVICE No Device", kTypeKord},
        {"CashboxCannotReadBarcode", 6, Report::Values, {0x90, 2}, Kind::Decoded, 1,
         "CASHBOX OUT OF SERVICE Cannot Read Barcode", kTypeKord},
        {"CashboxOutOfPosition", 6, Report::Values, {0x90, 3}, Kind::Decoded, 1,
         "CASHBOX OUT OF SERVICE Out of Position", kTypeKordPayout},
        {"CashboxRemoved", 4, Report::Values, {0x90, 4}, Kind::Decoded, 1,
         "CASHBOX OUT OF SERVICE Removed", kTypeValidator},
        {"CashboxUnlocked", 6, Report::Values, {0x90, 5}, Kind::Decoded, 1,
         "CASHBOX OUT OF SERVICE Unlocked", kTypeKord},
        {"CashboxUnknownReason", 6, Report::Values, {0x90, 6}, Kind::Decoded, 1,
         "CASHBOX OUT OF SERVICE Unknown reason", kTypeKord},
        {"CashboxOnCorivaIsNotAnEvent", 6, Report::Values, {0x90, 1}, Kind::NotAnEvent, 0, "",
         kTypeCoriva},
        {"CashboxOnArvenisIsNotAnEvent", 4, Report::Values, {0x90, 1}, Kind::NotAnEvent, 0, "",
         kTypeArvenis},

        // Value lists: 1 + 7n from protocol 6, one value below.
        {"FraudDetectList", 6, Report::Values, cat({{0xE6, 2}, kEur500, kGbp1000}), Kind::Decoded,
         15, "FRAUD DETECT 5.00 EUR,10.00 GBP"},
        {"FraudDetectEmptyList", 6, Report::Values, {0xE6, 0}, Kind::Decoded, 1,
         "FRAUD DETECT 0 Value"},
        {"FraudDetectBelow6", 4, Report::Values, cat({{0xE6}, v32(1234)}), Kind::Decoded, 4,
         "FRAUD DETECT 12.34"},
        {"FraudDetectIgnoresChannelReport", 6, Report::Channels, cat({{0xE6, 1}, kEur500}),
         Kind::Decoded, 8, "FRAUD DETECT 5.00 EUR"},
        {"PayoutJammed", 6, Report::Values, cat({{0xD5, 1}, kGbp1000}), Kind::Decoded, 8,
         "PAYOUT JAMMED 10.00 GBP"},
        {"PayoutHaltedBelow6", 5, Report::Values, cat({{0xD6}, v32(250)}), Kind::Decoded, 4,
         "PAYOUT HALTED 2.50"},
        {"CashboxPaid", 7, Report::Values, cat({{0xDE, 1}, kEur500}), Kind::Decoded, 8,
         "CASHBOX PAID 5.00 EUR"},
        {"TimedOutSkipsOneByte", 6, Report::Values, cat({{0xD9, 1}, v32(300), cc("EUR"), {0x55}}),
         Kind::Decoded, 9, "TIMED OUT 3.00 EUR"},
        {"TimedOutTwoCurrencies", 6, Report::Values, cat({{0xD9, 2}, kEur500, kGbp1000, {0}}),
         Kind::Decoded, 16, "TIMED OUT 5.00 EUR,10.00 GBP"},
        {"TimedOutBelow6", 4, Report::Values, cat({{0xD9}, v32(300)}), Kind::Decoded, 4,
         "TIMED OUT 3.00"},

        // Lists whose layout does not follow the protocol version.
        {"PayoutError", 6, Report::Values, cat({{0xB1, 1}, v32(250), cc("EUR"), {7}}),
         Kind::Decoded, 9, "PAYOUT ERROR 2.50 EUR Error cd 7"},
        {"PayoutErrorBelow6", 4, Report::Values, cat({{0xB1, 0, 200}}), Kind::Decoded, 2,
         "PAYOUT ERROR  Error cd 200"},
        {"SmartEmptyingBelow6", 4, Report::Values, cat({{0xB3, 1}, v32(100), cc("EUR")}),
         Kind::Decoded, 8, "SMART EMPTYING 1.00 EUR"},
        {"SmartEmptied", 6, Report::Values, cat({{0xB4, 2}, kEur500, kGbp1000}), Kind::Decoded,
         15, "SMART EMPTIED 5.00 EUR,10.00 GBP"},
        {"ValueAdded", 6, Report::Values, cat({{0xBF, 2}, kEur500, v32(100), cc("GBP")}),
         Kind::Decoded, 15, "VALUE ADDED 5.00 EUR, 1.00 GBP"},
        {"ValueAddedBelow6", 4, Report::Values, cat({{0xBF, 1}, kEur500}), Kind::Decoded, 8,
         "VALUE ADDED 5.00 EUR"},

        // Payout and float progress.
        {"DispensingTwoCurrencies", 6, Report::Values, cat({{0xDA, 2}, kEur500, kGbp1000}),
         Kind::Decoded, 15, "DISPENSING 5.00 of 20.00 EUR,10.00 of 15.00 GBP"},
        {"DispensingChannelReport", 6, Report::Channels, cat({{0xDA, 1, 2}, cc("EUR")}),
         Kind::Decoded, 5, "DISPENSING 10.00 EUR"},
        {"DispensingChannelNone", 6, Report::Channels,
         cat({{0xDA, 2, 0}, cc("EUR"), {3}, cc("GBP")}),
         Kind::Decoded, 9, "DISPENSING 0.00 EUR,20.00 GBP"},
        {"DispensingBelow6", 4, Report::Values, cat({{0xDA}, v32(700)}), Kind::Decoded, 4,
         "DISPENSING 7.00 of 20.00"},
        {"DispensingBelow6ChannelReport", 5, Report::Channels, {0xDA, 3, 0xAA, 0xBB, 0xCC},
         Kind::Decoded, 4, "DISPENSING 20.00 of 20.00"},
        {"Dispensed", 6, Report::Values, cat({{0xD2, 1}, kEur500}), Kind::Decoded, 8,
         "DISPENSED 5.00 of 20.00 EUR"},
        {"Floating", 6, Report::Values, cat({{0xD7, 1}, v32(1000), cc("EUR")}), Kind::Decoded, 8,
         "FLOATING 40.00 of 7.00 EUR"},
        {"FloatingIgnoresChannelReport", 6, Report::Channels,
         cat({{0xD7, 1}, v32(1000), cc("EUR")}),
         Kind::Decoded, 8, "FLOATING 40.00 of 7.00 EUR"},
        {"Floated", 6, Report::Values, cat({{0xD8, 1}, v32(3850), cc("GBP")}), Kind::Decoded, 8,
         "FLOATED 11.50 of 7.00 GBP"},
        {"FloatedBelow6", 4, Report::Values, cat({{0xD8}, v32(4500)}), Kind::Decoded, 4,
         "FLOATED 5.00 of 7.00"},

        // Incomplete payout and float: 2 + 11n from protocol 6, 8 below.
        {"IncompletePayout", 6, Report::Values,
         cat({{0xDC, 2}, v32(100), v32(200), cc("EUR"), v32(300), v32(400), cc("GBP"), {0}}),
         Kind::Decoded, 24,
         "INCOMPLETE_PAYOUT Paid: 1.00 Req: 2.00 Country: EURPaid: 3.00 Req: 4.00 Country: GBP"},
        {"IncompletePayoutBelow6", 4, Report::Values, cat({{0xDC}, v32(100), v32(200)}),
         Kind::Decoded, 8, "INCOMPLETE PAYOUT 1.00 of 2.00"},
        {"IncompleteFloat", 8, Report::Values, cat({{0xDD, 1}, v32(150), v32(900), cc("EUR"), {9}}),
         Kind::Decoded, 13, "INCOMPLETE_FLOAT Paid: 1.50 Req: 9.00 Country: EUR"},
        {"IncompleteFloatBelow6", 5, Report::Values, cat({{0xDD}, v32(0), v32(1)}), Kind::Decoded,
         8, "INCOMPLETE FLOAT 0.00 of 0.01"},

        // One value.
        {"CoinAdded", 6, Report::Values, cat({{0xDF}, v32(100), cc("EUR")}), Kind::Decoded, 7,
         "COIN ADDED 1.00 EUR"},
        {"CoinAddedIgnoresChannelReport", 6, Report::Channels, cat({{0xDF}, v32(100), cc("EUR")}),
         Kind::Decoded, 7, "COIN ADDED 1.00 EUR"},
        {"CoinAddedBelow6", 4, Report::Values, cat({{0xDF}, v32(100)}), Kind::Decoded, 4,
         "COIN ADDED 1.00"},
        {"NotePaidToStacker", 8, Report::Values, cat({{0xCA}, kEur500}), Kind::Decoded, 7,
         "NOTE PAID TO STACKER 5.00 EUR,"},
        {"NotePaidToStackerChannelReport", 8, Report::Channels, cat({{0xCA, 2}, cc("EUR")}),
         Kind::Decoded, 4, "NOTE PAID TO STACKER 10.00 EUR,"},
        {"NotePaidToStackerAt7", 7, Report::Values, cat({{0xCA}, kEur500}), Kind::NotAnEvent, 0,
         ""},
        {"NotePaidToStackerBelow6", 4, Report::Values, cat({{0xCA}, v32(500)}), Kind::NotAnEvent,
         0, ""},
        {"NotePaidToStoreAtPowerUp", 8, Report::Values, cat({{0xCB}, kGbp1000}), Kind::Decoded, 7,
         "NOTE PAID TO STORE AT POWER UP 10.00 GBP,"},
        {"NotePaidToStoreAt7", 7, Report::Values, cat({{0xCB}, kGbp1000}), Kind::NotAnEvent, 0,
         ""},
        {"NotePaidToDispensedAt6", 6, Report::Values, cat({{0xCD}, kEur500}), Kind::Decoded, 7,
         "NOTE PAID TO DISPENSED AT POWER UP 5.00 EUR,"},
        {"NotePaidToDispensedChannelReport", 6, Report::Channels, cat({{0xCD, 1}, cc("EUR")}),
         Kind::Decoded, 4, "NOTE PAID TO DISPENSED AT POWER UP 5.00 EUR,"},
        {"NotePaidToDispensedBelow6", 5, Report::Values, cat({{0xCD}, v32(500)}),
         Kind::NotAnEvent, 0, ""},
        {"NoteHeldInBezel", 6, Report::Values, cat({{0xCE}, kEur500}), Kind::Decoded, 7,
         "NOTE HELD IN BEZEL 5.00 EUR"},
        {"NoteHeldInBezelChannelReport", 6, Report::Channels, cat({{0xCE, 3}, cc("GBP")}),
         Kind::Decoded, 4, "NOTE HELD IN BEZEL 20.00 GBP"},
        {"NoteHeldInBezelBelow6", 4, Report::Values, cat({{0xCE}, v32(500)}), Kind::Decoded, 4,
         "NOTE HELD IN BEZEL 5.00"},
        {"NoteHeldInBezelBelow6ChannelReport", 4, Report::Channels, {0xCE, 2, 9, 9, 9},
         Kind::Decoded, 4, "NOTE HELD IN BEZEL 10.00"},

        // NOTE STORED carries values only when the device reports them.
        {"NoteStored", 6, Report::Values, {0xDB}, Kind::Decoded, 0, "NOTE STORED ", kTypePellis},
        {"NoteStoredWithValues", 6, Report::Values, cat({{0xDB, 1}, kEur500}), Kind::Decoded, 8,
         "NOTE STORED 5.00 EUR", kTypePellis, 1},
        {"NoteStoredWithChannels", 6, Report::Channels, cat({{0xDB, 1, 2}, cc("EUR")}),
         Kind::Decoded, 5, "NOTE STORED 10.00 EUR", kTypePellis, 1},
        {"NoteStoredWithValuesBelow6", 4, Report::Values, cat({{0xDB}, v32(500)}), Kind::Decoded,
         0, "NOTE STORED ", kTypePellis, 1},

        // Codes that are no event.
        {"UnknownCode", 6, Report::Values, {0x42, 0xDA}, Kind::NotAnEvent, 0, ""},
        {"UnknownCodeFF", 4, Report::Values, {0xFF}, Kind::NotAnEvent, 0, ""},

        // Events whose data run past the end of the reply.
        {"TruncatedListWithoutCount", 6, Report::Values, {0xDA}, Kind::Truncated, 0, ""},
        {"TruncatedSecondEntry", 6, Report::Values, cat({{0xDA, 2}, kEur500, {0x00, 0x01}}),
         Kind::Truncated, 0, ""},
        {"TruncatedChannelEntry", 6, Report::Channels, {0xDA, 1, 2, 'E', 'U'}, Kind::Truncated, 0,
         ""},
        {"TruncatedValueBelow6", 4, Report::Values, {0xDA, 1, 2, 3}, Kind::Truncated, 0, ""},
        {"TruncatedByte", 6, Report::Values, {0xEF}, Kind::Truncated, 0, ""},
        {"TruncatedPayoutErrorByte", 6, Report::Values, cat({{0xB1, 1}, kEur500}),
         Kind::Truncated, 0, ""},
        {"TruncatedIncompleteTrailer", 6, Report::Values,
         cat({{0xDC, 1}, v32(1), v32(2), cc("EUR")}), Kind::Truncated, 0, ""},
        {"TruncatedIncompleteBelow6", 4, Report::Values, cat({{0xDC}, v32(1)}), Kind::Truncated,
         0, ""},
        {"TruncatedNotePaid", 8, Report::Values, cat({{0xCA}, v32(500), {0x45, 0x55}}),
         Kind::Truncated, 0, ""},
        {"TruncatedCoinAdded", 6, Report::Values, cat({{0xDF}, v32(100)}), Kind::Truncated, 0, ""},
    };

    // Events without data, at both layouts.
    const std::pair<uint8_t, const char*> plain[] = {
        {0xD0, "INT DATA "},
        {0x81, "HOPPER LID OPEN "},
        {0x82, "HOPPER LID CLOSED "},
        {0xF1, "RESET "},
        {0xED, "REJECTING "},
        {0xEC, "REJECTED "},
        {0xCC, "STACKING "},
        {0xEB, "STACKED "},
        {0xEA, "SAFE JAM "},
        {0xE9, "UNSAFE JAM"},
        {0xE8, "DISABLED "},
        {0xC9, "NOTE TO STACKER "},
        {0xE7, "STACKER FULL "},
        {0xE3, "CASHBOX REMOVED "},
        {0xE4, "CASHBOX REPLACED "},
        {0xE5, "BARCODE TICKET VALID "},
        {0xD1, "BARCODE TICKET ACK"},
        {0xE0, "NOTE PATH OPEN "},
        {0xB0, "JAM RECOVERY "},
        {0xB2, "LOW LEVEL DETECTED"},
        {0xD4, "EMPTY "},
        {0xC4, "COIN MECH JAM "},
        {0xC5, "COIN MECH RETURN ACTIVE "},
        {0xC2, "EMPTYING "},
        {0xC3, "EMPTIED "},
        {0xC6, "PAYOUT OUT OF SERVICE "},
        {0xCF, "PAYOUT FULL "},
        {0xC7, "PAYOUT REMOVED "},
        {0xC8, "PAYOUT REPLACED "},
        {0x91, "CASHBOX TAMPER DETECTED"},
        {0x92, "CASHBOX BACK IN SERVICE"},
        {0x93, "CASHBOX UNLOCKED"},
    };
    // Static because each generated case keeps only a c_str pointer into it, so the strings must
    // outlive this call.
    static std::vector<std::string> names;  // keeps the generated names alive
    names.reserve(2 * std::size(plain));
    for (const auto& [code, text] : plain) {
        for (uint8_t version : {uint8_t(4), uint8_t(6)}) {
            char name[32];
            // Gives names such as PlainD0_v4, distinct per code and version, since gtest parameter
            // names must be unique and made of letters, digits and underscores.
            std::snprintf(name, sizeof name, "Plain%02X_v%u", unsigned(code), unsigned(version));
            names.emplace_back(name);
            // A byte after the event that is not its data.
            cases.push_back({names.back().c_str(), version, Report::Values, {code, 0xF1},
                             Kind::Decoded, 0, text});
        }
    }
    return cases;
}

// Each parameter gets a fresh fixture, so its DecoderRig starts with no devices, commands or UI
// records.
class EventTextTest : public ::testing::TestWithParam<TextCase> {
protected:
    DecoderRig rig;
};

TEST_P(EventTextTest, ShowsItsTextAndConsumesItsData)
{
    const TextCase& c = GetParam();
    // The device is named Unit, which the log check below expects.
    PayDeviceRecord device = makeDevice(c.type, c.version, "Unit");
    device.FloatValueDisplayOff = c.report == Report::Channels;
    device.FloatValueWithStored = c.valueWithStored;
    // A sentinel: an event that does not decode must leave this label in place.
    device.Run.EventLabel = "previous";
    rig.add(std::move(device));

    // step decodes one event from the front of the bytes and reports its kind, the data bytes
    // consumed and its text. A plain case therefore reports 0 and leaves its 0xF1 unread.
    const EventStep step = rig.step(c.bytes);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.dataLength, c.data);
    EXPECT_EQ(step.text, c.text);

    const std::vector<LoggedEvent> logged = rig.logged();
    // A decoded event becomes the device's label, shows label 0 once and is logged last under the
    // device name. DISABLED is skipped here because it is never logged.
    if (c.kind == Kind::Decoded) {
        EXPECT_EQ(rig.device().Run.EventLabel, c.text);
        EXPECT_EQ(rig.ui.labelsShown, std::vector<int>{0});
        if (c.text != "DISABLED ") {
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged.back(), (LoggedEvent{"Unit", c.text}));
        }
    } else {
        // Nothing of it shows, nothing is logged, nothing is sent.
        EXPECT_EQ(rig.device().Run.EventLabel, "previous");
        // No label shown, no event text, no command sent, no refresh request, and the paid amount
        // still at 0.00.
        EXPECT_TRUE(rig.ui.labelsShown.empty());
        EXPECT_TRUE(rig.ui.eventsText().empty());
        EXPECT_TRUE(rig.table.commands().empty());
        EXPECT_FALSE(rig.device().Run.RefreshNeeded);
        EXPECT_EQ(rig.ui.mainWindow().paidText, "0.00");
    }
}

// Runs each row as its own test, named after the row.
INSTANTIATE_TEST_SUITE_P(EveryRow, EventTextTest, ::testing::ValuesIn(textCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Every code of the table is covered by a case above.
TEST(EventTable, EveryRowHasATextCase)
{
    // Only decoded rows count, keyed by their first byte, the event code. 0x42, the UnknownCode
    // row's code, must have no table row.
    std::set<uint8_t> covered;
    for (const TextCase& c : textCases())
        if (c.kind == Kind::Decoded) covered.insert(c.bytes[0]);
    for (const EventRow& row : EventTable())
        EXPECT_TRUE(covered.count(row.code)) << std::hex << int(row.code);
    EXPECT_EQ(FindEventRow(0x42), nullptr);
}

// ---- effects of single events ---------------------------------------------

class EventEffectTest : public ::testing::Test {
protected:
    // Adds a device named after its type to the shared rig and returns the stored record.
    PayDeviceRecord& add(uint8_t type, uint8_t version)
    {
        return rig.add(makeDevice(type, version, DeviceTypeName(type)));
    }
    DecoderRig rig;
};

// The codes acknowledged in acknowledge mode (the power-up notes CB and CD
// like CA: a device holds them until acknowledged), the codes that ask for a
// refresh (every event after which the stock differs, a payout or float that
// stopped part way included), and those for the Pellis buttons.
const std::set<uint8_t> kAcknowledged{0xEE, 0xE6, 0xE1, 0xE2, 0xD2, 0xB1, 0xB4,
                                      0xD8, 0xDC, 0xDD, 0xCA, 0xCB, 0xCD};
const std::set<uint8_t> kRefreshing{0xEB, 0xC9, 0xD2, 0xB4, 0xD8, 0xDF, 0xC3, 0xDB,
                                    0xD9, 0xDC, 0xDD};
const std::set<uint8_t> kPellisOn{0xEB, 0xC9, 0xD2, 0xC3, 0xC8};

// A well-formed instance of every event at protocol 8 (value mode).
std::vector<Bytes> everyEventAt8()
{
    // Keeps the decoded value-mode rows of protocol 6 and up, which the tests below run at
    // protocol 8. The cashbox out of service rows are replaced by one {0x90, 1}, which decodes for
    // the types these tests use. Codes still repeat across rows, and the sets that collect them
    // absorb that.
    std::vector<Bytes> out;
    for (const TextCase& c : textCases())
        if (c.kind == Kind::Decoded && c.version >= 6 && c.report == Report::Values &&
            c.type != kTypeKordPayout && c.bytes[0] != 0x90)
            out.push_back(c.bytes);
    out.push_back({0x90, 1});
    return out;
}

TEST_F(EventEffectTest, AcknowledgedEventsSendEventAckInAckModeOnly)
{
    // With ack mode on, exactly the kAcknowledged codes must be acknowledged; with it off, none.
    for (int16_t ackMode : {int16_t(1), int16_t(0)}) {
        std::set<uint8_t> acked;
        for (const Bytes& bytes : everyEventAt8()) {
            // A fresh rig per event keeps one event's commands and records out of the next.
            DecoderRig one;
            PayDeviceRecord device = makeDevice(kTypeKord, 8, "KORD");
            device.EventAckMode = ackMode;
            one.add(std::move(device));
            // 0x57 is the acknowledgement, and answering it with 0xF0 lets that exchange succeed.
            one.table.answers[{0x57}] = {0xF0};
            ASSERT_EQ(one.step(bytes).kind, Kind::Decoded) << std::hex << int(bytes[0]);
            const std::vector<uint8_t> sent = one.codesSent();
            // An event counts as acknowledged only when 0x57 is the last command it sent.
            if (!sent.empty() && sent.back() == 0x57) acked.insert(bytes[0]);
            // The acknowledgement goes once, after everything else of the event.
            EXPECT_LE(std::count(sent.begin(), sent.end(), uint8_t(0x57)), 1);
        }
        EXPECT_EQ(acked, ackMode ? kAcknowledged : std::set<uint8_t>{});
    }
}

TEST_F(EventEffectTest, EventsThatChangeTheStoreAskForARefresh)
{
    std::set<uint8_t> refreshing;
    for (const Bytes& bytes : everyEventAt8()) {
        DecoderRig one;
        one.add(makeDevice(kTypeLumera, 8, "Lumera"));
        // Each event decodes on a fresh Lumera, and the codes that leave RefreshNeeded set must
        // equal kRefreshing.
        ASSERT_EQ(one.step(bytes).kind, Kind::Decoded);
        if (one.device().Run.RefreshNeeded) refreshing.insert(bytes[0]);
    }
    EXPECT_EQ(refreshing, kRefreshing);
}

TEST_F(EventEffectTest, PellisButtonsFollowThePellisEvents)
{
    for (uint8_t type : {uint8_t(kTypePellis), uint8_t(kTypeLumera)}) {
        std::set<uint8_t> on;
        for (const Bytes& bytes : everyEventAt8()) {
            DecoderRig one;
            one.add(makeDevice(type, 8, "Unit"));
            // The buttons start off, so any enabled state after the step came from the event. For
            // a Lumera no event may turn them on.
            one.ui.setPellisButtonsEnabled(false);
            ASSERT_EQ(one.step(bytes).kind, Kind::Decoded);
            if (one.ui.mainWindow().pellisButtonsEnabled) on.insert(bytes[0]);
        }
        EXPECT_EQ(on, type == kTypePellis ? kPellisOn : std::set<uint8_t>{});
    }
    // PAYOUT REMOVED switches them off.
    add(kTypePellis, 6);
    // The buttons start on here, so the check proves PAYOUT REMOVED turned them off.
    rig.ui.setPellisButtonsEnabled(true);
    rig.step({0xC7});
    EXPECT_FALSE(rig.ui.mainWindow().pellisButtonsEnabled);
}

TEST_F(EventEffectTest, EventsRaiseTheirRequests)
{
    PayDeviceRecord& d = add(kTypeCoriva, 6);
    // HOPPER LID CLOSED asks for a re-enable.
    rig.step({0x82});
    EXPECT_TRUE(d.Run.ReEnableRequest);

    // Status byte 3 leaves the calibration request unset and 7 sets it; HopperStatusText names 7
    // RE-CAL REQUIRED.
    rig.step({0x83, 3});
    EXPECT_FALSE(d.Run.CalibrationRequest);
    rig.step({0x83, 7});
    EXPECT_TRUE(d.Run.CalibrationRequest);

    // CASHBOX BACK IN SERVICE asks for a bag barcode check.
    rig.step({0x92});
    EXPECT_EQ(d.Run.BagBarcodeCheckRequest, 1);

    // EMPTYING sets Present to 6, and EMPTIED sets it back to 1.
    rig.step({0xC2});
    EXPECT_EQ(d.Present, 6);
    rig.step({0xC3});
    EXPECT_EQ(d.Present, 1);
}

TEST_F(EventEffectTest, NoteReadSetsTheEscrowText)
{
    PayDeviceRecord& d = add(kTypeValidator, 6);
    // Channel 3 reads as GBP 20.00, currency first, and channel 0 gives None.
    rig.step({0xEF, 3});
    EXPECT_EQ(d.Run.EscrowText, "GBP 20.00");
    rig.step({0xEF, 0});
    EXPECT_EQ(d.Run.EscrowText, "None");
}

TEST_F(EventEffectTest, CashboxOutOfServiceClearsTheBarcodeForSomeReasons)
{
    add(kTypeKord, 6);
    for (uint8_t reason = 1; reason <= 6; ++reason) {
        // The label is reset before each reason, so each is judged alone. Reasons 2 to 4 clear it
        // to 00000000, while 1, 5 and 6 leave it.
        rig.ui.setBagBarcodeLabel("12345678");
        rig.step({0x90, reason});
        EXPECT_EQ(rig.ui.mainWindow().bagBarcode,
                  reason >= 2 && reason <= 4 ? "00000000" : "12345678")
            << int(reason);
    }
}

TEST_F(EventEffectTest, NoteStoredShowsTheRunFrame)
{
    add(kTypePellis, 6);
    // NOTE STORED on a Pellis shows the run frame and asks for a refresh.
    rig.step({0xDB});
    EXPECT_TRUE(rig.ui.mainWindow().runFrameVisible);
    EXPECT_TRUE(rig.device().Run.RefreshNeeded);
}

TEST_F(EventEffectTest, RejectedLogsTheReasonOfNoteDevices)
{
    struct Case {
        uint8_t type;
        Bytes reply;  // to the reject reason request
        bool asked;
        std::vector<LoggedEvent> logged;
    };
    // The reject reason request 0x17 goes only to the Lumera, validator and KORD types. A code
    // reply logs the device name and the code in hex without padding (0x0 for zero) with its
    // reason text, ahead of the REJECTED entry. 0xC8 has no text of its own. A refused 0xF2 reply
    // logs no code entry.
    const Case cases[] = {
        {kTypeLumera, {0xF0, 0x1A}, true,
         {{"Lumera REJECT CODE 0x1A", "Short note detected"}, {"Lumera", "REJECTED "}}},
        {kTypeValidator, {0xF0, 0x00}, true,
         {{"Banknote Validator REJECT CODE 0x0", "No reject reason detected"},
          {"Banknote Validator", "REJECTED "}}},
        {kTypeKord, {0xF0, 0xC8}, true,
         {{"KORD REJECT CODE 0xC8", "Unknown reject code"}, {"KORD", "REJECTED "}}},
        {kTypeKordPayout, {0xF2}, true, {{"KORD Payout", "REJECTED "}}},  // refused: no code
        {kTypeCoriva, {0xF0, 0x01}, false, {{"Coriva", "REJECTED "}}},
        {kTypePellis, {0xF0, 0x01}, false, {{"Pellis", "REJECTED "}}},
    };
    for (const Case& c : cases) {
        DecoderRig one;
        one.add(makeDevice(c.type, 6, DeviceTypeName(c.type)));
        // Only the reject reason request is answered; the types that ask send nothing else for
        // REJECTED.
        one.table.answers[{0x17}] = c.reply;
        EXPECT_EQ(one.step({0xEC}).text, "REJECTED ");
        EXPECT_EQ(one.codesSent(), c.asked ? std::vector<uint8_t>{0x17} : std::vector<uint8_t>{})
            << int(c.type);
        EXPECT_EQ(one.logged(), c.logged) << int(c.type);
    }
}

TEST_F(EventEffectTest, RejectReasonWithoutReplyLogsNoCode)
{
    add(kTypeLumera, 6);
    // The next 0x17 gets no reply, so the reason entry is skipped, but the event still decodes and
    // is logged.
    rig.table.overrideNext({0x17}, std::nullopt);
    EXPECT_EQ(rig.step({0xEC}).kind, Kind::Decoded);
    EXPECT_EQ(rig.logged(), (std::vector<LoggedEvent>{{"Lumera", "REJECTED "}}));
}

TEST_F(EventEffectTest, DisabledRunsTheEnableSequenceAndIsNeverLogged)
{
    add(kTypeCoriva, 6);
    rig.table.answers[{0x0A}] = {0xF0};
    // decode walks a whole reply, so the two 0xE8 bytes are two events. Each runs the Coriva
    // enable sequence, the single 0x0A.
    rig.decode({0xE8, 0xE8});
    EXPECT_EQ(rig.device().Run.EventLabel, "DISABLED ");
    EXPECT_TRUE(rig.logged().empty());
    EXPECT_EQ(rig.codesSent(), (std::vector<uint8_t>{0x0A, 0x0A}));
    // A failed enable changes nothing more.
    rig.table.clearReceived();
    rig.table.overrideNext({0x0A}, std::nullopt);
    // With the enable timing out, decoding still goes on to the following 0xF1, and its RESET
    // becomes the label.
    rig.decode({0xE8, 0xF1});
    EXPECT_EQ(rig.device().Run.EventLabel, "RESET ");
}

TEST_F(EventEffectTest, LowLevelIsLoggedAtOnceAndAsTheStatusLine)
{
    add(kTypeCoriva, 6);
    // One decode logs the event twice: the immediate entry and the status line, which differs from
    // the label before it.
    rig.decode({0xB2});
    EXPECT_EQ(rig.logged(), (std::vector<LoggedEvent>{{"Coriva", "LOW LEVEL DETECTED"},
                                                      {"Coriva", "LOW LEVEL DETECTED"}}));
    // The status line is not logged again while it stays the same; the
    // immediate entry is.
    rig.ui.clearRecords();
    rig.decode({0xB2});
    EXPECT_EQ(rig.logged(), (std::vector<LoggedEvent>{{"Coriva", "LOW LEVEL DETECTED"}}));
}

// ---- value tables and the paid amount -------------------------------------

TEST_F(EventEffectTest, PayoutProgressStoresEachCurrencyAndSumsThePaidAmountOverDevices)
{
    // The Lumera is Devices[0]. The Coriva's slot amounts stand for payouts already made there.
    PayDeviceRecord& lumera = add(kTypeLumera, 6);
    PayDeviceRecord& coriva = rig.add(makeDevice(kTypeCoriva, 6, "Coriva"));
    coriva.CurrencyRequests3[0].Amount = 250;
    coriva.CurrencyRequests3[1].Amount = 75;

    // Each entry's value goes to the slot of its position: 5.00 to slot 0 and 10.00 to slot 1.
    rig.step(cat({{0xDA, 2}, kEur500, kGbp1000}));
    EXPECT_EQ(rig.system.Devices[0].CurrencyRequests3[0].Amount, 500);
    EXPECT_EQ(rig.system.Devices[0].CurrencyRequests3[1].Amount, 1000);
    // The last entry's currency: 10.00 here and 0.75 at the coin recycler.
    EXPECT_EQ(rig.ui.mainWindow().paidText, "10.75");

    // One entry, so slot 0: the paid text is the slot 0 sum, 17.50 here plus 2.50 at the Coriva,
    // giving 20.00.
    rig.step(cat({{0xD2, 1}, v32(1750), cc("EUR")}));
    EXPECT_EQ(lumera.Run.EventLabel, "DISPENSED 17.50 of 20.00 EUR");
    EXPECT_EQ(rig.ui.mainWindow().paidText, "20.00");
}

TEST_F(EventEffectTest, PayoutProgressInChannelReportModeTakesTheChannelValue)
{
    PayDeviceRecord& d = add(kTypePellis, 6);
    d.FloatValueDisplayOff = true;
    // {0xDA, 1, 3, GBP} is a count, channel 3 and a currency, so 5 bytes, and channel 3's 20.00 is
    // stored as 2000.
    EXPECT_EQ(rig.step(cat({{0xDA, 1, 3}, cc("GBP")})).dataLength, 5u);
    EXPECT_EQ(d.CurrencyRequests3[0].Amount, 2000);
    EXPECT_EQ(rig.ui.mainWindow().paidText, "20.00");
}

TEST_F(EventEffectTest, PayoutProgressBelow6UsesSlot0)
{
    PayDeviceRecord& d = add(kTypeCoriva, 5);
    d.CurrencyRequests3[1].Amount = 99;
    // Below protocol 6 the value has no count or currency. It goes to slot 0, slot 1 keeps its 99,
    // and the paid text is slot 0 alone, 12.34.
    rig.step(cat({{0xDA}, v32(1234)}));
    EXPECT_EQ(d.CurrencyRequests3[0].Amount, 1234);
    EXPECT_EQ(d.CurrencyRequests3[1].Amount, 99);
    EXPECT_EQ(rig.ui.mainWindow().paidText, "12.34");
}

TEST_F(EventEffectTest, FloatProgressShowsWhatLeftTheStore)
{
    PayDeviceRecord& d = add(kTypeLumera, 6);
    PayDeviceRecord& other = rig.add(makeDevice(kTypeCoriva, 6, "Coriva"));
    other.CurrencyRequests3[1].Amount = 100;
    // Stored 50.00 EUR and 40.00 GBP; the device still holds 48.00 and 38.50.
    rig.step(cat({{0xD7, 2}, v32(4800), cc("EUR"), v32(3850), cc("GBP")}));
    EXPECT_EQ(d.Run.EventLabel, "FLOATING 2.00 of 7.00 EUR,1.50 of 3.00 GBP");
    // Each slot holds what left the store, 50.00 less 48.00 and 40.00 less 38.50, not the amount
    // the device reports.
    EXPECT_EQ(d.CurrencyRequests3[0].Amount, 200);
    EXPECT_EQ(d.CurrencyRequests3[1].Amount, 150);
    // 40.00 GBP stored, less 1.50 here and 1.00 at the other device.
    EXPECT_EQ(rig.ui.mainWindow().paidText, "37.50");

    // Below protocol 6 the one value is slot 0's.
    d.ProtocolVersion = 5;
    // 50.00 in slot 0 less 43.00 gives 7.00. The paid text is 50.00 less the slot 0 sum of 7.00,
    // or 43.00, since the other device's slot 0 is empty.
    rig.step(cat({{0xD8}, v32(4300)}));
    EXPECT_EQ(d.Run.EventLabel, "FLOATED 7.00 of 7.00");
    EXPECT_EQ(d.CurrencyRequests3[0].Amount, 700);
    EXPECT_EQ(rig.ui.mainWindow().paidText, "43.00");
}

TEST_F(EventEffectTest, ValueListsStoreTheirValuesFromProtocol6Only)
{
    PayDeviceRecord& d = add(kTypeLumera, 6);
    // CASHBOX PAID stores each entry in its slot, as the progress events do.
    rig.step(cat({{0xDE, 2}, kEur500, kGbp1000}));
    EXPECT_EQ(d.CurrencyRequests3[0].Amount, 500);
    EXPECT_EQ(d.CurrencyRequests3[1].Amount, 1000);
    // No paid amount for a list that is not progress.
    EXPECT_EQ(rig.ui.mainWindow().paidText, "0.00");

    d.ProtocolVersion = 4;
    // At protocol 4 CASHBOX PAID stores nothing, so slot 0 keeps 500.
    rig.step(cat({{0xDE}, v32(42)}));
    EXPECT_EQ(d.CurrencyRequests3[0].Amount, 500);
}

TEST_F(EventEffectTest, ListEntriesBeyondTheCurrencyTablesAreShownButNotStored)
{
    PayDeviceRecord& d = add(kTypeLumera, 6);
    // Three entries against a record with two slots.
    Bytes bytes{0xDA, 3};
    for (uint32_t v : {100u, 200u, 300u}) bytes = cat({bytes, v32(v), cc("EUR")});
    EXPECT_EQ(rig.step(bytes).text,
              "DISPENSING 1.00 of 20.00 EUR,2.00 of 15.00 EUR,3.00 of 0.00 EUR");
    ASSERT_EQ(d.CurrencyRequests3.size(), 2u);
    EXPECT_EQ(d.CurrencyRequests3[1].Amount, 200);
    // The last entry has no slot, so there is nothing to sum for the paid text.
    EXPECT_EQ(rig.ui.mainWindow().paidText, "0.00");
}

TEST(HopperStatusText, EveryByte)
{
    const char* texts[] = {"NO FAILURE ",           "SENSOR FLAP ",     "SENSOR EXIT ",
                           "COIL 1 ",               "COIL 2 ",          "UNIT NOT INITIALISED ",
                           "CHECKSUM ERROR ",       "RE-CAL REQUIRED "};
    // Checks all 256 byte values: 0 to 7 name a status in order, and any other byte gives an empty
    // string.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(HopperStatusText(uint8_t(b)), b < 8 ? texts[b] : "") << b;
}

}  // namespace
