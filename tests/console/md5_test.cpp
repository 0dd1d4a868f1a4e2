/*
 * Checks the console's MD5 class against known digests and pins down how its pieces behave. A
 * digest is built by calling MD5Init, then MD5Update any number of times, then MD5Final; after
 * that the four registers and GetValues show the result. The string and file helpers run that
 * sequence themselves, so one object can digest many inputs in a row. Text is turned into one byte
 * per character before it is hashed, which is the same rule the legacy password digest in the
 * password tests depends on.
 */
#include "console/md5.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::console {
namespace {

// Views the string's bytes without copying them, so the string must outlive the span; every caller
// here passes a string that stays alive through the MD5Update call.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Md5Test, TestSuiteOfTheStandardInUpperCase)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    // Upper-case hex is part of the contract: the comparison is exact, so a lower-case result
    // would fail.
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // One object for all: each digest starts afresh.
    MD5 md5;
    // One object is reused across the cases, so a digest left from the previous case must not leak
    // into the next one.
    for (const Case& c : cases) {
        EXPECT_EQ(md5.DigestStrToHexStr(QString::fromLatin1(c.text)), QLatin1String(c.digest))
            << c.text;
    }
}

TEST(Md5Test, RegistersHoldTheInitialValuesThenTheDigestWords)
{
    MD5 md5;
    md5.MD5Init();
    // Registers come back as signed 32-bit decimal text, which is why words with the top bit set
    // show as negative numbers.
    EXPECT_EQ(md5.RegisterA(), "1732584193");
    EXPECT_EQ(md5.RegisterB(), "-271733879");
    EXPECT_EQ(md5.RegisterC(), "-1732584194");
    EXPECT_EQ(md5.RegisterD(), "271733878");
    // GetValues prints the four registers as 32 upper-case hex digits, so right after MD5Init it
    // shows the starting state rather than any digest.
    EXPECT_EQ(md5.GetValues(), "0123456789ABCDEFFEDCBA9876543210");

    const std::string abc = "abc";
    md5.MD5Update(3, bytesOf(abc));
    md5.MD5Final();
    // After MD5Final the same registers hold the digest words, and GetValues gives the same hex as
    // DigestStrToHexStr("abc") in the first test.
    EXPECT_EQ(md5.RegisterA(), "-1739587184");
    EXPECT_EQ(md5.RegisterB(), "-1336946116");
    EXPECT_EQ(md5.RegisterC(), "2101319382");
    EXPECT_EQ(md5.RegisterD(), "1920983336");
    EXPECT_EQ(md5.GetValues(), "900150983CD24FB0D6963F7D28E17F72");

    // A new start forgets the last digest.
    md5.MD5Init();
    EXPECT_EQ(md5.RegisterA(), "1732584193");
}

TEST(Md5Test, UpdateFeedsTheGivenLengthOfTheBuffer)
{
    const std::string text = "message digest";
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> updates;
        const char* digest;
    };
    // The length argument decides how much is fed. A prefix of it is taken, 0 or a negative value
    // feeds nothing, and a length past the end is cut back to the buffer's size, so 1000 over
    // "abc" still hashes "abc".
    const Case cases[] = {
        {"in pieces", {{3, "mes"}, {0, "xyz"}, {11, "sage digest"}},
         "F96B697D7CB7938D525A2F31AAF161D0"},
        {"a length shorter than the buffer", {{3, "abcdef"}}, "900150983CD24FB0D6963F7D28E17F72"},
        {"a length beyond the buffer feeds the buffer", {{1000, "abc"}},
         "900150983CD24FB0D6963F7D28E17F72"},
        {"a negative length feeds nothing", {{-5, "abc"}}, "D41D8CD98F00B204E9800998ECF8427E"},
    };
    for (const Case& c : cases) {
        MD5 md5;
        md5.MD5Init();
        for (const auto& [length, bytes] : c.updates) md5.MD5Update(length, bytesOf(bytes));
        md5.MD5Final();
        EXPECT_EQ(md5.GetValues(), QLatin1String(c.digest)) << c.name;
    }
}

