// The update file: a fixed header describing a firmware image, followed by
// the image. See docs/download.md for the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::download {

inline constexpr std::size_t kHeaderLength = 96;
inline constexpr uint8_t kFormatVersion = 1;
inline constexpr std::size_t kFirmwareTextLength = 16;
inline constexpr std::size_t kDatasetTextLength = 8;
inline constexpr std::size_t kMinBlockSize = 16;
// A block travels in one frame (at most 255 data bytes) behind a command
// code and a 4-byte block number.
inline constexpr std::size_t kMaxBlockSize = 240;
inline constexpr std::size_t kDefaultBlockSize = 240;
inline constexpr std::size_t kMaxPayloadLength = 16u * 1024 * 1024;

// Offsets of the header fields.
inline constexpr std::size_t kUnitTypeOffset = 5;
inline constexpr std::size_t kFirmwareOffset = 32;
inline constexpr std::size_t kDatasetOffset = 48;
inline constexpr std::size_t kDigestOffset = 64;

enum class ReadResult {
    Ok,
    ShortFile,       // smaller than the header
    BadMagic,        // not an update file
    BadVersion,      // a format this program does not know
    BadHeader,       // a header field out of range
    BadLengths,      // lengths that do not match each other or the file
    DigestMismatch,  // header or image damaged
    Protected,       // a valid file marked as protected
};

std::string_view readResultText(ReadResult result);

struct UpdateHeader {
    uint8_t unitType = 0;
    bool isProtected = false;
    uint16_t blockSize = 0;
    uint32_t payloadLength = 0;
    uint32_t ramLength = 0;
    std::string firmware;
    std::string dataset;
    std::array<uint8_t, 32> digest{};

    // The payload is the RAM part (a loader, sent first) followed by the
    // image; each is sent in blocks of blockSize, the last of each may be
    // short.
    uint32_t imageLength() const { return payloadLength - ramLength; }
    uint32_t ramBlockCount() const { return (ramLength + blockSize - 1) / blockSize; }
    uint32_t imageBlockCount() const { return (imageLength() + blockSize - 1) / blockSize; }
};

struct UpdateFileRead {
    ReadResult result = ReadResult::ShortFile;
    // Filled for Ok and Protected.
    std::optional<UpdateHeader> header;
    // The image inside the given bytes; empty unless header is filled.
    std::span<const uint8_t> payload;
};

// Checks a whole update file and returns its header. Reads only inside `file`.
UpdateFileRead readUpdateFile(std::span<const uint8_t> file);

// Checks a header on its own, as a device receives it before the payload:
// everything readUpdateFile checks but the file's size and the digest, in
// the same order. Ok with the header filled (its protected flag as read),
// or the first failure. Reads only the first kHeaderLength bytes.
UpdateFileRead readUpdateHeader(std::span<const uint8_t> header);

struct UpdateFileSpec {
    uint8_t unitType = 0;
    std::string firmware;
    std::string dataset;
    std::span<const uint8_t> payload;
    std::size_t blockSize = kDefaultBlockSize;
    std::size_t ramLength = 0;
    bool isProtected = false;
};

// Builds an update file; nothing, with `error` filled, for a spec the reader
// would refuse.
std::optional<std::vector<uint8_t>> writeUpdateFile(const UpdateFileSpec& spec, std::string& error);

// The unit type code of a device type name (as the simulator's configuration
// names it, or "du200"): the model code the console reads from such a device
// at its type's default unit byte. Nothing for another name.
std::optional<uint8_t> unitTypeCode(std::string_view typeName);

}  // namespace kestrova::download
