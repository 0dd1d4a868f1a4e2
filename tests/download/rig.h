// The download library against the fake device: update files in a folder of
// their own, the bus, a Downloader on it, and a gate that holds the transfer
// at chosen frames.
#pragma once

#include "download/library.h"
#include "download/update_file.h"
#include "tests/download/fake_device.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

inline constexpr uint8_t kDevicePort = 5;
inline constexpr uint8_t kOtherPort = 7;

struct FileSpec {
    std::size_t payload = 1000;
    std::size_t blockSize = 64;
    std::size_t ramLength = 0;
    bool isProtected = false;
    uint8_t unitType = 24;
};

// Holds the transfer thread at the frames a hook gives it until the test
// releases it.
class Gate {
public:
    // On the transfer thread: waits until released.
    void hold(const HostFrame& frame);
    // The frame the transfer is held at; nothing when it was not held within
    // a generous time.
    std::optional<HostFrame> waitHeld();
    void release();
    // Lets every hold pass from now on.
    void open();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<HostFrame> held_;
    bool open_ = false;
};

class Rig {
public:
    Rig();
    ~Rig();

    // Writes an update file; `payload` is then its payload.
    std::string writeFile(const FileSpec& spec, const std::string& name = "update.qb1");
    std::string writeBytes(const std::vector<uint8_t>& bytes, const std::string& name);
    // Starts the download and waits for its end; its result.
    int32_t download(const std::string& path);

    // Every RAM and image block of the file was written exactly once.
    void expectEveryBlockWrittenOnce() const;
    std::size_t ramBlocks() const;
    std::size_t imageBlocks() const;

    std::string folder;
    FakeBus bus{kDevicePort};
    Gate gate;
    std::unique_ptr<download::Downloader> downloader;
    std::vector<uint8_t> payload;
    FileSpec spec;
};

}  // namespace kestrova::test
