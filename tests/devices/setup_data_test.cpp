/*
 * Checks how ReadSetupData turns a setup-data reply in layout A or B into the channel values,
 * currencies and scale of a PayDeviceRecord, and how ParseSearchAddresses and DeviceTypeName
 * behave. layoutA and layoutB build replies byte by byte, and device makes the record that the
 * reader fills. Each test then compares the filled record, or the text of the refusal.
 * Single-currency values come out as value byte × multiplier × ValueScale, where ValueScale is 100
 * for scale byte 0 and 1 for scale byte 1. The tests also pin the refusal of short, empty or
 * overflowing data and the limits on currencies and search addresses.
 */
#include "devices/discovery.h"
#include "devices/setup.h"

#include <gtest/gtest.h>

using namespace kestrova;

namespace {

using Bytes = std::vector<uint8_t>;

// One channel as layoutA writes it: valueByte goes into the single-currency list, while currency
// and value are written only into the multi-currency part, and only when that part is asked for.
struct Channel {
    uint8_t valueByte;     // the single-currency value byte
    std::string currency;  // multi-currency part
    uint32_t value;        // multi-currency part
};

// Setup data in layout A: F0, unit byte, 4 unread, country, M (24-bit BE), n,
// value bytes, n unread, scale, 3 unread, and the multi-currency part.
Bytes layoutA(uint8_t unit, const std::string& country, uint32_t multiplier,
              const std::vector<Channel>& channels, uint8_t scale, bool multiPart)
{
    // Six bytes come before the country: the F0 status, the unit byte and four zeros that the
    // reader skips.
    Bytes b{0xF0, unit, 0, 0, 0, 0};
    b.insert(b.end(), country.begin(), country.end());
    // The multiplier is written as three big-endian bytes and its top byte is dropped, so a value
    // above 0xFFFFFF cannot be written.
    b.push_back(uint8_t(multiplier >> 16));
    b.push_back(uint8_t(multiplier >> 8));
    b.push_back(uint8_t(multiplier));
    // The fixed bytes come to 17, and each channel adds 2 here plus 7 more in the multi-currency
    // part, so two channels with that part make 17 + 9 × 2 = 35 bytes.
    b.push_back(uint8_t(channels.size()));
    for (const auto& c : channels) b.push_back(c.valueByte);
    // EE fills the bytes that the reader skips: one per channel here, then three after the scale
    // byte.
    for (std::size_t i = 0; i < channels.size(); ++i) b.push_back(0xEE);
    b.push_back(scale);
    b.insert(b.end(), {0xEE, 0xEE, 0xEE});
    if (multiPart) {
        // Multi-currency part: all three-letter codes first, then each value as four little-endian
        // bytes.
        for (const auto& c : channels) b.insert(b.end(), c.currency.begin(), c.currency.end());
        for (const auto& c : channels)
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(c.value >> (8 * i)));
    }
    return b;
}

// Layout B: F0, unit byte, 4 unread, country, version, n, 16-bit LE values,
// currencies from version 6.
Bytes layoutB(const std::string& country, uint8_t version,
              const std::vector<std::pair<uint16_t, std::string>>& channels)
{
    // The layout B header is 11 bytes: F0, unit byte 3, four skipped bytes, the country, the
    // version byte and the count.
    Bytes b{0xF0, 3, 0, 0, 0, 0};
    b.insert(b.end(), country.begin(), country.end());
    b.push_back(version);
    b.push_back(uint8_t(channels.size()));
    for (const auto& [value, currency] : channels) {
        // Values are written as 16-bit little-endian, so 0xFFFF comes back as 65535, unscaled.
        b.push_back(uint8_t(value));
        b.push_back(uint8_t(value >> 8));
    }
    // Below version 6 no codes follow and every channel takes the country's currency, as the
    // version 5 test below expects.
    if (version >= 6)
        for (const auto& [value, currency] : channels)
            b.insert(b.end(), currency.begin(), currency.end());
    return b;
}

