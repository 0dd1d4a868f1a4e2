// The setup data each device type sends, read back by the console's own
// reader: the channel values and currencies must come out exactly as
// configured.
#include "devices/setup.h"
#include "sim/setup_data.h"
#include "tests/sim/sim_device.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace kestrova::sim::test {
namespace {

// Builds one Channel per value, all in the same currency, in the order given.
std::vector<Channel> channels(const std::string& currency, std::initializer_list<uint32_t> values)
{
    std::vector<Channel> out;
    for (uint32_t v : values) out.push_back({v, currency});
    return out;
}

// Concatenation keeps order, so a + b lists a's channels first; a is taken by value, extended and
// returned.
std::vector<Channel> operator+(std::vector<Channel> a, const std::vector<Channel>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Starts from the type's default device and replaces only its channels and the multi-currency
// flag.
DeviceConfig device(DeviceType type, uint8_t maxVersion, std::vector<Channel> chans, bool multi = false)
{
    DeviceConfig c = defaultDevice(type, 30, 0, maxVersion);
    c.channels = std::move(chans);
    c.multiCurrency = multi;
    return c;
}

// Every type answers 0x05 with its type code as byte 1, whatever its unit
// byte; 0x30 0x05 0x39 carries the unit byte.
TEST(SimSetupIdentity, GetDeviceSetupReportsTheTypeCode)
{
    for (const auto& type : deviceTypes()) {
        DeviceConfig c = defaultDevice(type.type, 30, 0);
        HostSide host(c);
        const Bytes discovery = host.reply({0x05});
        ASSERT_GE(discovery.size(), 2u) << type.name;
        EXPECT_EQ(discovery[0], 0xF0) << type.name;
        EXPECT_EQ(discovery[1], uint8_t(type.type)) << type.name;
        // The unit byte follows the 0xF0 in the 0x30 0x05 0x39 reply; unchanged, it is the type's
        // default.
        EXPECT_EQ(host.reply({0x30, 0x05, 0x39})[1], type.defaultUnitByte) << type.name;

        // Changing the unit byte alters only that reply; 0x05 still gives the type code.
        c.unitByte = 77;
        HostSide other(c);
        EXPECT_EQ(other.reply({0x05})[1], uint8_t(type.type)) << type.name;
        EXPECT_EQ(other.reply({0x30, 0x05, 0x39})[1], 77) << type.name;
    }
}

struct DecodeCase {
    const char* name;
    DeviceConfig config;
    uint8_t version;  // the version the host sets before reading
    // Channel values the reader must produce, in channel order.
    std::vector<int32_t> values;
    std::vector<std::string> currencies;  // per channel
    // The reader's list of distinct currencies, compared in order.
    std::vector<std::string> currencyTable;
};

// gtest prints parameters through PrintTo, so a failing case is shown by its name rather than as
// raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<int32_t> values(const DeviceConfig& c)
{
    std::vector<int32_t> out;
    for (const auto& ch : c.channels) out.push_back(int32_t(ch.value));
    return out;
}

std::vector<std::string> currencies(const DeviceConfig& c)
{
    std::vector<std::string> out;
    for (const auto& ch : c.channels) out.push_back(ch.currency);
    return out;
}

// The configured values and currencies, as they must be read back.
DecodeCase exact(const char* name, DeviceConfig c, uint8_t version, std::vector<std::string> table)
{
    // The expected values and currencies are taken straight from the config's channels.
    return {name, c, version, values(c), currencies(c), std::move(table)};
}

const std::vector<std::string> kEur{"EUR"};

class SimSetupDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SimSetupDecode, ConsoleReadsTheConfiguredChannels)
{
    const DecodeCase& c = GetParam();
    HostSide host(c.config);
    // The version must be accepted before the setup is read, because the expected layout depends
    // on the version the host set.
    ASSERT_EQ(host.reply({0x06, c.version}), Bytes{0xF0});
    const Bytes reply = host.reply({0x30, 0x05, 0x39});
    // No setup reply may exceed vxp::kMaxEncryptedPlain; the fullTable case comes closest to that
    // bound.
    EXPECT_LE(reply.size(), vxp::kMaxEncryptedPlain);

    PayDeviceRecord record;
    // The record gets its type, name and version before the read; the reply fills the channel
    // fields.
    record.DeviceType = uint8_t(c.config.type);
    record.DeviceName = std::string(typeInfo(c.config.type).name);
    record.ProtocolVersion = c.version;
    // The simulator's and the console's SetupLayout are separate enums: A maps to A, and every
    // other value maps to B.
    const bool layoutA = typeInfo(c.config.type).layout == sim::SetupLayout::A;
    const auto read =
        ReadSetupData(record, layoutA ? kestrova::SetupLayout::A : kestrova::SetupLayout::B, reply);
    ASSERT_TRUE(read.ok) << read.error;

