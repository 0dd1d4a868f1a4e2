// One payout device of the system: its link records, identity, protocol
// version, channel and currency tables, and the request fields that windows
// leave for the run loop.
#pragma once

#include "devices/option_values.h"
#include "devices/run_fields.h"
#include "vxp/records.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

enum DeviceType : uint8_t {
    kTypeValidator = 0,
    kTypeCoriva = 3,
    kTypeLumera = 6,
    kTypePellis = 7,
    kTypeArvenis = 9,
    kTypeKord = 13,
    kTypeKordPayout = 14,
    kTypeKordIncompatible = 15,
    kTypeNone = 0xFF,
};

struct CurrencyAmount {
    int32_t Amount = 0;  // smallest currency unit, or a count in the denomination tables
    int32_t MinPayout = 0;
    std::string Currency;
};

inline constexpr std::size_t kMaxPendingNoteActions = 51;

// What the device options dialog and its key and address dialogs have
// changed and Apply has not yet written. It stays in the record between
// visits of the dialog, so a cancelled edit is still applied by a later
// Apply. The KORD comms flag is the record's OptionTableFlag and the device
// key's bytes are its UserKey.
struct PendingDeviceOptions {
    // The user options as last read from the device, and as edited.
    UserOptionValues Current;
    UserOptionValues New;
    bool OptionsChanged = false;
    // OptionTableFlag holds the device's own byte-35 state (read from its
    // option table) or the operator's choice; until then Apply takes the
    // byte as the device has it, so an untouched switch is never turned off.
    bool KordFlagKnown = false;
    bool AddressChanged = false;
    uint8_t NewAddress = 0;
    bool DeviceKeyChanged = false;
    bool HostKeyChanged = false;
    // The new key, low and high half; secret, wiped once written.
    uint32_t NewKeyLow = 0;
    uint32_t NewKeyHigh = 0;

    bool anyPending() const
    {
        return OptionsChanged || AddressChanged || DeviceKeyChanged || HostKeyChanged;
    }
};
inline constexpr std::size_t kMaxInterfaceCodes = 11;

struct PayDeviceRecord {
    int32_t Present = 0;
    uint8_t DeviceType = kTypeNone;
    std::string DeviceName;
    uint8_t SetupUnitByte = 0;
    std::string Firmware;
    int32_t FirmwareNumber = 0;
    uint8_t ProtocolVersion = 0;
    std::string CountryCode;
    uint8_t ChannelCount = 0;
    double SerialNumber = 0;
    std::string DatasetVersion;
    int16_t EventAckMode = 0;
    std::vector<int32_t> ChannelValues;
    std::vector<std::string> ChannelCurrencies;
    std::vector<int32_t> ChannelLevels;
    std::vector<std::string> ChannelRoutes;
    std::vector<int32_t> StoredNoteValues;
    std::vector<std::string> PendingNoteActions = std::vector<std::string>(kMaxPendingNoteActions);
    int16_t PendingNoteCount = 0;
    uint8_t StoredNoteCount = 0;
    int32_t ValueScale = 0;
    uint8_t CurrencyCount = 0;
    std::vector<std::string> Currencies;
    std::vector<int32_t> CurrencyTotals;
    std::vector<int32_t> MinimumPayouts;
    uint8_t ModelCode = 0;
    uint8_t MaxProtocolLevel = 0;
    uint8_t FloatValueWithStored = 0;
    bool FloatValueDisplayOff = false;
    std::vector<int16_t> ChannelWords;
    std::vector<CurrencyAmount> FloatRequests;
    std::vector<CurrencyAmount> PayoutRequests;
    std::vector<CurrencyAmount> CurrencyRequests3;
    std::vector<CurrencyAmount> PayoutDenominations;
    uint8_t PayoutDenominationCount = 0;
    std::vector<CurrencyAmount> FloatDenominations;
    uint8_t FloatDenominationCount = 0;
    // User options of the device (read and written with SET_USER_OPTIONS).
    uint8_t UserOptionCount = 0;
    std::vector<uint8_t> UserOptions;
    // The key for SET_VXP_USER_KEY, in the order it is sent; SetUserKey wipes
    // it whether or not it went out.
    std::array<uint8_t, 8> UserKey{};
    // Option-table byte 6 and the byte-35 flag written by the option table update.
    uint8_t OptionTableByte = 0;
    bool OptionTableFlag = false;
    // Edits of the device options dialog waiting for its Apply.
    PendingDeviceOptions Options;
    // The interface codes read from the device (3 characters each).
    std::vector<std::string> InterfaceCodes = std::vector<std::string>(kMaxInterfaceCodes);
    uint8_t InterfaceCodeCount = 0;
    vxp::VxpCommand Command;
    vxp::VxpCommandInfo CommandInfo;
    // The run loop's fields (window flag, status line, requests).
    DeviceRunFields Run;
};

// The name of a device type ("Lumera", "Banknote Validator", ...), or
// "Unknown Device".
std::string DeviceTypeName(uint8_t type);

}  // namespace kestrova
