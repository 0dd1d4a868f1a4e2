// The folder in which simulated (and other non-sysfs) serial ports are
// published as symlinks named COM<n>.<driver>, pointing at the tty.
//
// Whoever can write in the port folder decides which tty the console sends
// its commands and keys to, so the folder is used only when nobody but this
// user (and root) can change it: both the simulator, which publishes there,
// and the console, which reads it, check it with checkPortFolder().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vxp {

struct PublishedPort {
    uint8_t number = 0;    // the n of COM<n>
    std::string driver;    // the text after the dot
    std::string linkPath;  // full path of the symlink
};

// $KESTROVA_PORT_DIR, else $XDG_RUNTIME_DIR/kestrova/ports, else
// /tmp/kestrova-<uid>/ports.
std::string portFolder();

// Why `folder` must not be used as a port folder, or nullopt when it may be.
// It may be when it is a folder itself (not a symlink to one), owned by this
// user, not writable by group or others, and every folder above it (as the
// kernel resolves it) is owned by this user or root and writable by others
// only with the sticky bit set (as /tmp is), so nobody else can swap it.
// A folder that does not exist gives a message too; `missing` (if given)
// tells that case apart.
std::optional<std::string> checkPortFolder(const std::string& folder, bool* missing = nullptr);

// Creates the missing parts of `folder` readable by this user only (0700)
// and checks the result with checkPortFolder(). False, with the reason in
// `error`, when it cannot be created or must not be used.
bool makePortFolder(const std::string& folder, std::string& error);

// The ports published in `folder`, by COM number; entries whose name is not
// COM<n>.<driver> with 1 <= n <= 255 are skipped. A missing folder has no
// ports. A folder that checkPortFolder() refuses has none either, and the
// reason goes to `problem` (if given).
std::vector<PublishedPort> publishedPorts(const std::string& folder, std::string* problem = nullptr);

// The tty path of COM<n>: the published link in the port folder, if any.
std::optional<std::string> resolvePort(uint8_t number);

}  // namespace vxp
