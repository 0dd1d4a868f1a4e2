// The settings store over QSettings' INI format.
//
// Each call opens its own QSettings on the application's file. QSettings
// shares one parsed copy of a file among the instances of a process, so a
// value saved is seen by the next get, and it re-reads the file when its
// size or time stamp changed, so another process's saves are seen too.
#include "platform/settings.h"

#include <climits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "platform/folders.h"

namespace kestrova {

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;  // 0600

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The application name made safe for a file name: letters, digits, '-', '_'
// and inner '.' stay; every other byte becomes %XX, so two names never share
// a file ("/opt/kestrova/bin" gives "%2Fopt%2Fkestrova%2Fbin"). A leading '.'
// is encoded too, so no name gives a hidden file or "..".
std::string safeFileName(std::string_view application)
{
    static const char hex[] = "0123456789ABCDEF";
    if (application.empty()) return "%";  // no encoded name is a bare "%"
    std::string out;
    for (std::size_t i = 0; i < application.size(); ++i) {
        const auto c = static_cast<unsigned char>(application[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                           (c == '.' && i > 0);
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// The stored text of a key, or nothing when the key (or the file) is absent.
std::optional<std::string> lookup(const std::string& file, std::string_view section,
                                  std::string_view key)
{
    const QString path = QString::fromStdString(file);
    // A missing file is not opened at all: QSettings would otherwise keep an
    // empty entry for it in its cache.
    if (!QFileInfo::exists(path)) return std::nullopt;
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(qs(section));
    const QVariant value = settings.value(qs(key));
    if (!value.isValid()) return std::nullopt;
    // An unquoted hand-edited value with a comma ("0, 16") reads back as a
    // list; the caller wants the text.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    return value.toString().toStdString();
}

// Creates the file readable and writable by its owner only before QSettings
// writes it for the first time, and puts that mode back when the file was
// given another one since (by hand). QSettings' atomic save (QSaveFile) gives
// the file that replaces it the same mode, so the settings are never
// readable by others, not even between the write and a chmod.
void makeOwnerOnly(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, kOwnerOnly);
    if (fd < 0) return;  // QSettings then fails to save as well; saves never report errors
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != kOwnerOnly) ::fchmod(fd, kOwnerOnly);
    ::close(fd);
}

}  // namespace

SettingsStore::SettingsStore(std::string folder)
    : folder_(folder.empty() ? configFolder() : std::move(folder))
{
}

std::string SettingsStore::fileFor(std::string_view application) const
{
    return folder_ + "/" + safeFileName(application) + ".ini";
}

std::string SettingsStore::get(std::string_view application, std::string_view section,
                               std::string_view key, std::string_view def) const
{
    try {
        if (auto value = lookup(fileFor(application), section, key)) return *value;
    } catch (...) {
        // Reads never report an error: the reader's default stands.
    }
    try {
        return std::string(def);
    } catch (...) {
        return {};
    }
}

void SettingsStore::save(std::string_view application, std::string_view section,
                         std::string_view key, std::string_view value)
{
    try {
        QDir().mkpath(QString::fromStdString(folder_));
        const std::string file = fileFor(application);
        makeOwnerOnly(file);
        {
            QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
            settings.beginGroup(qs(section));
            settings.setValue(qs(key), qs(value));
            settings.endGroup();
            settings.sync();
        }
    } catch (...) {
        // Writes never report an error.
    }
}

int32_t SettingsStore::getInt(std::string_view application, std::string_view section,
                              std::string_view key, int32_t def) const
{
    try {
        if (auto value = lookup(fileFor(application), section, key)) return numericValue(*value);
    } catch (...) {
    }
    return def;
}

namespace {

bool equalsIgnoringCase(std::string_view text, std::string_view word)
{
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        char w = word[i];
        if (w >= 'A' && w <= 'Z') w = char(w - 'A' + 'a');
        if (c != w) return false;
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A boolean from its text: "True"/"False" in any case, or a number read as
// numericValue() reads it (non-zero is true). Anything else is not a
// boolean.
std::optional<bool> booleanValue(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (equalsIgnoringCase(text, "true")) return true;
    if (equalsIgnoringCase(text, "false")) return false;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    return numericValue(text) != 0;
}

}  // namespace

bool SettingsStore::getBool(std::string_view application, std::string_view section,
                            std::string_view key, bool def) const
{
    try {
        if (auto value = lookup(fileFor(application), section, key)) {
            if (auto b = booleanValue(*value)) return *b;
        }
    } catch (...) {
    }
    return def;
}

void SettingsStore::saveBool(std::string_view application, std::string_view section,
                             std::string_view key, bool value)
{
    save(application, section, key, value ? "True" : "False");
}

// Leading blanks, an optional sign, then decimal digits up to the first other
// character. No digits read as 0. A value beyond the 32-bit range is clamped
// to INT32_MIN or INT32_MAX: a stored number that large is a hand-edit or a
// fault, and the nearest value the reader can hold is the least surprising.
int32_t numericValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range, so
    // any number of digits is safe.
    constexpr int64_t kLimit = int64_t(INT32_MAX) + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

}  // namespace kestrova
