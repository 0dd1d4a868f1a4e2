// Reading and writing update files.
#include "download/update_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace kestrova::download {
namespace {

// Builds an n-byte payload whose byte i is (i * 7 + 3) truncated to 8 bits, so byte 0 is 3, byte 1
// is 10 and byte 40 is 283 - 256 = 27. Because the step 7 is odd, the pattern repeats only every
// 256 bytes.
std::vector<uint8_t> payloadOf(std::size_t n)
{
    std::vector<uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 3);
    return p;
}

// Writes a file with fixed header fields, a 64-byte block size and a 40-byte RAM part, so callers
// pass payloads longer than 40 bytes to leave an image part. If the write fails, the expectation
// fails with the writer's error text and an empty vector comes back, which the callers' size and
// result checks then reject.
std::vector<uint8_t> makeFile(const std::vector<uint8_t>& payload, bool isProtected = false)
{
    UpdateFileSpec spec;
    spec.unitType = 24;
    spec.firmware = "LUMR00612ABC";
    spec.dataset = "EUR01";
    spec.payload = payload;
    spec.blockSize = 64;
    spec.ramLength = 40;
    spec.isProtected = isProtected;
    std::string error;
    auto file = writeUpdateFile(spec, error);
    EXPECT_TRUE(file) << error;
    return file.value_or(std::vector<uint8_t>{});
}

TEST(UpdateFile, RoundTripKeepsEveryField)
{
    const auto payload = payloadOf(300);
    const auto file = makeFile(payload);
    // The writer adds nothing beyond the fixed-length header: the file is exactly kHeaderLength
    // plus the 300 payload bytes.
    ASSERT_EQ(file.size(), kHeaderLength + payload.size());
    // The fixed offsets other tools read.
    EXPECT_EQ(file[5], 24);
    // The 12-character firmware text starts at offset 32 and is followed by a zero at 44, and the
    // dataset starts at 48. The next test fills 16 and 8 characters, so the firmware field spans
    // 32 to 47 and the dataset field 48 to 55.
    EXPECT_EQ(std::string(file.begin() + 32, file.begin() + 44), "LUMR00612ABC");
    EXPECT_EQ(file[44], 0);
    EXPECT_EQ(std::string(file.begin() + 48, file.begin() + 53), "EUR01");

    const auto read = readUpdateFile(file);
    ASSERT_EQ(read.result, ReadResult::Ok) << readResultText(read.result);
    ASSERT_TRUE(read.header);
    const UpdateHeader& h = *read.header;
    EXPECT_EQ(h.unitType, 24);
    EXPECT_FALSE(h.isProtected);
    EXPECT_EQ(h.blockSize, 64);
    EXPECT_EQ(h.payloadLength, 300u);
    EXPECT_EQ(h.ramLength, 40u);
    EXPECT_EQ(h.firmware, "LUMR00612ABC");
    EXPECT_EQ(h.dataset, "EUR01");
    // Block counts round up, and the image is the part of the payload after the RAM part, so the
    // RAM part's 40 bytes take one 64-byte block.
    EXPECT_EQ(h.ramBlockCount(), 1u);    // 40 bytes
    EXPECT_EQ(h.imageBlockCount(), 5u);  // 260 bytes: 4 full blocks and one of 4
    EXPECT_EQ(std::vector<uint8_t>(read.payload.begin(), read.payload.end()), payload);
}

TEST(UpdateFile, TextsThatFillTheirFieldsRoundTrip)
{
    const auto payload = payloadOf(16);
    // Fields in order: unit type 32, a 16-character firmware and an 8-character dataset that leave
    // no room for a terminating zero, a 16-byte block size (15 is refused below) and no RAM part.
    // The 16-byte image is therefore exactly one block.
    UpdateFileSpec spec{32, "0123456789ABCDEF", "DATASET8", payload, 16, 0, false};
    std::string error;
    const auto file = writeUpdateFile(spec, error);
    ASSERT_TRUE(file) << error;
    const auto read = readUpdateFile(*file);
    ASSERT_EQ(read.result, ReadResult::Ok);
    EXPECT_EQ(read.header->firmware, "0123456789ABCDEF");
    EXPECT_EQ(read.header->dataset, "DATASET8");
    EXPECT_EQ(read.header->imageBlockCount(), 1u);
}

