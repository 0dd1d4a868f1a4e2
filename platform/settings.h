// The per-user settings store: text values addressed by (application,
// section, key), kept in one INI file per application name under
// $XDG_CONFIG_HOME/Kestrova/. Files are readable by their owner only and
// every save replaces the file atomically.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

class SettingsStore {
public:
    // `folder` holds the INI files; empty means the default folder
    // ($XDG_CONFIG_HOME/Kestrova, or ~/.config/Kestrova).
    explicit SettingsStore(std::string folder = {});

    std::string get(std::string_view application, std::string_view section,
                    std::string_view key, std::string_view def) const;
    void save(std::string_view application, std::string_view section, std::string_view key,
              std::string_view value);

    // Numbers read the way the console always read them: leading blanks,
    // an optional sign and the digits up to the first other character;
    // no digits at all read as 0. An absent key gives `def`.
    int32_t getInt(std::string_view application, std::string_view section,
                   std::string_view key, int32_t def) const;
    // "True"/"False" (any case) or a number, non-zero meaning true.
    bool getBool(std::string_view application, std::string_view section, std::string_view key,
                 bool def) const;
    // Stores "True" or "False".
    void saveBool(std::string_view application, std::string_view section,
                  std::string_view key, bool value);

    const std::string& folder() const { return folder_; }
    // The INI file that holds `application`'s settings.
    std::string fileFor(std::string_view application) const;

private:
    std::string folder_;
};

// The text-to-number reading of getInt, for texts that come from elsewhere.
int32_t numericValue(std::string_view text);

}  // namespace kestrova
