// The hexadecimal byte row: its parsing by table, and the boxes as typed in.
#include "tools/hex_byte_row.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrova::tools {
namespace {

using Bytes = std::vector<uint8_t>;

struct ParseCase {
    const char* text;
    // std::nullopt marks text the parser refuses as a whole. An empty vector is an accepted text
    // with no bytes.
    std::optional<Bytes> bytes;
};

TEST(ParseHexBytes, ReadsPairsWithTheUsualSeparators)
{
    // Space, comma, colon, hyphen and newline all separate bytes, and an 0x prefix is allowed. A
    // lone digit between separators is one byte ("A B" gives 0A 0B, "0" gives 00). A run of digits
    // with no separator must split into whole pairs, so "ABC" is refused. "0x" with no digits and
    // a semicolon are refused too.
    const ParseCase cases[] = {
        {"01 23 45 67 89 AB CD EF", Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"0123456789abcdef", Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"0x0A,0x1B, 0x2c", Bytes{0x0A, 0x1B, 0x2C}},
        {"0A:1B-2C\n", Bytes{0x0A, 0x1B, 0x2C}},
        {"A B", Bytes{0x0A, 0x0B}},
        {"  ", Bytes{}},
        {"", Bytes{}},
        {"0", Bytes{0x00}},
        {"ABC", std::nullopt},   // three digits: not whole bytes
        {"0G", std::nullopt},
        {"12;34", std::nullopt},
        {"0x", std::nullopt},
    };
    // The text is printed in quotes so that a failing empty or blank case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(ParseHexBytes(c.text), c.bytes) << '"' << c.text << '"';
}

class HexRowTest : public ::testing::Test {
protected:
    // Eight boxes whose accessible names start "Key byte " and whose object names are "txtKey"
    // followed by the box index.
    HexRowTest() : row(8, "Key", "txtKey")
    {
        row.show();
        // The row is shown and activated because the focus checks below only work on an active
        // window.
        row.activateWindow();
    }
    std::vector<std::optional<uint8_t>> expect(std::initializer_list<int> values)
    {
        std::vector<std::optional<uint8_t>> out;
        // A negative value in the list means the box is expected empty (nullopt). Any other value
        // is cut to one byte.
        for (int v : values) out.push_back(v < 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(v)));
        return out;
    }
    HexByteRow row;
};

TEST_F(HexRowTest, TwoDigitsMoveOnAndLettersBecomeUpperCase)
{
    row.box(0)->setFocus();
    // Two digits fill a box: they are shown in upper case and focus moves on to the next box.
    QTest::keyClicks(row.box(0), "ab");
    EXPECT_EQ(row.box(0)->text(), QString("AB"));
    EXPECT_EQ(row.focusWidget(), row.box(1));
    // One digit leaves focus where it is and is read back as the byte 07.
    QTest::keyClicks(row.box(1), "7");
    EXPECT_EQ(row.box(1)->text(), QString("7"));
    // Not a hexadecimal digit: refused by the box.
    QTest::keyClicks(row.box(2), "zz");
    EXPECT_EQ(row.box(2)->text(), QString());
    EXPECT_EQ(row.bytes(), expect({0xAB, 0x07, -1, -1, -1, -1, -1, -1}));
    // The accessible name counts from 1 while the object name counts from 0: box 3 is "Key byte 4"
    // and "txtKey3".
    EXPECT_EQ(row.box(3)->accessibleName(), QString("Key byte 4"));
    EXPECT_EQ(row.box(3)->objectName(), QString("txtKey3"));
}

TEST_F(HexRowTest, APasteSpreadsOverTheBoxesOrIsRefusedWhole)
{
    QApplication::clipboard()->setText("01 23 45 67 89 AB CD EF");
    row.box(0)->setFocus();
    // Pasting into box 0 spreads the eight parsed bytes over boxes 0 to 7.
    QTest::keySequence(row.box(0), QKeySequence::Paste);
    EXPECT_EQ(row.bytes(), expect({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));

    // Three bytes from box 6 do not fit: nothing changes.
    row.clear();
    QApplication::clipboard()->setText("0A 0B 0C");
    row.box(6)->setFocus();
    // Three bytes from box 6 would need boxes 6 to 8, but the last box is 7. The whole paste is
    // refused and no box changes.
    QTest::keySequence(row.box(6), QKeySequence::Paste);
    EXPECT_EQ(row.bytes(), expect({-1, -1, -1, -1, -1, -1, -1, -1}));
    // spread() reports the same refusal as false. Two bytes from box 6 fit exactly and return
    // true.
    EXPECT_FALSE(row.spread("0A 0B 0C", 6));
    EXPECT_TRUE(row.spread("0A 0B", 6));
    EXPECT_EQ(row.bytes(), expect({-1, -1, -1, -1, -1, -1, 0x0A, 0x0B}));
    // Text that does not parse is refused even though it starts at box 0.
    EXPECT_FALSE(row.spread("not hex", 0));
}

TEST_F(HexRowTest, SetBytesWritesFromABoxAndStopsAtTheLast)
{
    // setBytes returns how many boxes it wrote: two bytes from box 3 fill boxes 3 and 4.
    EXPECT_EQ(row.setBytes({0x34, 0x12}, 3), 2);
    // From box 6 only boxes 6 and 7 remain, so of 1, 2, 3 just 1 and 2 are written and 2 is
    // returned, with no refusal.
    EXPECT_EQ(row.setBytes({1, 2, 3}, 6), 2);
    EXPECT_EQ(row.bytes(), expect({-1, -1, -1, 0x34, 0x12, -1, 0x01, 0x02}));
    // Single bytes are written as two upper-case digits with a leading zero.
    EXPECT_EQ(HexByteText(0x0A), QString("0A"));
}

}  // namespace
}  // namespace kestrova::tools
