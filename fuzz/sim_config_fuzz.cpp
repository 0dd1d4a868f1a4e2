// Feeds arbitrary text to the simulator's configuration parser. A refusal
// must name the file and a line of the text; an accepted configuration must
// hold what the simulator relies on (distinct ports with devices, distinct
// addresses, every device valid) and must read back: each device is set up
// by the console's own setup code over an in-process link, and what the
// console reads (type's channels, serial number, firmware, dataset) is what
// the file configured.
#include "devices/setup.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/link_rig.h"
#include "sim/base_commands.h"
#include "sim/config_file.h"
#include "sim/device.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace {

using kestrova::fuzz::Bytes;

// The console offers every type the given protocol level.
void offerLevel(kestrova::fuzz::LinkRig& rig, uint8_t level)
{
    using namespace kestrova;
    static int offered = -1;
    if (offered == level) return;
    offered = level;
    for (const auto* key : {&keys::kBnvPrLevel, &keys::kPayoutPrLevel, &keys::kHopperPrLevel,
                            &keys::kFloatPrLevel, &keys::kArvenisPrLevel})
        writeInt(*rig.settings, *key, level);
}

// Sets up one configured device with the console's code, offering it its
// highest level, and compares.
void readBack(kestrova::fuzz::LinkRig& rig, const kestrova::sim::DeviceConfig& config)
{
    using namespace kestrova;
    offerLevel(rig, config.maxVersion);
    sim::Device simulated(config, sim::commandsFor(config.type));
    rig.device.answer = [&](const vxp::Frame& frame) -> std::optional<Bytes> {
        if ((frame.addr & vxp::kAddressMask) != config.address) return std::nullopt;
        return simulated.handle(frame).reply.data;
    };
    rig.ui.messages.clear();
    PayDeviceRecord device;
    device.DeviceType = uint8_t(config.type);
    device.DeviceName = DeviceTypeName(device.DeviceType);
    device.Command.PortNumber = fuzz::kRigPort;
    device.Command.VxpAddress = config.address;
    const bool ok = SetupDevice(*rig.link, device);
    rig.device.answer = nullptr;
    FUZZ_CHECK(ok && rig.ui.messages.empty());

    FUZZ_CHECK(device.ProtocolVersion == config.maxVersion);
    FUZZ_CHECK(device.ChannelCount == config.channels.size());
    for (std::size_t i = 0; i < config.channels.size(); ++i)
        FUZZ_CHECK(device.ChannelValues[i] == int32_t(config.channels[i].value) &&
              device.ChannelCurrencies[i] == config.channels[i].currency);
    FUZZ_CHECK(device.SerialNumber == double(config.serial));
    std::string firmware;
    for (char c : config.firmware)
        if (uint8_t(c) >= '0') firmware.push_back(c);
    FUZZ_CHECK(device.Firmware == firmware);
    if (config.dataset && !config.dataset->empty() && uint8_t((*config.dataset)[0]) >= '0')
        FUZZ_CHECK(device.DatasetVersion.substr(0, config.dataset->size()) == *config.dataset &&
              std::all_of(device.DatasetVersion.begin() + long(config.dataset->size()),
                          device.DatasetVersion.end(), [](char c) { return c == '\0'; }));
    else
        FUZZ_CHECK(device.DatasetVersion == "Unknown");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestrova;
    static fuzz::LinkRig rig;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto ports = sim::parseConfig(text, "fuzz.conf", error);
    if (!ports) {
        // "fuzz.conf:LINE: what", LINE one of the text's lines.
        FUZZ_CHECK(error.rfind("fuzz.conf:", 0) == 0);
        const std::size_t lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
        const std::size_t line = std::size_t(std::atol(error.c_str() + 10));
        FUZZ_CHECK(line >= 1 && line <= lines && error.find(": ", 10) != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(!ports->empty());
    std::set<uint8_t> numbers;
    for (const sim::PortConfig& port : *ports) {
        FUZZ_CHECK(port.number >= 1 && numbers.insert(port.number).second && !port.devices.empty());
        std::set<uint8_t> addresses;
        for (const sim::DeviceConfig& device : port.devices) {
            FUZZ_CHECK(device.address <= 0x7F && addresses.insert(device.address).second);
            FUZZ_CHECK(!sim::checkDevice(device));
            readBack(rig, device);
        }
    }
    return 0;
}
