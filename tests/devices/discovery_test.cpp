// The scan over a mix of ports: COM3 is an in-memory bus with a table device
// at address 16 (eVXP off); every other COM number opens a real path through
// the tty factory, so busy, vanished and forbidden ports fail the way they
// fail on a machine.
#include "devices/discovery.h"
#include "platform/settings_keys.h"
#include "tests/support/memory_transport.h"
#include "tests/support/recording_ui.h"
#include "tests/support/table_device.h"
#include "vxp/tty_transport.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

using namespace kestrova;
using namespace vxp;

namespace {

namespace fs = std::filesystem;

// Drives DiscoverDevices through a fixture whose transport factory sends COM3 to an in-memory bus
// holding one scripted device, and every other port number to the tty transport over paths the
// test creates, so open failures come from the operating system itself. Each test sets the search
// addresses, builds a port list, runs the scan, and checks the recorded status lines, the single
// message box and the commands the device received. Ports are made busy with a locked pty, gone
// with a closed pty or a dangling link, forbidden with a mode 0600 file, and hidden with a
// world-writable folder.
constexpr uint8_t kBus = 3;
constexpr uint8_t kDeviceAddress = 16;
// The device type the table device sends back after 0xF0 in its answer to command 0x05; the first
// test expects it in the discovered record.
constexpr uint8_t kLumera = 6;

class DiscoveryTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so by the time library receives factory(), the
    // paths, busOpensLeft and ports members that the lambda reads have already been constructed.
    DiscoveryTest()
        : settings(dir.path().toStdString()),
          memory(clock),
          bus(memory.add(kBus)),
          library(factory(), clock.clock()),
          link(library, settings, ui),
          device(bus, kDeviceAddress)
    {
        // A no-op pause, so the scan never actually waits on the link.
        link.setPause([](int) {});
        writeText(settings, keys::kRunEvxp, "1");
        // Two scripted answers keyed by command: SYNC (0x11) gets 0xF0, and 0x05 gets 0xF0
        // followed by kLumera.
        device.answers = {{{0x11}, {0xF0}}, {{0x05}, {0xF0, kLumera}}};
    }

    // COM3 is the memory bus (until it is made to vanish); any other number
    // opens paths[n], and a number without a path does not exist.
    TransportFactory factory()
    {
        // With busOpensLeft unset, every COM3 open reaches the memory bus. With busOpensLeft = 1,
        // the first COM3 open sees 1 (then 0) and gets memory; the second sees 0 and falls through
        // to the tty route.
        return [this](uint8_t n, uint32_t baud, OpenError& error) -> std::unique_ptr<Transport> {
            if (n == kBus && !(busOpensLeft && (*busOpensLeft)-- == 0))
                return memory.factory()(n, baud, error);
            // The resolver maps COM3 to a ttyUSB0 in the ports folder that is never created. Other
            // numbers map through paths, and a number missing from paths yields nullopt, which the
            // tests expect to be reported as "COMn does not exist".
            return ttyTransportFactory([this](uint8_t m) -> std::optional<std::string> {
                if (m == kBus) return ports.path().toStdString() + "/ttyUSB0";  // unplugged
                const auto it = paths.find(m);
                if (it == paths.end()) return std::nullopt;
                return it->second;
            })(n, baud, error);
        };
    }

    // Names is written at index Count before Count is incremented, and Numbers is appended in the
    // same pass, so the two stay parallel. For example, {4, " (LX2)"} becomes "COM4 (LX2)" with
    // number 4.
    static SerialPortList listOf(const std::vector<std::pair<int16_t, std::string>>& entries)
    {
        SerialPortList list;
        for (const auto& [number, label] : entries) {
            list.Names[std::size_t(list.Count++)] = "COM" + std::to_string(number) + label;
            list.Numbers.push_back(number);
        }
        return list;
    }

    // The count is set from the vector's size, so the two can never disagree; it is narrowed to
    // uint8_t.
    void search(std::vector<uint8_t> addresses)
    {
        system.SearchAddresses = std::move(addresses);
        system.SearchAddressCount = uint8_t(system.SearchAddresses.size());
    }

    // The address of every "Checking VXP address" line, in order.
    std::vector<int> probedAddresses() const
    {
        // rfind(prefix, 0) == 0 is a starts-with test, and stoi reads the leading digits of the
        // rest of the line.
        const std::string prefix = "Checking VXP address ";
        std::vector<int> out;
        for (const auto& line : ui.statusLines())
            if (line.rfind(prefix, 0) == 0) out.push_back(std::stoi(line.substr(prefix.size())));
        return out;
    }

