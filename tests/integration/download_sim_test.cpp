// Firmware downloads against kestrova-sim: the device window's download as
// kestrova-cli download runs it on the demo system (device 0: the Lumera at
// COM30 address 0, a Coriva at 16 behind it), and the download library over
// a paced line that loses and damages frames mid-way.
#include "download/library.h"
#include "download/update_file.h"
#include "platform/settings_keys.h"
#include "tests/support/cli_run.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kestrova;
using test::runCli;

namespace {

namespace dl = download;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string sha256Hex(std::span<const uint8_t> bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

struct UpdateFile {
    std::string path;
    std::vector<uint8_t> image;  // the payload after the RAM part
};

// An update file in `dir`, its payload a pattern that holds 0xA5 bytes (sent
// stuffed) and no run that repeats at a block's length.
UpdateFile writeUpdate(const QTemporaryDir& dir, const std::string& name, uint8_t unit,
                       const std::string& firmware, const std::string& dataset, std::size_t length,
                       std::size_t ram = 0, bool isProtected = false)
{
    std::vector<uint8_t> payload(length);
    for (std::size_t i = 0; i < length; ++i) payload[i] = uint8_t((i * 37 + i / 251) ^ 0xA5);
    dl::UpdateFileSpec spec;
    spec.unitType = unit;
    spec.firmware = firmware;
    spec.dataset = dataset;
    spec.payload = payload;
    spec.ramLength = ram;
    spec.isProtected = isProtected;
    std::string error;
    const auto file = dl::writeUpdateFile(spec, error);
    if (!file) throw std::runtime_error(error);
    UpdateFile out;
    out.path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(out.path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file->data()), std::streamsize(file->size()));
    out.image.assign(payload.begin() + std::ptrdiff_t(ram), payload.end());
    return out;
}

// 8 GiB of zeros that take no disk: a file chosen by mistake, which the
// check must refuse without reading it whole.
UpdateFile hugeFile(const QTemporaryDir& dir, const std::string& name)
{
    UpdateFile out;
    out.path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream{out.path};
    std::filesystem::resize_file(out.path, std::uintmax_t(8) << 30);
    return out;
}

class DownloadCliTest : public ::testing::Test {
protected:
    DownloadCliTest() { writeText(settings, keys::kSearchAddresses, "0, 1, 16"); }

    test::SimProcess sim;
    SettingsStore settings;  // the test process's (temporary) settings folder
    QTemporaryDir dir;
};

}  // namespace

TEST_F(DownloadCliTest, ALumeraDownloadChangesWhatTheNextScanReads)
{
    const UpdateFile file = writeUpdate(dir, "lumera.qb1", 16, "LUMR00699", "EUR09", 3000, 500);
    const auto run = runCli("download --device 0 --yes " + file.path + " < /dev/null");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Confim download of Lumera firmware ")) << run.output;
    EXPECT_TRUE(contains(run.output, " to firmware LUMR00699 and dataset EUR09")) << run.output;
    EXPECT_TRUE(contains(run.output, "Block 11 of 11")) << run.output;
    EXPECT_TRUE(contains(run.output, "Download complete: Lumera firmware LUMR00699 dataset EUR09"))
        << run.output;
    // The coin recycler behind the note recycler was put in pass-through first.
    EXPECT_EQ(sim.executions(30, 16, 0x37), 1u);
    const std::string state = sim.control("download COM30 0");
    EXPECT_TRUE(contains(state, "status passed\nreceived " + sha256Hex(file.image))) << state;
    EXPECT_TRUE(contains(state, "mode normal\n")) << state;
    // The folder is remembered for the next Lumera file.
    EXPECT_EQ(readText(settings, keys::updateFileDir("Lumera")), dir.path().toStdString());

    const auto scan = runCli("scan");
    ASSERT_EQ(scan.status, 0) << scan.output;
    EXPECT_TRUE(contains(scan.output, "LUMR00699")) << scan.output;
}

