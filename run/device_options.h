// The device options dialog and its key and address dialogs over the running
// system: what the dialog lists for a device, the edits the dialogs leave in
// the device record, and Apply, which writes every pending edit of every
// device, resets the devices that need it and reconnects the system. They run
// on the system thread; the windows and the command line only call them.
//
// Functions taking a device index do nothing and give false (or nullopt) for
// an index the device list does not hold.
#pragma once

#include "devices/option_values.h"
#include "platform/settings.h"
#include "run/run_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// ---- The dialog's list -----------------------------------------------------

enum class OptionParameter {
    VxpAddress,
    EvxpKey,
    SetDeviceKey,
    KordComms,
    PayMode,
    LevelCheck,
    MotorSpeed,
    ExitSecurityLevel,
};

// The text of the "Parameter" column: "VXP Address (hex)", "eVXP Key", ...
std::string OptionParameterText(OptionParameter parameter);
// The parameter's name in a row key: "VXP Address", "eVXP Key", ...
std::string OptionParameterName(OptionParameter parameter);

// The "Enable KORD Coms" row is shown for KORD units, the four user options
// for coin recyclers (Coriva, Arvenis).
bool ShowsKordComms(uint8_t type);
bool ShowsUserOptions(uint8_t type);

// What the dialog shows of one device. It never holds a key: the key rows
// show kHiddenKey.
struct DeviceOptionsView {
    int index = -1;
    uint8_t type = 0xFF;
    std::string typeName;
    int32_t firmware = 0;
    uint8_t address = 0;                // the device's bus address now
    std::optional<uint8_t> newAddress;  // chosen and not yet applied
    bool deviceKeyChosen = false;       // a new device key waits for Apply
    bool kordComms = false;
    UserOptionValues options;  // the user options as edited
    bool pending = false;      // something waits for Apply
};

// Key rows show the key's form, never its digits.
inline constexpr const char* kHiddenKey = "0x****************";

struct OptionRow {
    OptionParameter parameter = OptionParameter::VxpAddress;
    std::string key;    // device index, a blank, the parameter name: "0 Pay Mode"
    std::string text;   // the "Parameter" column
    std::string value;  // the "Value" column
};

// The rows, in order: address (the chosen one while it waits for Apply),
// key, device key, then the KORD switch and the four user options where the
// type shows them.
std::vector<OptionRow> DeviceOptionRows(const DeviceOptionsView& view);

// A row key read back: the device index before the first blank, the
// parameter named after it (blanks around it ignored). nullopt for any other
// text. Any index is read, not only one digit.
std::optional<std::pair<int, OptionParameter>> ParseOptionRowKey(const std::string& key);

// The values after a double click on a user-option row; other rows leave
// them as they are.
UserOptionValues NextOptionValue(const UserOptionValues& values, OptionParameter parameter,
                                 int32_t firmware);

// ---- Loading and edits (system thread) -------------------------------------

// The dialog opens: a Coriva's user options are read from it (on success
// they are the current values, and the edited ones too unless an edit is
// pending); an Arvenis answers its expansion request 30 05 49 00 01 1F (not
// shown); a KORD unit's option table is read once for the state of its KORD
// switch. Then the view.
std::optional<DeviceOptionsView> LoadDeviceOptions(RunContext& run, int device);
// The view without any exchange.
std::optional<DeviceOptionsView> DeviceOptionsOf(RunContext& run, int device);

// A double click on a user option: the edited values become `values` and
// the options are marked as changed.
bool EditUserOptions(RunContext& run, int device, const UserOptionValues& values);
// The KORD switch: written by the next Apply; not a change that enables it.
bool SetKordComms(RunContext& run, int device, bool on);

// The key dialogs' Set: the new key halves (and, for the device key, the
// bytes to send) wait for Apply. False, and nothing changed, when a byte is
// above 0x7F.
bool ChooseDeviceKey(RunContext& run, int device, const KeyBytes& key);
bool ChooseHostKey(RunContext& run, int device, const KeyBytes& key);
// The host fixed key the device's command record holds, for the host key
// dialog to start from.
std::optional<SecretKey> HostFixedKey(RunContext& run, int device);

// The address dialog's Apply: the new address waits for Apply, and the
// address is remembered for the discovery scan (RememberSearchAddress).
// False, and nothing changed, for an address above 0x7F.
bool ChooseAddress(RunContext& run, int device, uint8_t address);

// ---- Search addresses (settings) -------------------------------------------

// The address dialog's list: 0 and 16, then TESTADDRESS2 up to
// TESTADDRESS(TESTADDRESSNUMBER - 1). A count below 2 reads as 2; at most
// 201 entries are read.
std::vector<uint8_t> TestAddresses(const SettingsStore& settings);
// Makes the next discovery scan look at `address`: when the list above does
// not hold it, TESTADDRESSNUMBER grows by one and the address is stored
// under the new last entry; and when SEARCH_ADDRESSES (as the start of the
// system reads it) does not probe it, ", " and the address are added to it.
// A SEARCH_ADDRESSES text that cannot be read is left for the start of the
// system to report.
void RememberSearchAddress(SettingsStore& settings, uint8_t address);

// ---- Apply -----------------------------------------------------------------

// Writes the pending edits of every device in table order:
// 1. changed user options (SET_USER_OPTIONS, write mode);
// 2. the option table, for every device: byte 6 the chosen address (the
//    device's own address when none was chosen), byte 35 from the KORD
//    switch (the device's own byte while the switch was never read or set);
// 3. a chosen address;
// 4. a new host key: stored in the settings ("<type>_KEY_LOW" / "_HIGH") and
//    taken into the command record's fixed key;
// 5. a new device key: SET_VXP_USER_KEY, then stored as in 4.
// A device that got new user options, address or device key is reset
// ("RESET DEVICE <type>" logged): every port is closed, the device given
// 2000 ms, and every device reconnected (ports opened, fixed key from the
// settings, key negotiated, protocol version 4 and HOST_PROTOCOL with its
// highest level, which it keeps unless the device answers F8). A device
// that moved is reached at its new address from then on.
// Any failure, or a device refusing a write, ends Apply there with a message:
// what was written stays written, edits not reached stay pending. The device
// windows are refreshed in either case. True when every device was done.
bool ApplyDeviceOptions(RunContext& run);

}  // namespace kestrova
