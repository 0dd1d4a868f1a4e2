/*
 * Builds an update file for the download tests by writing a pseudo-random payload next to the
 * target path and running the simulator's make-update on it. The payload is ramBytes plus
 * imageBytes long. Every text argument goes through quoted, so the shell sees each one as a single
 * word. A payload that cannot be written, or a nonzero exit from the command, throws
 * std::runtime_error carrying the path or command line.
 */
#include "tests/support/update_files.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kestrova::test {

namespace {

// Single quotes for the shell; the test's own texts never hold one.
std::string quoted(const std::string& text)
{
    // A quote inside would end the quoting early, so such text is refused rather than escaped.
    if (text.find('\'') != std::string::npos)
        throw std::runtime_error("MakeUpdateFile: a quote in '" + text + "'");
    return "'" + text + "'";
}

}  // namespace

std::string MakeUpdateFile(const std::string& folder, const std::string& name,
                           const UpdateFileRequest& request)
{
    const std::string payload = folder + "/" + name + ".payload";
    {
        std::ofstream out(payload, std::ios::binary);
        // Every byte value, and the stuffing byte 0xA5 often, as a real image has.
        uint32_t x = 0x1234567u;
        for (std::size_t i = 0; i < request.ramBytes + request.imageBytes; ++i) {
            // A linear congruential step; bits 16 to 23 of the state become the byte.
            x = x * 1103515245u + 12345u;
            // Bytes 0, 7, 14 and so on are the fixed value; the rest come from the generator.
            out.put(char(i % 7 == 0 ? 0xA5 : (x >> 16) & 0xFF));
        }
        if (!out) throw std::runtime_error("MakeUpdateFile: cannot write " + payload);
    }
    const std::string path = folder + "/" + name;
    std::string command = std::string(KESTROVA_SIM_PATH) + " make-update --type " +
                          quoted(request.type) + " --firmware " + quoted(request.firmware) +
                          " --dataset " + quoted(request.dataset) + " --payload " +
                          quoted(payload) + " -o " + quoted(path);
    // --ram is passed only when the request has a RAM part.
    if (request.ramBytes > 0) command += " --ram " + std::to_string(request.ramBytes);
    if (request.protectedFile) command += " --protected";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("MakeUpdateFile: make-update failed: " + command);
    return path;
}

}  // namespace kestrova::test
