// Packing and unpacking of little-endian integers in command and reply bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrova {

// Raised when a shift leaves the signed 32-bit range (or is given a negative
// bit count); source() names the helper that was called.
class ArithmeticError : public std::overflow_error {
public:
    ArithmeticError(std::string source, const std::string& what)
        : std::overflow_error(what), source_(std::move(source))
    {
    }
    const std::string& source() const { return source_; }

private:
    std::string source_;
};

// left: value * 2^bits; right: value / 2^bits, truncating toward zero.
int32_t Shift(int32_t value, int16_t bits, bool left);
int32_t LShift(int32_t value, int16_t bits);
int32_t RShift(int32_t value, int16_t bits);

}  // namespace kestrova
