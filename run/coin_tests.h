// The coin recycler tests: one cycle polls a Coriva and reads its three
// real-time values (AVS, AVC, AVCT), after asking it, when wanted, for a
// test payout of 10.00 in its first currency. The test window runs a cycle
// every 200 ms through the system thread; the command line runs them in a
// loop. Plain functions over the running system, testable without windows.
#pragma once

#include "run/run_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The pause between the end of one cycle and the start of the next.
inline constexpr int kCoinTestCycleMs = 200;
// The test payout, in the smallest unit of the device's first currency.
inline constexpr int32_t kCoinTestPayAmount = 1000;

struct CoinReadings {
    uint16_t avs = 0;
    uint16_t avc = 0;
    uint8_t avct = 0;
    bool operator==(const CoinReadings&) const = default;
};

// The three values from the reply to the real-time data read: after the
// generic code, AVS = byte 0 + 256 x byte 1, AVC = byte 2 + 256 x byte 3,
// AVCT = byte 4. Nothing unless the read was answered F0 with those five
// bytes: a shorter or failed reply holds no readings, and bytes past its end
// are those of an older exchange.
std::optional<CoinReadings> ParseCoinReadings(const vxp::VxpCommand& command);

// What the readings list shows: "AVS: 10", "AVC: 11", "AVCT: 5", "-".
std::vector<std::string> CoinReadingLines(const CoinReadings& readings);

// What the test window needs of its device when it opens.
struct CoinTestDevice {
    bool present = false;       // the index names a device of the list
    bool coinRecycler = false;  // a Coriva
    std::string name;
    std::string firmware;
};
CoinTestDevice DescribeCoinTestDevice(const RunContext& run, int device);

// The window's caption: "Coriva " followed by the firmware text.
std::string CoinTestCaption(const std::string& firmware);

enum class CoinPayOutcome {
    Accepted,     // the device took the payout (F0)
    Refused,      // F5 nn: it cannot pay now (the reason is in the text)
    NoReply,      // no usable reply: the polls show whether it pays
    NotAccepted,  // another failure reply
    NotSent,      // refused before sending (a message said why)
};

struct CoinPayResult {
    CoinPayOutcome outcome = CoinPayOutcome::NotSent;
    std::string text;  // "Pay 10.00 EUR: accepted", "Pay 10.00 EUR refused: ..."
};

struct CoinCycleResult {
    bool ok = false;                      // the whole cycle succeeded
    std::optional<CoinReadings> readings;  // the values read (only when ok)
    std::optional<CoinPayResult> pay;      // what became of a payout asked for
    std::string error;                     // why the cycle failed
};

// The test payout: ENABLE (plain, "ENABLE CMD"), then SET_PAYOUT_AMOUNT of
// 1000 in the currency of the device's first channel. The device's payout
// request slot is used for the command and given back as it was, so a
// payout the system has pending for its next tick is not changed. The
// request is logged in the events window as the system logs a payout
// ("PAYOUT AMOUNT <name> <currency> 10.00"), and so is a refusal ("Request
// Failed") or an unknown outcome. Nothing when ENABLE failed (the exchange
// has said why).
std::optional<CoinPayResult> PayCoinTestAmount(RunContext& run, PayDeviceRecord& device);

// One cycle on device `device`: the test payout when `pay` is set, the poll
// (decoded like the system's own, so the events it collects reach the
// events window and the device window), then the real-time data read
// (30 05 81 12 00, "RT_DATA"). Every failure ends the cycle with ok false,
// reported where it happens: by the exchange, or with a message for a device
// that is gone or not a Coriva, a failure reply or a reply too short to
// hold the readings. A refused payout does not fail the cycle.
CoinCycleResult RunCoinTestCycle(RunContext& run, int device, bool pay);

}  // namespace kestrova
