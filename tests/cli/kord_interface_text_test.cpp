// What kord-log prints of a log and what interface --set takes and prints.
#include "cli/kord_interface_text.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::cli;

// With Retrieved left false and every entry invalid, the whole output is that one sentence, with
// no page headers at all.
TEST(KordLogText, ALogWithNothingReadIsOneLine)
{
    KordLog log;  // five invalid entries
    EXPECT_EQ(KordLogText(log), "No Logs were retrieved\n");
}

TEST(KordLogText, PrintsEachPageWithItsFieldsOrItsInformation)
{
    KordLog log;
    log.Retrieved = true;
    // Entries[3] is the fourth of five pages, so it prints under "(4/5)", while an untouched page
    // such as the third prints "No data found for this log".
    KordLogEntry& e = log.Entries[3];
    e.Valid = true;
    // The table number is shown one higher than it is stored: 9 prints as "Table Number  10".
    e.TableNumber = 9;
    e.Checksum = 200;
    e.Barcode = "01020304";
    e.Country = "EUR";
    e.UnknownCount = 4;
    // The total adds every channel count and the unknown count: 1 + 65535 + 4 = 65540, more than
    // 16 bits can hold.
    e.ChannelCounts = {1, 0, 0, 0, 0, 0, 0, 65535};
    const std::string text = KordLogText(log);
    EXPECT_NE(text.find("KORD - Transaction Log (3/5)\n  No data found for this log\n\n"
                        "KORD - Transaction Log (4/5)\n"
                        "  Table Number  10\n"
                        "  Checksum      200\n"
                        "  Barcode       01020304\n"
                        "  Country       EUR\n"
                        "  Channel 1     1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Channel 8     65535\n"
                        "  Unknown       4\n"
                        "  Total         65540\n\n"
                        "KORD - Transaction Log (5/5)\n"),
              std::string::npos)
        << text;
    // rfind from position 0 can only match a prefix, so this checks that the text begins with the
    // first page's header and that nothing comes before it.
    EXPECT_EQ(text.rfind("KORD - Transaction Log (1/5)\n", 0), 0u);
}

TEST(InterfaceSetArguments, TakeExactlyOneThreeCharacterCode)
{
    struct Case {
        std::vector<std::string> args;
        const char* code;   // nullptr: refused
        const char* error;
    };
    // A code is taken only as the single argument after --set, and only if it is exactly three
    // characters with no space or control byte; lowercase is kept as given. A further or bare
    // argument is named in the error. The escape case is written as two literals so that the hex
    // escape stops before the 1.
    const Case cases[] = {
        {{"--set", "CC1"}, "CC1", ""},
        {{"--set", "cct"}, "cct", ""},  // compared with the device's codes as it is
        {{"--set", "SP4"}, "SP4", ""},
        {{}, nullptr, "--set needs an interface code"},
        {{"--set"}, nullptr, "--set needs an interface code"},
        {{"--set", "CC"}, nullptr, "an interface code is three characters, such as CC1, CC2 or CCT"},
        {{"--set", "CC1X"}, nullptr, "an interface code is three characters, such as CC1, CC2 or CCT"},
        {{"--set", "C 1"}, nullptr, "an interface code is three characters, such as CC1, CC2 or CCT"},
        {{"--set", "C\x1b" "1"}, nullptr, "an interface code is three characters, such as CC1, CC2 or CCT"},
        {{"--set", "CC1", "CC2"}, nullptr, "unexpected argument 'CC2'"},
        {{"CC1"}, nullptr, "unexpected argument 'CC1'"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto request = parseInterfaceSet(c.args, error);
        // A refused request has no value, and an accepted one leaves the error empty, since every
        // accepted case expects "".
        EXPECT_EQ(request.has_value(), c.code != nullptr) << ::testing::PrintToString(c.args);
        if (request) {
            EXPECT_EQ(request->code, c.code);
        }
        EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
    }
}

// Known codes get their long name in parentheses, unknown ones such as VXP and ZZZ print as given,
// and for the Pellis the line adds that the device was reset.
TEST(InterfaceSetLine, NamesTheInterfaceAndSaysWhenTheDeviceWasReset)
{
    PayDeviceRecord d;
    d.DeviceName = "Arvenis";
    d.DeviceType = kTypeArvenis;
    EXPECT_EQ(InterfaceSetLine(d, "MDB"), "Arvenis: interface set to MDB (Multi-Drop Bus)\n");
    EXPECT_EQ(InterfaceSetLine(d, "VXP"), "Arvenis: interface set to VXP\n");
    EXPECT_EQ(InterfaceSetLine(d, "ZZZ"), "Arvenis: interface set to ZZZ\n");
    d.DeviceName = "Pellis";
    d.DeviceType = kTypePellis;
    EXPECT_EQ(InterfaceSetLine(d, "CC1"),
              "Pellis: interface set to CC1 (ccTalk 1); the device was reset and starts with it\n");
}
