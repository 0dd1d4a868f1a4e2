// Every key of the settings store, with its section and the default its
// readers give, in one place. Callers read and write through the helpers at
// the end, so a key's section and default are never spelled twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings.h"

namespace kestrova {

// The application name every key lives under, except the two events-window
// size keys (see eventsWindowApplication()).
inline constexpr std::string_view kApplication = "Kestrova";

namespace keys {

// Section names are case-sensitive: these are three different sections.
inline constexpr std::string_view kSectionSettings = "SETTINGS";
inline constexpr std::string_view kSectionStartup = "Startup";
inline constexpr std::string_view kSectionStartupUpper = "STARTUP";

// One key: its section, its name and the default text its readers give.
struct SettingKey {
    std::string_view section;
    std::string key;
    std::string def;
};

// Booleans are stored as these texts; check-box states as "0" and "1".
inline constexpr std::string_view kTrue = "True";
inline constexpr std::string_view kFalse = "False";

// ---- Section "SETTINGS": the start-up password --------------------------
// "Yes" when a password is asked for at start; anything else means none.
inline const SettingKey kXedc{kSectionSettings, "XEDC", ""};
// The stored form (digest) of the start-up password.
inline const SettingKey kStartupString{kSectionSettings, "StartupString", ""};

// ---- Section "Startup": preferences --------------------------------------
// Comms log to file (the "Log &File Enable" menu item).
inline const SettingKey kLogEnabled{kSectionStartup, "LOGENABLED", std::string(kFalse)};
// The comms log file; its default depends on the user's data folder.
SettingKey cvLogPath();
// Comms log window on.
inline const SettingKey kComsLogEnable{kSectionStartup, "COMS_LOG_ENABLE", std::string(kFalse)};
// "0"/"1": cap note payouts at the stored levels.
inline const SettingKey kPayoutLevelTest{kSectionStartup, "PAYOUT_LEVEL_TEST", "1"};
// "0"/"1": the same switch for the coin recycler.
inline const SettingKey kHopperLevelTest{kSectionStartup, "HOPPER_LEVEL_TEST", "1"};
// "0"/"1": 1 switches eVXP off everywhere (plain commands, no key negotiation).
inline const SettingKey kRunEvxp{kSectionStartup, "RUN_EVXP", "0"};
// The VXP addresses to probe ("0, 16", "0-5, 16"). Two readers give two
// defaults: the start of the system probes address 200 only, while the
// preferences dialog shows "0, 16" until a value has been stored.
inline const SettingKey kSearchAddresses{kSectionStartup, "SEARCH_ADDRESSES", "200"};
inline const SettingKey kSearchAddressesShown{kSectionStartup, "SEARCH_ADDRESSES", "0, 16"};
// Production tests: count, payout amount value and cash-box amount value.
inline const SettingKey kProdTestQty{kSectionStartup, "PROD_TEST_QTY", "100"};
inline const SettingKey kProdTestCurPayout{kSectionStartup, "PROD_TEST_CUR_PAYOUT", "100"};
inline const SettingKey kProdTestCurCashbox{kSectionStartup, "PROD_TEST_CUR_CASHBOX", "200"};
// Highest protocol version offered to each kind of device.
inline const SettingKey kBnvPrLevel{kSectionStartup, "BNV_PR_LEVEL", "6"};
inline const SettingKey kPayoutPrLevel{kSectionStartup, "PAYOUT_PR_LEVEL", "6"};
inline const SettingKey kHopperPrLevel{kSectionStartup, "HOPPER_PR_LEVEL", "6"};
inline const SettingKey kFloatPrLevel{kSectionStartup, "FLOAT_PR_LEVEL", "6"};
inline const SettingKey kArvenisPrLevel{kSectionStartup, "ARVENIS_PR_LEVEL", "6"};
// "0"/"1": Pellis gives value with stored (data byte of its enable command).
inline const SettingKey kFloatValueWithStored{kSectionStartup, "FLOAT_VALUE_WITH_STORED", "0"};
// Pellis value display: "By channel" (OFF) or "By value " (ON).
inline const SettingKey kFloatValueDisplayOff{kSectionStartup, "FLOAT_VALUE_DISPLAY_OFF",
                                              std::string(kFalse)};
inline const SettingKey kFloatValueDisplayOn{kSectionStartup, "FLOAT_VALUE_DISPLAY_ON",
                                             std::string(kTrue)};
// How many test addresses the address dialog keeps, and each of them.
inline const SettingKey kTestAddressNumber{kSectionStartup, "TESTADDRESSNUMBER", "2"};
SettingKey testAddress(int index);  // "TESTADDRESS" + index (from 0), default 0
// The last firmware folder used for a device type: "UPDATEFILEDIR <type>".
SettingKey updateFileDir(std::string_view deviceTypeName);
// Initial filter selection of the raw command utility.
inline const SettingKey kVxpCommandFilter{kSectionStartup, "VXP_COMMAND_FILTER", "0"};
// Events window size in twips, under eventsWindowApplication().
inline const SettingKey kEventWinHeight{kSectionStartup, "EVENT_WIN_HEIGHT", "8235"};
inline const SettingKey kEventWinWidth{kSectionStartup, "EVENT_WIN_WIDTH", "4770"};

// ---- Section "STARTUP": per-device keys and note routes ------------------
// The default host fixed key half, 0x3A7C15E9, as the signed decimal text
// the store holds.
inline constexpr std::string_view kDefaultFixedKeyHalf = "981210601";
// "<device>_KEY_LOW" / "<device>_KEY_HIGH": the halves of the device's host
// fixed key, signed 32-bit decimal.
SettingKey fixedKeyLow(std::string_view deviceName);
SettingKey fixedKeyHigh(std::string_view deviceName);
// "NOTEROUTE<channel> <device>": "Payout" or "Cashbox".
inline constexpr std::string_view kRoutePayout = "Payout";
inline constexpr std::string_view kRouteCashbox = "Cashbox";
SettingKey noteRoute(int channel, std::string_view deviceName);

// ---- Section "SERIALPORTS": remembered COM numbers ------------------------
inline constexpr std::string_view kSectionSerialPorts = "SERIALPORTS";
// "COM<number>": the stable name (the /dev/serial/by-id link name, else the
// tty name) of the serial adaptor that owns COM<number>; empty when free.
// Kept for adaptors that are unplugged, so each keeps its number.
SettingKey rememberedComPort(int number);

}  // namespace keys

// The application name of the two events-window size keys: the folder the
// program runs from.
std::string eventsWindowApplication();

// ---- Reading and writing a key -------------------------------------------
// `application` is kApplication for every key but the events-window sizes.

inline std::string readText(const SettingsStore& store, const keys::SettingKey& key,
                            std::string_view application = kApplication)
{
    return store.get(application, key.section, key.key, key.def);
}

inline int32_t readInt(const SettingsStore& store, const keys::SettingKey& key,
                       std::string_view application = kApplication)
{
    return store.getInt(application, key.section, key.key, numericValue(key.def));
}

inline bool readBool(const SettingsStore& store, const keys::SettingKey& key,
                     std::string_view application = kApplication)
{
    return store.getBool(application, key.section, key.key, key.def == keys::kTrue);
}

inline void writeText(SettingsStore& store, const keys::SettingKey& key, std::string_view value,
                      std::string_view application = kApplication)
{
    store.save(application, key.section, key.key, value);
}

inline void writeInt(SettingsStore& store, const keys::SettingKey& key, int32_t value,
                     std::string_view application = kApplication)
{
    store.save(application, key.section, key.key, std::to_string(value));
}

inline void writeBool(SettingsStore& store, const keys::SettingKey& key, bool value,
                      std::string_view application = kApplication)
{
    store.saveBool(application, key.section, key.key, value);
}

}  // namespace kestrova
