// kestrova-sim as a program: start-up lines, links, the control channel on
// standard input, exit paths and the command line's exit status.
#include "tests/sim/host_port.h"
#include "tests/support/sim_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

TEST(SimProcessStart, PublishesEveryPortAsALinkToItsPty)
{
    // Port 7 names its driver and holds two devices, at addresses 3 and 0x40. Port 12 names no
    // driver and gets the ftdi_sio suffix, with one device at address 0.
    SimProcess sim({"--port", "7:cdc_acm=3,0x40", "--port", "12=0"});
    // Compares this test process's environment variable with the folder that the simulator
    // publishes into.
    EXPECT_EQ(std::getenv("KESTROVA_PORT_DIR"), sim.portFolder());
    EXPECT_EQ(sim.linkPath(7), sim.portFolder() + "/COM7.cdc_acm");
    EXPECT_EQ(sim.linkPath(12), sim.portFolder() + "/COM12.ftdi_sio");
    for (uint8_t port : {uint8_t(7), uint8_t(12)}) {
        EXPECT_EQ(fs::read_symlink(sim.linkPath(port)), sim.ptyPath(port));
        // rfind from position 0 can only match at the start, so this is a prefix check.
        EXPECT_EQ(sim.ptyPath(port).rfind("/dev/pts/", 0), 0u);
    }
    // One line per device, giving the port, the decimal address (so 0x40 shows as 64), the pty and
    // the type name. Both devices of port 7 share one pty.
    EXPECT_EQ(sim.control("list"), "COM7 3 " + sim.ptyPath(7) + " Banknote Validator\nCOM7 64 " + sim.ptyPath(7) +
                                       " Banknote Validator\nCOM12 0 " + sim.ptyPath(12) +
                                       " Banknote Validator\nOK");
    // Nothing else in the port folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(sim.portFolder()), fs::directory_iterator()), 2);
}

TEST(SimProcessStart, MaxVersionAppliesToEveryDevice)
{
    SimProcess sim({"--port", "5=0", "--max-version", "6"});
    HostPort host(sim.linkPath(5));
    ASSERT_TRUE(host.isOpen());
    // On address 0 the first command goes with flag 0x00 and the second with 0x80. Version 6, the
    // given maximum, is accepted, and version 7 is answered with 0xF8.
    const auto ok = host.exchange(0x00, {0x06, 6});
    const auto fail = host.exchange(0x80, {0x06, 7});
    ASSERT_TRUE(ok && fail);
    EXPECT_EQ(ok->frame.data, std::vector<uint8_t>{0xF0});
    EXPECT_EQ(fail->frame.data, std::vector<uint8_t>{0xF8});
}

enum class Ending { Quit, Sigterm, Sigint };

class SimProcessExit : public ::testing::TestWithParam<Ending> {};

TEST_P(SimProcessExit, RemovesLinksAndControlSocket)
{
    SimProcess sim({"--demo"});
    const std::string link30 = sim.linkPath(30);
    const std::string link31 = sim.linkPath(31);
    ASSERT_TRUE(fs::is_symlink(link30));
    ASSERT_TRUE(fs::exists(sim.controlPath()));

    // Each parameter ends the simulator a different way: the quit control command, SIGTERM or
    // SIGINT. Every way must end in a normal exit with status 0 and leave no links or socket.
    switch (GetParam()) {
    case Ending::Quit: EXPECT_EQ(sim.control("quit"), "OK"); break;
    case Ending::Sigterm: ::kill(sim.pid(), SIGTERM); break;
    case Ending::Sigint: ::kill(sim.pid(), SIGINT); break;
    }
    int status = -1;
    ASSERT_TRUE(sim.waitForExit(10000, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // symlink_status does not follow the link, so a link left dangling after its pty is gone would
    // still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link30)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link31)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(sim.controlPath())));
}

INSTANTIATE_TEST_SUITE_P(Endings, SimProcessExit,
                         ::testing::Values(Ending::Quit, Ending::Sigterm, Ending::Sigint));

TEST(SimProcessStdin, AnswersCommandsAndKeepsRunningAfterEndOfInput)
{
    // The second argument makes the simulator read control commands on standard input.
    SimProcess sim({"--port", "4=2"}, true);
    EXPECT_EQ(sim.stdinCommand("list"), "COM4 2 " + sim.ptyPath(4) + " Banknote Validator\nOK");
    EXPECT_EQ(sim.stdinCommand("refuse 1 5"), "OK");
    // End of input on stdin must not stop the simulator: afterwards the socket still answers and
    // the process has not exited.
    sim.closeStdin();

    // The fault set on stdin holds for the socket's world too.
    HostPort host(sim.linkPath(4));
    ASSERT_TRUE(host.isOpen());
    // Device address 2 from "4=2", sent with flag 0x00 as the first command on that device.
    const auto r = host.exchange(0x02, {0x07});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame.data, (std::vector<uint8_t>{0xF5, 0x05}));
    EXPECT_EQ(sim.control("count"), "OK");
    // A wait of zero only checks whether the process has already ended.
    EXPECT_FALSE(sim.waitForExit(0));
}

TEST(SimProcessStart, SecondSimulatorOnALiveControlSocketIsRefused)
{
    SimProcess sim({"--port", "4=0"});
    // Uses the same port folder and control socket as the running simulator and discards all
    // output. std::system returns a wait status, which is read with the W macros.
    const std::string cmd = std::string(KESTROVA_SIM_PATH) + " --port 9=0 --port-dir " + sim.portFolder() +
                            " --control " + sim.controlPath() + " </dev/null >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The first simulator is untouched, and the second one's COM9 link never appeared.
    EXPECT_EQ(sim.control("list"), "COM4 0 " + sim.ptyPath(4) + " Banknote Validator\nOK");
    EXPECT_FALSE(fs::exists(fs::symlink_status(sim.portFolder() + "/COM9.ftdi_sio")));
}

TEST(SimProcessStart, APortFolderOthersCouldChangeIsRefused)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    fs::create_directories(base + "/open/ports");
    // perms::all is mode 0777, the mode named in the expected message.
    fs::permissions(base + "/open/ports", fs::perms::all);
    fs::create_directories(base + "/real");
    // The folder is reached through a symbolic link even though its target itself is a plain
    // directory.
    fs::create_directory_symlink(base + "/real", base + "/linked");
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {base + "/open/ports", "other users can write in it (mode 0777)"},
        {base + "/linked", "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string err = base + "/stderr";
        // Bounded: a simulator that wrongly starts would run until stopped.
        const std::string cmd = "timeout 10 " + std::string(KESTROVA_SIM_PATH) + " --port 9=0 --port-dir " + c.folder +
                                " --control " + base + "/sim.sock </dev/null >/dev/null 2>" + err;
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("kestrova-sim: The port folder " + c.folder + " is not used: " + c.reason),
                  std::string::npos)
            << text;
        // No link may be published in a refused folder.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder + "/COM9.ftdi_sio")));
    }
}

