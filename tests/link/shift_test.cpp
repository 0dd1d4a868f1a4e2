/*
 * Tests Shift, LShift and RShift, which move bytes in and out of an int32. A left shift multiplies
 * by 2^bits. A right shift divides with truncation toward zero and gives 0 from 32 bits on.
 * Results that do not fit in int32, and negative counts, raise ArithmeticError naming the helper
 * called.
 */
#include "link/shift.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace kestrova;

// For example, -257 >> 8 gives -1 because -257 / 256 = -1.004 truncates toward zero, where an
// arithmetic shift would give -2.
TEST(Shift, PacksAndUnpacksLittleEndianBytes)
{
    struct Case {
        int32_t value;
        int16_t bits;
        bool left;
        int32_t want;
    };
    const Case cases[] = {
        {0x12, 8, true, 0x1200},
        {0x7F, 24, true, 0x7F000000},
        {0x1234, 8, false, 0x12},
        {-1, 8, false, 0},          // truncating division, not an arithmetic shift
        {-256, 8, false, -1},
        {-257, 8, false, -1},
        {std::numeric_limits<int32_t>::min(), 31, false, -1},
        {std::numeric_limits<int32_t>::min(), 32, false, 0},
        {12345, 40, false, 0},
        {0, 40, true, 0},
        {-1, 31, true, std::numeric_limits<int32_t>::min()},
        {5, 0, true, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shift(c.value, c.bits, c.left), c.want)
            << c.value << (c.left ? " << " : " >> ") << c.bits;
    EXPECT_EQ(LShift(0x01, 16), 0x10000);
    EXPECT_EQ(RShift(0x10000, 16), 1);
}

// LShift(0x80, 24) would be 2^31, one past INT32_MAX, so it raises, as does Shift(1, 31, true). A
// 32-bit left shift of 1 and a negative count raise too, and source() must name the helper the
// test called.
TEST(Shift, OverflowNamesTheHelperThatWasCalled)
{
    struct Case {
        const char* source;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"LShift", [] { return LShift(0x80, 24); }},  // a top reply byte of 0x80 or more
        {"Shift", [] { return Shift(1, 31, true); }},
        {"LShift", [] { return LShift(1, 32); }},
        {"RShift", [] { return RShift(1, -1); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.source << " did not raise";
        } catch (const ArithmeticError& e) {
            EXPECT_EQ(e.source(), c.source);
        }
    }
}
