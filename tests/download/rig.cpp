/*
 * Sets up the download tests. Each Rig gets its own temporary folder and a fake bus with a second
 * port. It also gets a Downloader built on the bus's transports and clock, aimed at the fake
 * device's default address. writeFile builds update files from a FileSpec and keeps their payload
 * for later comparison, and download runs one file to its end. Gate parks the transfer thread
 * inside a bus hook until the test releases it or opens the gate for good.
 */
#include "tests/download/rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova::test {

namespace {

// Bytes that vary, with 0xA5 here and there and a run of them, so frames
// carry stuffed bytes.
std::vector<uint8_t> payloadOf(std::size_t n)
{
    std::vector<uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = (i >= 300 && i < 340) ? uint8_t(vxp::kSof) : uint8_t(i * 7 + 3);
    return p;
}

}  // namespace

void Gate::hold(const HostFrame& frame)
{
    std::unique_lock lock(mutex_);
    // After open() every hold returns at once, so no later frame is parked.
    if (open_) return;
    held_ = frame;
    changed_.notify_all();
    // The frame is published before waiting, so waitHeld sees it. The wait ends only when
    // release() or open() clears it.
    changed_.wait(lock, [&] { return !held_ || open_; });
}

std::optional<HostFrame> Gate::waitHeld()
{
    std::unique_lock lock(mutex_);
    // After 60 s the wait gives up and returns whatever is held, possibly nothing.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_.has_value(); });
    return held_;
}

void Gate::release()
{
    const std::lock_guard lock(mutex_);
    held_.reset();
    changed_.notify_all();
}

void Gate::open()
{
    const std::lock_guard lock(mutex_);
    open_ = true;
    held_.reset();
    changed_.notify_all();
}

Rig::Rig()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-download-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place. If it fails, folder stays empty and the test is marked
    // failed.
    if (::mkdtemp(pattern.data())) folder = pattern;
    EXPECT_FALSE(folder.empty()) << "no temporary folder";
    bus.addPort(kOtherPort);
    downloader = std::make_unique<download::Downloader>(bus.factory(), bus.clock());
    // Matching the device's default address means downloads are answered unless a test changes one
    // side.
    downloader->setAddress(bus.device.address);
}

Rig::~Rig()
{
    // A transfer held at the gate goes on, so the Downloader can end it.
    gate.open();
    // The Downloader goes before the folder is removed, while the bus member still exists.
    downloader.reset();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

std::string Rig::writeFile(const FileSpec& fileSpec, const std::string& name)
{
    spec = fileSpec;
    payload = payloadOf(spec.payload);
    download::UpdateFileSpec file;
    file.unitType = spec.unitType;
    file.firmware = "LUMR00613";
    file.dataset = "EUR02";
    file.payload = payload;
    file.blockSize = spec.blockSize;
    file.ramLength = spec.ramLength;
    file.isProtected = spec.isProtected;
    std::string error;
    const auto bytes = download::writeUpdateFile(file, error);
    EXPECT_TRUE(bytes) << error;
    return writeBytes(bytes.value_or(std::vector<uint8_t>{}), name);
}

std::string Rig::writeBytes(const std::vector<uint8_t>& bytes, const std::string& name)
{
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

int32_t Rig::download(const std::string& path)
{
    const int32_t started = downloader->downloadFile(path, kDevicePort);
    if (download::isError(started)) return started;
    // A started download returns its count of image blocks.
    EXPECT_EQ(std::size_t(started), imageBlocks());
    downloader->waitIdle();
    return downloader->downloadData();
}

std::size_t Rig::ramBlocks() const
{
    // Ceiling division: a 700-byte RAM part in 64-byte blocks gives (700 + 63) / 64 = 11.
    return (spec.ramLength + spec.blockSize - 1) / spec.blockSize;
}

std::size_t Rig::imageBlocks() const
{
    // The image is the payload after the RAM part: (3000 − 700 + 63) / 64 = 36 blocks.
    return (spec.payload - spec.ramLength + spec.blockSize - 1) / spec.blockSize;
}

void Rig::expectEveryBlockWrittenOnce() const
{
    // A block written twice or never makes the two maps differ.
    std::map<std::pair<uint8_t, uint32_t>, int> once;
    for (uint32_t b = 0; b < ramBlocks(); ++b) once[{download::kCmdRamBlock, b}] = 1;
    for (uint32_t b = 0; b < imageBlocks(); ++b) once[{download::kCmdDataBlock, b}] = 1;
    EXPECT_EQ(bus.device.writes, once);
}

}  // namespace kestrova::test
