#include "sim/coin_mechanism.h"

#include "sim/command_helpers.h"
#include "sim/device.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova::sim {

namespace {

// How fast the motor follows: speed in a quarter of a second, temperature
// in tens of seconds (it cools more slowly than it warms).
constexpr double kSpeedTau = 0.25;
constexpr double kWarmingTau = 20;
constexpr double kCoolingTau = 60;

// Coin time is capped so that a huge number of coins paid in at once cannot
// overflow it; an hour of motor time is far more than any hopper holds.
constexpr int64_t kMaxWorkUs = 3600LL * 1'000'000;

double approach(double value, double target, double seconds, double tau)
{
    return value + (target - value) * (1 - std::exp(-seconds / tau));
}

uint16_t to16(double value)
{
    return uint16_t(std::clamp(std::lround(value), 0L, long(std::numeric_limits<uint16_t>::max())));
}

}  // namespace

void CoinMechanism::addCoins(uint64_t count)
{
    const uint64_t capCoins = uint64_t(kMaxWorkUs / kMotorUsPerCoin);
    const int64_t added = int64_t(std::min(count, capCoins)) * kMotorUsPerCoin;
    queuedUs_ = std::min(kMaxWorkUs, queuedUs_ + added);
}

void CoinMechanism::step(double seconds, bool powered, bool stalled)
{
    if (seconds <= 0) return;
    const bool turning = powered && !stalled;
    speed_ = approach(speed_, turning ? kFullSpeedRpm : 0, seconds, kSpeedTau);
    const double warm = stalled ? kStalledC : kRunningC;
    temperature_ = powered ? approach(temperature_, warm, seconds, kWarmingTau)
                           : approach(temperature_, kAmbientC, seconds, kCoolingTau);
}

void CoinMechanism::advance(int64_t nowUs, bool busy, bool stalled)
{
    if (lastUs_ && nowUs < *lastUs_) return;
    int64_t left = lastUs_ ? nowUs - *lastUs_ : 0;
    lastUs_ = nowUs;

    // The interval since the last advance, in pieces during which nothing
    // changes: stalled until the protection cuts in, else powered while busy
    // or owing coin time.
    while (left > 0) {
        if (stalled) {
            const int64_t untilCut = kStallCutOffUs - stallUs_;
            if (untilCut <= 0) {
                step(double(left) / 1e6, false, false);
                break;
            }
            const int64_t piece = std::min(left, untilCut);
            step(double(piece) / 1e6, true, true);
            stallUs_ += piece;
            left -= piece;
            continue;
        }
        if (!busy && workUs_ == 0) {
            step(double(left) / 1e6, false, false);
            break;
        }
        // Not busy: powered only until the coin time runs out.
        const int64_t piece = busy ? left : std::min(left, workUs_);
        step(double(piece) / 1e6, true, false);
        workUs_ = std::max<int64_t>(0, workUs_ - piece);
        left -= piece;
    }
    if (!stalled) stallUs_ = 0;

    workUs_ = std::min(kMaxWorkUs, workUs_ + queuedUs_);
    queuedUs_ = 0;
    stalled_ = stalled && stallUs_ < kStallCutOffUs;
    powered_ = stalled ? stalled_ : busy || workUs_ > 0;
}

MechanismReadings CoinMechanism::readings() const
{
    double current = kIdleCurrentMa;
    if (powered_ && stalled_)
        current = kStallCurrentMa;
    else if (powered_)
        current = kRunningCurrentMa + kInrushMaPerRpm * std::max(0.0, kFullSpeedRpm - speed_);
    return {to16(speed_), to16(current),
            uint8_t(std::clamp(std::lround(temperature_), 0L, 255L))};
}

void advanceMechanism(DeviceState& state, int64_t nowUs)
{
    const bool running = state.operation.has_value() && !state.lidOpen;
    const bool jammed = running && state.operation->jammed;
    state.mechanism.advance(nowUs, running && !jammed, jammed);
}

Reply coinRealTimeData(Device& device, std::span<const uint8_t> params)
{
    using namespace detail;
    if (device.config().type != DeviceType::Coriva) return outOfRange();
    if (params.size() != 4) return wrongCount();
    if (params[3] != 0x00) return outOfRange();
    const MechanismReadings r = device.state().mechanism.readings();
    Reply reply = ok();
    putLe(reply, r.speed, 2);
    putLe(reply, r.current, 2);
    reply.push_back(r.temperature);
    return reply;
}

}  // namespace kestrova::sim