// The version set here decides for layout A whether the multi-currency part is read, while layout
// B overwrites it with the version byte in the data.
PayDeviceRecord device(uint8_t type, uint8_t version)
{
    PayDeviceRecord d;
    d.DeviceType = type;
    d.DeviceName = DeviceTypeName(type);
    d.ProtocolVersion = version;
    return d;
}

}  // namespace

// Scale byte 0 gives ValueScale 100, so the multi-currency values 5, 10 and 20 become 500, 1000
// and 2000. Currencies keeps each code once in first-seen order, and there is one payout request
// per currency but one level and one word per channel.
TEST(SetupDataA, PerChannelCurrenciesAtVersionSixWithNoMultiplier)
{
    auto d = device(kTypeValidator, 6);
    const Bytes data = layoutA(0, "EUR", 0,
                               {{1, "EUR", 5}, {2, "GBP", 10}, {3, "EUR", 20}}, 0, true);
    ASSERT_TRUE(ReadSetupData(d, SetupLayout::A, data).ok);
    EXPECT_EQ(d.ChannelCount, 3);
    EXPECT_EQ(d.ValueScale, 100);
    EXPECT_EQ(d.ChannelValues, (std::vector<int32_t>{500, 1000, 2000}));
    EXPECT_EQ(d.ChannelCurrencies, (std::vector<std::string>{"EUR", "GBP", "EUR"}));
    EXPECT_EQ(d.Currencies, (std::vector<std::string>{"EUR", "GBP"}));
    EXPECT_EQ(d.CurrencyCount, 2);
    EXPECT_EQ(d.PayoutRequests.size(), 2u);
    EXPECT_EQ(d.PayoutRequests[1].Currency, "GBP");
    EXPECT_EQ(d.ChannelLevels.size(), 3u);
    EXPECT_EQ(d.ChannelWords.size(), 3u);
}

TEST(SetupDataA, SingleCurrencyValuesAndScale)
{
    struct Case {
        const char* name;
        uint8_t type, version;
        uint32_t multiplier;
        uint8_t scale;
        std::vector<int32_t> values;
        int32_t valueScale;
    };
    // Worked values: 1 × 5 × 100 = 500 with scale byte 0, and 1 × 5 × 1 = 5 with scale byte 1. For
    // the 24-bit case, 2 × 65536 × 1 = 131072.
    const Case cases[] = {
        // Below version 6 the multi-currency part is not read: M = 0 gives 0.
        {"validator v4, M 0", kTypeValidator, 4, 0, 0, {0, 0}, 100},
        {"lumera, scale byte 0", kTypeLumera, 6, 5, 0, {500, 1000}, 100},
        {"lumera, scale byte 1", kTypeLumera, 6, 5, 1, {5, 10}, 1},
        {"pellis ignores the scale byte", kTypePellis, 6, 1, 7, {100, 200}, 100},
        {"24-bit multiplier", kTypeKord, 5, 0x010000, 1, {65536, 131072}, 1},
    };
    for (const auto& c : cases) {
        auto d = device(c.type, c.version);
        // With the multi-currency part left out and empty channel codes, each channel is expected
        // to get the country code USD.
        const Bytes data = layoutA(0x22, "USD", c.multiplier, {{1, "", 0}, {2, "", 0}}, c.scale,
                                   false);
        ASSERT_TRUE(ReadSetupData(d, SetupLayout::A, data).ok) << c.name;
        EXPECT_EQ(d.ChannelValues, c.values) << c.name;
        EXPECT_EQ(d.ValueScale, c.valueScale) << c.name;
        EXPECT_EQ(d.Currencies, std::vector<std::string>{"USD"}) << c.name;
        EXPECT_EQ(d.ChannelCurrencies, (std::vector<std::string>{"USD", "USD"})) << c.name;
    }
}

