#include "console/password_store.h"

#include "console/md5.h"
#include "platform/settings.h"
#include "platform/settings_keys.h"

#include <QByteArray>

#include <sodium.h>

#include <algorithm>

namespace kestrova::console {

namespace {

constexpr std::string_view kYes = "Yes";
constexpr std::string_view kNo = "No";
constexpr std::string_view kArgon2idPrefix = "$argon2id$";
constexpr std::size_t kLegacyDigestLength = 32;

// The cost of a hash: libsodium's limits for an interactive login (about
// 64 MiB and a fraction of a second).
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// libsodium is set up once, by the first caller. When it cannot be (no
// source of randomness), no hash is made and nothing verifies.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The password's UTF-8 bytes, wiped when this goes out of scope.
class PasswordBytes {
public:
    explicit PasswordBytes(const QString& password) : bytes_(password.toUtf8()) {}
    ~PasswordBytes()
    {
        if (!bytes_.isEmpty()) sodium_memzero(bytes_.data(), std::size_t(bytes_.size()));
    }
    PasswordBytes(const PasswordBytes&) = delete;
    PasswordBytes& operator=(const PasswordBytes&) = delete;
    const char* data() const { return bytes_.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(bytes_.size()); }

private:
    QByteArray bytes_;
};

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool verifyArgon2id(const std::string& stored, const QString& password)
{
    // libsodium reads the stored string up to its terminating zero; a text
    // longer than any it makes is refused before it gets there.
    if (stored.size() >= crypto_pwhash_STRBYTES || !sodiumReady()) return false;
    const PasswordBytes bytes(password);
    return crypto_pwhash_str_verify(stored.c_str(), bytes.data(), bytes.size()) == 0;
}

bool verifyLegacy(const std::string& stored, const QString& password)
{
    if (!sodiumReady()) return false;
    MD5 md5;
    QByteArray digest = md5.DigestStrToHexStr(password).toLatin1();
    // Exact, case-sensitive comparison, in constant time.
    const bool same = std::size_t(digest.size()) == stored.size() &&
                      sodium_memcmp(digest.constData(), stored.data(), stored.size()) == 0;
    sodium_memzero(digest.data(), std::size_t(digest.size()));
    return same;
}

}  // namespace

PasswordStore::PasswordStore(SettingsStore& store) : store_(store) {}

PasswordStore::StoredForm PasswordStore::formOf(std::string_view stored)
{
    if (stored.empty()) return StoredForm::Empty;
    if (stored.starts_with(kArgon2idPrefix)) return StoredForm::Argon2id;
    if (stored.size() == kLegacyDigestLength && std::all_of(stored.begin(), stored.end(), isHex))
        return StoredForm::LegacyMd5;
    return StoredForm::Unknown;
}

bool PasswordStore::loginRequired() const
{
    return readText(store_, keys::kXedc) == kYes;
}

void PasswordStore::switchOff()
{
    writeText(store_, keys::kXedc, kNo);
}

std::string PasswordStore::storedText() const
{
    return readText(store_, keys::kStartupString);
}

std::string PasswordStore::hash(const QString& password)
{
    if (!sodiumReady()) return {};
    const PasswordBytes bytes(password);
    char out[crypto_pwhash_STRBYTES] = {};
    if (crypto_pwhash_str_alg(out, bytes.data(), bytes.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return std::string(out);
}

bool PasswordStore::setPassword(const QString& password)
{
    if (password.isEmpty()) return false;
    const std::string hashed = hash(password);
    if (hashed.empty()) return false;
    writeText(store_, keys::kStartupString, hashed);
    writeText(store_, keys::kXedc, kYes);
    return true;
}

bool PasswordStore::checkPassword(const QString& password)
{
    const std::string stored = storedText();
    switch (formOf(stored)) {
    case StoredForm::Argon2id:
        if (!verifyArgon2id(stored, password)) return false;
        if (crypto_pwhash_str_needs_rehash(stored.c_str(), kOpsLimit, kMemLimit) != 0) {
            const std::string renewed = hash(password);
            if (!renewed.empty()) writeText(store_, keys::kStartupString, renewed);
        }
        return true;
    case StoredForm::LegacyMd5: {
        if (!verifyLegacy(stored, password)) return false;
        const std::string renewed = hash(password);
        if (!renewed.empty()) writeText(store_, keys::kStartupString, renewed);
        return true;
    }
    case StoredForm::Empty:
    case StoredForm::Unknown: break;
    }
    return false;
}

}  // namespace kestrova::console