    EXPECT_EQ(record.ChannelValues, c.values);
    EXPECT_EQ(record.ChannelCurrencies, c.currencies);
    EXPECT_EQ(record.Currencies, c.currencyTable);
    // The country code must be the first channel's currency.
    EXPECT_EQ(record.CountryCode, c.config.channels.front().currency);
    EXPECT_EQ(record.ProtocolVersion, c.version);  // layout B: byte 9, the version in use
}

const auto kNotes = channels("EUR", {500, 1000, 2000, 5000, 10000, 20000, 50000});
const auto kCoins = channels("EUR", {1, 2, 5, 10, 20, 50, 100, 200});

// 24 channels of 32-bit values in two currencies: the largest reply.
std::vector<Channel> fullTable()
{
    std::vector<Channel> out;
    // Values fall by 7 from 2,000,000,000 to 1,999,999,839, so all of them need 32 bits. Even i is
    // USD and odd i is GBP, so the currency table reads USD, then GBP.
    for (uint32_t i = 0; i < 24; ++i) out.push_back({2'000'000'000u - i * 7, i % 2 ? "GBP" : "USD"});
    return out;
}

// Each case sets a device maximum version and, separately, the version the host asks for. The name
// generator turns case names into test names, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SimSetupDecode,
    ::testing::Values(
        exact("ValidatorVersion4", device(DeviceType::Validator, 6, kNotes), 4, kEur),
        exact("ValidatorVersion6", device(DeviceType::Validator, 6, kNotes), 6, kEur),
        exact("LumeraMultiCurrencyPart", device(DeviceType::Lumera, 6, kNotes, true), 6, kEur),
        exact("ValidatorTwoCurrencies",
              device(DeviceType::Validator, 8,
                     channels("EUR", {500, 1000}) + channels("GBP", {500, 2000, 1000})),
              6, {"EUR", "GBP"}),
        exact("ValidatorFullTableVersion8", device(DeviceType::Validator, 8, fullTable()), 8, {"USD", "GBP"}),
        // Values with no byte x M x scale form at scale 100.
        exact("KordOtherScale", device(DeviceType::Kord, 8, channels("GBP", {150, 300, 4500})), 4, {"GBP"}),
        exact("KordPayoutLargeMultiplier",
              device(DeviceType::KordPayout, 6, channels("EUR", {100000, 500000})), 6, kEur),
        exact("ValidatorUnevenValuesMultiCurrency",
              device(DeviceType::Validator, 6, channels("EUR", {1, 30000}), true), 6, kEur),
        exact("PellisVersion4",
              device(DeviceType::Pellis, 6, channels("EUR", {500, 1000, 2000, 5000, 10000})), 4, kEur),
        exact("PellisVersion6",
              device(DeviceType::Pellis, 6, channels("EUR", {500, 1000, 2000, 5000, 10000})), 6, kEur),
        exact("CorivaVersion5", device(DeviceType::Coriva, 8, kCoins), 5, kEur),
        exact("CorivaTwoCurrenciesVersion6",
              device(DeviceType::Coriva, 6, kCoins + channels("GBP", {100, 200})), 6, {"EUR", "GBP"}),
        exact("ArvenisVersion6", device(DeviceType::Arvenis, 8, channels("EUR", {5, 10, 65535})), 6, kEur),
        // Below version 6 there are no per-channel currencies: every channel
        // reads as the country code, and a multiplier of 0 reads as 0.
        DecodeCase{"CorivaTwoCurrenciesVersion5",
                   device(DeviceType::Coriva, 6, channels("EUR", {100}) + channels("GBP", {200})),
                   5,
                   {100, 200},
                   {"EUR", "EUR"},
                   kEur},
        DecodeCase{"LumeraMultiCurrencyPartVersion4",
                   device(DeviceType::Lumera, 6, channels("EUR", {500, 1000}), true),
                   4,
                   {0, 0},
                   {"EUR", "EUR"},
                   kEur}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

TEST(SimSetupPlan, PrefersScale100AndTheSmallestMultiplier)
{
    // EUR 5 to 500 at scale 100: 500 / 100 does not fit with M = 1 (50000
    // / 100 = 500 > 255), so M = 5 and the bytes are 1 to 100.
    const auto plan = std::get<SetupPlan>(planSetup(device(DeviceType::Validator, 6, kNotes)));
    // Each byte is value / (scale x M): 500 / 500 = 1, 1000 / 500 = 2, up to 50000 / 500 = 100.
    EXPECT_EQ(plan.scale, 100);
    EXPECT_EQ(plan.multiplier, 5u);
    EXPECT_EQ(plan.valueBytes, (std::vector<uint8_t>{1, 2, 4, 10, 20, 40, 100}));
}

struct UnsendableCase {
    const char* name;
    DeviceConfig config;
    const char* says;
};

void PrintTo(const UnsendableCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimSetupUnsendable : public ::testing::TestWithParam<UnsendableCase> {};

// checkDevice returns a message only for a configuration it refuses; the test matches a key
// phrase, not the whole text.
TEST_P(SimSetupUnsendable, IsRefusedWithTheReason)
{
    const auto problem = checkDevice(GetParam().config);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(GetParam().says), std::string::npos) << *problem;
}

// Values 1 and 30000 decode only with multi-currency set, as the
// ValidatorUnevenValuesMultiCurrency case shows, so the message points there. 550 on a Pellis is
// not a whole unit. 65536 is one past 65535, which is 655.35 at scale 100. Two currencies or the
// multi-currency part need version 6. fullTable plus one gives 25 channels. 2,147,483,648 is 2^31,
// one above the largest int32.
INSTANTIATE_TEST_SUITE_P(
    Configurations, SimSetupUnsendable,
    ::testing::Values(
        UnsendableCase{"NoByteMultiplierScaleForm",
                       device(DeviceType::Validator, 8, channels("EUR", {1, 30000})), "multi-currency yes"},
        UnsendableCase{"PellisCents", device(DeviceType::Pellis, 8, channels("EUR", {550})), "whole number"},
        UnsendableCase{"CorivaAbove16Bits", device(DeviceType::Coriva, 8, channels("EUR", {65536})),
                       "655.35"},
        UnsendableCase{"TwoCurrenciesBelowVersion6",
                       device(DeviceType::Arvenis, 5, channels("EUR", {100}) + channels("GBP", {100})),
                       "version 6 or higher"},
        UnsendableCase{"MultiCurrencyPartBelowVersion6", device(DeviceType::Lumera, 5, kNotes, true),
                       "version 6 or higher"},
        UnsendableCase{"TooManyChannels",
                       device(DeviceType::Validator, 8, fullTable() + channels("EUR", {100})), "at most 24"},
        UnsendableCase{"ValueAboveInt32", device(DeviceType::Validator, 8, channels("EUR", {2'147'483'648u})),
                       "out of range"}),
    [](const ::testing::TestParamInfo<UnsendableCase>& param) { return std::string(param.param.name); });

struct EventAckCase {
    bool supported;
    uint8_t version;
    uint8_t reply;
};

class SimEventAck : public ::testing::TestWithParam<EventAckCase> {};

TEST_P(SimEventAck, OnlyAtVersion8OnDevicesThatSupportIt)
{
    // A Lumera with maximum version 8, so that every version in the cases can be set; eventAck
    // alone decides support.
    DeviceConfig c = defaultDevice(DeviceType::Lumera, 30, 0, 8);
    c.eventAck = GetParam().supported;
    HostSide host(c);
    ASSERT_EQ(host.reply({0x06, GetParam().version}), Bytes{0xF0});
    // 0x57 is accepted only when the device supports it and the version in use is 8.
    EXPECT_EQ(host.reply({0x57}), Bytes{GetParam().reply});
}

// Version 7 on a supporting device and version 8 on a non-supporting one are both answered with
// 0xF2.
INSTANTIATE_TEST_SUITE_P(Versions, SimEventAck,
                         ::testing::Values(EventAckCase{true, 8, 0xF0}, EventAckCase{true, 7, 0xF2},
                                           EventAckCase{false, 8, 0xF2}));

TEST(SimHostProtocol, AboveTheDevicesHighestIsRefusedAndTheVersionStays)
{
    HostSide host(defaultDevice(DeviceType::Coriva, 30, 16, 5));
    // The version in use starts at 4 here and stays 4 after the refusal.
    EXPECT_EQ(host.reply({0x06, 6}), Bytes{0xF8});
    EXPECT_EQ(host.device.protocolVersion(), 4);
    // Byte 9 of the 0x05 reply follows the version in use, not the device's maximum of 5.
    EXPECT_EQ(host.reply({0x05})[9], 4);  // layout B: byte 9 is the version in use
    EXPECT_EQ(host.reply({0x06, 5}), Bytes{0xF0});
    EXPECT_EQ(host.reply({0x05})[9], 5);
}

}  // namespace
}  // namespace kestrova::sim::test
