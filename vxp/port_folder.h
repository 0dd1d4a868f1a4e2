// The folder in which simulated (and other non-sysfs) serial ports are
// published as symlinks named COM<n>.<driver>, pointing at the tty.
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

// The ports published in `folder`, by COM number; entries whose name is not
// COM<n>.<driver> with 1 <= n <= 255 are skipped.
std::vector<PublishedPort> publishedPorts(const std::string& folder);

// The tty path of COM<n>: the published link in the port folder, if any.
std::optional<std::string> resolvePort(uint8_t number);

}  // namespace vxp
