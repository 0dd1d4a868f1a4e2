// Runs the whole setup of a device against one whose replies come from the
// input: the firmware text (0x20), the serial number (0x0C), the setup data
// and the dataset text (0x21) are read from arbitrary bytes, and so are the
// answers to the protocol level and EVENT_ACK. SYNC is always answered, so
// every input gets past it.
//
// Input: a byte choosing the device type, then the replies in the order the
// commands arrive, each a length byte and that many bytes (length 0: no reply
// to that frame; the host then resends it or gives up).
//
// What must hold: a setup that succeeds holds exactly what the device sent
// (the firmware's printable part, the serial number big-endian, the dataset
// text or "Unknown", the protocol level) and channel tables of one size; a
// setup that fails has told the operator why.
#include "devices/setup.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/link_rig.h"

#include <cstdlib>
#include <iterator>
#include <map>

namespace {

using kestrova::fuzz::Bytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestrova;
    // Every type offers the highest level; the device's answer to it decides
    // between 4 and 8.
    static fuzz::LinkRig& r = []() -> fuzz::LinkRig& {
        static fuzz::LinkRig made;
        for (const auto* key : {&keys::kBnvPrLevel, &keys::kPayoutPrLevel, &keys::kHopperPrLevel,
                                &keys::kFloatPrLevel, &keys::kArvenisPrLevel})
            writeInt(*made.settings, *key, 8);
        return made;
    }();
    if (size < 1) return 0;
    static constexpr uint8_t kTypes[] = {kTypeValidator, kTypeCoriva,     kTypeLumera,
                                         kTypePellis,    kTypeArvenis,    kTypeKord,
                                         kTypeKordPayout, kTypeKordIncompatible, 0xFF};
    const uint8_t type = kTypes[data[0] % std::size(kTypes)];

    fuzz::ReplyScript script(data + 1, size - 1);
    std::map<uint8_t, Bytes> last;  // the last reply sent to each command code
    r.device.answer = [&](const vxp::Frame& frame) -> std::optional<Bytes> {
        const uint8_t code = frame.data[0];
        if (code == vxp::kCommandSync) return Bytes{0xF0};
        auto reply = script.next();
        if (reply) last[code] = *reply;
        return reply;
    };
    r.ui.messages.clear();

    PayDeviceRecord device;
    device.DeviceType = type;
    device.DeviceName = DeviceTypeName(type);
    device.Command.PortNumber = fuzz::kRigPort;
    const bool ok = SetupDevice(*r.link, device);
    r.device.answer = nullptr;

    if (!ok) {
        FUZZ_CHECK(!r.ui.messages.empty());
        return 0;
    }
    // The level agreed (4 or 8), except that a coin recycler's setup data
    // state the level it runs (byte 9), which the console takes as it is.
    const Bytes& setup = last.at(0x30);
    if (type == kTypeCoriva || type == kTypeArvenis)
        FUZZ_CHECK(setup.size() > 9 && device.ProtocolVersion == setup[9]);
    else
        FUZZ_CHECK(device.ProtocolVersion == 4 || device.ProtocolVersion == 8);

    const Bytes& firmware = last.at(0x20);
    std::string printable;
    for (std::size_t i = 1; i < firmware.size(); ++i)
        if (firmware[i] >= '0') printable.push_back(char(firmware[i]));
    FUZZ_CHECK(device.Firmware == printable);
    FUZZ_CHECK(device.FirmwareNumber >= 0 && device.FirmwareNumber <= 999);

    const Bytes& serial = last.at(0x0C);
    FUZZ_CHECK(serial.size() >= 5);
    FUZZ_CHECK(device.SerialNumber == double(uint32_t(serial[1]) << 24 | uint32_t(serial[2]) << 16 |
                                        uint32_t(serial[3]) << 8 | serial[4]));

    const Bytes& dataset = last.at(0x21);
    if (dataset.size() >= 2 && dataset[1] >= '0')
        FUZZ_CHECK(device.DatasetVersion == std::string(dataset.begin() + 1, dataset.end()));
    else
        FUZZ_CHECK(device.DatasetVersion == "Unknown");

    FUZZ_CHECK(device.ChannelCount > 0 && device.ChannelValues.size() == device.ChannelCount &&
          device.ChannelCurrencies.size() == device.ChannelCount &&
          device.CurrencyCount == device.Currencies.size() && device.CurrencyCount > 0 &&
          device.CurrencyCount <= kMaxCurrencies);
    return 0;
}
