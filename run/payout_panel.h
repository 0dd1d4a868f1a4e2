// The main window's payout panel as logic: the amount typed into txtPay is
// split across the running system's note and coin recyclers (notes first,
// highest channel first, the rest to the first coin recycler after it has
// confirmed with a test payout), and Pay turns the split, or a pending payout
// by denomination, into payout requests for the next system tick.
#pragma once

#include "devices/routes_levels.h"
#include "run/run_context.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

inline constexpr std::size_t kMaxSplitDevices = 11;
inline constexpr int kKeyEnter = 13;
// The most notes or coins one channel can be asked for in one payout.
inline constexpr int32_t kMaxNotesPerChannel = 32767;

class PayoutPanel {
public:
    // A key pressed in txtPay; Enter splits the amount for the currency
    // selected in the currency selector (index into the system's currencies).
    void KeyDown(RunContext& run, int keyCode, int currencyIndex);
    // Fills the split table and the remaining amount.
    void Split(RunContext& run, int currencyIndex);
    // The Pay button. `currency` is the code shown in the currency selector.
    // A pending payout by denomination goes first. Otherwise the split is
    // requested, once: when it was requested already (Pay is enabled again
    // once that payout was paid) or did not cover the amount, the split is
    // made again first, as Enter makes it, for the currency of the last
    // split, and nothing is requested unless it covers the amount.
    void Pay(RunContext& run, const std::string& currency);

    int32_t remaining() const { return remaining_; }
    const std::array<int32_t, kMaxSplitDevices>& split() const { return split_; }

private:
    // What Enter does in txtPay: "," becomes ".", the split runs and, when it
    // covers the amount, each device's share is logged. True when it does.
    bool enterAmount(RunContext& run, int currencyIndex);

    int32_t remaining_ = 0;
    std::array<int32_t, kMaxSplitDevices> split_{};
    // The currency index of the last split; none before the first.
    std::optional<int> lastCurrency_;
    // The split covers the amount and Pay has not requested it yet.
    bool splitReady_ = false;
};

// Sets every device's per-currency dispensed amounts (the event value table
// that DISPENSING and DISPENSED fill) to 0 and txtPaid to "0.00", so the paid
// amount counts the payout that starts now and nothing before it.
void ClearPaidAmounts(RunContext& run);

// The number a text field starts with, as the console reads typed numbers:
// leading blanks, an optional sign, digits with at most one "." as decimal
// point; 0 when there is no digit.
long double LeadingNumber(const std::string& text);

// The amount of txtPay in the smallest unit: the leading number with "." as
// decimal point, times 100, rounded half to even; text that is not a number
// reads as 0. nullopt when it does not fit a signed 32-bit amount.
std::optional<int32_t> ParsePayAmount(const std::string& text);

}  // namespace kestrova
