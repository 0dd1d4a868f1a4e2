// The coin mechanism of a coin recycler as its real-time data show it: the
// hopper motor's speed and current and the motor's temperature. The motor
// runs while the device carries out a request (a payout, float or empty) and
// for a short time per coin that moves, paid out or paid in; it speeds up and
// slows down smoothly and warms while it runs, so a host that reads the data
// every few hundred milliseconds sees values that move with the coins.
//
// The model is driven by time from outside (the simulator passes the time of
// each frame the device receives); it never reads a clock.
#pragma once

#include "sim/command_table.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrova::sim {

class Device;
struct DeviceState;

// What the real-time data command reports.
struct MechanismReadings {
    uint16_t speed = 0;       // AVS: motor speed, revolutions per minute
    uint16_t current = 0;     // AVC: motor current, milliamperes
    uint8_t temperature = 0;  // AVCT: motor temperature, degrees Celsius
    bool operator==(const MechanismReadings&) const = default;
};

// Motor time that one coin costs, paid out or taken in.
inline constexpr int64_t kMotorUsPerCoin = 120'000;
// A stalled motor (a payout jam) is switched off by its protection after this long.
inline constexpr int64_t kStallCutOffUs = 2'000'000;

inline constexpr double kFullSpeedRpm = 1500;
inline constexpr double kIdleCurrentMa = 40;       // the electronics alone
inline constexpr double kRunningCurrentMa = 390;   // at full speed
inline constexpr double kInrushMaPerRpm = 0.8;     // extra current while below full speed
inline constexpr double kStallCurrentMa = 1800;
inline constexpr double kAmbientC = 25;
inline constexpr double kRunningC = 55;            // where a running motor settles
inline constexpr double kStalledC = 80;

class CoinMechanism {
public:
    // Coins moved (paid out, floated, emptied or paid in): the motor runs
    // for them from the next advance on.
    void addCoins(uint64_t count);

    // Brings the motor to `nowUs`. Since the last advance the motor was
    // powered while it had coin time left or `busy` held (a request being
    // carried out), and `stalled` (jammed: powered but not turning, coin
    // time not used up) until its protection cut it off. The first advance
    // only sets the time. A time before the last one changes nothing.
    void advance(int64_t nowUs, bool busy, bool stalled);

    // The values at the last advance.
    MechanismReadings readings() const;
    // The motor is powered (as of the last advance).
    bool powered() const { return powered_; }

private:
    // `seconds` with the motor powered or not, stalled or not.
    void step(double seconds, bool powered, bool stalled);

    std::optional<int64_t> lastUs_;
    int64_t workUs_ = 0;    // coin time the motor still owes
    int64_t queuedUs_ = 0;  // coin time for coins moved since the last advance
    int64_t stallUs_ = 0;   // how long the motor has been stalled
    double speed_ = 0;
    double temperature_ = kAmbientC;
    bool powered_ = false;
    bool stalled_ = false;
};

// Advances the device's mechanism to `nowUs` from its state: busy while a
// request runs with the hopper lid shut, stalled while that request is jammed.
void advanceMechanism(DeviceState& state, int64_t nowUs);

// 0x30 0x05 0x81 0x12 0x00 (the real-time data, Coriva only): F0, then the
// speed (2 bytes LE), the current (2 bytes LE) and the temperature (1 byte).
// `params` are the bytes after 0x30. F3 for another length, F4 for another
// last byte or another device type.
Reply coinRealTimeData(Device& device, std::span<const uint8_t> params);

}  // namespace kestrova::sim
