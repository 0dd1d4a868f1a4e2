// What a device window shows, taken from the device record after every
// refresh. Windows keep only the last snapshot of their device and never hold
// a pointer into the device list, which lives on the system thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// One row of the device window's list.
struct DeviceListRow {
    enum class Kind { Channel, Header, Currency, Blank, Slot };
    Kind kind = Kind::Channel;
    std::string text;   // first column ("Country")
    std::string key;    // "Lumera0", "Min Payout EUR", "Slot 0", ...
    std::string icon;   // image of a channel row: "Banknote Validator", "Coriva", "Pellis", "Lumera"
    std::string value;  // "Value"
    std::string level;  // "Level"
    std::string route;  // "Route"
    int channel = -1;   // channel index of a channel row
};

// One channel as the dialogs need it (the denomination dialog lists every
// channel, zero-value ones too).
struct ChannelSnapshot {
    int32_t value = 0;  // smallest unit
    std::string currency;
    int32_t level = 0;
    std::string route;
};

struct DeviceSnapshot {
    int index = -1;
    uint8_t type = 0xFF;  // no device
    std::string typeName;
    int port = 0;
    uint8_t address = 0;
    uint8_t protocolVersion = 0;
    std::string title;        // "System device 0 Lumera COM3"
    std::string information;  // the list's tooltip: firmware, dataset, protocol, serial number
    std::vector<std::string> interfaces;
    std::vector<DeviceListRow> rows;
    std::vector<ChannelSnapshot> channels;
    std::vector<std::string> currencies;
    std::vector<int32_t> minimumPayouts;
    std::vector<int32_t> currencyTotals;
    std::string eventLabel;
    bool windowOpen = false;
};

}  // namespace kestrova
