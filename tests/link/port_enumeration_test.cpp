/*
 * Tests how serial ports are found, numbered, labelled and turned into paths. They come from a
 * fake sysfs and /dev and from a folder of COM<n>.<driver> links. The fixture builds the machine
 * in temporary folders, with a settings store that remembers by-id names under COM numbers.
 * EnumerateSerialPorts fills a SerialPortList, listSerialPorts gives paths in the same order, and
 * the function from serialPortResolver maps a number to a path anew on each call. ComPortNumber
 * parsing, the tty transport factory and the kestrova-cli ports command are tested against the
 * same kind of tree.
 */
#include "link/port_enumeration.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/settings_keys.h"
#include "tests/platform/fake_serial_tree.h"
#include "vxp/tty_transport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A by-id link name that addUartAndAdaptor stores under COM5, so the adaptor it points at is
// listed as COM5.
constexpr const char* kFtdiId = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";

// A fake machine: sysfs, /dev, a port folder and a settings store, all in
// temporary folders.
class PortEnumerationTest : public ::testing::Test {
protected:
    // Roots in the order sysfs, dev, port folder.
    EnumerationRoots roots() const { return {tree_.sysfs(), tree_.dev(), folder()}; }
    std::string folder() const { return folderDir_.path().toStdString(); }

    // The machine of the usual case: an on-board UART and an FTDI adaptor
    // remembered as COM5.
    void addUartAndAdaptor()
    {
        // ttyS0 has UART type 4 and is listed as COM1 (System).
        tree_.addTty("ttyS0", "serial8250", 4);
        tree_.addTty("ttyUSB0", "ftdi_sio");
        tree_.addById(kFtdiId, "ttyUSB0");
        writeText(store_, keys::rememberedComPort(5), kFtdiId);
    }

    // COM<n>.<driver> in the port folder, pointing at `target`.
    void publish(int number, const std::string& driver, const std::string& target = "/dev/null")
    {
        // The target defaults to /dev/null, which is enough for tests that only list or resolve;
        // opening needs a real tty, as in TtyFactoryOpensThePathTheResolverGives.
        fs::create_symlink(target, folder() + "/COM" + std::to_string(number) + "." + driver);
    }

    // Takes only the first Count names, the ones listed this time.
    std::vector<std::string> names(const SerialPortList& list)
    {
        return {list.Names.begin(), list.Names.begin() + list.Count};
    }

    test::FakeSerialTree tree_;
    QTemporaryDir folderDir_;
    QTemporaryDir settingsDir_;
    // Declared after settingsDir_, so that folder exists when the store is built from its path.
    SettingsStore store_{settingsDir_.path().toStdString()};
};

using Names = std::vector<std::string>;
using Numbers = std::vector<int16_t>;

// ttyS1, with UART type 0, and ttyUSB1, on the option driver, are not listed. That leaves the
// on-board UART as COM1 and the remembered adaptor as COM5.
TEST_F(PortEnumerationTest, ListsOnBoardUartAndAdaptorWithTheirNumbers)
{
    addUartAndAdaptor();
    tree_.addTty("ttyS1", "serial8250", 0);
    tree_.addTty("ttyUSB1", "option");  // a modem
    SerialPortList list;
    EnumerateSerialPorts(list, store_, roots());
    EXPECT_EQ(list.Count, 2);
    EXPECT_EQ(names(list), (Names{"COM1 (System)", "COM5 (LX2)"}));
    EXPECT_EQ(list.Numbers, (Numbers{1, 5}));
}

// Sysfs ports come first, here as ttyACM0, ttyS0, ttyUSB0, with ttyACM0 given COM3. Folder links
// follow unless a sysfs port holds their number, and pl2303 links are dropped for lack of a label.
TEST_F(PortEnumerationTest, FolderPortsComeAfterTheSysfsPortsUnlessTheirNumberIsTaken)
{
    addUartAndAdaptor();
    tree_.addTty("ttyACM0", "cdc_acm");  // gets COM3
    publish(2, "cp210x");
    publish(3, "ftdi_sio");    // taken by ttyACM0
    publish(5, "ftdi_sio");    // taken by ttyUSB0
    publish(7, "serial8250");
    publish(8, "pl2303");      // no label: not listed
    publish(30, "ftdi_sio");
    SerialPortList list;
    EnumerateSerialPorts(list, store_, roots());
    EXPECT_EQ(names(list), (Names{"COM3 (QB)", "COM1 (System)", "COM5 (LX2)", "COM2 (Hopper)",
                                  "COM7 (System)", "COM30 (LX2)"}));
    EXPECT_EQ(list.Numbers, (Numbers{3, 1, 5, 2, 7, 30}));

    // listSerialPorts returns the same six ports in the same order: sysfs ports at their /dev
    // node, folder ports at the link itself.
    const auto ports = listSerialPorts(store_, roots());
    ASSERT_EQ(ports.size(), 6u);
    EXPECT_EQ(ports[2].path, tree_.dev() + "/ttyUSB0");
    EXPECT_EQ(ports[3].path, folder() + "/COM2.cp210x");
}

