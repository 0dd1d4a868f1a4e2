/*
 * Computes MD5 digests through an OpenSSL EVP context held in a private Engine, and keeps a
 * separate four-word register array that the public getters report. MD5Init resets the registers
 * to the standard initial words and starts the context. MD5Update feeds bytes to the context, and
 * MD5Final ends it and unpacks its 16 bytes into the registers, after which GetValues spells them
 * out as hex. The two Digest methods run that Init, Update, Final sequence over a file, or over a
 * string turned into single-byte text by ansiBytes.
 */
#include "console/md5.h"

#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace kestrova::console {

namespace {

// RFC 1321's initial values of A, B, C and D.
constexpr std::array<std::uint32_t, 4> kInitialRegisters{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu,
                                                         0x10325476u};

// The characters that the Western ANSI code page puts at 0x80..0x9F; 0 marks
// the five bytes that page leaves undefined.
constexpr std::array<char16_t, 32> kHighControlsPage{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

// Maps one code point to one byte. Values below 0x80 and from 0xA0 to 0xFF pass through unchanged.
// Anything else is searched for in the table, and the index of the match plus 0x80 is the byte.
// Zero slots are skipped, and a code point with no match gives '?'.
char ansiByte(char32_t code)
{
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
    for (std::size_t i = 0; i < kHighControlsPage.size(); ++i) {
        if (kHighControlsPage[i] != 0 && kHighControlsPage[i] == code)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

QString registerText(std::uint32_t value)
{
    // The cast reads the bits as signed, so a word at or above 0x80000000 prints with a minus
    // sign; after MD5Init, register A (0x67452301) prints as 1732584193.
    return QString::number(static_cast<std::int32_t>(value));
}

}  // namespace

struct MD5::Engine {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Engine() { EVP_MD_CTX_free(context); }
};

MD5::MD5() : engine_(std::make_unique<Engine>())
{
    // EVP_MD_CTX_new gives null when it cannot allocate; throwing here lets every other method use
    // the context without checking it.
    if (!engine_->context) throw std::bad_alloc();
    MD5Init();
}

// Defaulted here, where Engine is a complete type, because std::unique_ptr needs that to destroy
// it.
MD5::~MD5() = default;

QString MD5::RegisterA() const { return registerText(registers_[0]); }
QString MD5::RegisterB() const { return registerText(registers_[1]); }
QString MD5::RegisterC() const { return registerText(registers_[2]); }
QString MD5::RegisterD() const { return registerText(registers_[3]); }

QString MD5::DigestFileToHexStr(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) return {};
    MD5Init();
    std::array<std::uint8_t, 64 * 1024> chunk{};
    for (;;) {
        const qint64 got = file.read(reinterpret_cast<char*>(chunk.data()), qint64(chunk.size()));
        // A read error partway through returns empty text, not a digest of the bytes read so far.
        if (got < 0) return {};
        if (got == 0) break;
        MD5Update(got, chunk);
    }
    MD5Final();
    return GetValues();
}

QString MD5::DigestStrToHexStr(const QString& SourceString)
{
    MD5Init();
    QByteArray bytes = ansiBytes(SourceString);
    MD5Update(bytes.size(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      std::size_t(bytes.size())));
    // The text may be a password: leave no copy of its bytes behind.
    OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    MD5Final();
    return GetValues();
}

QString MD5::GetValues() const
{
    QString hex;
    hex.reserve(32);
    // Each register is spelled least significant byte first: 0x67452301 gives "01234567", so right
    // after MD5Init the text is 0123456789ABCDEFFEDCBA9876543210.
    for (std::uint32_t value : registers_) {
        for (int byte = 0; byte < 4; ++byte) {
            const auto b = (value >> (8 * byte)) & 0xFFu;
            hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return hex;
}

void MD5::MD5Init()
{
    registers_ = kInitialRegisters;
    finished_ = false;
    if (EVP_DigestInit_ex(engine_->context, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available in this OpenSSL");
}

void MD5::MD5Update(std::int64_t InputLen, std::span<const std::uint8_t> InputBuffer)
{
    // A zero or negative length feeds nothing, and the count is clamped to the span, so a length
    // beyond the span feeds only the span's bytes.
    if (finished_ || InputLen <= 0) return;
    const auto count = std::min<std::uint64_t>(std::uint64_t(InputLen), InputBuffer.size());
    EVP_DigestUpdate(engine_->context, InputBuffer.data(), std::size_t(count));
}

void MD5::MD5Final()
{
    // A second MD5Final without a new MD5Init leaves the registers as they are.
    if (finished_) return;
    std::array<unsigned char, 16> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(engine_->context, digest.data(), &length);
    // Packs digest bytes 4r to 4r+3 little-endian into register r, the reverse of what GetValues
    // does, so GetValues returns the digest bytes in their original order.
    for (std::size_t r = 0; r < 4; ++r) {
        registers_[r] = std::uint32_t(digest[4 * r]) | std::uint32_t(digest[4 * r + 1]) << 8 |
                        std::uint32_t(digest[4 * r + 2]) << 16 |
                        std::uint32_t(digest[4 * r + 3]) << 24;
    }
    finished_ = true;
}

std::uint32_t MD5::LongLeftRotate(std::uint32_t value, int bits)
{
    // The remainder keeps the sign of bits: 33 becomes 1, and -1 stays -1, which std::rotl turns
    // into a right rotation by one.
    return std::rotl(value, bits % 32);
}

QByteArray MD5::ansiBytes(const QString& text)
{
    // Walked in place (no UCS-4 copy of what may be a password); the bytes are
    // never more than the UTF-16 units, so the buffer is never reallocated.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // A high surrogate followed by a low one counts as one character and consumes both units;
        // any other unit is converted on its own.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;  // one character beyond the Basic Multilingual Plane: one '?'
            bytes.append('?');
        } else {
            bytes.append(ansiByte(unit.unicode()));  // a lone surrogate gives '?'
        }
    }
    return bytes;
}

}  // namespace kestrova::console
