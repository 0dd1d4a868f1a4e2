// The configuration file and the demo system.
#include "sim/config_file.h"
#include "sim/options.h"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <set>

namespace kestrova::sim {
namespace {

// The example shipped with the program, in the source tree.
std::string exampleConfig()
{
    // The path is built from KESTROVA_SOURCE_DIR at compile time, so the test reads the file in
    // the source tree, not a copy.
    return std::string(KESTROVA_SOURCE_DIR) + "/resources/sim/example.conf";
}

// Returns the first device with this address on the first port with this number, or nullptr; the
// pointer stays valid only as long as ports does.
const DeviceConfig* find(const std::vector<PortConfig>& ports, uint8_t port, uint8_t address)
{
    for (const auto& p : ports)
        if (p.number == port)
            for (const auto& d : p.devices)
                if (d.address == address) return &d;
    return nullptr;
}

TEST(SimConfigFile, EverySettingIsRead)
{
    // One device block uses every keyword; the second port has no driver and its device has only
    // its own line.
    const std::string text = R"(# a comment
port COM7 cdc_acm
port 9                      # driver left out

device COM7 3 kord-payout   # the device block
    version 7
    channels EUR 5 10.5 0.05
    channels GBP 20
    firmware KRDP00777ABC
    serial 0x10
    dataset none
    unit 200
    event-ack no
    key-low 0x01020304
    key-high -1
    downloads no
    protected-files yes
    restart-time 1500
device 9 0x10 3
)";
    std::string error;
    const auto ports = parseConfig(text, "test.conf", error);
    ASSERT_TRUE(ports) << error;
    ASSERT_EQ(ports->size(), 2u);
    EXPECT_EQ((*ports)[0].driver, "cdc_acm");
    // A port given without a driver gets ftdi_sio.
    EXPECT_EQ((*ports)[1].driver, "ftdi_sio");

    const DeviceConfig* d = find(*ports, 7, 3);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, DeviceType::KordPayout);
    EXPECT_EQ(d->maxVersion, 7);
    // Amounts are read in hundredths and kept in the order written: EUR 5, 10.5 and 0.05 give 500,
    // 1050 and 5, and GBP 20 gives 2000.
    EXPECT_EQ(d->channels, (std::vector<Channel>{{500, "EUR"}, {1050, "EUR"}, {5, "EUR"}, {2000, "GBP"}}));
    EXPECT_EQ(d->firmware, "KRDP00777ABC");
    // Numbers may be written in hexadecimal: serial 0x10 is 16.
    EXPECT_EQ(d->serial, 16u);
    EXPECT_FALSE(d->dataset);
    EXPECT_EQ(d->unitByte, 200);
    EXPECT_FALSE(d->eventAck);
    // key-low fills the low 32 bits and key-high -1 fills the high 32 bits with ones.
    EXPECT_EQ(d->fixedKey, 0xFFFFFFFF01020304ull);
    EXPECT_FALSE(d->downloads);
    EXPECT_TRUE(d->protectedFiles);
    EXPECT_EQ(d->restartMs, 1500u);

    // A block with nothing but its line takes the type's defaults.
    const DeviceConfig* coriva = find(*ports, 9, 16);
    ASSERT_TRUE(coriva);
    EXPECT_EQ(coriva->type, DeviceType::Coriva);
    EXPECT_EQ(coriva->channels, typeInfo(DeviceType::Coriva).defaultChannels);
    EXPECT_EQ(coriva->serial, 9000016u);
    EXPECT_EQ(coriva->fixedKey, kDefaultFixedKey);
    EXPECT_TRUE(coriva->downloads);
    EXPECT_FALSE(coriva->protectedFiles);
    EXPECT_EQ(coriva->restartMs, 500u);
}

// KORD Payout at version 5 with two currencies: refused at the device's line.
TEST(SimConfigFile, WholeDeviceProblemsNameTheDevicesLine)
{
    std::string error;
    EXPECT_FALSE(parseConfig(
        "port 7\n\ndevice 7 3 kord-payout\n channels EUR 5\n channels GBP 5\n version 5\n", "x.conf", error));
    EXPECT_EQ(error,
              "x.conf:3: COM7 address 3 (kord-payout): channels of more than one currency need version 6 or "
              "higher");
}

// One bad configuration: the case name, the file text and the expected error without the file-name
// prefix.
struct BadConfig {
    const char* name;
    const char* text;
    const char* error;  // after "bad.conf:"
};

// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const BadConfig& c, std::ostream* os)
{
    *os << c.name;
}

class SimConfigErrors : public ::testing::TestWithParam<BadConfig> {};

TEST_P(SimConfigErrors, NameTheLineAndTheProblem)
{
    std::string error;
    EXPECT_FALSE(parseConfig(GetParam().text, "bad.conf", error));
    // Each error starts with the file name given to parseConfig, then the line number and the
    // problem.
    EXPECT_EQ(error, std::string("bad.conf:") + GetParam().error);
}

