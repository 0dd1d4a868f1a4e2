// Feeds arbitrary poll replies to the event decoder, for every device type,
// protocol version and report mode, over a link whose device answers every
// command at once (EVENT_ACK, the reject reason, the enable sequence, the
// refreshes). The decoder must not crash, must read nothing outside the
// reply, and the walk must end.
//
// Input: a type byte, a version byte, a mode byte (bit 0 channel-report mode,
// bit 1 values with NOTE STORED, bit 2 acknowledged polling, bits 3-4 the
// number of currencies, 0 to 3), a byte the device puts after F0 in every
// reply but the poll's, then the events.
#include "devices/setup.h"
#include "link/exchange.h"
#include "platform/settings_keys.h"
#include "run/poll.h"
#include "vxp/frame.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Answers every frame: the poll with F0 and the events of the input, every
// other command with F0 and a few copies of the input's filler byte.
class AnsweringDevice : public vxp::Transport {
public:
    Bytes pollReply;
    uint8_t filler = 0;
    int64_t* clock = nullptr;

    bool write(std::span<const uint8_t> bytes) override
    {
        vxp::FrameDecoder decoder;
        for (uint8_t b : bytes) {
            const auto frame = decoder.feed(b, 0);
            if (!frame || frame->data.empty()) continue;
            const uint8_t code = frame->data[0];
            const Bytes reply = code == 0x07 || code == 0x56 ? pollReply : Bytes(12, filler);
            const Bytes wire = vxp::encodeFrame(frame->addr, reply.empty() ? Bytes{0xF0} : reply);
            input_.insert(input_.end(), wire.begin(), wire.end());
        }
        return true;
    }
    int read(uint8_t* buf, std::size_t max, int timeoutMs) override
    {
        if (input_.empty()) {
            *clock += timeoutMs;  // time passes only on the fake clock
            return 0;
        }
        std::size_t n = 0;
        while (n < max && !input_.empty()) {
            buf[n++] = input_.front();
            input_.pop_front();
        }
        return int(n);
    }
    void flushInput() override { input_.clear(); }

private:
    std::deque<uint8_t> input_;
};

class QuietUi : public kestrova::Ui {
public:
    kestrova::MessageAnswer messageBox(kestrova::MessageIcon, const std::string&,
                                       const std::string&, kestrova::MessageButtons) override
    {
        return kestrova::MessageAnswer::No;
    }
    void statusLine(const std::string&) override {}
    void appendEventsText(const std::string&) override {}
    kestrova::LogList& commsLogList() override { return list_; }
    void processEvents() override {}

private:
    kestrova::MemoryLogList list_;
};

struct Rig {
    Rig()
    {
        char folder[] = "/tmp/kestrova-event-fuzz-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        this->folder = folder;
        settings = std::make_unique<kestrova::SettingsStore>(folder);
        kestrova::writeText(*settings, kestrova::keys::kRunEvxp, "1");
        device.clock = &now;
        library = std::make_unique<vxp::Library>(
            [this](uint8_t, uint32_t, vxp::OpenError&) -> std::unique_ptr<vxp::Transport> {
                return std::make_unique<Handle>(device);
            },
            [this] { return now; });
        link = std::make_unique<kestrova::Link>(*library, *settings, ui);
        link->setPause([](int) {});
        vxp::VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = 1;
        list.BaudRates[0] = 9600;
        library->openMultiple(list);
    }

    ~Rig()
    {
        link.reset();
        library.reset();
        settings.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The library owns its transports; this one forwards to the rig's device.
    struct Handle : vxp::Transport {
        explicit Handle(AnsweringDevice& d) : device(d) {}
        bool write(std::span<const uint8_t> b) override { return device.write(b); }
        int read(uint8_t* buf, std::size_t max, int t) override { return device.read(buf, max, t); }
        void flushInput() override { device.flushInput(); }
        AnsweringDevice& device;
    };

    std::string folder;
    int64_t now = 0;
    AnsweringDevice device;
    QuietUi ui;
    std::unique_ptr<kestrova::SettingsStore> settings;
    std::unique_ptr<vxp::Library> library;
    std::unique_ptr<kestrova::Link> link;
};

kestrova::PayDeviceRecord makeDevice(uint8_t type, uint8_t version, uint8_t mode)
{
    kestrova::PayDeviceRecord d;
    d.Present = 1;
    d.DeviceType = type;
    d.DeviceName = kestrova::DeviceTypeName(type);
    d.ProtocolVersion = version;
    d.FloatValueDisplayOff = mode & 1;
    d.FloatValueWithStored = (mode >> 1) & 1;
    d.EventAckMode = (mode >> 2) & 1;
    d.Command.PortNumber = 1;
    d.ChannelCount = 3;
    d.ChannelValues = {500, 1000, 2000};
    d.ChannelCurrencies = {"EUR", "EUR", "GBP"};
    d.ChannelLevels = {0, 0, 0};
    d.ChannelRoutes = {"", "", ""};
    const std::size_t currencies = (mode >> 3) & 3;
    const char* names[] = {"EUR", "GBP", "USD"};
    for (std::size_t k = 0; k < currencies; ++k) {
        d.Currencies.push_back(names[k]);
        d.CurrencyTotals.push_back(int32_t(10000 * (k + 1)));
        d.MinimumPayouts.push_back(0);
        d.PayoutRequests.push_back({int32_t(2000 * (k + 1)), 0, names[k]});
        d.FloatRequests.push_back({int32_t(700 * (k + 1)), 0, names[k]});
        d.CurrencyRequests3.push_back({0, 0, names[k]});
    }
    d.CurrencyCount = uint8_t(currencies);
    d.Run.WindowOpen = true;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 4) return 0;
    static constexpr uint8_t kTypes[] = {0, 3, 6, 7, 9, 13, 14, 0xFF};
    const uint8_t type = kTypes[data[0] % 8];
    const uint8_t version = uint8_t(4 + data[1] % 5);
    const uint8_t mode = data[2];
    rig.device.filler = data[3];
    const std::size_t n = size - 4;

    kestrova::SystemDevices system;
    system.Devices.push_back(makeDevice(type, version, mode));
    system.Devices.push_back(makeDevice(kestrova::kTypeCoriva, 6, 0x18));
    system.DeviceCount = 2;
    kestrova::RunContext run{*rig.link, system, {}};
    const std::size_t currencies = system.Devices[0].CurrencyRequests3.size();

    // The events straight into the decoder, in an exactly sized buffer so a
    // read past the end is caught.
    system.Devices[0].Run.EventBuffer.assign(data + 4, data + size);
    system.Devices[0].Run.EventBuffer.shrink_to_fit();
    kestrova::DecodeEvents(run, 0);

    // And as a poll reply (at most 254 events bytes fit after F0).
    rig.device.pollReply.assign(1, 0xF0);
    rig.device.pollReply.insert(rig.device.pollReply.end(), data + 4,
                                data + 4 + std::min<std::size_t>(n, 254));
    kestrova::PollDevice(run, 0);

    // The tables keep their size, and the buffer holds this poll's events only.
    const kestrova::PayDeviceRecord& d = system.Devices[0];
    if (d.CurrencyRequests3.size() != currencies ||
        d.Run.EventBuffer != Bytes(rig.device.pollReply.begin() + 1, rig.device.pollReply.end()))
        std::abort();
    return 0;
}