TEST(Md5Test, BytesAfterFinalAreIgnoredUntilTheNextInit)
{
    MD5 md5;
    const std::string abc = "abc";
    md5.MD5Init();
    md5.MD5Update(3, bytesOf(abc));
    md5.MD5Final();
    // This second update and final come after the first MD5Final and must change nothing, so the
    // result stays the digest of a single "abc".
    md5.MD5Update(3, bytesOf(abc));
    md5.MD5Final();
    EXPECT_EQ(md5.GetValues(), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5Test, LongLeftRotateStaysWithin32Bits)
{
    struct Case {
        std::uint32_t value;
        int bits;
        std::uint32_t expected;
    };
    // Shifts wrap modulo 32 and a negative shift turns right. For example, 36 acts like 4, and -4
    // moves the low hex digit 7 to the top, giving 0x81234567.
    const Case cases[] = {
        {0x80000001u, 1, 0x00000003u}, {0x12345678u, 0, 0x12345678u},
        {0x12345678u, 4, 0x23456781u}, {0x12345678u, 32, 0x12345678u},
        {0x12345678u, 36, 0x23456781u}, {0x12345678u, -4, 0x81234567u},
        {0xFFFFFFFFu, 7, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MD5::LongLeftRotate(c.value, c.bits), c.expected) << c.value << " " << c.bits;
}

TEST(Md5Test, CharactersBecomeOneByteEach)
{
    struct Case {
        QString text;
        QByteArray bytes;
    };
    // One byte per character, following a single-byte code page: characters it has map to their
    // byte (the euro sign becomes 0x80), and anything it lacks becomes '?', including C1 controls.
    // A surrogate pair or a lone surrogate also gives one '?', and an embedded NUL is kept as a
    // byte.
    const Case cases[] = {
        {QStringLiteral("Abc 1"), QByteArray("Abc 1")},
        {QString(QChar(0x00E9)), QByteArray("\xE9")},                 // é
        {QString(QChar(0x00A0)), QByteArray("\xA0")},                 // no-break space
        {QString(QChar(0x20AC)), QByteArray("\x80")},                 // euro sign
        {QString(QChar(0x2014)), QByteArray("\x97")},                 // em dash
        {QString(QChar(0x0178)), QByteArray("\x9F")},                 // Y with diaeresis
        {QString(QChar(0x0081)), QByteArray("?")},                    // C1 control
        {QString(QChar(0x65E5)), QByteArray("?")},                    // a CJK character
        {QString::fromUtf8("\xF0\x9F\x98\x80"), QByteArray("?")},     // one emoji, two units
        {QString(QChar(0xD800)) + QChar('x'), QByteArray("?x")},      // a lone surrogate
        {QString(QChar(0)) + QChar('a'), QByteArray("\0a", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(MD5::ansiBytes(c.text), c.bytes) << c.text.toStdString();
}

TEST(Md5Test, StringDigestUsesTheSingleByteText)
{
    MD5 md5;
    // The euro sign is hashed as its single byte, not as its UTF-8 bytes.
    EXPECT_EQ(md5.DigestStrToHexStr(QString(QChar(0x20AC))), "8D39DD7EEF115EA6975446EF4082951F");
    EXPECT_EQ(md5.DigestStrToHexStr(QString::fromUtf8("Grüße €")),
              "19FBD7BA59B948C6D8B34E31E87B9956");
}

TEST(Md5Test, FileDigestCoversTheWholeFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("million.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Longer than one read, and not a whole number of reads.
        file.write(QByteArray(1000000, 'a'));
    }
    MD5 md5;
    // One million bytes spans several reads and ends partway through one, so this exercises the
    // last, partial read.
    EXPECT_EQ(md5.DigestFileToHexStr(path), "7707D6AE4E027C70EEA2A935C2296F21");

    const QString empty = dir.filePath("empty.bin");
    {
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // An empty file that opens gives the digest of zero bytes, while a missing file gives an empty
    // string.
    EXPECT_EQ(md5.DigestFileToHexStr(empty), "D41D8CD98F00B204E9800998ECF8427E");

    // No file: no digest (not the digest of nothing).
    EXPECT_EQ(md5.DigestFileToHexStr(dir.filePath("absent.bin")), QString());
}

}  // namespace
}  // namespace kestrova::console
