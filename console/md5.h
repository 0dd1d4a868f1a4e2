// The MD5 message digest (RFC 1321) with the console's interface: the four
// state registers as signed decimal text, and digests of strings and files as
// 32 upper-case hexadecimal characters. The arithmetic is OpenSSL's.
//
// Text becomes bytes one byte per character, by the Western ANSI code page
// (Windows-1252): ASCII and U+00A0..U+00FF are their own byte, the 27
// typographic characters of that page (the euro sign, curly quotes, dashes,
// ...) their byte in 0x80..0x9F, and every other character (a C1 control, a
// character from another script, an emoji) the byte '?'. A character outside
// the Basic Multilingual Plane (a surrogate pair) is one character: one '?'.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace kestrova::console {

class MD5 {
public:
    MD5();
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    // The state registers A, B, C and D in signed 32-bit decimal. They hold
    // the standard initial values after MD5Init (and until MD5Final; the
    // running state in between stays inside the hash engine) and the
    // digest's four words after MD5Final.
    QString RegisterA() const;
    QString RegisterB() const;
    QString RegisterC() const;
    QString RegisterD() const;

    // The digest of a file's contents; empty text when the file cannot be
    // opened or read (never the digest of the part that was read).
    QString DigestFileToHexStr(const QString& FileName);
    // The digest of a string's bytes (the single-byte conversion above).
    QString DigestStrToHexStr(const QString& SourceString);
    // The registers A, B, C, D, each as its four bytes least significant
    // first, each byte as two upper-case hex digits: after MD5Final this is
    // the standard digest.
    QString GetValues() const;

    // Starts a new digest: the registers get the standard initial values.
    void MD5Init();
    // Feeds the first InputLen bytes of InputBuffer. A length beyond the
    // buffer feeds the whole buffer; a negative length feeds nothing. Bytes
    // fed after MD5Final and before the next MD5Init are ignored.
    void MD5Update(std::int64_t InputLen, std::span<const std::uint8_t> InputBuffer);
    // Padding and length; the registers then hold the digest.
    void MD5Final();

    // Rotates a 32-bit value left by `bits` (taken modulo 32; a negative
    // count rotates right).
    static std::uint32_t LongLeftRotate(std::uint32_t value, int bits);

    // The single-byte conversion of a string, as DigestStrToHexStr uses it.
    static QByteArray ansiBytes(const QString& text);

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    std::array<std::uint32_t, 4> registers_{};
    bool finished_ = false;
};

}  // namespace kestrova::console
