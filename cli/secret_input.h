// Keys reach the command line on standard input or in a file, never as
// arguments: every local user can read a process's arguments
// (/proc/PID/cmdline, ps) and the shell keeps them in its history.
//
// A key is held in a SecretText, a fixed buffer that is wiped when it goes,
// and is never printed: messages about a key name its source, not its bytes.
#pragma once

#include "platform/settings_keys.h"

#include "vxp/crypto.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::cli {

// Where a key is read from: standard input ("-") or a file ("--key-file FILE").
struct SecretSource {
    bool standardInput = false;
    std::string file;  // when not standardInput
};

// The message for a key that was given as an argument. It never quotes the
// argument: it may be the key.
inline constexpr const char* kKeyNotOnCommandLine =
    "a key is not taken on the command line, where other users can read it (ps, /proc) and the "
    "shell history keeps it: give it on standard input (-) or in a file readable by you only "
    "(--key-file FILE)";

// Takes "-" or "--key-file FILE" (also "--key-file=FILE") out of `args`. An
// absent source leaves `source` empty; false, with `error`, when the source is
// given twice or the file is missing.
inline bool takeSecretSource(std::vector<std::string>& args, std::optional<SecretSource>& source,
                             std::string& error)
{
    static constexpr std::string_view kOption = "--key-file";
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<SecretSource> found;
        if (a == "-") {
            found = SecretSource{true, {}};
        } else if (a == kOption) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = "--key-file needs the name of the file that holds the key";
                return false;
            }
            found = SecretSource{false, args[++i]};
        } else if (a.size() > kOption.size() + 1 && a.compare(0, kOption.size(), kOption) == 0 &&
                   a[kOption.size()] == '=') {
            found = SecretSource{false, a.substr(kOption.size() + 1)};
        } else {
            rest.push_back(a);
            continue;
        }
        if (source) {
            error = "give the key once: - or --key-file FILE";
            return false;
        }
        source = std::move(found);
    }
    args = std::move(rest);
    return true;
}

// The settings that hold key material: the halves of a device's fixed key
// ("<device>_KEY_LOW", "<device>_KEY_HIGH", any device name) and the stored
// form of the start-up password. Matched without regard to case, so a
// misspelt name is refused as well.
enum class KeySetting { None, FixedKeyHalf, Password };

inline KeySetting keySettingKind(std::string_view name)
{
    const auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return out;
    };
    const std::string key = lower(name);
    // The fixed-key settings of a device with an empty name are the bare suffixes.
    for (const std::string& suffix :
         {lower(keys::fixedKeyLow("").key), lower(keys::fixedKeyHigh("").key)})
        if (key.size() >= suffix.size() &&
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
            return KeySetting::FixedKeyHalf;
    return key == lower(keys::kStartupString.key) ? KeySetting::Password : KeySetting::None;
}

// The user key as 16 hexadecimal digits, the bytes in the order they are
// sent; blanks between the digits ("1B 2C 3D ...") are allowed.
inline bool parseKeyText(std::string_view text, std::array<uint8_t, 8>& key)
{
    std::size_t digits = 0;
    std::array<uint8_t, 8> bytes{};
    for (const char ch : text) {
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        int value = -1;
        if (ch >= '0' && ch <= '9') value = ch - '0';
        else if (ch >= 'a' && ch <= 'f') value = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') value = ch - 'A' + 10;
        if (value < 0 || digits >= 2 * bytes.size()) return false;
        bytes[digits / 2] = uint8_t(bytes[digits / 2] << 4 | value);
        ++digits;
    }
    if (digits != 2 * bytes.size()) return false;
    key = bytes;
    bytes.fill(0);
    return true;
}

// A key's text in a buffer of its own, wiped when it goes and never copied.
class SecretText {
public:
    static constexpr std::size_t kCapacity = 1024;

    SecretText() = default;
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // The text without the blanks and line ends around it.
    std::string_view view() const;

private:
    friend bool readSecret(const SecretSource&, const std::string&, SecretText&, std::string&);
    std::array<char, kCapacity> bytes_{};
    std::size_t size_ = 0;
};

// Reads a key from `source` into `out`. On a terminal the prompt is shown on
// standard error and the typing is not echoed; otherwise standard input is
// read to its end. A key file must be a regular file or a pipe, owned by the
// user (or root) and neither readable nor writable by anyone else: a key that
// others can read has leaked already, and one that others can write is
// theirs to choose. False, with `error`, otherwise (also for an empty key or
// one longer than SecretText::kCapacity).
bool readSecret(const SecretSource& source, const std::string& prompt, SecretText& out,
                std::string& error);

using vxp::wipe;

}  // namespace kestrova::cli
