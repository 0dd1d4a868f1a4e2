// The start-up password in the settings store: the switch `XEDC` and the
// stored form `StartupString`, both in section "SETTINGS".
//
// A password is stored as a salted, slow hash (an Argon2id string of
// libsodium, "$argon2id$v=19$m=...,t=...,p=...$salt$hash"), made from the
// password's UTF-8 bytes. A stored text in the older form, the MD5 digest of
// the password's single-byte text as 32 upper-case hex characters, is still
// accepted at login and is replaced by an Argon2id string on the first
// successful login. The password's bytes are wiped after use and are never
// logged.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace kestrova {
class SettingsStore;
}

namespace kestrova::console {

class PasswordStore {
public:
    explicit PasswordStore(SettingsStore& store);

    // The forms a stored text can take.
    enum class StoredForm {
        Empty,      // no password: nothing matches
        Argon2id,   // "$argon2id$..."
        LegacyMd5,  // 32 hex characters
        Unknown,    // anything else: nothing matches
    };
    static StoredForm formOf(std::string_view stored);

    // A login is asked for at start: `XEDC` is exactly "Yes".
    bool loginRequired() const;
    // Protection off at once (`XEDC` = "No"); the stored password stays.
    void switchOff();

    // Stores the password as an Argon2id string in `StartupString`, then
    // switches protection on (`XEDC` = "Yes"). False, with nothing saved,
    // for an empty password or when the hash could not be made (the memory
    // it needs could not be had).
    bool setPassword(const QString& password);

    // Whether `password` is the stored one. A legacy digest that matches is
    // replaced by an Argon2id string of the same password (and an Argon2id
    // string made with weaker limits than today's by one with today's); the
    // login still succeeds when that replacement cannot be made.
    bool checkPassword(const QString& password);

    // The stored text, as it is in the store.
    std::string storedText() const;

    // The hash of a password as an Argon2id string; empty on failure.
    static std::string hash(const QString& password);

private:
    SettingsStore& store_;
};

}  // namespace kestrova::console
