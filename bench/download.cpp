// A whole firmware download through the download library to a Coriva of
// kestrova-sim, the simulator pacing both directions of the line at the baud
// rate, against the line time of the file's bytes (10 bits a byte). The
// ratio is line time / download time: 1.0 would be a line busy with nothing
// but the file from the first byte to the last.
// Prints `name value unit` lines; run by hand (see docs/performance.md).
//
//   bench_download [KIB_AT_9600 [KIB_AT_115200]]   (default 24 and 256)
#include "bench/bench_support.h"
#include "download/library.h"
#include "download/update_file.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

namespace dl = download;

constexpr uint8_t kPort = 40;
constexpr uint8_t kAddress = 16;
constexpr std::size_t kRamPart = 2 * dl::kDefaultBlockSize;

// Writes an update file of `bytes` payload bytes for the Coriva (model code
// 32) and returns its size.
std::size_t writeFile(const std::string& path, std::size_t bytes)
{
    std::vector<uint8_t> payload(bytes);
    // Varied bytes, 0xA5 among them, as an image has.
    uint32_t x = 2463534242u;
    for (auto& b : payload) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    dl::UpdateFileSpec spec;
    spec.unitType = 32;
    spec.firmware = "CORV00799BENCH";
    spec.dataset = "EUR01799";
    spec.payload = payload;
    spec.ramLength = kRamPart;
    std::string error;
    const auto file = dl::writeUpdateFile(spec, error);
    if (!file) throw std::runtime_error(error);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file->data()), std::streamsize(file->size()));
    return file->size();
}

void measure(uint32_t baud, std::size_t kib, const QTemporaryDir& dir)
{
    test::SimProcess sim({"--pace", std::to_string(baud)}, false,
                         "port COM" + std::to_string(kPort) + "\ndevice COM" + std::to_string(kPort) +
                             " " + std::to_string(kAddress) + " coriva\n");
    const std::string path = dir.filePath("bench.cf1").toStdString();
    const std::size_t fileBytes = writeFile(path, kib * 1024);

    dl::Downloader downloader(vxp::ttyTransportFactory());
    downloader.setBaud(baud);
    downloader.setAddress(kAddress);
    const auto start = Clock::now();
    const int32_t blocks = downloader.downloadFile(path, kPort);
    if (dl::isError(blocks)) throw std::runtime_error(std::string(dl::downloadResultText(blocks)));
    downloader.waitIdle();
    const double ms = millisSince(start);
    const int32_t result = downloader.downloadData();
    if (result != dl::kFinished)
        throw std::runtime_error("download failed: " + std::string(dl::downloadResultText(result)));

    const double lineMs = double(fileBytes) * 10.0 * 1000.0 / baud;
    const std::string name = "download_" + std::to_string(baud);
    std::printf("%s_file_bytes %zu bytes\n", name.c_str(), fileBytes);
    std::printf("%s_line_time %.2f s\n", name.c_str(), lineMs / 1000.0);
    std::printf("%s_time %.2f s\n", name.c_str(), ms / 1000.0);
    std::printf("%s_line_rate_ratio %.3f ratio\n", name.c_str(), lineMs / ms);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::size_t slowKib = argc > 1 ? std::stoul(argv[1]) : 24;
    const std::size_t fastKib = argc > 2 ? std::stoul(argv[2]) : 256;
    QTemporaryDir dir;
    try {
        measure(9600, slowKib, dir);
        measure(115200, fastKib, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_download: %s\n", e.what());
        return 1;
    }
    return 0;
}