// The last argument builds each test's name from the case name, so a failing case is named in the
// report.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimConfigErrors,
    ::testing::Values(
        BadConfig{"Empty", "# nothing\n", "1: no ports: add a line \"port COMn\" and its devices"},
        BadConfig{"UnknownKeyword", "port 1\ndevice 1 0 lumera\nspeed 9600\n", "3: unknown keyword: speed"},
        BadConfig{"SettingOutsideDevice", "port 1\nversion 6\n", "2: version must follow a \"device\" line"},
        BadConfig{"PortZero", "port COM0\n", "1: bad port number (COM1 to COM255): COM0"},
        BadConfig{"PortTwice", "port 1\nport COM1\n", "2: COM1 is declared twice"},
        BadConfig{"BadDriver", "port 1 ft/di\n", "1: bad driver: ft/di (letters, digits, '_' and '-')"},
        BadConfig{"UndeclaredPort", "port 1\ndevice 2 0 lumera\n",
                  "2: COM2 is not declared: add \"port COM2\" before its devices"},
        BadConfig{"AddressTooHigh", "port 1\ndevice 1 128 lumera\n", "2: bad address (0 to 127): 128"},
        BadConfig{"AddressTwice", "port 1\ndevice 1 0 lumera\ndevice 1 0 coriva\n",
                  "3: COM1 already has a device at address 0"},
        BadConfig{"UnknownType", "port 1\ndevice 1 0 hopper\n",
                  "2: unknown device type: hopper (one of validator, coriva, lumera, pellis, arvenis, kord, "
                  "kord-payout)"},
        BadConfig{"VersionOutOfRange", "port 1\ndevice 1 0 lumera\nversion 9\n",
                  "3: bad version: 9 (4 to 8)"},
        BadConfig{"SettingTwice", "port 1\ndevice 1 0 lumera\nunit 3\nunit 4\n",
                  "4: unit is given twice for this device"},
        BadConfig{"DownloadsNotYesNo", "port 1\ndevice 1 0 lumera\ndownloads off\n",
                  "3: downloads is yes or no, not off"},
        BadConfig{"RestartTimeTooLong", "port 1\ndevice 1 0 lumera\nrestart-time 60001\n",
                  "3: bad restart time (0 to 60000 ms): 60001"},
        BadConfig{"BarcodeOddDigits", "port 1\ndevice 1 0 kord\nbarcode 123\n",
                  "3: bad bar code: 123 (2 to 32 decimal digits, two per byte)"},
        BadConfig{"BarcodeNotDigits", "port 1\ndevice 1 0 kord-payout\nbarcode 12AB\n",
                  "3: bad bar code: 12AB (2 to 32 decimal digits, two per byte)"},
        BadConfig{"BarcodeOnlyForKord", "port 1\ndevice 1 0 validator\nbarcode 1234\n",
                  "3: only a KORD unit has a bag bar code"},
        BadConfig{"BadAmount", "port 1\ndevice 1 0 lumera\nchannels EUR 5 1.234\n",
                  "3: bad amount: 1.234 (e.g. 5, 0.05 or 12.50)"},
        BadConfig{"ZeroAmount", "port 1\ndevice 1 0 lumera\nchannels EUR 0\n",
                  "3: amount out of range: 0 (0.01 to 21474836.47)"},
        BadConfig{"BadCurrency", "port 1\ndevice 1 0 lumera\nchannels eur 5\n",
                  "3: bad currency: eur (three capital letters)"},
        BadConfig{"ChannelsWithoutAmount", "port 1\ndevice 1 0 lumera\nchannels EUR\n",
                  "3: usage: channels CURRENCY AMOUNT [AMOUNT...]"},
        BadConfig{"BadYesNo", "port 1\ndevice 1 0 lumera\nevent-ack maybe\n",
                  "3: event-ack is yes or no, not maybe"},
        BadConfig{"KeyTooLarge", "port 1\ndevice 1 0 lumera\nkey-low 0x100000000\n",
                  "3: bad key-low: 0x100000000"},
        BadConfig{
            "FirmwareWithoutNumber", "port 1\ndevice 1 0 lumera\nfirmware LUMRXXABCDEF\n",
            "2: COM1 address 0 (lumera): firmware \"LUMRXXABCDEF\" must be 9 to 16 bytes other than NUL, "
            "characters 7 to 9 digits"},
        BadConfig{"CutByteEscape", "port 1\ndevice 1 0 lumera\nfirmware LUMR00610\\x1\n",
                  "3: bad firmware: LUMR00610\\x1 (\\xNN for a byte, \\\\ for a backslash)"},
        BadConfig{
            "ShortDataset", "port 1\ndevice 1 0 lumera\ndataset EUR01\n",
            "2: COM1 address 0 (lumera): dataset \"EUR01\" must be 8 bytes other than NUL, the first from "
            "'0' upwards"},
        BadConfig{"PortWithoutDevices", "port 1\nport 2\ndevice 2 0 pellis\n", "1: COM1 has no devices"}),
    [](const ::testing::TestParamInfo<BadConfig>& param) { return std::string(param.param.name); });

