/*
 * Checks how SerialPortMap turns a fake device tree into a list of serial ports, each with a COM
 * number, and how it keeps adaptor numbers in a SettingsStore between sessions. Each test fills a
 * test::FakeSerialTree and then builds maps over that tree and the fixture's store. ttyS ports
 * take their tty index plus one as their number. Other ports take the lowest free number from 3,
 * and the store keeps that number under the port's by-id link name, or under its tty name when it
 * has no link. Further tests check the driver-to-label table and the natural ordering of tty
 * names.
 */
#include "platform/serial_port_map.h"

#include <string>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/settings_keys.h"
#include "tests/platform/fake_serial_tree.h"

namespace kestrova {
namespace {

// A by-id link name. When a tty has such a link, the store keeps its remembered number under this
// name rather than the tty name.
constexpr const char* kFtdiId = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
constexpr const char* kFtdiId2 = "usb-FTDI_FT232R_USB_UART_B20K5678-if00-port0";

class SerialPortMapTest : public ::testing::Test {
protected:
    // Builds a new map on every call, so each call rereads the tree and the store as a new session
    // would. The build can also write newly given numbers to the store, as owner() shows after the
    // first call.
    std::vector<SerialPort> ports() { return SerialPortMap(store_, tree_.roots()).ports(); }

    // tty name -> COM number of the listed ports, in list order.
    std::vector<std::pair<std::string, int>> numbers()
    {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& p : ports()) out.emplace_back(p.ttyName, p.comNumber);
        return out;
    }

    // Reads the name stored under a COM number. After a UART takes a number from an adaptor, the
    // map clears this entry, so it reads back empty.
    std::string owner(int com) { return readText(store_, keys::rememberedComPort(com)); }
    void remember(int com, const std::string& name)
    {
        // Seeds the store the way an earlier session would have, before any map is built.
        writeText(store_, keys::rememberedComPort(com), name);
    }

    using List = std::vector<std::pair<std::string, int>>;

