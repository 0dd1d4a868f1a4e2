/*
 * Checked signed 32-bit shifts, done by multiplying or dividing by a power of two in 64-bit
 * arithmetic; the public functions differ only in direction and in the name put in the thrown
 * ArithmeticError.
 */
#include "link/shift.h"

#include <limits>

namespace kestrova {

namespace {

int32_t shiftAs(const char* source, int32_t value, int16_t bits, bool left)
{
    if (bits < 0)
        throw ArithmeticError(source, std::string(source) + ": negative bit count");
    if (!left) {
        // Truncating division by 2^bits; from 31 bits on only 0 remains
        // (INT32_MIN / 2^31 is -1).
        if (bits >= 32) return 0;
        const int64_t divisor = int64_t(1) << bits;
        // RShift(-7, 1) gives -3, not the -4 of an arithmetic shift.
        return int32_t(int64_t(value) / divisor);
    }
    // Zero is checked first, so LShift(0, 40) gives 0 rather than throwing.
    if (value == 0) return 0;
    if (bits >= 32)
        throw ArithmeticError(source, std::string(source) + ": overflow");
    // LShift(0x40000000, 1) gives 2^31 and throws; LShift(-1, 31) gives INT32_MIN and fits.
    const int64_t product = int64_t(value) * (int64_t(1) << bits);
    if (product > std::numeric_limits<int32_t>::max() ||
        product < std::numeric_limits<int32_t>::min())
        throw ArithmeticError(source, std::string(source) + ": overflow");
    return int32_t(product);
}

}  // namespace

int32_t Shift(int32_t value, int16_t bits, bool left)
{
    return shiftAs("Shift", value, bits, left);
}

int32_t LShift(int32_t value, int16_t bits)
{
    return shiftAs("LShift", value, bits, true);
}

int32_t RShift(int32_t value, int16_t bits)
{
    return shiftAs("RShift", value, bits, false);
}

}  // namespace kestrova
