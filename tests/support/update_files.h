// Update files for the download tests, written by kestrova-sim make-update.
#pragma once

#include <cstddef>
#include <string>

namespace kestrova::test {

struct UpdateFileRequest {
    std::string type;      // a simulator type name ("coriva", "lumera", ...) or "du200"
    std::string firmware;  // at most 16 printable characters
    std::string dataset;   // at most 8
    std::size_t imageBytes = 2000;
    std::size_t ramBytes = 0;  // a RAM part (loader) before the image
    bool protectedFile = false;
};

// Writes the file as `name` in `folder` and returns its path. Throws
// std::runtime_error when make-update fails.
std::string MakeUpdateFile(const std::string& folder, const std::string& name,
                           const UpdateFileRequest& request);

}  // namespace kestrova::test