TEST(SimConfigFile, ShippedExampleHasEveryType)
{
    std::string error;
    const auto ports = readConfigFile(exampleConfig(), error);
    ASSERT_TRUE(ports) << error;
    std::set<DeviceType> types;
    std::set<uint8_t> versions;
    bool twoCurrencies = false;
    std::size_t devices = 0;
    // Counts devices and collects their types and versions; twoCurrencies becomes true when any
    // channel's currency differs from the first channel's of the same device.
    for (const auto& p : *ports) {
        for (const auto& d : p.devices) {
            ++devices;
            types.insert(d.type);
            versions.insert(d.maxVersion);
            for (const auto& c : d.channels) twoCurrencies |= c.currency != d.channels.front().currency;
        }
    }
    // Every device type appears in the example at least once.
    EXPECT_EQ(types.size(), deviceTypes().size());
    // The example covers the lowest and the highest allowed versions, 4 and 8.
    EXPECT_TRUE(versions.count(4) && versions.count(8));
    EXPECT_TRUE(twoCurrencies);
    EXPECT_LE(devices, 11u);  // the console uses at most 11
}

TEST(SimConfigFile, MissingFileIsAnError)
{
    std::string error;
    EXPECT_FALSE(readConfigFile("/nonexistent/sim.conf", error));
    EXPECT_NE(error.find("cannot read /nonexistent/sim.conf"), std::string::npos) << error;
}

TEST(SimDemoSystem, IsTheReadyCashSystem)
{
    // The demo system puts a Lumera, a validator and a Coriva on port 30 at addresses 0, 1 and 16,
    // and a Pellis on port 31.
    const auto ports = demoSystem();
    const DeviceConfig* lumera = find(ports, 30, 0);
    const DeviceConfig* validator = find(ports, 30, 1);
    const DeviceConfig* coriva = find(ports, 30, 16);
    const DeviceConfig* pellis = find(ports, 31, 0);
    ASSERT_TRUE(lumera && validator && coriva && pellis);
    EXPECT_EQ(lumera->type, DeviceType::Lumera);
    EXPECT_TRUE(lumera->multiCurrency);
    EXPECT_EQ(validator->type, DeviceType::Validator);
    EXPECT_EQ(coriva->type, DeviceType::Coriva);
    EXPECT_EQ(pellis->type, DeviceType::Pellis);
    EXPECT_EQ(pellis->channels.back().value, 10000u);
    EXPECT_EQ(coriva->channels.front().value, 1u);
    // Each demo device is at version 6 and passes checkDevice with no problem.
    for (const auto* d : {lumera, validator, coriva, pellis}) {
        EXPECT_EQ(d->maxVersion, 6);
        EXPECT_EQ(checkDevice(*d), std::nullopt);
    }
}

// --config together with --demo and --port; --max-version over every device.
TEST(SimConfigOptions, ConfigJoinsTheOtherPortsAndMaxVersionOverridesAll)
{
    const std::string path = ::testing::TempDir() + "/sim_options.conf";
    // A file with one Arvenis on port 40 at version 8.
    std::ofstream(path) << "port 40\ndevice 40 5 arvenis\nversion 8\n";
    std::string error;
    auto opt = parseOptions({"--demo", "--config", path, "--port", "41=2", "--port-dir", "/tmp/p"}, error);
    ASSERT_TRUE(opt) << error;
    // Four ports: the demo's 30 and 31, 40 from the file and 41 from --port.
    ASSERT_EQ(opt->config.ports.size(), 4u);
    EXPECT_EQ(find(opt->config.ports, 40, 5)->maxVersion, 8);
    // Without --max-version the file's device keeps its 8 and the demo's devices their 6.
    EXPECT_EQ(find(opt->config.ports, 30, 0)->maxVersion, 6);
    EXPECT_EQ(find(opt->config.ports, 41, 2)->type, DeviceType::Validator);

    // --max-version 7 overrides the file's version 8.
    opt = parseOptions({"--config", path, "--max-version", "7", "--port-dir", "/tmp/p"}, error);
    ASSERT_TRUE(opt) << error;
    EXPECT_EQ(find(opt->config.ports, 40, 5)->maxVersion, 7);

    // The demo's Lumera sends the multi-currency part, which needs version 6.
    EXPECT_FALSE(parseOptions({"--demo", "--max-version", "5", "--port-dir", "/tmp/p"}, error));
    EXPECT_NE(error.find("COM30 address 0: the multi-currency part needs version 6 or higher"),
              std::string::npos)
        << error;
    // Port 40 both in the file and in --port is refused.
    EXPECT_FALSE(parseOptions({"--config", path, "--port", "40=1", "--port-dir", "/tmp/p"}, error));
    EXPECT_EQ(error, "COM40 is given twice");
    // The same file given twice is refused too.
    EXPECT_FALSE(parseOptions({"--config", path, "--config", path, "--port-dir", "/tmp/p"}, error));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kestrova::sim