    bool hasStatusLine(const std::string& part) const
    {
        for (const auto& line : ui.statusLines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    // Joins every status line, each ending in a newline, so failing assertions can print the whole
    // scan log.
    std::string statusText() const
    {
        std::string text;
        for (const auto& line : ui.statusLines()) text += line + "\n";
        return text;
    }

    QTemporaryDir dir;
    QTemporaryDir ports;  // the fake ttys and links
    SettingsStore settings;
    test::RecordingUi ui;
    test::ManualClock clock;
    test::MemoryPorts memory;
    test::MemoryTransport& bus;
    // COM number to filesystem path, used only by the tty route; the bus number is never entered
    // here.
    std::map<uint8_t, std::string> paths;
    std::optional<int> busOpensLeft;  // set: COM3 vanishes after this many opens
    Library library;
    Link link;
    test::TableDevice device;
    // Input to the scan (the search addresses) and output from it (the discovered device records).
    SystemDevices system;
};

TEST_F(DiscoveryTest, EachAddressIsProbedOncePerPortInTheOrderOfItsFirstAppearance)
{
    // 16 and 0 each appear twice, yet the expected probes are 16, 0, 5: each address is probed
    // only at its first appearance.
    search({16, 0, 16, 5, 0});
    ASSERT_TRUE(DiscoverDevices(link, listOf({{kBus, " (LX2)"}}), system)) << statusText();
    EXPECT_EQ(probedAddresses(), (std::vector<int>{16, 0, 5}));
    // One device, keyed and identified once: a second record of it would be
    // given a second key and then blamed for a wrong fixed key.
    ASSERT_EQ(system.DeviceCount, 1);
    ASSERT_EQ(system.Devices.size(), 1u);
    EXPECT_EQ(system.Devices[0].Command.VxpAddress, kDeviceAddress);
    EXPECT_EQ(system.Devices[0].DeviceType, kLumera);
    // One 0x05 identify for one device, alongside two SYNCs.
    EXPECT_EQ(device.commands(), (std::vector<test::Bytes>{{0x11}, {0x11}, {0x05}}));
    EXPECT_TRUE(ui.messages().empty());
}

// A pty held by this test the way another program holds a port.
struct HeldPty {
    // Both descriptors start at -1; if openpty fails, name stays empty, and the tests assert it is
    // non-empty before using the pty.
    int master = -1, slave = -1;
    std::string name;
    HeldPty()
    {
        char buf[256] = {};
        if (::openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
    }
    ~HeldPty()
    {
        ::close(slave);
        ::close(master);
    }
};

// The path of a pty that existed and is gone: its master was closed.
std::string vanishedPty()
{
    // After grantpt and unlockpt, ptsname gives the slave's path; closing the only master removes
    // that node, so the returned path no longer exists. Any failure returns an empty string.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
    const std::string name = ::ptsname(master);
    ::close(master);
    return name;
}

TEST_F(DiscoveryTest, PortsThatCannotBeOpenedAreNamedWithTheirReasonAndFix)
{
    HeldPty busy;
    ASSERT_FALSE(busy.name.empty());
    // An exclusive, non-blocking lock on the slave plays the other program holding the port; the
    // expected reason is "is in use by another program".
    ASSERT_EQ(::flock(busy.slave, LOCK_EX | LOCK_NB), 0);
    const std::string gone = vanishedPty();
    ASSERT_FALSE(gone.empty());
    ASSERT_FALSE(fs::exists(gone));
    const std::string base = ports.path().toStdString();
    // A link named like a port whose target is gone, so the expected reason names both the link
    // and its missing target.
    fs::create_symlink(gone, base + "/COM5.cdc_acm");
    // An empty regular file: it opens, but it is not a serial port.
    std::fclose(std::fopen((base + "/notatty").c_str(), "w"));

    const struct {
        int16_t number;
        const char* label;
        std::string path;  // empty: no port has the number
        std::string reason;
    } cases[] = {
        {4, " (LX2)", busy.name,
         "COM4: " + busy.name + " is in use by another program: close the program that holds it"},
        {5, " (QB)", base + "/COM5.cdc_acm",
         "COM5: " + base + "/COM5.cdc_acm points at " + gone +
             ", which is gone (No such file or directory): the adaptor was unplugged or the "
             "program that provided the port has ended"},
        {6, " (Hopper)", base + "/notatty", "COM6: " + base + "/notatty is not a serial port"},
        {7, " (System)", "", "COM7 does not exist"},
    };
    std::vector<std::pair<int16_t, std::string>> entries;
    for (const auto& c : cases) {
        // COM7 gets no path, so the resolver returns nullopt for it.
        if (!c.path.empty()) paths[uint8_t(c.number)] = c.path;
        entries.emplace_back(c.number, c.label);
    }
    // No port opens, so each of the four ports stays at the first search address; this is why four
    // probes of address 0 are expected.
    search({0, 16});
    EXPECT_FALSE(DiscoverDevices(link, listOf(entries), system));

    ASSERT_EQ(ui.messages().size(), 1u);
    const std::string& message = ui.messages()[0].text;
    // The message must begin with this header and a blank line; each port's reason is then looked
    // for anywhere in the body.
    EXPECT_EQ(message.rfind("No payout devices found on this system\n\n", 0), 0u) << message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(hasStatusLine(c.reason)) << statusText();
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    EXPECT_TRUE(hasStatusLine("0 found."));
    EXPECT_TRUE(hasStatusLine(
        "Not checked (could not be opened): COM4 (LX2), COM5 (QB), COM6 (Hopper), COM7 (System)"))
        << statusText();
    // A port that cannot be opened is left at its first address.
    EXPECT_EQ(probedAddresses(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(DiscoveryTest, ABusyPortDoesNotStopTheScanOfTheOthers)
{
    HeldPty busy;
    ASSERT_EQ(::flock(busy.slave, LOCK_EX | LOCK_NB), 0);
    paths[4] = busy.name;
    search({16});
    // COM4 fails before COM3 is scanned, yet the device on COM3 is still found. Because the scan
    // succeeds, no message box is shown.
    ASSERT_TRUE(DiscoverDevices(link, listOf({{4, " (LX2)"}, {kBus, " (QB)"}}), system));
    EXPECT_EQ(system.DeviceCount, 1);
    EXPECT_TRUE(hasStatusLine("COM4: " + busy.name + " is in use by another program"));
    EXPECT_TRUE(hasStatusLine("Not checked (could not be opened): COM4 (LX2)")) << statusText();
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(DiscoveryTest, APortWithoutRightsNamesTheDialoutFix)
{
    // A tty that only its owner may open, in a folder anyone may enter.
    const std::string base = ports.path().toStdString();
    // Mode 0711 lets another user pass through the folder without listing it, so the refusal comes
    // from the file's 0600 mode and not from the folder.
    ASSERT_EQ(::chmod(base.c_str(), 0711), 0);
    const std::string tty = base + "/ttyUSB7";
    std::fclose(std::fopen(tty.c_str(), "w"));
    ASSERT_EQ(::chmod(tty.c_str(), 0600), 0);
    paths[8] = tty;
    search({0});

    std::string message;
    // A non-root user is refused directly. Root's open would succeed, so root scans in a child
    // instead.
    if (::geteuid() != 0) {
        EXPECT_FALSE(DiscoverDevices(link, listOf({{8, " (LX2)"}}), system));
        ASSERT_EQ(ui.messages().size(), 1u);
        message = ui.messages()[0].text;
    } else {
        // Root opens anything: scan as an ordinary user in a child.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The child sets its gid before its uid, because once the uid is dropped the gid can no
        // longer be changed. Exit 3 means the drop was refused, exit 4 means the message was not
        // fully written, and _exit ends the child without running destructors, so the temporary
        // folders are removed only by the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            DiscoverDevices(link, listOf({{8, " (LX2)"}}), system);
            const std::string text = ui.messages().empty() ? "" : ui.messages()[0].text;
            const bool written = ::write(pipeFds[1], text.data(), text.size()) == ssize_t(text.size());
            ::_exit(written ? 0 : 4);
        }
        ::close(pipeFds[1]);
        // The parent has closed its write end, so read reaches end-of-file once the child exits.
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) message.append(buf, std::size_t(n));
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Exit 3 means uid 65534 could not be taken, so the test is skipped rather than failed.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop to uid 65534";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_NE(message.find("No payout devices found on this system"), std::string::npos) << message;
    EXPECT_NE(message.find("COM8: cannot open " + tty + ": Permission denied. Your user needs "
                           "access to serial ports: add it to the dialout group"),
              std::string::npos)
        << message;
}

TEST_F(DiscoveryTest, AFoundDeviceWhosePortIsGoneStopsTheScanNamingPortAndReason)
{
    // The probe's open finds the memory bus. Opening the found device again takes the tty route to
    // the absent ttyUSB0, which gives the "is gone" reason.
    busOpensLeft = 1;  // the probe opens COM3; then it is unplugged
    search({16});
    EXPECT_FALSE(DiscoverDevices(link, listOf({{kBus, " (LX2)"}}), system));
    ASSERT_EQ(ui.messages().size(), 1u);
    const std::string& message = ui.messages()[0].text;
    EXPECT_EQ(message.rfind("The device found at Port 3 address 16 cannot be opened again: COM3: " +
                                ports.path().toStdString() + "/ttyUSB0 is gone",
                            0),
              0u)
        << message;
    // The whole message also appears as one of the status lines.
    EXPECT_TRUE(hasStatusLine(message));
}

TEST_F(DiscoveryTest, AnUntrustedPortFolderIsNamedInTheResult)
{
    const std::string folder = ports.path().toStdString() + "/shared";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    // The link would be listed as COM9 if the folder were accepted; Count 0 shows the folder is
    // refused because of its mode.
    fs::create_symlink("/dev/null", folder + "/COM9.ftdi_sio");

    SerialPortList list;
    // The first two folders do not exist, so only the shared folder can contribute ports.
    EnumerateSerialPorts(list, settings, {"/nonexistent/sys", "/nonexistent/dev", folder});
    EXPECT_EQ(list.Count, 0);
    search({0});
    // With an empty list, the scan fails and its message must name the folder problem.
    EXPECT_FALSE(DiscoverDevices(link, list, system));

    const std::string problem = "The port folder " + folder +
                                " is not used: other users can write in it (mode 0777)";
    EXPECT_TRUE(hasStatusLine(problem)) << statusText();
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_NE(ui.messages()[0].text.find(problem), std::string::npos) << ui.messages()[0].text;
}

}  // namespace
