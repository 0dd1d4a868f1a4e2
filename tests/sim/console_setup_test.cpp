// The console's own discovery, key negotiation and setup, over the real
// protocol library and ptys, against the simulator's systems: every device
// must be found with its type and read back exactly as configured.
#include "devices/discovery.h"
#include "devices/setup.h"
#include "link/exchange.h"
#include "platform/settings_keys.h"
#include "sim/config_file.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>


namespace kestrova {
namespace {

std::string exampleConfig()
{
    // Built from the compile-time source directory, so the file is found whatever the working
    // directory.
    return std::string(KESTROVA_SOURCE_DIR) + "/resources/sim/example.conf";
}

struct SystemCase {
    const char* name;
    std::vector<std::string> args;
    uint8_t payoutLevel;  // PAYOUT_PR_LEVEL: offered to Lumera and KORD Payout
};

// Lets gtest print a case by its name.
void PrintTo(const SystemCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only the first argument is looked at: "--demo" selects the built-in demo system, anything else
// the example file. A read failure fails the test and gives an empty list, which the caller's
// ASSERT_FALSE stops on.
std::vector<sim::PortConfig> configured(const SystemCase& c)
{
    if (c.args.front() == "--demo") return sim::demoSystem();
    std::string error;
    auto ports = sim::readConfigFile(exampleConfig(), error);
    EXPECT_TRUE(ports) << error;
    return ports.value_or(std::vector<sim::PortConfig>{});
}

class SimConsoleSetup : public ::testing::TestWithParam<SystemCase> {
protected:
    SimConsoleSetup()
        : settings(dir.path().toStdString()), library(vxp::ttyTransportFactory()), link(library, settings, ui)
    {
        // Pauses return at once, as in the in-process rig, but the transport here is real ptys.
        link.setPause([](int) {});
    }

    QTemporaryDir dir;
    SettingsStore settings;
    test::RecordingUi ui;
    vxp::Library library;
    Link link;
};

TEST_P(SimConsoleSetup, EveryDeviceIsFoundAndReadBackAsConfigured)
{
    // The expectations come from the same configuration the simulator process is started with.
    const auto ports = configured(GetParam());
    ASSERT_FALSE(ports.empty());
    test::SimProcess sim(GetParam().args);
    // Every other type is offered the default, 6.
    writeInt(settings, keys::kPayoutPrLevel, GetParam().payoutLevel);

    SerialPortList list;
    std::size_t expectedDevices = 0;
    for (const auto& p : ports) {
        // Names is indexed by Count before the increment while Numbers is appended, so both stay
        // in step with Count.
        list.Names[std::size_t(list.Count)] = "COM" + std::to_string(p.number);
        list.Numbers.push_back(p.number);
        ++list.Count;
        expectedDevices += p.devices.size();
    }
    SystemDevices system;
    // Only these three addresses are searched on each port.
    system.SearchAddresses = {0, 1, 16};
    system.SearchAddressCount = 3;
    ASSERT_TRUE(DiscoverDevices(link, list, system));
    ASSERT_EQ(std::size_t(system.DeviceCount), expectedDevices);

    std::vector<LinkTarget> targets;
    // Pointers into system.Devices: the vector must not grow while targets is in use.
    for (auto& d : system.Devices) targets.push_back({&d.Command, &d.CommandInfo, d.DeviceName});
    ASSERT_TRUE(link.OpenSystemPorts(targets));

    for (auto& d : system.Devices) {
        const uint8_t port = d.Command.PortNumber;
        const uint8_t address = d.Command.VxpAddress;
        SCOPED_TRACE("COM" + std::to_string(port) + " address " + std::to_string(address));
        const sim::DeviceConfig* c = nullptr;
        for (const auto& p : ports)
            for (const auto& candidate : p.devices)
                if (p.number == port && candidate.address == address) c = &candidate;
        ASSERT_TRUE(c);
        ASSERT_EQ(d.DeviceType, uint8_t(c->type));
        ASSERT_TRUE(SetupDevice(link, d)) << (ui.messages().empty() ? "" : ui.messages().back().text);

        const bool payout = c->type == sim::DeviceType::Lumera || c->type == sim::DeviceType::KordPayout;
        const uint8_t offered = payout ? GetParam().payoutLevel : 6;
        // The device takes the offered version only up to its maxVersion, otherwise 4. Example:
        // offering 8 to a payout type with maxVersion 7 expects 4.
        const uint8_t version = offered <= c->maxVersion ? offered : 4;
        EXPECT_EQ(d.ProtocolVersion, version);
        // Event acknowledgement is expected only at version 8 or above, and only if the config
        // asks for it.
        EXPECT_EQ(d.EventAckMode, version >= 8 && c->eventAck ? 1 : 0);
        EXPECT_EQ(d.DeviceName, std::string(sim::typeInfo(c->type).name));
        EXPECT_EQ(d.Firmware, c->firmware);
        // The firmware number is the three characters at positions 6–8 of the firmware string,
        // parsed as an integer.
        EXPECT_EQ(d.FirmwareNumber, std::stoi(c->firmware.substr(6, 3)));
        EXPECT_EQ(d.SerialNumber, double(c->serial));
        EXPECT_EQ(d.DatasetVersion, c->dataset.value_or("Unknown"));
        EXPECT_EQ(d.SetupUnitByte, c->unitByte);

        std::vector<int32_t> values;
        std::vector<std::string> currencies;
        for (const auto& ch : c->channels) {
            values.push_back(int32_t(ch.value));
            currencies.push_back(ch.currency);
        }
        EXPECT_EQ(d.ChannelValues, values);
        EXPECT_EQ(d.ChannelCurrencies, currencies);
    }
    // No setup in the whole system may have shown a message.
    EXPECT_TRUE(ui.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Systems, SimConsoleSetup,
                         ::testing::Values(SystemCase{"Demo", {"--demo"}, 6},
                                           SystemCase{"Example", {"--config", exampleConfig()}, 8}),
                         [](const ::testing::TestParamInfo<SystemCase>& param) {
                             // The case names become the instantiated test names.
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kestrova