TEST(SetupDataB, ValuesAreUnscaledWordsAndVersionComesFromTheDevice)
{
    auto d = device(kTypeCoriva, 6);
    // The device record says version 6, but the data's version byte 5 replaces it. The values 10
    // and 200 come back as written, while ValueScale still reads 100.
    ASSERT_TRUE(ReadSetupData(d, SetupLayout::B, layoutB("EUR", 5, {{10, ""}, {200, ""}})).ok);
    EXPECT_EQ(d.ProtocolVersion, 5);
    EXPECT_EQ(d.ChannelValues, (std::vector<int32_t>{10, 200}));
    EXPECT_EQ(d.ChannelCurrencies, (std::vector<std::string>{"EUR", "EUR"}));
    EXPECT_EQ(d.ValueScale, 100);

    // Version 7 in the data, above the device's 4, makes the reader take the per-channel codes EUR
    // and CHF.
    auto multi = device(kTypeArvenis, 4);
    ASSERT_TRUE(
        ReadSetupData(multi, SetupLayout::B, layoutB("EUR", 7, {{50, "EUR"}, {0xFFFF, "CHF"}}))
            .ok);
    EXPECT_EQ(multi.ProtocolVersion, 7);
    EXPECT_EQ(multi.ChannelValues, (std::vector<int32_t>{50, 65535}));
    EXPECT_EQ(multi.Currencies, (std::vector<std::string>{"EUR", "CHF"}));
}

TEST(SetupData, ShortOrEmptyDataIsRefusedWithoutReadingPastIt)
{
    // fullA is 35 bytes and fullB is 11 + 2 × 2 + 3 × 2 = 21, so the cuts below stop inside the
    // header, inside the last field, or after the status byte alone.
    const Bytes fullA = layoutA(0, "EUR", 0, {{1, "EUR", 5}, {2, "GBP", 10}}, 0, true);
    const Bytes fullB = layoutB("EUR", 6, {{10, "EUR"}, {20, "EUR"}});
    struct Case {
        const char* name;
        SetupLayout layout;
        uint8_t version;
        Bytes data;
        const char* says;
    };
    std::vector<Case> cases = {
        {"A: no channels", SetupLayout::A, 6, layoutA(0, "EUR", 1, {}, 0, false), "no value channels"},
        {"B: no channels", SetupLayout::B, 6, layoutB("EUR", 6, {}), "no value channels"},
        {"A: header cut", SetupLayout::A, 6, Bytes(fullA.begin(), fullA.begin() + 10), "too short"},
        {"B: header cut", SetupLayout::B, 6, Bytes(fullB.begin(), fullB.begin() + 9), "too short"},
        {"A: multi-currency part cut", SetupLayout::A, 6, Bytes(fullA.begin(), fullA.end() - 1),
         "too short"},
        {"B: currencies cut", SetupLayout::B, 6, Bytes(fullB.begin(), fullB.end() - 1), "too short"},
        {"just F0", SetupLayout::A, 6, Bytes{0xF0}, "too short"},
    };
    // Every truncation of a valid reply is either read or refused.
    for (std::size_t n = 0; n < fullA.size(); ++n) {
        // Each proper prefix, from the empty one up to one byte short, has to be refused.
        auto d = device(kTypeLumera, 6);
        const Bytes cut(fullA.begin(), fullA.begin() + long(n));
        EXPECT_FALSE(ReadSetupData(d, SetupLayout::A, cut).ok) << "A cut to " << n;
    }
    for (const auto& c : cases) {
        auto d = device(kTypeLumera, c.version);
        // Copy into an exactly-sized buffer so a read past it is caught by ASan.
        const auto copy = std::make_unique<uint8_t[]>(c.data.size() + (c.data.empty() ? 1 : 0));
        std::copy(c.data.begin(), c.data.end(), copy.get());
        // The real size is passed, so in the empty case the one byte allocated above is never in
        // range.
        const auto r = ReadSetupData(d, c.layout, {copy.get(), c.data.size()});
        EXPECT_FALSE(r.ok) << c.name;
        // The refusal text is matched by substring, so only the quoted words are pinned.
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.name << ": " << r.error;
    }
}

