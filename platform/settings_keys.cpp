/*
 * Builds the settings keys whose name or default is only known at run time. Each helper joins a
 * fixed prefix or suffix with the index, channel, device or type name it is given, and pairs the
 * result with its section and default.
 */
#include "platform/settings_keys.h"

#include "platform/folders.h"

namespace kestrova {
namespace keys {

SettingKey cvLogPath()
{
    return {kSectionStartup, "CVLOGPATH", defaultCommsLogPath()};
}

SettingKey testAddress(int index)
{
    return {kSectionStartup, "TESTADDRESS" + std::to_string(index), "0"};
}

SettingKey updateFileDir(std::string_view deviceTypeName)
{
    // The space stays in the key: updateFileDir("X") gives "UPDATEFILEDIR X" under "Startup".
    return {kSectionStartup, "UPDATEFILEDIR " + std::string(deviceTypeName), ""};
}

SettingKey fixedKeyLow(std::string_view deviceName)
{
    return {kSectionStartupUpper, std::string(deviceName) + "_KEY_LOW",
            std::string(kDefaultFixedKeyHalf)};
}

SettingKey fixedKeyHigh(std::string_view deviceName)
{
    return {kSectionStartupUpper, std::string(deviceName) + "_KEY_HIGH",
            std::string(kDefaultFixedKeyHalf)};
}

SettingKey noteRoute(int channel, std::string_view deviceName)
{
    // noteRoute(2, "X") gives "NOTEROUTE2 X" under "STARTUP", which is a different section from
    // "Startup".
    return {kSectionStartupUpper, "NOTEROUTE" + std::to_string(channel) + " " +
                                      std::string(deviceName),
            std::string(kRouteCashbox)};
}

SettingKey rememberedComPort(int number)
{
    return {kSectionSerialPorts, "COM" + std::to_string(number), ""};
}

}  // namespace keys

// The store encodes this folder path into a file name, so each '/' becomes %2F.
std::string eventsWindowApplication()
{
    return programFolder();
}

}  // namespace kestrova
