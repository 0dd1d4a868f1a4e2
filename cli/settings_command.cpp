// kestrova-cli settings: the settings store from a script.
#include "cli/commands.h"

#include "cli/secret_input.h"
#include "platform/settings.h"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>

namespace kestrova::cli {

namespace {

int usage()
{
    std::cerr << "usage: kestrova-cli settings get APPLICATION SECTION KEY [DEFAULT]\n"
                 "       kestrova-cli settings set APPLICATION SECTION KEY VALUE\n"
                 "       kestrova-cli settings set APPLICATION SECTION KEY - | --key-file FILE\n"
                 "  for example: kestrova-cli settings set Kestrova Startup SEARCH_ADDRESSES "
                 "\"0-2, 16\"\n"
                 "  a key setting (<device>_KEY_LOW, <device>_KEY_HIGH, StartupString) is read "
                 "from standard input (-) or a file, never given as VALUE\n";
    return 2;
}

// A fixed-key half as the store holds it: a signed 32-bit decimal. Taken as
// that decimal or as 0x followed by 1 to 8 hexadecimal digits (0x3A7C15E9),
// the bit pattern of the half. The text is written into `out`, whose room is
// reserved beforehand so no copy of it is left behind by a reallocation.
bool keyHalfText(std::string_view text, std::string& out)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    int64_t value = 0;
    if (hex) {
        uint32_t bits = 0;
        const auto [ptr, ec] = std::from_chars(first, last, bits, 16);
        if (ec != std::errc() || ptr != last || last - first > 8) return false;
        value = int32_t(bits);
    } else {
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (first == last || ec != std::errc() || ptr != last || value < INT32_MIN ||
            value > INT32_MAX)
            return false;
    }
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.assign(digits, std::size_t(end - digits));
    wipe(digits, sizeof digits);
    return ec == std::errc();
}

// `settings set` of a key setting: the value from standard input or a file,
// checked, stored and read back. No byte of it is printed.
int setKey(SettingsStore& store, const std::vector<std::string>& where,
           const SecretSource& source)
{
    const std::string& name = where[2];
    SecretText text;
    std::string error;
    if (!readSecret(source, "Value of " + name, text, error)) {
        std::cerr << "kestrova-cli settings: " << error << "\n";
        return 2;
    }
    std::string value;
    value.reserve(SecretText::kCapacity);
    const bool fixedKeyHalf = keySettingKind(name) == KeySetting::FixedKeyHalf;
    int status = 0;
    if (fixedKeyHalf && !keyHalfText(text.view(), value)) {
        std::cerr << "kestrova-cli settings: " << name
                  << " is a signed 32-bit number (-2147483648 to 2147483647) or 0x and 1 to 8 "
                     "hexadecimal digits\n";
        status = 2;
    } else if (!fixedKeyHalf && text.view().find('\n') != std::string_view::npos) {
        std::cerr << "kestrova-cli settings: " << name << " is one line of text\n";
        status = 2;
    } else {
        if (!fixedKeyHalf) value.assign(text.view());
        store.save(where[0], where[1], name, value);
        std::string stored = store.get(where[0], where[1], name, "\x01");
        if (stored != value) {
            std::cerr << "kestrova-cli settings: could not write " << store.fileFor(where[0])
                      << "\n";
            status = 1;
        }
        wipe(stored.data(), stored.size());
    }
    wipe(value.data(), value.size());
    return status;
}

}  // namespace

int settingsCommand(const std::vector<std::string>& args)
{
    SettingsStore store;
    if (args.size() >= 4 && args.size() <= 5 && args[0] == "get") {
        // A key is not printed; whoever needs it reads the store's file,
        // which is readable by its owner only.
        if (keySettingKind(args[3]) != KeySetting::None) {
            std::cerr << "kestrova-cli settings: " << args[3]
                      << " holds a key, which is not printed; it is kept in "
                      << store.fileFor(args[1]) << "\n";
            return 2;
        }
        std::cout << store.get(args[1], args[2], args[3], args.size() == 5 ? args[4] : "") << "\n";
        return 0;
    }
    if (args.size() < 5 || args[0] != "set") return usage();

    std::vector<std::string> rest(args.begin() + 4, args.end());
    std::optional<SecretSource> source;
    std::string error;
    if (!takeSecretSource(rest, source, error)) {
        std::cerr << "kestrova-cli settings: " << error << "\n";
        return 2;
    }
    const std::vector<std::string> where(args.begin() + 1, args.begin() + 4);
    if (keySettingKind(where[2]) != KeySetting::None) {
        if (!rest.empty()) {
            std::cerr << "kestrova-cli settings: " << where[2] << ": " << kKeyNotOnCommandLine
                      << "\n";
            return 2;
        }
        if (!source) return usage();
        return setKey(store, where, *source);
    }
    if (source || rest.size() != 1) {
        if (source)
            std::cerr << "kestrova-cli settings: " << where[2]
                      << " is not a key: give its value on the command line\n";
        return usage();
    }
    store.save(where[0], where[1], where[2], rest[0]);
    // Read back, so a store that could not be written is not reported as done.
    if (store.get(where[0], where[1], where[2], "\x01") != rest[0]) {
        std::cerr << "kestrova-cli settings: could not write " << store.fileFor(where[0]) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace kestrova::cli