TEST(SetupData, ValuesThatDoNotFitAreRefusedNotWrapped)
{
    auto big = device(kTypeLumera, 6);
    // One channel worth 0x7FFFFFFF, the int32 maximum, read with scale byte 2, must fail as out of
    // range rather than wrap.
    const Bytes multi = layoutA(0, "EUR", 0, {{0, "EUR", 0x7FFFFFFF}}, 2, true);
    const auto r = ReadSetupData(big, SetupLayout::A, multi);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("out of range"), std::string::npos);

    auto wide = device(kTypeKord, 5);
    // 255 × 0xFFFFFF = 4278189825 already passes the int32 maximum of 2147483647, before scale
    // byte 255 is applied.
    const Bytes single = layoutA(0, "EUR", 0xFFFFFF, {{255, "", 0}}, 255, false);
    EXPECT_FALSE(ReadSetupData(wide, SetupLayout::A, single).ok);
}

TEST(SetupData, MoreThan101CurrenciesAreRefused)
{
    std::vector<Channel> channels;
    for (int i = 0; i < 102; ++i) {
        // The codes run AAX, ABX and so on, so all 102 are distinct; i = 101 gives D then X, which
        // is DXX.
        const std::string code{char('A' + i / 26 % 26), char('A' + i % 26), 'X'};
        channels.push_back({1, code, 1});
    }
    // 102 channels need 17 + 9 * 102 bytes: more than a reply can hold, so the
    // limit is reached through the reader directly.
    auto d = device(kTypeLumera, 6);
    const auto r = ReadSetupData(d, SetupLayout::A, layoutA(0, "EUR", 0, channels, 1, true));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("101"), std::string::npos) << r.error;

    // Dropping the last code leaves 101 distinct currencies, the most the reader takes.
    channels.resize(101);
    auto ok = device(kTypeLumera, 6);
    EXPECT_TRUE(ReadSetupData(ok, SetupLayout::A, layoutA(0, "EUR", 0, channels, 1, true)).ok);
    EXPECT_EQ(ok.CurrencyCount, 101);
}

TEST(DeviceTypes, NamesByCode)
{
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "Banknote Validator"}, {3, "Coriva"}, {6, "Lumera"}, {7, "Pellis"}, {9, "Arvenis"},
        {13, "KORD"}, {14, "KORD Payout"}, {15, "Unknown Device"}, {0xFF, "Unknown Device"}};
    // Codes without a name, such as 15 and 255 here, fall back to Unknown Device.
    for (const auto& [code, name] : cases) EXPECT_EQ(DeviceTypeName(code), name);
}

TEST(SearchAddresses, ParsesPiecesAndRanges)
{
    struct Case {
        std::string text;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"0-2, 16", {0, 1, 2, 16}},
        {"16,16", {16, 16}},
        {"200", {200}},
        {" 1 0 , 5-3, 7", {10, 7}},  // blanks removed; a falling range adds nothing
        {"3abc, 2.9", {3, 2}},       // numeric value up to the first other character
    };
    for (const auto& c : cases) {
        const auto got = ParseSearchAddresses(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.want) << c.text;
    }
    // 0 to 200 inclusive is 201 addresses, the most accepted; one more is refused below.
    const auto most = ParseSearchAddresses("0-200");
    ASSERT_TRUE(most);
    EXPECT_EQ(most->size(), 201u);
    EXPECT_EQ(most->back(), 200);
}

TEST(SearchAddresses, RefusesWhatCannotBeProbed)
{
    struct Case {
        std::string text;
        const char* says;
    };
    // 0-4000000000 is also refused by count. The address 300 is named in its refusal, and text
    // with nothing but blanks and commas gets the no-addresses message.
    const Case cases[] = {
        {"0-255", "at most 201"},
        {"0-200, 5", "at most 201"},
        {"0-4000000000", "at most 201"},
        {"16, 300", "300"},
        {"", "No search addresses"},
        {" , ,", "No search addresses"},
    };
    for (const auto& c : cases) {
        std::string error;
        // On refusal the parser returns an empty optional and writes its reason into error.
        EXPECT_FALSE(ParseSearchAddresses(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}
