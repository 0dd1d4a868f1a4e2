/*
 * Reads, checks and builds update files, which are a 96-byte little-endian header followed by the
 * payload. readUpdateHeader checks the header on its own in a fixed order and returns the first
 * failure. readUpdateFile runs it first, then checks the file size and a SHA-256 digest over
 * header bytes 0..63 plus the payload. writeUpdateFile applies the same text, length and
 * block-size rules before filling a zeroed header, and it computes the digest before storing it at
 * offset 64, so the digest never covers itself. unitTypeCode maps a device type name to its code.
 */
#include "download/update_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kestrova::download {

namespace {

constexpr std::array<uint8_t, 4> kMagic = {'V', 'X', 'P', 'U'};
// This is the only defined flag bit, so a header with any other flag bit set is read as BadHeader.
constexpr uint8_t kProtectedFlag = 0x01;
// Header bytes 0..63 are covered by the digest together with the payload.
constexpr std::size_t kDigestedHeader = kDigestOffset;

// Values are little-endian, so the bytes 0x10 0x00 read as 16.
uint16_t get16(std::span<const uint8_t> b, std::size_t at)
{
    return uint16_t(b[at] | (b[at + 1] << 8));
}

uint32_t get32(std::span<const uint8_t> b, std::size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

// Only the low 16 bits of v are kept, which holds the values passed here: the header length 96 and
// a block size of at most 240.
void put16(std::vector<uint8_t>& b, std::size_t at, std::size_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Payload lengths are at most 16 MiB, so they fit the 32 bits written.
void put32(std::vector<uint8_t>& b, std::size_t at, std::size_t v)
{
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

bool printable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

// A text field: printable characters, then only NULs.
std::optional<std::string> readText(std::span<const uint8_t> field)
{
    // For example, "AB" followed by NULs gives "AB", while "A", NUL, "B" fails because a non-NUL
    // byte follows the first NUL. A field of only NULs gives an empty string, which is accepted.
    std::string text;
    std::size_t i = 0;
    for (; i < field.size() && field[i] != 0; ++i) {
        if (!printable(char(field[i]))) return std::nullopt;
        text.push_back(char(field[i]));
    }
    for (; i < field.size(); ++i)
        if (field[i] != 0) return std::nullopt;
    return text;
}

std::array<uint8_t, 32> digestOf(std::span<const uint8_t> header, std::span<const uint8_t> payload)
{
    std::array<uint8_t, 32> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    // The header part is hashed before the payload, so the reader and the writer must pass the
    // same split; any OpenSSL step failing leaves ok false.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, header.data(), header.size()) == 1 &&
                    EVP_DigestUpdate(ctx, payload.data(), payload.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
    // The context is freed before a possible throw, so no failure path leaks it.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SHA-256 failed");
    return out;
}

// Reserved bytes are zero, so a later format can give them a meaning.
bool reservedZero(std::span<const uint8_t> header)
{
    const auto zero = [](uint8_t b) { return b == 0; };
    // The reserved bytes are byte 7, bytes 20..31 and bytes 56..63; all of them must be zero.
    return header[7] == 0 && std::all_of(header.begin() + 20, header.begin() + 32, zero) &&
           std::all_of(header.begin() + 56, header.begin() + 64, zero);
}

bool validBlockSize(std::size_t n)
{
    return n >= kMinBlockSize && n <= kMaxBlockSize;
}

}  // namespace

std::string_view readResultText(ReadResult result)
{
    switch (result) {
    case ReadResult::Ok: return "ok";
    case ReadResult::ShortFile: return "the file is shorter than an update file's header";
    case ReadResult::BadMagic: return "not an update file";
    case ReadResult::BadVersion: return "an update file format this program does not know";
    case ReadResult::BadHeader: return "the update file's header is damaged";
    case ReadResult::BadLengths: return "the update file's lengths do not match its size";
    case ReadResult::DigestMismatch: return "the update file is damaged (its digest differs)";
    case ReadResult::Protected: return "the update file is protected";
    }
    return "unknown";
}

UpdateFileRead readUpdateHeader(std::span<const uint8_t> header)
{
    UpdateFileRead out;
    if (header.size() < kHeaderLength) {
        out.result = ReadResult::ShortFile;
        return out;
    }
    if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) {
        out.result = ReadResult::BadMagic;
        return out;
    }
    if (header[4] != kFormatVersion) {
        out.result = ReadResult::BadVersion;
        return out;
    }
    UpdateHeader h;
    h.unitType = header[kUnitTypeOffset];
    const uint8_t flags = header[6];
    h.isProtected = (flags & kProtectedFlag) != 0;
    h.blockSize = get16(header, 10);
    h.payloadLength = get32(header, 12);
    h.ramLength = get32(header, 16);
    auto firmware = readText(header.subspan(kFirmwareOffset, kFirmwareTextLength));
    auto dataset = readText(header.subspan(kDatasetOffset, kDatasetTextLength));
    // The header-length field at offset 8 must say 96. Both texts are parsed before this check,
    // but they are moved into the header only once it passes.
    if (get16(header, 8) != kHeaderLength || (flags & ~kProtectedFlag) != 0 ||
        !validBlockSize(h.blockSize) || !firmware || !dataset || !reservedZero(header)) {
        out.result = ReadResult::BadHeader;
        return out;
    }
    h.firmware = std::move(*firmware);
    h.dataset = std::move(*dataset);
    // A RAM length equal to the payload is refused, so the image keeps at least one byte. For
    // example, a payload of 1000 with a RAM length of 200 leaves an 800-byte image, and a RAM
    // length of 0 is allowed.
    if (h.payloadLength == 0 || h.payloadLength > kMaxPayloadLength || h.ramLength >= h.payloadLength) {
        out.result = ReadResult::BadLengths;
        return out;
    }
    std::copy_n(header.begin() + kDigestOffset, h.digest.size(), h.digest.begin());
    out.result = ReadResult::Ok;
    out.header = std::move(h);
    return out;
}

UpdateFileRead readUpdateFile(std::span<const uint8_t> file)
{
    UpdateFileRead out = readUpdateHeader(file);
    if (out.result != ReadResult::Ok) return out;
    const UpdateHeader& h = *out.header;
    // The size check is done in 64 bits so no length wraps.
    if (uint64_t(file.size()) != uint64_t(kHeaderLength) + h.payloadLength) {
        out.result = ReadResult::BadLengths;
        out.header.reset();
        return out;
    }
    const auto payload = file.subspan(kHeaderLength);
    // The digest field itself (bytes 64..95) lies outside the hashed part, so storing the digest
    // does not change it.
    if (digestOf(file.first(kDigestedHeader), payload) != h.digest) {
        out.result = ReadResult::DigestMismatch;
        out.header.reset();
        return out;
    }
    // A protected file has passed every check, and it still returns its header and payload.
    out.result = h.isProtected ? ReadResult::Protected : ReadResult::Ok;
    out.payload = payload;
    return out;
}

std::optional<std::vector<uint8_t>> writeUpdateFile(const UpdateFileSpec& spec, std::string& error)
{
    // On refusal, checkText fills `error` and returns false, so the first bad text stops the
    // build.
    const auto checkText = [&](const std::string& text, std::size_t max, const char* what) {
        if (text.size() > max) {
            error = std::string(what) + " text is longer than " + std::to_string(max) + " characters";
            return false;
        }
        if (!std::all_of(text.begin(), text.end(), printable)) {
            error = std::string(what) + " text must be printable ASCII";
            return false;
        }
        return true;
    };
    if (!checkText(spec.firmware, kFirmwareTextLength, "the firmware") ||
        !checkText(spec.dataset, kDatasetTextLength, "the dataset"))
        return std::nullopt;
    // This limit is the same kMaxPayloadLength that the reader enforces.
    if (spec.payload.empty() || spec.payload.size() > kMaxPayloadLength) {
        error = "the payload must be 1 byte to 16 MiB";
        return std::nullopt;
    }
    if (!validBlockSize(spec.blockSize)) {
        error = "the block size must be " + std::to_string(kMinBlockSize) + " to " +
                std::to_string(kMaxBlockSize);
        return std::nullopt;
    }
    if (spec.ramLength >= spec.payload.size()) {
        error = "the RAM part must be shorter than the payload";
        return std::nullopt;
    }

    // The header starts zero-filled, so the reserved bytes and the NUL padding after each text
    // need no further writes.
    std::vector<uint8_t> file(kHeaderLength, 0);
    std::copy(kMagic.begin(), kMagic.end(), file.begin());
    file[4] = kFormatVersion;
    file[kUnitTypeOffset] = spec.unitType;
    file[6] = spec.isProtected ? kProtectedFlag : 0;
    put16(file, 8, kHeaderLength);
    put16(file, 10, spec.blockSize);
    put32(file, 12, spec.payload.size());
    put32(file, 16, spec.ramLength);
    std::copy(spec.firmware.begin(), spec.firmware.end(), file.begin() + kFirmwareOffset);
    std::copy(spec.dataset.begin(), spec.dataset.end(), file.begin() + kDatasetOffset);
    // The digest is taken over bytes 0..63 only, and those bytes are complete at this point.
    const auto digest = digestOf(std::span(file).first(kDigestedHeader), spec.payload);
    std::copy(digest.begin(), digest.end(), file.begin() + kDigestOffset);
    file.insert(file.end(), spec.payload.begin(), spec.payload.end());
    return file;
}

std::optional<uint8_t> unitTypeCode(std::string_view typeName)
{
    struct Entry {
        std::string_view name;
        uint8_t code;
    };
    // The model code the console reads for each type at its default unit
    // byte (a validator's, KORD's and Pellis's code is the unit byte of its
    // setup data).
    static constexpr Entry kCodes[] = {
        {"du200", 16},  {"lumera", 16}, {"kord-payout", 16}, {"coriva", 32},
        {"arvenis", 39}, {"pellis", 34}, {"validator", 0},    {"kord", 13},
    };
    for (const auto& e : kCodes) {
        // Only the input is lowered, so matching ignores case against the table's lowercase names;
        // "Coriva" gives 32. Several names share code 16.
        if (e.name.size() == typeName.size() &&
            std::equal(e.name.begin(), e.name.end(), typeName.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            return e.code;
    }
    return std::nullopt;
}

}  // namespace kestrova::download