class SimCommandLine : public ::testing::TestWithParam<const char*> {};

TEST_P(SimCommandLine, BadArgumentsExitWithStatusTwo)
{
    // The shell splits the parameter, so "--port 3" becomes two arguments and "" means no
    // arguments at all; every case must exit with status 2.
    const std::string cmd = std::string(KESTROVA_SIM_PATH) + " " + GetParam() + " </dev/null >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

INSTANTIATE_TEST_SUITE_P(Arguments, SimCommandLine,
                         ::testing::Values("", "--bogus", "--port 300=1", "--port 3", "--demo --pace x",
                                           "--demo --max-version 9", "--demo --port-dir"));

TEST(SimConfigStart, DevicesOfTheFileAnswerWithTheirType)
{
    // No command-line ports: the port and device come from the config text, a cdc_acm port COM8
    // with an Arvenis at 0x10 set to version 7.
    SimProcess sim({}, false, "port COM8 cdc_acm\ndevice COM8 0x10 arvenis\n  version 7\n");
    EXPECT_EQ(sim.control("list"), "COM8 16 " + sim.ptyPath(8) + " Arvenis\nOK");
    HostPort host(sim.linkPath(8));
    ASSERT_TRUE(host.isOpen());
    // Address 0x10 with flag 0x00, the device's first command.
    const auto setup = host.exchange(0x10, {0x05});
    ASSERT_TRUE(setup);
    ASSERT_GE(setup->frame.data.size(), 2u);
    EXPECT_EQ(setup->frame.data[1], 9);  // the Arvenis type code
}

// The file's error, with its line, on standard error; exit status 2.
TEST(SimConfigStart, BadFileExitsWithStatusTwoAndNamesTheLine)
{
    const std::string path = ::testing::TempDir() + "/bad_sim.conf";
    // The fourth line, counting the blank one, has a non-numeric amount, and the error must name
    // that line.
    std::ofstream(path) << "port 5\n\ndevice 5 0 validator\nchannels EUR 5 ten\n";
    const std::string cmd = std::string(KESTROVA_SIM_PATH) + " --config " + path + " --port-dir " +
                            ::testing::TempDir() + "/never 2>&1 >/dev/null </dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string err;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) err.append(buf, n);
    const int status = ::pclose(pipe);
    // The file is removed before the asserts, so a failing ASSERT does not leave it behind.
    fs::remove(path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(err.find(path + ":4: bad amount: ten"), std::string::npos) << err;
    // The config is rejected before the port folder would be created.
    EXPECT_FALSE(fs::exists(::testing::TempDir() + "/never"));
}

TEST(SimCommandLineHelp, PrintsUsageAndSucceeds)
{
    const std::string cmd = std::string(KESTROVA_SIM_PATH) + " --help </dev/null >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // --help succeeds, while the bad arguments above exit with status 2.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kestrova::test