TEST(UpdateFile, ProtectedFileIsReportedWithItsHeader)
{
    // A protected file still has a valid header. The full read reports Protected instead of Ok but
    // keeps the header, unlike the damage results below, which never return one.
    const auto file = makeFile(payloadOf(100), true);
    const auto read = readUpdateFile(file);
    EXPECT_EQ(read.result, ReadResult::Protected);
    ASSERT_TRUE(read.header);
    EXPECT_TRUE(read.header->isProtected);
    EXPECT_EQ(read.header->firmware, "LUMR00612ABC");

    // A device reads the header before the payload: the flag is read, not refused.
    const auto head = readUpdateHeader(std::span(file).first(kHeaderLength));
    // Reading exactly kHeaderLength bytes yields Ok with an empty payload, the same digest field
    // as the full read and the 40-byte RAM length. One byte fewer gives ShortFile.
    ASSERT_EQ(head.result, ReadResult::Ok);
    EXPECT_TRUE(head.header->isProtected);
    EXPECT_EQ(head.header->digest, read.header->digest);
    EXPECT_EQ(head.header->ramLength, 40u);
    EXPECT_TRUE(head.payload.empty());
    EXPECT_EQ(readUpdateHeader(std::span(file).first(kHeaderLength - 1)).result, ReadResult::ShortFile);
}

