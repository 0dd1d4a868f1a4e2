// Update files and the frames of a firmware download (docs/download.md),
// for the tests of the simulator's device side.
#pragma once

#include "download/library.h"
#include "download/update_file.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrova::sim::test {

using Bytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of value, least significant first: 0x1234 with two bytes gives 34
// 12.
inline void appendLe(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// F0, the block's number and the number the device expects next.
inline Bytes blockReply(uint32_t number, uint32_t next)
{
    // blockReply(0, 1) is F0 00 00 00 00 01 00 00 00.
    Bytes r{0xF0};
    appendLe(r, number, 4);
    appendLe(r, next, 4);
    return r;
}

// Lowercase hex, two characters per digest byte, 64 for SHA-256; buf holds two digits and the
// terminator.
inline std::string sha256Hex(const Bytes& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

// A RAM length of 0 gives an update with an image part only.
struct FileSpec {
    uint8_t unitType = 32;  // Coriva
    uint32_t ramLength = 0;
    uint32_t imageLength = 100;
    uint16_t blockSize = 16;
    bool isProtected = false;
    std::string firmware = "CORV00700NEW";
    std::string dataset = "EUR01700";
};

// An update file and the commands that carry it.
struct Update {
    // The payload is a fixed pattern seeded by the image length, so specs of other lengths carry
    // other bytes; its first ramLength bytes are the RAM part, the rest the image.
    explicit Update(const FileSpec& spec) : blockSize(spec.blockSize)
    {
        Bytes payload(spec.ramLength + spec.imageLength);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 31 + spec.imageLength);
        ram.assign(payload.begin(), payload.begin() + spec.ramLength);
        image.assign(payload.begin() + spec.ramLength, payload.end());
        download::UpdateFileSpec s{spec.unitType, spec.firmware, spec.dataset, payload,
                                   spec.blockSize, spec.ramLength, spec.isProtected};
        std::string error;
        auto written = download::writeUpdateFile(s, error);
        // A write that fails is a test failure and leaves the file empty.
        EXPECT_TRUE(written) << error;
        file = written.value_or(Bytes{});
    }

    Bytes header() const { return Bytes(file.begin(), file.begin() + long(download::kHeaderLength)); }
    // Rounds up: a 100-byte image in 16-byte blocks takes 7 blocks, the last holding 4 bytes.
    uint32_t ramBlocks() const { return uint32_t((ram.size() + blockSize - 1) / blockSize); }
    uint32_t imageBlocks() const { return uint32_t((image.size() + blockSize - 1) / blockSize); }

    Bytes request() const
    {
        Bytes c{download::kCmdUpdateRequest};
        appendLe(c, uint32_t(ram.size()), 4);
        appendLe(c, blockSize, 2);
        return c;
    }
    Bytes headerCommand() const
    {
        Bytes c{download::kCmdUpdateHeader};
        const Bytes h = header();
        c.insert(c.end(), h.begin(), h.end());
        return c;
    }
    Bytes ramBlock(uint32_t k) const { return blockCommand(download::kCmdRamBlock, ram, k); }
    Bytes imageBlock(uint32_t k) const { return blockCommand(download::kCmdDataBlock, image, k); }

    Bytes file;
    Bytes ram;
    Bytes image;
    uint16_t blockSize;

private:
    // The code, the block number in four bytes, then that slice of the part; the last block is cut
    // at the part's end, so block 6 of a 100-byte image carries bytes 96 to 99.
    Bytes blockCommand(uint8_t code, const Bytes& part, uint32_t k) const
    {
        Bytes c{code};
        appendLe(c, k, 4);
        const std::size_t at = std::size_t(k) * blockSize;
        const std::size_t end = std::min(part.size(), at + blockSize);
        c.insert(c.end(), part.begin() + long(at), part.begin() + long(end));
        return c;
    }
};

}  // namespace kestrova::sim::test