TEST_F(DownloadCliTest, AFileThatIsNotDownloadedSendsNothing)
{
    struct Case {
        const char* name;
        UpdateFile file;
        const char* options;
        const char* says;
    };
    const Case cases[] = {
        {"another type", writeUpdate(dir, "coriva.cf1", 32, "CORV00799", "EUR09", 500), "--yes",
         "coriva.cf1 is not a Lumera update file."},
        {"not confirmed", writeUpdate(dir, "lumera.qb1", 16, "LUMR00699", "EUR09", 500), "",
         "nothing was sent (give --yes to confirm without a terminal)"},
        {"far too large", hugeFile(dir, "huge.qb1"), "--yes", "huge.qb1 is not a Lumera update file."},
        {"missing", UpdateFile{dir.filePath("gone.qb1").toStdString(), {}}, "--yes",
         "gone.qb1 could not be read."},
    };
    for (const Case& c : cases) {
        const auto run = runCli(std::string("download --device 0 ") + c.options + " " + c.file.path +
                                " < /dev/null");
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c.says)) << c.name << "\n" << run.output;
    }
    EXPECT_EQ(sim.executions(30, 0, dl::kCmdUpdateRequest), 0u);
    EXPECT_EQ(sim.executions(30, 16, 0x37), 0u);
    EXPECT_TRUE(contains(sim.control("download COM30 0"), "received none")) << sim.control("download COM30 0");
}

TEST_F(DownloadCliTest, AFailedDownloadStillReconnectsTheDevices)
{
    const UpdateFile file =
        writeUpdate(dir, "protected.qb1", 16, "LUMR00699", "EUR09", 500, 0, true);
    const uint64_t keysBefore = sim.executions(30, 16, 0x4C);
    const auto run = runCli("download --device 0 --yes " + file.path + " < /dev/null");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "Download error SECURITY_PROTECTED_FILE")) << run.output;
    EXPECT_TRUE(contains(run.output, "the devices were connected again")) << run.output;
    // Every device agreed a key again after the download, the Coriva too.
    EXPECT_GT(sim.executions(30, 16, 0x4C), keysBefore + 1);
    const std::string state = sim.control("download COM30 0");
    EXPECT_TRUE(contains(state, "mode normal\n")) << state;
    EXPECT_FALSE(contains(state, "LUMR00699")) << state;
}

// The library straight over a line paced at 115200 baud: a block frame lost,
// one damaged on the way in and a block reply damaged on the way back, each
// in the middle of the image.
TEST(DownloadLibrarySim, LostAndDamagedBlocksAreSentAgainAndWrittenOnce)
{
    test::SimProcess sim({"--demo", "--pace", "115200"});
    QTemporaryDir dir;
    const UpdateFile file = writeUpdate(dir, "coriva.cf1", 32, "CORV00799", "EUR77", 60 * 240, 240);
    dl::Downloader downloader(vxp::ttyTransportFactory());
    downloader.setBaud(115200);
    ASSERT_TRUE(downloader.setAddress(16));
    ASSERT_EQ(downloader.downloadFile(file.path, 30), 59);

    const auto waitForBlock = [&](int32_t block) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (downloader.downloadData() < block && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return downloader.downloadData();
    };
    ASSERT_GE(waitForBlock(10), 10);
    sim.control("drop 1 COM30 16");
    ASSERT_GE(waitForBlock(25), 25);
    sim.control("damage 1 COM30 16");
    ASSERT_GE(waitForBlock(40), 40);
    sim.control("corrupt 1 COM30 16");
    downloader.waitIdle();
    ASSERT_EQ(downloader.downloadData(), dl::kFinished) << dl::downloadResultText(downloader.downloadData());

    // The device restarts on its own after the reset's reply.
    std::string state;
    for (int i = 0; i < 100 && !contains(state = sim.control("download COM30 16"), "mode normal"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(contains(state, "image blocks 59 of 59\n")) << state;
    EXPECT_FALSE(contains(state, "out of order 0\n")) << state;
    EXPECT_TRUE(contains(state, "status passed\nreceived " + sha256Hex(file.image))) << state;
    EXPECT_TRUE(contains(state, "firmware CORV00799\n")) << state;
}
