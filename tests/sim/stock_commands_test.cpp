// The reply of every payout, route, level, maintenance and enable command,
// in the layouts the console sends them, for a small table of cases each.
#include "tests/sim/stock_rig.h"

#include <gtest/gtest.h>

namespace kestrova::sim::test {
namespace {

enum class Dev { Lumera, Coriva, Pellis, Arvenis, Validator, Kord };

// Rig devices are built with the stock that the payout cases assume. The Arvenis gets a level of
// 10 in every channel, and the validator and Kord keep their defaults.
DeviceConfig make(Dev d, uint8_t maxVersion)
{
    switch (d) {
    case Dev::Lumera: return lumera(maxVersion);
    case Dev::Coriva: return coriva(maxVersion);
    case Dev::Pellis: return pellis(maxVersion);
    case Dev::Arvenis: {
        DeviceConfig c = defaultDevice(DeviceType::Arvenis, 1, 0, maxVersion);
        c.stock.levels.assign(c.channels.size(), 10);
        return c;
    }
    case Dev::Validator: return defaultDevice(DeviceType::Validator, 1, 0, maxVersion);
    case Dev::Kord: return defaultDevice(DeviceType::Kord, 1, 0, maxVersion);
    }
    // Reached only by a value outside the enumerators.
    return {};
}

struct ReplyCase {
    const char* name;
    Dev device;
    uint8_t version;
    // Whether the device is enabled before the command; reply is the whole expected DATA.
    bool enabled;
    Bytes command;
    Bytes reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// Turns each case's name into its test name, so names must be unique within a suite and use only
// identifier characters.
std::string caseName(const ::testing::TestParamInfo<ReplyCase>& c) { return c.param.name; }

class StockCommandReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(StockCommandReplies, AnswerInTheConsolesLayout)
{
    const ReplyCase& c = GetParam();
    // Every device allows up to version 8 and the host then sets the case's version, so the
    // version alone picks the command layout.
    StockHost host(make(c.device, 8), c.version);
    // Only cases marked enabled run the enable step first; the disabled ones check the refusals
    // that a disabled device gives.
    if (c.enabled) host.enable();
    EXPECT_EQ(host.reply(c.command), c.reply);
}

// The currency field that follows amounts in the version 6 layouts. In the Payout cases, 8500 =
// 50+20+10+5 is payable from the Lumera, 12600 exceeds its 12500, 700 cannot be made from its
// notes, and 3880 is ten of each Coriva coin, 10 x 388.
const Bytes kEur = cur("EUR");
const Bytes kGbp = cur("GBP");

// Lumera: 5 x3, 10 x2, 20 x2, 50 x1 (125.00). Coriva: ten of each coin.
// Pellis: notes 5, 10, 20.
INSTANTIATE_TEST_SUITE_P(
    Payout, StockCommandReplies,
    ::testing::Values(
        ReplyCase{"V6Execute", Dev::Lumera, 6, true, Bytes{0x33} + le32(8500) + kEur + Bytes{0x58}, {0xF0}},
        ReplyCase{"V6TestOnly", Dev::Lumera, 6, true, Bytes{0x33} + le32(8500) + kEur + Bytes{0x19}, {0xF0}},
        ReplyCase{"V5AmountAlone", Dev::Lumera, 5, true, Bytes{0x33} + le32(8500), {0xF0}},
        ReplyCase{"V5WithCurrency", Dev::Lumera, 5, true, Bytes{0x33} + le32(8500) + kEur + Bytes{0x58}, {0xF3}},
        ReplyCase{"V6WithoutCurrency", Dev::Lumera, 6, true, Bytes{0x33} + le32(8500), {0xF3}},
        ReplyCase{"OtherCurrency", Dev::Lumera, 6, true, Bytes{0x33} + le32(500) + kGbp + Bytes{0x58}, {0xF4}},
        ReplyCase{"UnknownOption", Dev::Lumera, 6, true, Bytes{0x33} + le32(500) + kEur + Bytes{0x20}, {0xF4}},
        ReplyCase{"Zero", Dev::Lumera, 6, true, Bytes{0x33} + le32(0) + kEur + Bytes{0x58}, {0xF4}},
        ReplyCase{"MoreThanStored", Dev::Lumera, 6, true, Bytes{0x33} + le32(12600) + kEur + Bytes{0x58},
                  {0xF5, 0x01}},
        ReplyCase{"TestMoreThanStored", Dev::Lumera, 6, true, Bytes{0x33} + le32(12600) + kEur + Bytes{0x19},
                  {0xF5, 0x01}},
        ReplyCase{"NotExact", Dev::Lumera, 6, true, Bytes{0x33} + le32(700) + kEur + Bytes{0x58}, {0xF5, 0x02}},
        ReplyCase{"Disabled", Dev::Lumera, 6, false, Bytes{0x33} + le32(500) + kEur + Bytes{0x58},
                  {0xF5, 0x04}},
        ReplyCase{"CoinsAllStored", Dev::Coriva, 6, true, Bytes{0x33} + le32(3880) + kEur + Bytes{0x58}, {0xF0}},
        ReplyCase{"ValidatorHasNoPayout", Dev::Validator, 6, true, Bytes{0x33} + le32(500) + kEur + Bytes{0x58},
                  {0xF2}}), caseName);

// 0x3D takes the minimum, then the amount to keep. On a Coriva at version 6 the minimum must be 16
// bits and 32 bits is a length error, while an Arvenis at version 6 takes 32 bits; at version 5
// both take 16 bits and no currency. 12600 to keep exceeds the 12500 stored.
INSTANTIATE_TEST_SUITE_P(
    Float, StockCommandReplies,
    ::testing::Values(
        // Keep 25.00 of the Lumera's 125.00: 100.00 leaves (50, 20, 20, 10).
        ReplyCase{"LumeraV5", Dev::Lumera, 5, true, Bytes{0x3D} + le32(500) + le32(2500), {0xF0}},
        ReplyCase{"LumeraV6", Dev::Lumera, 6, true, Bytes{0x3D} + le32(500) + le32(2500) + kEur + Bytes{0x58},
                  {0xF0}},
        ReplyCase{"CorivaV5ShortMinimum", Dev::Coriva, 5, true, Bytes{0x3D} + le16(1) + le32(1000), {0xF0}},
        ReplyCase{"CorivaV6ShortMinimum", Dev::Coriva, 6, true,
                  Bytes{0x3D} + le16(1) + le32(1000) + kEur + Bytes{0x58}, {0xF0}},
        ReplyCase{"CorivaV6LongMinimum", Dev::Coriva, 6, true,
                  Bytes{0x3D} + le32(1) + le32(1000) + kEur + Bytes{0x58}, {0xF3}},
        ReplyCase{"ArvenisV5ShortMinimum", Dev::Arvenis, 5, true, Bytes{0x3D} + le16(5) + le32(1000), {0xF0}},
        ReplyCase{"ArvenisV6LongMinimum", Dev::Arvenis, 6, true,
                  Bytes{0x3D} + le32(5) + le32(1000) + kEur + Bytes{0x58}, {0xF0}},
        ReplyCase{"KeepMoreThanStored", Dev::Lumera, 6, true,
                  Bytes{0x3D} + le32(500) + le32(12600) + kEur + Bytes{0x58}, {0xF5, 0x01}},
        // 125.00 - 122.00 = 3.00 cannot leave in notes.
        ReplyCase{"NotExact", Dev::Lumera, 6, true, Bytes{0x3D} + le32(500) + le32(12200) + kEur + Bytes{0x58},
                  {0xF5, 0x02}},
        ReplyCase{"Disabled", Dev::Coriva, 6, false, Bytes{0x3D} + le16(1) + le32(1000) + kEur + Bytes{0x58},
                  {0xF5, 0x04}}), caseName);

// 0x46 and 0x44 carry an entry count, then a 16-bit number and a 32-bit value, then the currency
// and option byte, and version 4 uses the same layout. The Lumera holds two 10.00 and three 5.00,
// so paying two passes while paying three, or keeping four fives, exceeds the level. A count byte
// of 2 with one entry is a length error. A count of 0 is refused for paying but accepted for
// keeping.
INSTANTIATE_TEST_SUITE_P(
    Denominations, StockCommandReplies,
    ::testing::Values(
        ReplyCase{"PayTwoOfTen", Dev::Lumera, 6, true, Bytes{0x46, 0x01} + le16(2) + le32(1000) + kEur + Bytes{0x58},
                  {0xF0}},
        ReplyCase{"PayMoreThanLevel", Dev::Lumera, 6, true,
                  Bytes{0x46, 0x01} + le16(3) + le32(1000) + kEur + Bytes{0x58}, {0xF5, 0x01}},
        ReplyCase{"SameLayoutBelowV6", Dev::Lumera, 4, true,
                  Bytes{0x46, 0x01} + le16(1) + le32(5000) + kEur + Bytes{0x58}, {0xF0}},
        ReplyCase{"CountByteDisagrees", Dev::Lumera, 6, true,
                  Bytes{0x46, 0x02} + le16(1) + le32(1000) + kEur + Bytes{0x58}, {0xF3}},
        ReplyCase{"UnknownDenomination", Dev::Lumera, 6, true,
                  Bytes{0x46, 0x01} + le16(1) + le32(1500) + kEur + Bytes{0x58}, {0xF4}},
        ReplyCase{"NothingToPay", Dev::Lumera, 6, true, Bytes{0x46, 0x00, 0x58}, {0xF4}},
        ReplyCase{"FloatKeepOneFive", Dev::Lumera, 6, true,
                  Bytes{0x44, 0x01} + le16(1) + le32(500) + kEur + Bytes{0x58}, {0xF0}},
        ReplyCase{"FloatKeepMoreThanLevel", Dev::Lumera, 6, true,
                  Bytes{0x44, 0x01} + le16(4) + le32(500) + kEur + Bytes{0x58}, {0xF5, 0x01}},
        ReplyCase{"FloatNothingKept", Dev::Lumera, 6, true, Bytes{0x44, 0x00, 0x58}, {0xF0}}), caseName);

// At version 5, 0x3E has no argument and the Lumera answers 500. At version 6 it needs a
// three-byte currency, two bytes being a length error, and the Kord reports a minimum of 0.
INSTANTIATE_TEST_SUITE_P(
    MinimumPayout, StockCommandReplies,
    ::testing::Values(ReplyCase{"V5Alone", Dev::Lumera, 5, false, {0x3E}, Bytes{0xF0} + le32(500)},
                      ReplyCase{"V6ByCurrency", Dev::Coriva, 6, false, Bytes{0x3E} + kEur, Bytes{0xF0} + le32(1)},
                      ReplyCase{"OtherCurrency", Dev::Lumera, 6, false, Bytes{0x3E} + kGbp, {0xF4}},
                      ReplyCase{"TwoBytes", Dev::Lumera, 6, false, {0x3E, 'E', 'U'}, {0xF3}},
                      ReplyCase{"KordPaysNothing", Dev::Kord, 6, false, Bytes{0x3E} + kEur, Bytes{0xF0} + le32(0)}), caseName);

// In the Lumera stock, 5.00 has level 3 and 20.00 level 2, and 25.00 is no channel. At version 5,
// 0x34 takes the value in two bytes, so four bytes is a length error. Route codes 0x00 and 0x01
// are accepted and 0x02 is refused; the validator takes only a bare 0x01. On the Pellis, 0x41
// answers a count of 3 and the values 500, 1000 and 2000 in four bytes each.
INSTANTIATE_TEST_SUITE_P(
    RoutesAndLevels, StockCommandReplies,
    ::testing::Values(
        ReplyCase{"GetLevelV5", Dev::Lumera, 5, false, Bytes{0x35} + le32(500), Bytes{0xF0} + le16(3)},
        ReplyCase{"GetLevelV6", Dev::Lumera, 6, false, Bytes{0x35} + le32(2000) + kEur, Bytes{0xF0} + le16(2)},
        ReplyCase{"GetLevelV6WithoutCurrency", Dev::Lumera, 6, false, Bytes{0x35} + le32(2000), {0xF3}},
        ReplyCase{"GetLevelUnknownValue", Dev::Lumera, 6, false, Bytes{0x35} + le32(2500) + kEur, {0xF4}},
        ReplyCase{"GetLevelOtherCurrency", Dev::Lumera, 6, false, Bytes{0x35} + le32(2000) + kGbp, {0xF4}},
        ReplyCase{"SetLevelV5LowBytes", Dev::Lumera, 5, false, Bytes{0x34} + le16(7) + le16(5000), {0xF0}},
        ReplyCase{"SetLevelV5FullValue", Dev::Lumera, 5, false, Bytes{0x34} + le16(7) + le32(5000), {0xF3}},
        ReplyCase{"SetLevelV6", Dev::Coriva, 6, false, Bytes{0x34} + le16(7) + le32(5) + kEur, {0xF0}},
        ReplyCase{"PellisSetLevelBeyondCapacity", Dev::Pellis, 6, false, Bytes{0x34} + le16(31) + le32(500) + kEur,
                  {0xF4}},
        ReplyCase{"GetRoute", Dev::Coriva, 6, false, Bytes{0x3C} + le32(200) + kEur, {0xF0, 0x00}},
        ReplyCase{"SetRouteCashbox", Dev::Coriva, 6, false, Bytes{0x3B, 0x01} + le32(200) + kEur, {0xF0}},
        ReplyCase{"SetRouteV5", Dev::Lumera, 5, false, Bytes{0x3B, 0x00} + le32(500), {0xF0}},
        ReplyCase{"SetRouteUnknownCode", Dev::Coriva, 6, false, Bytes{0x3B, 0x02} + le32(200) + kEur, {0xF4}},
        ReplyCase{"ValidatorTakesCashbox", Dev::Validator, 6, false, {0x3B, 0x01}, {0xF0}},
        ReplyCase{"ValidatorRefusesPayout", Dev::Validator, 6, false, {0x3B, 0x00}, {0xF4}},
        ReplyCase{"ValidatorHasNoLevels", Dev::Validator, 6, false, Bytes{0x35} + le32(500) + kEur, {0xF2}},
        ReplyCase{"NotePositionByValue", Dev::Pellis, 6, false, {0x41},
                  Bytes{0xF0, 0x03} + le32(500) + le32(1000) + le32(2000)},
        ReplyCase{"ReportType", Dev::Pellis, 6, false, {0x45, 0x01}, {0xF0}},
        ReplyCase{"ReportTypeOutOfRange", Dev::Pellis, 6, false, {0x45, 0x02}, {0xF4}},
        ReplyCase{"OnlyAPellisHasNotes", Dev::Lumera, 6, false, {0x41}, {0xF2}}), caseName);

// The option table read returns 64 bytes, and a write needs 64 after its code, so 63 is a length
// error. The 0x81 0x02 form needs 8 bytes, so 7 is short. Group 0x06 in place of 0x05 is refused.
INSTANTIATE_TEST_SUITE_P(
    Maintenance, StockCommandReplies,
    ::testing::Values(
        ReplyCase{"EmptyWhileDisabled", Dev::Coriva, 6, false, {0x3F}, {0xF0}},
        ReplyCase{"SmartEmpty", Dev::Coriva, 6, false, {0x52}, {0xF0}},
        ReplyCase{"SmartEmptyDataBeforeAny", Dev::Coriva, 6, false, {0x53}, {0xF0, 0x00, 0, 0, 0, 0}},
        ReplyCase{"Calibration", Dev::Coriva, 6, false, {0x48}, {0xF0}},
        ReplyCase{"RejectReason", Dev::Validator, 6, false, {0x17}, {0xF0, 0x00}},
        ReplyCase{"ErrorStatus", Dev::Validator, 6, false, {0x30, 0x05, 0x60}, {0xF0, 0x10}},
        ReplyCase{"InterfaceDataOtherRequest", Dev::Coriva, 6, false, {0x30, 0x05, 0x15, 0x01, 0x00, 0x37, 0xFF, 0x81},
                  {0xF4}},
        ReplyCase{"InterfaceDataShort", Dev::Coriva, 6, false, {0x30, 0x05, 0x15, 0x01}, {0xF3}},
        ReplyCase{"OptionTableRead", Dev::Lumera, 6, false, {0x30, 0x05, 0x72, 0x01},
                  Bytes{0xF0} + Bytes(64, 0x00)},
        ReplyCase{"OptionTableWriteShort", Dev::Lumera, 6, false, Bytes{0x30, 0x05, 0x72, 0x11} + Bytes(63, 0x01),
                  {0xF3}},
        ReplyCase{"OptionTableOtherCode", Dev::Lumera, 6, false, {0x30, 0x05, 0x72, 0x02}, {0xF4}},
        ReplyCase{"UserOptionsRead", Dev::Coriva, 6, false, {0x30, 0x05, 0x81, 0x08, 0x00},
                  {0xF0, 0x00, 0x00, 0x00, 0x00}},
        ReplyCase{"UserOptionsOtherMode", Dev::Coriva, 6, false, {0x30, 0x05, 0x81, 0x08, 0x02}, {0xF4}},
        ReplyCase{"UserKeyShort", Dev::Coriva, 6, false, Bytes{0x30, 0x05, 0x81, 0x02} + Bytes(7, 0x11), {0xF3}},
        ReplyCase{"UserKey", Dev::Coriva, 6, false, Bytes{0x30, 0x05, 0x81, 0x02} + Bytes(8, 0x11), {0xF0}},
        ReplyCase{"OtherExpansionGroup", Dev::Coriva, 6, false, {0x30, 0x06, 0x39}, {0xF4}}), caseName);

// The inhibit mask is accepted as two bytes on the validator and three on the Lumera; one byte is
// a length error. On the Pellis, 0x5C takes a byte of 0 or 1 and 2 is refused. 0x56 needs version
// 8, which every device here allows because make builds them with maximum 8.
INSTANTIATE_TEST_SUITE_P(
    Enable, StockCommandReplies,
    ::testing::Values(ReplyCase{"HighProtocolEvents", Dev::Validator, 6, false, {0x19}, {0xF0}},
                      ReplyCase{"InhibitsTwoBytes", Dev::Validator, 6, false, {0x02, 0xFF, 0xFF}, {0xF0}},
                      ReplyCase{"InhibitsThreeBytes", Dev::Lumera, 6, false, {0x02, 0xFF, 0xFF, 0xFF}, {0xF0}},
                      ReplyCase{"InhibitsOneByte", Dev::Lumera, 6, false, {0x02, 0xFF}, {0xF3}},
                      ReplyCase{"Enable", Dev::Coriva, 6, false, {0x0A}, {0xF0}},
                      ReplyCase{"PayoutDevice", Dev::Lumera, 6, false, {0x5C}, {0xF0}},
                      ReplyCase{"PellisWithStoredValues", Dev::Pellis, 6, false, {0x5C, 0x01}, {0xF0}},
                      ReplyCase{"PellisByteOutOfRange", Dev::Pellis, 6, false, {0x5C, 0x02}, {0xF4}},
                      ReplyCase{"ValidatorHasNoPayoutDevice", Dev::Validator, 6, false, {0x5C}, {0xF2}},
                      ReplyCase{"ArvenisCoinAcceptor", Dev::Arvenis, 6, false, {0x49, 0x01}, {0xF0}},
                      ReplyCase{"OnlyAnArvenisHasACoinAcceptor", Dev::Coriva, 6, false, {0x49, 0x01}, {0xF2}},
                      ReplyCase{"PollAckBelowV8", Dev::Lumera, 6, false, {0x56}, {0xF2}},
                      ReplyCase{"PollAckAtV8", Dev::Lumera, 8, false, {0x56}, {0xF0}}), caseName);

}  // namespace
}  // namespace kestrova::sim::test
