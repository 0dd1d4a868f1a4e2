// The library's calls: what DownloadFile refuses before anything is sent,
// one download at a time, the port of OpenPort and SendString, and the
// C-style calls over the process-wide library.
#include "tests/download/rig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestrova::download {
namespace {

using test::FileSpec;
using test::HostFrame;
using test::kDevicePort;
using test::kOtherPort;
using test::kSyncCode;
using test::Rig;

// A well-formed update file with a 500-byte payload and no RAM part. Its unit type 24 matches the
// fake device's default. value() throws if the writer fails, so a broken writer shows up as an
// exception here.
std::vector<uint8_t> validFile()
{
    std::vector<uint8_t> payload(500, 0x5A);
    UpdateFileSpec spec{24, "FW1", "DS1", payload, 64, 0, false};
    std::string error;
    return writeUpdateFile(spec, error).value();
}

TEST(DownloadFile, RefusesBeforeSendingAnything)
{
    struct Case {
        const char* name;
        std::function<std::string(Rig&)> file;
        uint16_t port;
        int32_t result;
    };
    // Makes a case's file maker. It copies the valid file, applies one change and writes it as
    // changed.qb1. Each case has its own Rig and folder, so the name never clashes.
    const auto bytes = [](std::function<void(std::vector<uint8_t>&)> change) {
        return [change](Rig& r) {
            auto file = validFile();
            change(file);
            return r.writeBytes(file, "changed.qb1");
        };
    };
    // Each case must be refused before any port opens. Port 9 was never added to the bus. 256 +
    // kDevicePort = 261 is refused although its low byte is the device port's 5.
    const Case cases[] = {
        {"no such file", [](Rig& r) { return r.folder + "/missing.qb1"; }, kDevicePort,
         kOpenFileError},
        {"a folder", [](Rig& r) { return r.folder; }, kDevicePort, kOpenFileError},
        {"shorter than a header", bytes([](auto& f) { f.resize(40); }), kDevicePort,
         kReadFileError},
        {"a damaged image", bytes([](auto& f) { f[200] ^= 1; }), kDevicePort, kReadFileError},
        {"a byte too many", bytes([](auto& f) { f.push_back(0); }), kDevicePort, kReadFileError},
        {"another kind of file", bytes([](auto& f) { f[0] = 'X'; }), kDevicePort, kNotOrvFile},
        {"another format version", bytes([](auto& f) { f[4] = 2; }), kDevicePort, kNotOrvFile},
        {"a port that cannot be opened", bytes([](auto&) {}), 9, kPortOpenFail},
        {"a port number past the COM numbers", bytes([](auto&) {}), 256 + kDevicePort,
         kPortOpenFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The file is made inside the call so it lands in this case's own folder.
        EXPECT_EQ(rig.downloader->downloadFile(c.file(rig), c.port), c.result);
        EXPECT_TRUE(rig.bus.sent().empty());
        EXPECT_EQ(rig.bus.opens(kDevicePort), 0);
        // The poll reports the refusal, as it would a failed transfer.
        EXPECT_EQ(rig.downloader->downloadData(), c.result);
        EXPECT_EQ(rig.downloader->ramStatus().status, kRamIdle);
    }
}

TEST(DownloadFile, OneDownloadAtATime)
{
    Rig rig;
    const std::string path = rig.writeFile({1000, 64, 128});
    // Parking the transfer at a SYNC keeps the first download surely running while the second is
    // tried.
    rig.bus.onSend = [&](const HostFrame& f) {
        if (f.command() == kSyncCode) rig.gate.hold(f);
    };
    const int32_t blocks = rig.downloader->downloadFile(path, kDevicePort);
    // 1000 bytes with a 128-byte RAM part in 64-byte blocks: (872 + 63) / 64 = 14 image blocks and
    // 2 RAM blocks.
    ASSERT_EQ(blocks, 14);
    // Running from the moment the call returned: never the end of an
    // earlier download.
    EXPECT_EQ(rig.downloader->downloadData(), 0);
    const RamDownloadStatus ram = rig.downloader->ramStatus();
    EXPECT_EQ(ram.total, 2);
    EXPECT_EQ(ram.current, 0);
    EXPECT_EQ(ram.status, kRamInitiate);

    // Asserted, so nothing below runs unless the transfer is really parked.
    ASSERT_TRUE(rig.gate.waitHeld());
    // A second download, even of another file to another port, is refused and
    // leaves the first alone.
    const std::string other = rig.writeFile({300, 64, 0}, "other.qb1");
    EXPECT_EQ(rig.downloader->downloadFile(other, kOtherPort), kDownloadNotAllowed);
    EXPECT_EQ(rig.bus.opens(kOtherPort), 0);
    // While a download runs, OpenPort is refused as well.
    EXPECT_FALSE(rig.downloader->openPort(kOtherPort));
    EXPECT_EQ(rig.downloader->downloadData(), 0);
    EXPECT_EQ(rig.downloader->ramStatus().status, kRamInitiate);

    // Opening lets this SYNC and the loader's later one pass, so the first download can finish.
    rig.gate.open();
    rig.downloader->waitIdle();
    EXPECT_EQ(rig.downloader->downloadData(), kFinished);
    // The second call sent nothing of its own in between.
    EXPECT_EQ(rig.bus.sentCount(kCmdUpdateRequest), 1);
    // The next one may start.
    rig.bus.onSend = nullptr;
    EXPECT_EQ(rig.download(other), kFinished);
}

TEST(DownloadFile, OpenPortSendStringAndCloseComm)
{
    Rig rig;
    const std::vector<uint8_t> bytes{0x55, 0xAA, 0xAA, 0x55};
    // With no port opened yet, SendString fails.
    EXPECT_FALSE(rig.downloader->sendString(bytes));
    EXPECT_FALSE(rig.downloader->openPort(9));
    rig.downloader->setBaud(19200);
    ASSERT_TRUE(rig.downloader->openPort(kOtherPort));
    // A baud set before OpenPort applies when the port opens.
    EXPECT_EQ(rig.bus.baudOf(kOtherPort), 19200u);
    EXPECT_TRUE(rig.downloader->sendString(bytes));
    EXPECT_EQ(rig.bus.writes(kOtherPort), std::vector<std::vector<uint8_t>>{bytes});

    // A download closes the OpenPort port first, even when it is its own.
    rig.downloader->closeComm();
    EXPECT_FALSE(rig.bus.isOpen(kOtherPort));
    ASSERT_TRUE(rig.downloader->openPort(kDevicePort));
    EXPECT_EQ(rig.download(rig.writeFile({300, 64, 0})), kFinished);
    // The download opened its port at the baud set earlier, not at a default of its own.
    EXPECT_EQ(rig.bus.baudOf(kDevicePort), 19200u);
    EXPECT_FALSE(rig.bus.isOpen(kDevicePort));
    // The port opened with OpenPort is not reopened after the download, so SendString has no port.
    EXPECT_FALSE(rig.downloader->sendString(bytes));

    // After the download the port is free for the caller's own bytes.
    ASSERT_TRUE(rig.downloader->openPort(kDevicePort));
    EXPECT_TRUE(rig.downloader->sendString(bytes));
    EXPECT_EQ(rig.bus.writes(kDevicePort).back(), bytes);
    rig.downloader->closeComm();
    EXPECT_FALSE(rig.bus.isOpen(kDevicePort));
}

TEST(DownloadFile, AnotherAddressAndADeviceThatDoesNotAnswerIt)
{
    Rig rig;
    const std::string path = rig.writeFile({300, 64, 0});
    // 0x80 is refused while 0x7F is taken.
    EXPECT_FALSE(rig.downloader->setAddress(0x80));
    ASSERT_TRUE(rig.downloader->setAddress(0x7F));
    // The device still answers only its own address, so no SYNC is answered.
    EXPECT_EQ(rig.download(path), kSyncConnectionFail);
    // The first frame is the SYNC, carrying the sequence flag on the new address.
    EXPECT_EQ(rig.bus.sent().at(0).addr, 0x7F | vxp::kSequenceFlag);

    rig.bus.device.address = 0x7F;
    EXPECT_EQ(rig.download(path), kFinished);
}

TEST(ResultTexts, EveryCodeHasItsText)
{
    // Codes outside the known results read UNKNOWN ERROR. kFinished, 0 and 1234 have no text.
    const std::pair<int32_t, std::string_view> results[] = {
        {kOpenFileError, "OPEN_FILE_ERROR"},
        {kReadFileError, "READ_FILE_ERROR"},
        {kNotOrvFile, "NOT_ORV_FILE"},
        {kPortOpenFail, "PORT_OPEN_FAIL"},
        {kSyncConnectionFail, "SYNC_CONNECTION_FAIL"},
        {kSecurityProtectedFile, "SECURITY_PROTECTED_FILE"},
        {kDataTransferFail, "DATA_TRANSFER_FAIL"},
        {kProgCommandFail, "PROG_COMMAND_FAIL"},
        {kHeaderFail, "HEADER_FAIL"},
        {kProgStatusFail, "PROG_STATUS_FAIL"},
        {kProgResetFail, "PROG_RESET_FAIL"},
        {kDownloadNotAllowed, "DOWNLOAD_NOT_ALLOWED"},
        {0x100007, "UNKNOWN ERROR"},
        {0x100016, "UNKNOWN ERROR"},
        {0x7FFFFFFF, "UNKNOWN ERROR"},
        {kFinished, ""},
        {0, ""},
        {1234, ""},
    };
    for (const auto& [code, text] : results) EXPECT_EQ(downloadResultText(code), text) << code;

    // Known RAM statuses start with two spaces, and unknown codes and 0 give no text.
    const std::pair<int32_t, std::string_view> statuses[] = {
        {kRamIdle, "  Idle"},
        {kRamDownloading, "  Downloading Ram data"},
        {kRamInitiate, "  Initiate communication"},
        {kRamUpdateCommand, "  Send update command"},
        {kRamHeader, "  Send update header"},
        {kRamData, "  Send update data"},
        {0x100006, ""},
        {0, ""},
    };
    for (const auto& [code, text] : statuses) EXPECT_EQ(ramStatusText(code), text) << code;
}

// The C-style calls over a process-wide library put on the fake bus.
class LibraryCalls : public ::testing::Test {
protected:
    // Installs a Downloader on the rig's bus as the process-wide library and keeps the one it
    // replaces.
    LibraryCalls()
    {
        auto downloader = std::make_unique<Downloader>(rig.bus.factory(), rig.bus.clock());
        saved = setDefaultDownloader(std::move(downloader));
    }
    // Putting the saved library back hands this fixture's Downloader back, and it is dropped
    // before the rig's members, so it never outlives the bus.
    ~LibraryCalls() override { setDefaultDownloader(std::move(saved)); }

    Rig rig;
    std::unique_ptr<Downloader> saved;
};

TEST_F(LibraryCalls, ADownloadThroughTheCalls)
{
    const std::string path = rig.writeFile({1000, 64, 128});
    const std::vector<uint8_t> bytes{0x55, 0xAA, 0xAA, 0x55};
    EXPECT_EQ(SendString(bytes.data(), uint16_t(bytes.size())), 0);  // no port open
    // The calls answer 1 for success and 0 for refusal; a zero baud is refused.
    EXPECT_EQ(SetBaud(0), 0);
    EXPECT_EQ(SetBaud(38400), 1);
    EXPECT_EQ(OpenPort(kDevicePort), 1);
    EXPECT_EQ(rig.bus.baudOf(kDevicePort), 38400u);
    EXPECT_EQ(SendString(bytes.data(), uint16_t(bytes.size())), 1);
    // A null byte pointer is refused even with a length given.
    EXPECT_EQ(SendString(nullptr, 4), 0);
    EXPECT_EQ(CloseComm(), 1);
    EXPECT_FALSE(rig.bus.isOpen(kDevicePort));

    EXPECT_EQ(SetDownloadVXPAddress(0x80), 0);
    // Setting the device's own address makes the download below answered.
    EXPECT_EQ(SetDownloadVXPAddress(rig.bus.device.address), 1);
    EXPECT_EQ(SetDownloadOptionFlag(0), 1);
    // A null path is a file that cannot be opened, and the poll reports it as it would any
    // refusal.
    EXPECT_EQ(DownloadFile(nullptr, kDevicePort), kOpenFileError);
    EXPECT_EQ(GetDownloadData(), kOpenFileError);
    EXPECT_EQ(GetRamDownloadStatus(nullptr), 0);

    ASSERT_EQ(DownloadFile(path.c_str(), kDevicePort), 14);
    defaultDownloader().waitIdle();
    EXPECT_EQ(GetDownloadData(), kFinished);
    RamDownloadStatus ram;
    ASSERT_EQ(GetRamDownloadStatus(&ram), 1);
    EXPECT_EQ(ram.total, 2);
    // Both RAM blocks of the 128-byte part were acknowledged.
    EXPECT_EQ(ram.current, 2);
    EXPECT_EQ(ram.status, kRamIdle);
    ASSERT_TRUE(rig.bus.device.installed);
    EXPECT_EQ(*rig.bus.device.installed, rig.payload);
}

TEST_F(LibraryCalls, Version)
{
    EXPECT_EQ(GetVXPDLLVersion(nullptr), 0);
    uint8_t version[4];
    // Filling with 0xEE shows every one of the four bytes was written.
    std::memset(version, 0xEE, sizeof version);
    ASSERT_EQ(GetVXPDLLVersion(version), 1);
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[1], 0);
    EXPECT_EQ(version[2], 0);
    EXPECT_EQ(version[3], 0);
}

}  // namespace
}  // namespace kestrova::download