// Stores v little-endian over four bytes: 101 written at offset 12 becomes 0x65, 0, 0, 0 at
// offsets 12 to 15.
void put32(std::vector<uint8_t>& f, std::size_t at, uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

TEST(UpdateFile, EachDamageIsRefused)
{
    // Each case names one change to a copy of a valid file, the result of reading the whole file
    // and the result of reading only its header.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        ReadResult expected;
        ReadResult headerAlone;  // the header's 96 bytes read on their own
    };
    // Header rules fail either way: the magic (all four bytes), the version, the flags, the header
    // length, block sizes of 15 or 1025 (bytes 1 and 4 read little-endian), printable ASCII texts
    // with only zeros after them, zero reserved bytes, and lengths that leave an image part.
    // Faults that need the payload, such as a size that disagrees with the declared length or a
    // changed field the digest covers, are seen only by the full read.
    const Case cases[] = {
        {"magic", [](auto& f) { f[0] = 'X'; }, ReadResult::BadMagic, ReadResult::BadMagic},
        {"last magic byte", [](auto& f) { f[3] = 0; }, ReadResult::BadMagic, ReadResult::BadMagic},
        {"version", [](auto& f) { f[4] = 2; }, ReadResult::BadVersion, ReadResult::BadVersion},
        {"unknown flag", [](auto& f) { f[6] = 0x02; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"header length", [](auto& f) { f[8] = 64; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"block size too small", [](auto& f) { f[10] = 15; f[11] = 0; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"block size too large", [](auto& f) { f[10] = 1; f[11] = 4; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"control character in firmware", [](auto& f) { f[33] = 0x07; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"text after padding", [](auto& f) { f[47] = 'Z'; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"dataset not ASCII", [](auto& f) { f[48] = 0xC3; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"reserved byte 7", [](auto& f) { f[7] = 1; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"reserved byte 20", [](auto& f) { f[20] = 1; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"reserved byte 31", [](auto& f) { f[31] = 0x80; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"reserved byte 63", [](auto& f) { f[63] = 1; }, ReadResult::BadHeader, ReadResult::BadHeader},
        {"payload length zero", [](auto& f) { put32(f, 12, 0); }, ReadResult::BadLengths, ReadResult::BadLengths},
        {"payload length huge", [](auto& f) { put32(f, 12, 0xFFFFFFFF); }, ReadResult::BadLengths, ReadResult::BadLengths},
        {"payload length one more", [](auto& f) { put32(f, 12, 101); }, ReadResult::BadLengths, ReadResult::Ok},
        {"RAM part over payload", [](auto& f) { put32(f, 16, 101); }, ReadResult::BadLengths, ReadResult::BadLengths},
        {"RAM part leaving no image", [](auto& f) { put32(f, 16, 100); }, ReadResult::BadLengths, ReadResult::BadLengths},
        {"trailing byte", [](auto& f) { f.push_back(0); }, ReadResult::BadLengths, ReadResult::Ok},
        {"payload byte", [](auto& f) { f[kHeaderLength + 50] ^= 1; }, ReadResult::DigestMismatch, ReadResult::Ok},
        {"last payload byte", [](auto& f) { f.back() ^= 0x80; }, ReadResult::DigestMismatch, ReadResult::Ok},
        {"unit type", [](auto& f) { f[5] = 32; }, ReadResult::DigestMismatch, ReadResult::Ok},
        {"firmware text", [](auto& f) { f[32] = 'X'; }, ReadResult::DigestMismatch, ReadResult::Ok},
        {"protected flag set afterwards", [](auto& f) { f[6] = 1; }, ReadResult::DigestMismatch, ReadResult::Ok},
        {"RAM part length", [](auto& f) { put32(f, 16, 41); }, ReadResult::DigestMismatch, ReadResult::Ok},
        {"digest", [](auto& f) { f[kDigestOffset + 31] ^= 1; }, ReadResult::DigestMismatch, ReadResult::Ok},
    };
    // The base file has a 100-byte payload with the 40-byte RAM part. put32 at offset 12 with 101
    // overstates the payload by one. At offset 16, 100 or 101 leaves no image part, while 41 keeps
    // the lengths legal and is caught only by the digest.
    const auto good = makeFile(payloadOf(100));
    for (const auto& c : cases) {
        // Each case damages its own copy, so changes never accumulate across cases.
        auto file = good;
        c.damage(file);
        const auto read = readUpdateFile(file);
        EXPECT_EQ(read.result, c.expected) << c.name << ": " << readResultText(read.result);
        // Whatever the fault, a refused full read returns neither a header nor a payload.
        EXPECT_FALSE(read.header) << c.name;
        EXPECT_TRUE(read.payload.empty()) << c.name;

        const auto head = readUpdateHeader(std::span(file).first(kHeaderLength));
        EXPECT_EQ(head.result, c.headerAlone) << c.name << ", the header alone: " << readResultText(head.result);
        // The header comes back exactly when the header-only result is Ok.
        EXPECT_EQ(head.header.has_value(), c.headerAlone == ReadResult::Ok) << c.name;
    }
}

TEST(UpdateFile, TruncatedFileIsRefusedAtEveryLength)
{
    const auto good = makeFile(payloadOf(100));
    // Every cut from 0 to 195 bytes is tried. Below the header length the result is ShortFile.
    // From exactly kHeaderLength up, the header parses but the payload is shorter than declared,
    // giving BadLengths, so the cut at kHeaderLength differs from readUpdateHeader, which accepts
    // it.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // A copy of exactly n bytes, so a read past it is caught by the sanitizers.
        const std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        const auto read = readUpdateFile(cut);
        const ReadResult expected = n < kHeaderLength ? ReadResult::ShortFile
                                    : ReadResult::BadLengths;
        EXPECT_EQ(read.result, expected) << "length " << n;
        EXPECT_FALSE(read.header) << "length " << n;
    }
}

TEST(UpdateFile, WriterRefusesWhatTheReaderWould)
{
    // The writer rejects each spec the reader would refuse and leaves a message in error. 17
    // firmware or 9 dataset characters overflow the 16- and 8-byte fields, a newline or embedded
    // NUL is not printable, and the payload, block size and RAM limits mirror the reader's length
    // checks.
    const auto payload = payloadOf(100);
    const std::vector<uint8_t> empty;
    // One byte over the limit, all zeros; only its size matters.
    const std::vector<uint8_t> tooBig(kMaxPayloadLength + 1);
    struct Case {
        const char* name;
        UpdateFileSpec spec;
    };
    const Case cases[] = {
        {"firmware too long", {24, "0123456789ABCDEFG", "D", payload, 64, 0, false}},
        {"dataset too long", {24, "F", "123456789", payload, 64, 0, false}},
        {"firmware not printable", {24, "F\n", "D", payload, 64, 0, false}},
        {"dataset with NUL", {24, "F", std::string("D\0X", 3), payload, 64, 0, false}},
        {"empty payload", {24, "F", "D", empty, 64, 0, false}},
        {"payload too large", {24, "F", "D", tooBig, 64, 0, false}},
        {"block size too small", {24, "F", "D", payload, 15, 0, false}},
        {"block size too large", {24, "F", "D", payload, 1025, 0, false}},
        {"RAM part over payload", {24, "F", "D", payload, 64, 101, false}},
        {"RAM part leaving no image", {24, "F", "D", payload, 64, 100, false}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(writeUpdateFile(c.spec, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(UpdateFile, UnitTypeCodes)
{
    // Several names share a code: du200, lumera and KORD-PAYOUT all give 16. An empty name gives
    // no code, and so does a known name with an extra character, so the whole name must match.
    const std::pair<const char*, std::optional<uint8_t>> cases[] = {
        {"du200", 16},   {"lumera", 16}, {"Coriva", 32}, {"validator", 0}, {"pellis", 34},
        {"arvenis", 39}, {"kord", 13},   {"KORD-PAYOUT", 16}, {"", std::nullopt}, {"lumeraX", std::nullopt},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(unitTypeCode(name), code) << name;
}

}  // namespace
}  // namespace kestrova::download