    test::FakeSerialTree tree_;
    QTemporaryDir settingsDir_;
    // Members are initialised in declaration order, so settingsDir_ already exists when store_
    // takes its path.
    SettingsStore store_{settingsDir_.path().toStdString()};
};

TEST_F(SerialPortMapTest, ListsOnBoardUartAndRememberedAdaptor)
{
    // Of the seven entries only two are listed: the ttyS slot marked 0, the modem driver and the
    // two virtual ttys are all left out.
    tree_.addTty("ttyS0", "serial8250", 4);
    tree_.addTty("ttyS1", "serial8250", 0);  // slot without a UART
    tree_.addTty("ttyUSB0", "ftdi_sio");
    tree_.addById(kFtdiId, "ttyUSB0");
    tree_.addTty("ttyUSB1", "option");  // a modem
    tree_.addVirtualTty("tty0");
    tree_.addVirtualTty("ptmx");
    // The remembered number wins over the lowest-free rule, so the adaptor gets 5 instead of 3.
    remember(5, kFtdiId);

    const SerialPortMap map(store_, tree_.roots());
    ASSERT_EQ(map.ports().size(), 2u);
    const SerialPort& uart = map.ports()[0];
    EXPECT_EQ(uart.ttyName, "ttyS0");
    EXPECT_EQ(uart.devicePath, tree_.dev() + "/ttyS0");
    EXPECT_EQ(uart.driver, "serial8250");
    // Labels begin with a blank. The System label comes from the serial8250 driver, as in the
    // ByDriver table.
    EXPECT_EQ(uart.label, " (System)");
    EXPECT_EQ(uart.comNumber, 1);
    const SerialPort& ftdi = map.ports()[1];
    EXPECT_EQ(ftdi.ttyName, "ttyUSB0");
    EXPECT_EQ(ftdi.devicePath, tree_.dev() + "/ttyUSB0");
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(ftdi.label, " (LX2)");
    // When a by-id link points at the tty, stableName is the link name, not the tty name.
    EXPECT_EQ(ftdi.stableName, kFtdiId);
    EXPECT_EQ(ftdi.comNumber, 5);

    // resolve maps a COM number to the listed port's path under the tree's dev folder, and gives
    // nullopt for any number with no listed port.
    EXPECT_EQ(map.resolve(1), tree_.dev() + "/ttyS0");
    EXPECT_EQ(map.resolve(5), tree_.dev() + "/ttyUSB0");
    EXPECT_EQ(map.resolve(2), std::nullopt);  // ttyS1 is no port
    EXPECT_EQ(map.resolve(3), std::nullopt);  // the modem has no number
}

TEST_F(SerialPortMapTest, UartBehindTheSerialCoreDevicesIsFoundByItsHardwareDriver)
{
    // Newer kernels: ttyS0 -> port device -> controller -> the PnP device,
    // whose driver is "serial".
    tree_.addTty("ttyS0", "serial", 4, true);
    // In this layout too, a zero third argument drops the slot. The listed port's driver is read
    // from the hardware device, so it is "serial" and not the port device's driver.
    tree_.addTty("ttyS3", "serial8250", 0, true);
    ASSERT_EQ(numbers(), (List{{"ttyS0", 1}}));
    EXPECT_EQ(ports()[0].driver, "serial");
    EXPECT_EQ(ports()[0].label, " (System)");
}

TEST(SerialPortLabels, ByDriver)
{
    const struct {
        std::string_view driver;
        std::string_view label;
    } cases[] = {
        {"ftdi_sio", " (LX2)"},     {"cdc_acm", " (QB)"},         {"cp210x", " (Hopper)"},
        {"serial8250", " (System)"}, {"serial", " (System)"},      {"dw-apb-uart", " (System)"},
        {"of_serial", " (System)"},  {"uart-pl011", " (System)"},  {"option", ""},
        {"pl2303", ""},              {"FTDI_SIO", ""},             {"ftdi_sio2", ""},
        {"", ""},                    {"port", ""},
    };
    // The lookup is exact and case sensitive: an upper-case spelling, a suffixed name, "port" and
    // the empty driver all get the empty label.
    for (const auto& c : cases) EXPECT_EQ(portLabelForDriver(c.driver), c.label) << c.driver;
}

TEST_F(SerialPortMapTest, NonTtySUartsAreListedWithoutTheTypeCheck)
{
    // A PL011 registers only UARTs that exist, and has no ttyS number.
    tree_.addTty("ttyAMA0", "uart-pl011");
    // ttyAMA0 has no ttyS index, so it takes the lowest free number from 3, as an adaptor would,
    // but its driver still gives the System label.
    ASSERT_EQ(numbers(), (List{{"ttyAMA0", 3}}));
    EXPECT_EQ(ports()[0].label, " (System)");
}

TEST_F(SerialPortMapTest, NewAdaptorsGetTheLowestFreeNumbersFromThreeAndKeepThem)
{
    tree_.addTty("ttyS0", "serial8250", 4);
    tree_.addTty("ttyUSB0", "ftdi_sio");
    tree_.addById(kFtdiId, "ttyUSB0");
    // ttyS0 holds 1, and the adaptor takes 3, the lowest free number from 3. The build also writes
    // the adaptor's by-id name to the store under 3.
    EXPECT_EQ(numbers(), (List{{"ttyS0", 1}, {"ttyUSB0", 3}}));
    EXPECT_EQ(owner(3), kFtdiId);

    // A second adaptor gets the next free number.
    tree_.addTty("ttyACM0", "cdc_acm");
    tree_.addById("usb-Maker_QB_0001-if00", "ttyACM0");
    // The list is in natural tty order, so ttyACM0 comes first even though it was numbered later.
    // Its number is 4 because the store already holds 3.
    EXPECT_EQ(numbers(), (List{{"ttyACM0", 4}, {"ttyS0", 1}, {"ttyUSB0", 3}}));

    // Unplugged, the first adaptor's number stays reserved: a new adaptor
    // on the same tty name does not get it.
    tree_.remove("ttyUSB0");
    tree_.addTty("ttyUSB0", "cp210x");
    tree_.addById("usb-Silicon_CP2102_0001-if00-port0", "ttyUSB0");
    // The store still names the absent adaptor under 3, so 3 and 4 are both taken and the new one
    // gets 5. Numbers follow stable names, not tty names.
    EXPECT_EQ(numbers(), (List{{"ttyACM0", 4}, {"ttyS0", 1}, {"ttyUSB0", 5}}));

    // Plugged in again, on another tty, it has its number back.
    tree_.addTty("ttyUSB1", "ftdi_sio");
    tree_.addById(kFtdiId, "ttyUSB1");
    // The build finds kFtdiId stored under 3 and gives 3 back, whichever tty the adaptor now
    // appears on.
    EXPECT_EQ(numbers(), (List{{"ttyACM0", 4}, {"ttyS0", 1}, {"ttyUSB0", 5}, {"ttyUSB1", 3}}));
}

TEST_F(SerialPortMapTest, NumbersOfPresentTtySPortsAreNotFree)
{
    tree_.addTty("ttyS2", "serial", 4);       // COM3
    tree_.addTty("ttyS3", "serial8250", 0);   // COM4 is no port: free
    tree_.addTty("ttyUSB0", "ftdi_sio");
    // 3 counts as taken because ttyS2 is present, even though nothing is stored for it. 4 is free
    // because the ttyS3 slot marked 0 is not a port.
    EXPECT_EQ(numbers(), (List{{"ttyS2", 3}, {"ttyUSB0", 4}}));
}

TEST_F(SerialPortMapTest, AdaptorWithoutByIdLinkIsRememberedByItsTtyName)
{
    tree_.addTty("ttyACM0", "cdc_acm");
    ASSERT_EQ(ports().size(), 1u);
    // With no by-id link, the tty name becomes the stable name, and it is what the store keeps.
    EXPECT_EQ(ports()[0].stableName, "ttyACM0");
    EXPECT_EQ(owner(3), "ttyACM0");
    // Another adaptor appears first in a later session: ttyACM0 keeps COM3.
    tree_.addTty("ttyACM1", "cdc_acm");
    // The second build finds "ttyACM0" stored under 3, so the newcomer takes 4 even though it is
    // not first.
    EXPECT_EQ(numbers(), (List{{"ttyACM0", 3}, {"ttyACM1", 4}}));
}

TEST_F(SerialPortMapTest, AdaptorMovesWhenAUartNowHoldsItsNumber)
{
    remember(3, kFtdiId);
    tree_.addTty("ttyUSB0", "ftdi_sio");
    tree_.addById(kFtdiId, "ttyUSB0");
    tree_.addTty("ttyS2", "serial", 4);  // a serial card added since: COM3
    // A present UART's number outranks a remembered one. The adaptor moves to the next free
    // number, 4, and the store is updated both ways: the entry under 3 is cleared and the one
    // under 4 is written.
    EXPECT_EQ(numbers(), (List{{"ttyS2", 3}, {"ttyUSB0", 4}}));
    EXPECT_EQ(owner(3), "");
    EXPECT_EQ(owner(4), kFtdiId);
}

TEST_F(SerialPortMapTest, PortWithoutAByteSizedNumberIsNotListed)
{
    tree_.addTty("ttyS254", "serial8250", 4);  // COM255
    tree_.addTty("ttyS255", "serial8250", 4);  // COM256
    tree_.addTty("ttyS99999999999999999999", "serial8250", 4);
    // ttyS254 gives 255 and is kept. ttyS255 would give 256 and is dropped, and so is a digit run
    // too long for any integer.
    EXPECT_EQ(numbers(), (List{{"ttyS254", 255}}));
}

TEST_F(SerialPortMapTest, AdaptorIsNotListedWhenEveryNumberIsTaken)
{
    // Fills 3 through 254 with names of adaptors that are not present, so 255 is the only free
    // number.
    for (int n = 3; n <= 254; ++n) remember(n, "absent-" + std::to_string(n));
    tree_.addTty("ttyUSB0", "ftdi_sio");
    tree_.addTty("ttyUSB1", "ftdi_sio");
    // The first adaptor in natural order takes 255. The second finds nothing free and is left out
    // of the list entirely.
    EXPECT_EQ(numbers(), (List{{"ttyUSB0", 255}}));
    EXPECT_EQ(owner(255), "ttyUSB0");
}

TEST_F(SerialPortMapTest, PortsAreInNaturalOrderOfTtyNamesAndNumberedInThatOrder)
{
    // Every port gets a nonzero third argument. The ttyS names use serial8250, ttyACM0 uses
    // cdc_acm and the rest use ftdi_sio.
    for (const char* name : {"ttyUSB10", "ttyS10", "ttyUSB2", "ttyS2", "ttyACM0"})
        tree_.addTty(name, std::string(name).rfind("ttyS", 0) == 0   ? "serial8250"
                           : std::string(name).rfind("ttyACM", 0) == 0 ? "cdc_acm"
                                                                       : "ftdi_sio",
                     4);
    // ttyS2 takes COM3, so the adaptors get 4, 5 and 6 in tty order.
    EXPECT_EQ(numbers(), (List{{"ttyACM0", 4},
                               {"ttyS2", 3},
                               {"ttyS10", 11},
                               {"ttyUSB2", 5},
                               {"ttyUSB10", 6}}));
}

TEST(NaturalOrder, ComparesDigitRunsByValue)
{
    const struct {
        std::string_view a, b;
        bool less;
    } cases[] = {
        {"ttyS2", "ttyS10", true},   {"ttyS10", "ttyS2", false}, {"ttyS1", "ttyS1", false},
        {"ttyACM0", "ttyS0", true},  {"ttyS0", "ttyUSB0", true}, {"ttyS", "ttyS0", true},
        {"ttyS9", "ttySA", true},    {"ttyS01", "ttyS1", true},  {"ttyS1", "ttyS01", false},
        {"ttyS007", "ttyS10", true}, {"ttyUSB1x", "ttyUSB1y", true},
    };
    // Digit runs compare by value, so 2 < 10. When the values tie, more leading zeros sort first
    // ("ttyS01" < "ttyS1"). A digit sorts before a letter, and a name sorts before any longer name
    // it is a prefix of.
    for (const auto& c : cases) EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace kestrova
