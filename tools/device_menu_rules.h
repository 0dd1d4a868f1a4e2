// Which items of the device menu apply to a device, from its type, protocol
// version and interfaces and whether the system is running. A pure function:
// the window only applies the result.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::tools {

enum class DeviceMenuItem {
    SetRoute,        // "Set &Route"
    SetLevel,        // "Set & Level"
    Empty,           // "&Empty"
    SmartEmpty,      // "Smar&t Empty"
    Reset,           // "&Reset"
    SetOptions,      // "Set &Options"
    Float,           // "&Float"
    PayByDenom,      // "&Pay by denomination"
    FloatByDenom,    // "F&loat by Denomination"
    GetErrorStatus,  // "Get &Error Status"
    CoinTests,       // "&Coriva Tests"
    TransactionLog,  // "View Transaction Log"
    DownloadFile,    // "&Download Update file"
    SendCommand,     // "Send VXP &Command"
    SetInterface,    // "Set &Interface"
    CC1,
    CC2,
    CCT,
    Count
};

inline constexpr std::size_t kDeviceMenuItemCount = std::size_t(DeviceMenuItem::Count);

struct DeviceMenuInput {
    uint8_t type = 0;
    uint8_t protocolVersion = 0;
    bool running = false;  // the tool bar's "Run" is disabled
    std::vector<std::string> interfaces;
};

class DeviceMenuState {
public:
    bool enabled(DeviceMenuItem item) const { return enabled_[std::size_t(item)]; }
    void set(DeviceMenuItem item, bool on) { enabled_[std::size_t(item)] = on; }

private:
    std::array<bool, kDeviceMenuItemCount> enabled_{};
};

DeviceMenuState DeviceMenuRules(const DeviceMenuInput& input);

}  // namespace kestrova::tools