TEST_F(PortEnumerationTest, FolderPortsAloneAreListed)
{
    publish(30, "ftdi_sio");
    publish(31, "cdc_acm");
    SerialPortList list;
    EnumerateSerialPorts(list, store_, roots());
    EXPECT_EQ(names(list), (Names{"COM30 (LX2)", "COM31 (QB)"}));
    EXPECT_EQ(list.Numbers, (Numbers{30, 31}));
}

// 105 ftdi ttys are numbered from COM3 upward, and the list stops at kMaxListedPorts, the last
// listed being COM103.
TEST_F(PortEnumerationTest, ListingStopsAt101Ports)
{
    for (int i = 0; i < 105; ++i) tree_.addTty("ttyUSB" + std::to_string(i), "ftdi_sio");
    publish(200, "ftdi_sio");
    SerialPortList list;
    EnumerateSerialPorts(list, store_, roots());
    ASSERT_EQ(list.Count, kMaxListedPorts);
    ASSERT_EQ(list.Numbers.size(), std::size_t(kMaxListedPorts));
    EXPECT_EQ(list.Names[0], "COM3 (LX2)");
    EXPECT_EQ(list.Names[100], "COM103 (LX2)");
    EXPECT_EQ(list.Numbers[100], 103);

    // Ports beyond the list still have numbers and open.
    const auto resolve = serialPortResolver(store_, roots());
    // ttyUSB104 resolves from 107, its index plus 3, so numbering goes on past the listed ports.
    EXPECT_EQ(resolve(107), tree_.dev() + "/ttyUSB104");
    EXPECT_EQ(resolve(200), folder() + "/COM200.ftdi_sio");
}

// A run that finds fewer ports shrinks Numbers with it. A run that finds none sets Count to 0 and
// keeps the previous Numbers, whether the roots are empty or do not exist.
TEST_F(PortEnumerationTest, EnumerationThatFindsNothingKeepsTheOldNumbers)
{
    addUartAndAdaptor();
    SerialPortList list;
    EnumerateSerialPorts(list, store_, roots());
    ASSERT_EQ(list.Count, 2);

    tree_.remove("ttyUSB0");
    EnumerateSerialPorts(list, store_, roots());
    EXPECT_EQ(names(list), (Names{"COM1 (System)"}));
    EXPECT_EQ(list.Numbers, (Numbers{1}));

    const test::FakeSerialTree empty;
    EnumerateSerialPorts(list, store_, {empty.sysfs(), empty.dev(), folder()});
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(list.Numbers, (Numbers{1}));

    // Neither sysfs nor the folder exist: the same.
    EnumerateSerialPorts(list, store_, {"/nonexistent/sys", "/nonexistent/dev", "/nonexistent"});
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(list.Numbers, (Numbers{1}));
}

