// One simulated device at one bus address: the device side of the link
// (sequence flag, cached reply, retries, the encrypted wrapper) in front of
// its command table.
#pragma once

#include "sim/command_table.h"
#include "sim/device_state.h"
#include "sim/device_types.h"
#include "sim/firmware.h"
#include "sim/setup_data.h"
#include "vxp/frame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {

// The protocol version a device runs after power-up or reset.
inline constexpr uint8_t kPowerUpVersion = 4;

// The key exchange's values and the encrypted commands' counter. All of it
// is lost at power-up and reset.
struct KeyState {
    std::optional<uint64_t> generator;
    std::optional<uint64_t> modulus;
    std::optional<uint64_t> negotiatedKey;
    // COUNT of the last authentic encrypted command answered (executed or
    // refused) since the key exchange.
    std::optional<uint32_t> lastCount;
};

// What the device did with a frame addressed to it.
struct Answer {
    vxp::Frame reply;           // ADDR byte of the command, reply DATA
    std::vector<uint8_t> wire;  // the reply frame as sent (good CRC)
    bool executed = false;      // the command table ran the command
    bool retry = false;         // resent from the cache
    uint8_t code = 0;           // the command executed (inside a wrapper: the plain one)
    bool silent = false;        // no reply: the device is restarting or its loader starting
};

class Device {
public:
    // Asked once per new command the device would execute (not for SYNC,
    // retries, or wrappers it cannot accept); a value makes the device
    // answer F5 with that reason instead of executing.
    using RefuseHook = std::function<std::optional<uint8_t>()>;

    // `config` must pass checkDevice().
    Device(DeviceConfig config, std::shared_ptr<const CommandTable> commands);

    // The configured address until the device moves (see reset()).
    uint8_t address() const { return address_; }
    const DeviceConfig& config() const { return config_; }
    const SetupPlan& setupPlan() const { return plan_; }
    uint8_t protocolVersion() const { return version_; }
    void setProtocolVersion(uint8_t version) { version_ = version; }
    KeyState& keys() { return keys_; }
    const KeyState& keys() const { return keys_; }
    // The fixed key in use: the configured one, or a user key set since.
    uint64_t fixedKey() const { return fixedKey_; }
    DeviceState& state() { return state_; }
    const DeviceState& state() const { return state_; }

    // The firmware it runs and its download (update mode).
    Firmware& firmware() { return firmware_; }
    const Firmware& firmware() const { return firmware_; }

    // Back to the power-up state: version 4, no key, no counts, no
    // remembered flag, disabled, no events; a user key set before becomes
    // the fixed key, user options written before take effect, and the
    // device moves to the address in its option table (unless another
    // device on its port holds it). The stock stays. A download under way
    // is dropped (a restart after a passed status check runs the new image).
    void reset();

    // Tells whether another device on the same port answers at an address;
    // the port sets it as the device is added.
    using AddressHeld = std::function<bool(uint8_t address)>;
    void setAddressHeld(AddressHeld held) { addressHeld_ = std::move(held); }
    // Another device on the port answers at `address`.
    bool addressHeldByAnother(uint8_t address) const
    {
        return address != address_ && addressHeld_ && addressHeld_(address);
    }
    // A command asks for a reset once its reply has been sent (0x01).
    void resetAfterReply() { resetAfterReply_ = true; }

    // Answers a frame whose address is this device's, which arrived at
    // `atUs` (monotonic; the download's timers run on it). `frame.data` is
    // never empty (the decoder drops LEN 0). In update mode the flag is not
    // used and nothing is refused.
    Answer handle(const vxp::Frame& frame, const RefuseHook& refuse = {}, int64_t atUs = 0);
    // Runs the device's own timers to `nowUs`: update mode left after its
    // idle time, a restart over. Frames do this themselves.
    void advance(int64_t nowUs);
    // When the next of those timers runs out, if one runs.
    std::optional<int64_t> nextDeadlineUs() const { return firmware_.nextDeadlineUs(); }
    // Frames taken for a retry (the remembered flag) whose data differ from
    // the frame that reply answered: a new command the host sent with a
    // stale flag, answered from the cache instead of being carried out.
    uint64_t staleRetries() const { return staleRetries_; }

private:
    // Opens, checks and executes an encrypted command; the reply is sealed
    // with the same COUNT, or a plain FA.
    void handleEncrypted(const vxp::Frame& frame, const RefuseHook& refuse, Answer& answer);

    DeviceConfig config_;
    uint8_t address_;
    SetupPlan plan_;
    std::shared_ptr<const CommandTable> commands_;
    uint8_t version_ = kPowerUpVersion;
    KeyState keys_;
    uint64_t fixedKey_;
    DeviceState state_;
    Firmware firmware_;
    bool resetAfterReply_ = false;
    AddressHeld addressHeld_;
    // Flag and reply of the last frame answered; no flag after power-up and SYNC.
    std::optional<uint8_t> lastFlag_;
    Answer lastAnswer_;
    std::vector<uint8_t> lastData_;  // DATA of the frame lastAnswer_ answered
    uint64_t staleRetries_ = 0;
};

}  // namespace kestrova::sim
