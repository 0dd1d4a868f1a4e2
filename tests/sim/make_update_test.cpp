// kestrova-sim make-update, run as a program.
#include "download/update_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrova::sim {
namespace {

namespace fs = std::filesystem;

// Forks and runs the simulator binary with "make-update" and the given options, waits for it and
// returns its exit status, or -1 when the child did not exit normally (for example when a signal
// killed it).
int runSim(std::vector<std::string> args)
{
    // args is a by-value copy, so argv[0] becomes the binary path and the subcommand follows it
    // without touching the caller's vector.
    args.insert(args.begin(), {KESTROVA_SIM_PATH, "make-update"});
    std::vector<char*> argv;
    // The char pointers point into the strings in args, which stay in place because args is not
    // changed again before execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // If execv returns, it failed; _exit skips the test framework's exit handlers in the
        // child, and 127 shows the program never started.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MakeUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent test processes out of each other's directories.
        dir = fs::temp_directory_path() / ("kestrova-make-update-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // 1000 bytes plus "end" make a 1003-byte payload whose last byte is 'd'.
        std::ofstream(dir / "image.bin", std::ios::binary) << std::string(1000, '\x5A') << "end";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(MakeUpdate, WritesAFileTheReaderAccepts)
{
    // code is the unitType the written header must carry for each type name.
    const struct {
        const char* type;
        uint8_t code;
    } cases[] = {{"lumera", 16}, {"coriva", 32}, {"arvenis", 39}};
    for (const auto& c : cases) {
        const auto out = dir / (std::string(c.type) + ".qb1");
        ASSERT_EQ(runSim({"--type", c.type, "--firmware", "FW 0610", "--dataset", "EUR01", "--payload",
                          (dir / "image.bin").string(), "-o", out.string(), "--block-size", "128"}),
                  0)
            << c.type;
        const auto bytes = readAll(out);
        const auto read = download::readUpdateFile(bytes);
        ASSERT_EQ(read.result, download::ReadResult::Ok) << c.type;
        EXPECT_EQ(read.header->unitType, c.code);
        EXPECT_EQ(read.header->firmware, "FW 0610");
        EXPECT_EQ(read.header->dataset, "EUR01");
        EXPECT_EQ(read.header->blockSize, 128);
        // 1003 bytes at 128 per block is 7 full blocks plus 107 bytes, so 8 blocks.
        EXPECT_EQ(read.header->imageBlockCount(), 8u);
        EXPECT_EQ(read.payload.size(), 1003u);
        EXPECT_EQ(read.payload.back(), 'd');
    }
}

TEST_F(MakeUpdate, ProtectedFlagIsWritten)
{
    const auto out = dir / "p.cf1";
    ASSERT_EQ(runSim({"--type", "coriva", "--firmware", "F", "--dataset", "D", "--payload",
                      (dir / "image.bin").string(), "-o", out.string(), "--protected"}),
              0);
    EXPECT_EQ(download::readUpdateFile(readAll(out)).result, download::ReadResult::Protected);
}

TEST_F(MakeUpdate, BadArgumentsWriteNothing)
{
    const std::string payload = (dir / "image.bin").string();
    const std::string out = (dir / "bad.qb1").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"unknown type", {"--type", "toaster", "--firmware", "F", "--dataset", "D", "--payload", payload, "-o", out}, 2},
        {"missing output", {"--type", "lumera", "--firmware", "F", "--dataset", "D", "--payload", payload}, 2},
        {"firmware too long", {"--type", "lumera", "--firmware", "0123456789ABCDEFG", "--dataset", "D", "--payload", payload, "-o", out}, 2},
        {"bad block size", {"--type", "lumera", "--firmware", "F", "--dataset", "D", "--payload", payload, "-o", out, "--block-size", "8"}, 2},
        {"unknown option", {"--type", "lumera", "--firmware", "F", "--dataset", "D", "--payload", payload, "-o", out, "--x"}, 2},
        {"missing payload", {"--type", "lumera", "--firmware", "F", "--dataset", "D", "--payload", (dir / "none").string(), "-o", out}, 1},
        {"output folder missing", {"--type", "lumera", "--firmware", "F", "--dataset", "D", "--payload", payload, "-o", (dir / "no/x.qb1").string()}, 1},
    };
    // Argument errors are expected to exit with 2, and file errors (missing payload, missing
    // output folder) with 1. Every case reuses one output path, and neither it nor its ".part"
    // file may exist afterwards.
    for (const auto& c : cases) {
        EXPECT_EQ(runSim(c.args), c.status) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_FALSE(fs::exists(out + ".part")) << c.name;
    }
}

}  // namespace
}  // namespace kestrova::sim
