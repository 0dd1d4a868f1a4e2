// What the command line prints of a device's text, and how it takes keys.
#include "cli/secret_input.h"
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

using namespace kestrova::cli;
using namespace std::string_literals;

// Bytes 0x20 to 0x7E pass unchanged. Every other byte, including NUL, DEL and everything above
// 0x7E, becomes a backslash, an x and two lowercase hex digits, and a backslash itself is doubled,
// so printed text cannot pass for an escape that the device sent.
TEST(EscapeDeviceText, OnlyPrintableAsciiPassesAsItIs)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    // The NUL case needs the s suffix because a plain literal would end at the zero byte, and
    // "\x9b" "2J" is split so that the hex escape does not swallow the 2.
    const Case cases[] = {
        {"LUMR00610SIM", "LUMR00610SIM"},
        {" !~", " !~"},
        {"", ""},
        // Escape sequences: clear screen, window title (ended by BEL), cursor up.
        {"\x1b[2J", "\\x1b[2J"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"A\x1b[1A", "A\\x1b[1A"},
        // Line structure and the other C0 controls, DEL.
        {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {"\x00\x01\x7f"s, "\\x00\\x01\\x7f"},
        // C1 controls (0x9B is a one-byte CSI) and any other byte above 0x7E.
        {"\x9b" "2J\x80\xff", "\\x9b2J\\x80\\xff"},
        // A backslash is doubled, so a device cannot fake an escape.
        {"\\x1b", "\\\\x1b"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeDeviceText(c.text), c.shown) << c.shown;
}

// Only a CR directly before an LF is dropped, turning CR LF into LF. A lone LF stays and a lone CR
// is escaped, so in "\r\r\n" the first CR shows as \x0d and the pair becomes one line end.
TEST(EscapeDeviceLines, KeepsLineEndsAndEscapesEverythingElse)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        // An events-window entry: CR LF ends become LF.
        {"Ev 1 at 10:00:00 ---\r\nLumera:\r\n     DISPENSED 5.00 EUR\r\n\r\n",
         "Ev 1 at 10:00:00 ---\nLumera:\n     DISPENSED 5.00 EUR\n\n"},
        {"one\ntwo", "one\ntwo"},
        {"", ""},
        {"\n", "\n"},
        // A CR that does not end a line would let a device overwrite the line.
        {"PAID 5.00\rPAID 500.00\r\n", "PAID 5.00\\x0dPAID 500.00\n"},
        {"\r\r\n", "\\x0d\n"},
        {"EUR\x1b[2J\r\n", "EUR\\x1b[2J\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeDeviceLines(c.text), c.shown) << c.shown;
}

// Sixteen hex digits in either case fill the eight bytes in order, and spaces or line breaks
// between them are skipped. Fifteen or seventeen digits, a 0x prefix, a non-hex letter or dashes
// are refused.
TEST(KeyInput, AUserKeyIsSixteenHexDigits)
{
    using Key = std::array<uint8_t, 8>;
    const Key expected{0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C};
    for (const char* good : {"1B2C3D4E5F6A7B8C", "1b2c3d4e5f6a7b8c", "1B 2C 3D 4E 5F 6A 7B 8C",
                             "1B2C3D4E\n5F6A7B8C"}) {
        Key key{};
        EXPECT_TRUE(parseKeyText(good, key)) << good;
        EXPECT_EQ(key, expected) << good;
    }
    for (const char* bad : {"", "1B2C3D4E5F6A7B8", "1B2C3D4E5F6A7B8C9D", "1B2C3D4E5F6A7B8G",
                            "0x1B2C3D4E5F6A7B", "1B2C3D4E5F6A7B8C0", "1B-2C-3D-4E-5F-6A-7B-8C"}) {
        Key key{};
        EXPECT_FALSE(parseKeyText(bad, key)) << bad;
        // The key starts zeroed, so comparing it with Key{} checks that a refused parse writes no
        // byte of a partial key.
        EXPECT_EQ(key, Key{}) << "a refused key leaves nothing behind: " << bad;
    }
}

// A name ending in _KEY_LOW or _KEY_HIGH, in any case and even with nothing before the underscore,
// is a fixed key half. Without the underscore, or with more after it, the name is not one.
// StartupString in any case is the password.
TEST(KeyInput, KeySettingsAreKnownByName)
{
    struct Case {
        const char* name;
        KeySetting kind;
    };
    const Case cases[] = {
        {"Lumera_KEY_LOW", KeySetting::FixedKeyHalf},
        {"KORD Payout_KEY_HIGH", KeySetting::FixedKeyHalf},
        {"lumera_key_high", KeySetting::FixedKeyHalf},
        {"_KEY_LOW", KeySetting::FixedKeyHalf},
        {"StartupString", KeySetting::Password},
        {"STARTUPSTRING", KeySetting::Password},
        {"XEDC", KeySetting::None},
        {"SEARCH_ADDRESSES", KeySetting::None},
        {"NOTEROUTE0 Lumera", KeySetting::None},
        {"Lumera_KEY_LOWER", KeySetting::None},
        {"KEY_LOW", KeySetting::None},
    };
    for (const Case& c : cases) EXPECT_EQ(keySettingKind(c.name), c.kind) << c.name;
}

// "-" takes standard input, and --key-file names a file either as a separate argument or after =.
// The taken arguments are removed and the rest are left in order. No source at all still succeeds
// with an empty optional, while a missing or empty file name, or a second source, fails with an
// error.
TEST(KeyInput, TheSourceIsStandardInputOrOneFile)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::optional<bool> standardInput;  // empty: no source given
        std::string file;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {{"-"}, true, true, "", {}},
        {{"--key-file", "k.txt"}, true, false, "k.txt", {}},
        {{"--key-file=k.txt", "extra"}, true, false, "k.txt", {"extra"}},
        {{"1B2C3D4E5F6A7B8C"}, true, std::nullopt, "", {"1B2C3D4E5F6A7B8C"}},
        {{}, true, std::nullopt, "", {}},
        {{"--key-file"}, false, std::nullopt, "", {}},
        {{"--key-file", ""}, false, std::nullopt, "", {}},
        {{"-", "-"}, false, std::nullopt, "", {}},
        {{"-", "--key-file", "k.txt"}, false, std::nullopt, "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::optional<SecretSource> source;
        std::string error;
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        ASSERT_EQ(takeSecretSource(args, source, error), c.ok) << shown;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << shown;
            continue;
        }
        ASSERT_EQ(source.has_value(), c.standardInput.has_value()) << shown;
        if (source) {
            EXPECT_EQ(source->standardInput, *c.standardInput) << shown;
            EXPECT_EQ(source->file, c.file) << shown;
        }
        EXPECT_EQ(args, c.rest) << shown;
    }
}
