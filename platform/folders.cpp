/*
 * Resolves the program's folders: the XDG data and config folders with a fallback under the home
 * folder, the running executable's folder from /proc/self/exe, and the resource folder, which
 * prefers an installed share/kestrova tree and falls back to a build-time path.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QDir>

namespace kestrova {

namespace {

constexpr const char* kFolderName = "Kestrova";

#ifndef KESTROVA_RESOURCE_DIR
// Without the build-time definition the fallback is empty, so resourceFolder then returns an empty
// string.
#define KESTROVA_RESOURCE_DIR ""
#endif

// The XDG base folder named by `variable`, or `fallback` under the home
// folder. The XDG rules say a relative value is invalid and must be ignored.
std::string xdgFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    // An empty variable also falls back, since its first character is not '/'.
    if (value && value[0] == '/') return value;
    return QDir::homePath().toStdString() + "/" + fallback;
}

}  // namespace

std::string dataFolder()
{
    std::string folder = xdgFolder("XDG_DATA_HOME", ".local/share") + "/" + kFolderName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string configFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config") + "/" + kFolderName;
}

std::string programFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty folder, which resourceFolderFor treats as not installed.
    if (ec) return {};
    return exe.parent_path().string();
}

std::string resourceFolder()
{
    return resourceFolderFor(programFolder());
}

std::string resourceFolderFor(const std::string& programFolder)
{
    if (!programFolder.empty()) {
        const std::filesystem::path installed =
            std::filesystem::path(programFolder) / ".." / "share" / "kestrova";
        std::error_code ec;
        if (std::filesystem::is_directory(installed, ec))
            return installed.lexically_normal().string();
    }
    return KESTROVA_RESOURCE_DIR;
}

std::string defaultCommsLogPath()
{
    return dataFolder() + "/CVLOG.cvl";
}

}  // namespace kestrova
