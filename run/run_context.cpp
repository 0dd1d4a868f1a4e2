#include "run/run_context.h"

#include <cstdio>

namespace kestrova {

std::string formatAmount(int64_t value)
{
    // Two decimals, at least one digit before the point; the width of the
    // pattern only sets the most digits, never padding.
    const int64_t whole = value / 100;
    const int64_t cents = value < 0 ? -(value % 100) : value % 100;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", (value < 0 && whole == 0) ? "-" : "",
                  (long long)whole, (long long)cents);
    return buf;
}

}  // namespace kestrova
