#include "vxp/port_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vxp {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

bool ownedByUserOrRoot(const struct stat& st)
{
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

const char* const kUseOwnFolder = " Point KESTROVA_PORT_DIR at a folder of your own, or remove it.";

// The folder's path as the kernel resolved it, for messages about the
// folders above it.
std::filesystem::path resolvedPath(int fd, const std::string& fallback)
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::filesystem::path(fallback) : path;
}

// Opens `folder` for reading its entries once it has passed the check;
// -1 and a message in `problem` otherwise.
int openCheckedFolder(const std::string& folder, std::string& problem, bool& missing)
{
    missing = false;
    const std::string intro = "The port folder " + folder + " is not used: ";
    // O_NOFOLLOW: a symlink put in place of the folder is refused, not
    // followed; everything below is checked on what was opened, so it
    // cannot be swapped between the check and the use.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) {
        const int err = errno;
        struct stat lst{};
        if (err == ENOENT) {
            missing = true;
            problem = "The port folder " + folder + " does not exist";
        } else if ((err == ELOOP || err == ENOTDIR) && ::lstat(folder.c_str(), &lst) == 0 &&
                   S_ISLNK(lst.st_mode)) {
            problem = intro + "it is a symbolic link, and a port folder must be a folder itself." +
                      kUseOwnFolder;
        } else if (err == ENOTDIR) {
            problem = intro + "it is not a folder.";
        } else {
            problem = intro + std::strerror(err) + ".";
        }
        return -1;
    }
    struct stat st{};
    if (::fstat(fd.fd, &st) != 0) {
        problem = intro + std::strerror(errno) + ".";
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        problem = intro + "it belongs to another user (uid " + std::to_string(st.st_uid) + ")." +
                  kUseOwnFolder;
        return -1;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        problem = intro + "other users can write in it (mode " + octal(st.st_mode) +
                  "). Make it private with: chmod 700 " + folder;
        return -1;
    }

    // Walk up through "..", which is what the kernel resolved, not what the
    // path's text says.
    std::filesystem::path above = resolvedPath(fd.fd, folder).parent_path();
    int current = ::dup(fd.fd);
    while (current >= 0) {
        Fd child(current);
        const int parent = ::openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) break;  // cannot look further up: what is checked stands
        struct stat cst{}, pst{};
        if (::fstat(child.fd, &cst) != 0 || ::fstat(parent, &pst) != 0) {
            ::close(parent);
            break;
        }
        if (cst.st_dev == pst.st_dev && cst.st_ino == pst.st_ino) {
            ::close(parent);
            break;  // the root
        }
        const bool othersWrite = pst.st_mode & (S_IWGRP | S_IWOTH);
        if (!ownedByUserOrRoot(pst) || (othersWrite && !(pst.st_mode & S_ISVTX))) {
            problem = intro + "the folder " + above.string() + " above it can be changed by " +
                      (ownedByUserOrRoot(pst) ? "other users" : "another user") +
                      ", who could replace it." + kUseOwnFolder;
            ::close(parent);
            return -1;
        }
        above = above.parent_path();
        current = parent;
    }
    const int result = fd.fd;
    fd.fd = -1;
    return result;
}

}  // namespace

std::string portFolder()
{
    if (const char* dir = std::getenv("KESTROVA_PORT_DIR"); dir && *dir) return dir;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/kestrova/ports";
    return "/tmp/kestrova-" + std::to_string(getuid()) + "/ports";
}

std::optional<std::string> checkPortFolder(const std::string& folder, bool* missing)
{
    std::string problem;
    bool absent = false;
    const int fd = openCheckedFolder(folder, problem, absent);
    if (missing) *missing = absent;
    if (fd < 0) return problem;
    ::close(fd);
    return std::nullopt;
}

bool makePortFolder(const std::string& folder, std::string& error)
{
    std::filesystem::path built;
    for (const auto& part : std::filesystem::path(folder)) {
        const std::filesystem::path parent = built;
        built /= part;
        struct stat st{};
        if (::lstat(built.c_str(), &st) == 0) continue;  // judged by the check below
        // Nothing is created inside a folder that others could change: what
        // they can rename or replace cannot be trusted to stay private.
        struct stat pst{};
        if (!parent.empty() && ::stat(parent.c_str(), &pst) == 0 &&
            (!ownedByUserOrRoot(pst) ||
             ((pst.st_mode & (S_IWGRP | S_IWOTH)) && !(pst.st_mode & S_ISVTX)))) {
            error = "The port folder " + folder + " is not used: the folder " + parent.string() +
                    " it would be created in can be changed by other users." + kUseOwnFolder;
            return false;
        }
        // 0700: the parts created here (the fallback's /tmp/kestrova-<uid>
        // among them) are private from the start.
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "Cannot create the port folder " + folder + ": " + built.string() + ": " +
                    std::strerror(errno);
            return false;
        }
    }
    if (auto problem = checkPortFolder(folder)) {
        error = *problem;
        return false;
    }
    return true;
}

std::vector<PublishedPort> publishedPorts(const std::string& folder, std::string* problem)
{
    std::vector<PublishedPort> out;
    std::string why;
    bool missing = false;
    const int fd = openCheckedFolder(folder, why, missing);
    if (fd < 0) {
        if (!missing && problem) *problem = why;
        return out;
    }
    // Entries are read from the folder that was checked.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("COM", 0) != 0) continue;
        const auto dot = name.find('.', 3);
        if (dot == std::string::npos || dot == 3 || dot + 1 >= name.size()) continue;
        unsigned n = 0;
        const char* first = name.data() + 3;
        const char* last = name.data() + dot;
        auto [ptr, err] = std::from_chars(first, last, n);
        if (err != std::errc() || ptr != last || n < 1 || n > 255) continue;
        out.push_back({uint8_t(n), name.substr(dot + 1), (std::filesystem::path(folder) / name).string()});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const PublishedPort& a, const PublishedPort& b) { return a.number < b.number; });
    return out;
}

std::optional<std::string> resolvePort(uint8_t number)
{
    for (const auto& port : publishedPorts(portFolder()))
        if (port.number == number) return port.linkPath;
    return std::nullopt;
}

}  // namespace vxp