// Only digits after an upper-case "COM" count, and only 1 to 255 are accepted. Zero, overflow, a
// sign, a lower-case prefix or no digits give 0. Text after the digits is ignored, and a space
// before them is skipped, so "COM 4" gives 4.
TEST(ComPortNumber, ReadsTheNumberAfterCom)
{
    const struct {
        std::string name;
        int number;
    } cases[] = {
        {"COM12 (System)", 12}, {"COM5 (LX2)", 5}, {"COM1", 1},      {"COM255", 255},
        {"COM7x", 7},           {"COM", 0},        {"CO", 0},        {"", 0},
        {"LPT1", 0},            {"com3", 0},       {"COMx", 0},      {"COM0", 0},
        {"COM256", 0},          {"COM300", 0},     {"COM300 (LX2)", 0},
        {"COM99999999999999999999", 0},           {"COM-5", 0},     {"COM 4", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(ComPortNumber(c.name), c.number) << c.name;
}

// The resolver looks each number up on every call. COM5 stays on the sysfs adaptor even though a
// folder link also claims 5, and a folder-only number resolves to its link. Unknown numbers and 0
// give nullopt, and a tty added after the resolver was made is still found.
TEST_F(PortEnumerationTest, ResolverTriesSysfsThenTheFolderAndSeesNewPorts)
{
    addUartAndAdaptor();
    publish(5, "ftdi_sio", "/dev/pts/99");
    publish(7, "cdc_acm", "/dev/pts/98");
    const auto resolve = serialPortResolver(store_, roots());
    EXPECT_EQ(resolve(1), tree_.dev() + "/ttyS0");
    EXPECT_EQ(resolve(5), tree_.dev() + "/ttyUSB0");
    EXPECT_EQ(resolve(7), folder() + "/COM7.cdc_acm");
    EXPECT_EQ(resolve(3), std::nullopt);
    EXPECT_EQ(resolve(0), std::nullopt);

    tree_.addTty("ttyACM0", "cdc_acm");
    EXPECT_EQ(resolve(3), tree_.dev() + "/ttyACM0");
}

// A real pseudo-terminal is published as COM9 so the factory built on the resolver can open it.
// COM10 resolves to nothing, so the factory returns null with an error naming the port.
TEST_F(PortEnumerationTest, TtyFactoryOpensThePathTheResolverGives)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    publish(9, "ftdi_sio", name);

    const auto factory = vxp::ttyTransportFactory(serialPortResolver(store_, roots()));
    vxp::OpenError error;
    EXPECT_NE(factory(9, 9600, error), nullptr) << error.message;
    EXPECT_EQ(factory(10, 9600, error), nullptr);
    EXPECT_EQ(error.message, "COM10 does not exist");
    ::close(slave);
    ::close(master);
}

// kestrova-cli ports against a fake tree, with its own settings and port
// folder.
class CliPortsTest : public PortEnumerationTest {
protected:
    // Holds the CLI's exit status, or -1 if popen failed or the process did not exit normally,
    // together with its stdout and stderr merged.
    struct Run {
        int status = -1;
        std::string output;
    };

    Run run(const std::string& args)
    {
        // Runs through the shell with settings under configDir_ and the port folder from folder();
        // each path is single-quoted, and stderr goes into the captured output.
        const std::string cmd = "XDG_CONFIG_HOME='" + configDir_.path().toStdString() +
                                "' KESTROVA_PORT_DIR='" + folder() + "' '" + KESTROVA_CLI_PATH +
                                "' ports " + args + " 2>&1";
        Run r;
        FILE* pipe = ::popen(cmd.c_str(), "r");
        if (!pipe) return r;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
        const int status = ::pclose(pipe);
        // The wait status from pclose is decoded, so a process ended by a signal gives -1 instead
        // of a raw status.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    std::string treeArgs() const
    {
        // Options that point the CLI at the fake tree's roots; the port folder comes from the
        // environment instead.
        return "--sysfs '" + tree_.sysfs() + "' --dev '" + tree_.dev() + "'";
    }

    QTemporaryDir configDir_;
    // The store the program reads: <XDG_CONFIG_HOME>/Kestrova.
    SettingsStore cliStore_{configDir_.path().toStdString() + "/Kestrova"};
};

// Each output line is "<name>  <number>  <path>" with two spaces between fields, in enumeration
// order. Listing also writes the new ttyACM0's number into the CLI's settings.
TEST_F(CliPortsTest, PrintsNameNumberAndPathOfEachPort)
{
    tree_.addTty("ttyS0", "serial8250", 4);
    tree_.addTty("ttyUSB0", "ftdi_sio");
    tree_.addById(kFtdiId, "ttyUSB0");
    tree_.addTty("ttyACM0", "cdc_acm");
    writeText(cliStore_, keys::rememberedComPort(5), kFtdiId);
    publish(30, "ftdi_sio", "/dev/pts/99");

    const Run r = run(treeArgs());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM3 (QB)  3  " + tree_.dev() + "/ttyACM0\n" +
                            "COM1 (System)  1  " + tree_.dev() + "/ttyS0\n" +
                            "COM5 (LX2)  5  " + tree_.dev() + "/ttyUSB0\n" +
                            "COM30 (LX2)  30  " + folder() + "/COM30.ftdi_sio\n");
    // The new adaptor's number was remembered in the program's settings.
    EXPECT_EQ(readText(cliStore_, keys::rememberedComPort(3)), "ttyACM0");
}

// The only tty is a type 0 UART, which is not listed, so the CLI prints its no-ports line and
// still exits 0.
TEST_F(CliPortsTest, SaysSoWhenThereAreNoPorts)
{
    tree_.addTty("ttyS1", "serial8250", 0);
    const Run r = run(treeArgs());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "No serial ports found\n");
}

TEST_F(CliPortsTest, RejectsBadArguments)
{
    // Options missing their value, an option the command does not accept and a stray argument each
    // exit with status 2 and print the usage line.
    for (const char* args : {"--sysfs", "--dev", "--port 3", "extra"}) {
        const Run r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.output.find("usage: kestrova-cli ports"), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace kestrova
