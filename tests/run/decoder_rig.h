// A run context over an in-memory device for the poll and event decoder
// tests: the system's device list, a UI that records the device window calls
// as well as the events window, and helpers to build event bytes and read
// the events window back.
#pragma once

#include "devices/setup.h"
#include "platform/settings_keys.h"
#include "run/event_table.h"
#include "run/poll.h"
#include "tests/support/table_device.h"

#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::test {

// Keeps the device window operations in plain vectors that tests clear.
class DecoderUi : public RecordingUi {
public:
    using Flash = RecordingUi::Flash;
    void flashPollIndicator(int device, uint32_t colour, int ms) override
    {
        flashes.push_back({device, colour, ms});
    }
    void showEventLabel(int device, const std::string&) override { labelsShown.push_back(device); }
    void refreshDeviceWindow(int device, const DeviceSnapshot&) override
    {
        refreshed.push_back(device);
    }

    std::vector<Flash> flashes;
    std::vector<int> labelsShown;
    std::vector<int> refreshed;
};

// One block of the events window.
struct LoggedEvent {
    std::string source;
    std::string text;
    bool operator==(const LoggedEvent&) const = default;
};

inline std::vector<std::string> eventsLines(const std::string& eventsText)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = eventsText.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(eventsText.substr(from, at - from));
    return lines;
}

// The entry blocks of the events window ("Ev n at ... ", source + ":",
// five blanks + text, empty line), in order; plain lines are skipped.
inline std::vector<LoggedEvent> loggedEvents(const std::string& eventsText)
{
    const std::vector<std::string> lines = eventsLines(eventsText);
    std::vector<LoggedEvent> out;
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i].rfind("Ev ", 0) != 0 || lines[i].find(" at ") == std::string::npos) continue;
        const std::string& source = lines[i + 1];
        const std::string& text = lines[i + 2];
        out.push_back({source.substr(0, source.size() - 1), text.substr(5)});
        i += 3;
    }
    return out;
}

// Event data helpers: a 32-bit value, least significant byte first, and a
// country code.
inline Bytes v32(uint32_t value)
{
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

inline Bytes cc(const char* code)
{
    return Bytes(code, code + 3);
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Three channels (5.00 EUR, 10.00 EUR, 20.00 GBP), two currencies, payout
// requests of 20.00 EUR and 15.00 GBP, float requests of 7.00 EUR and
// 3.00 GBP, stored totals of 50.00 EUR and 40.00 GBP.
inline PayDeviceRecord makeDevice(uint8_t type, uint8_t version, const std::string& name)
{
    PayDeviceRecord d;
    d.Present = 1;
    d.DeviceType = type;
    d.DeviceName = name;
    d.ProtocolVersion = version;
    d.ChannelCount = 3;
    d.ChannelValues = {500, 1000, 2000};
    d.ChannelCurrencies = {"EUR", "EUR", "GBP"};
    d.ChannelLevels = {0, 0, 0};
    d.ChannelRoutes = {"", "", ""};
    d.Currencies = {"EUR", "GBP"};
    d.CurrencyCount = 2;
    d.CurrencyTotals = {5000, 4000};
    d.MinimumPayouts = {0, 0};
    d.PayoutRequests = {{2000, 0, "EUR"}, {1500, 0, "GBP"}};
    d.FloatRequests = {{700, 0, "EUR"}, {300, 0, "GBP"}};
    d.CurrencyRequests3 = {{0, 0, "EUR"}, {0, 0, "GBP"}};
    d.Run.WindowOpen = true;
    return d;
}

// The link, a table device at address 0 of COM3 and the system's device
// list; device 0 is the one on the table device.
struct DecoderRig {
    enum class Mode { Plain, Encrypted };

    explicit DecoderRig(Mode mode = Mode::Plain)
        : settings(dir.path().toStdString()),
          ports(clock),
          port(ports.add(kPort)),
          library(ports.factory(), clock.clock()),
          link(library, settings, ui),
          table(port),
          run{link, system, {}}
    {
        link.setPause([](int) {});
        // Tests hold references to the records while adding more.
        system.Devices.reserve(8);
        if (mode == Mode::Encrypted) {
            writeText(settings, keys::kRunEvxp, "0");
            table.setKeys(kFixedKey, kNegotiatedKey);
        } else {
            writeText(settings, keys::kRunEvxp, "1");
        }
        vxp::VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = kPort;
        library.openMultiple(list);
    }

    static constexpr uint8_t kPort = 3;
    static constexpr uint64_t kFixedKey = 0x0123456789ABCDEFull;
    static constexpr uint64_t kNegotiatedKey = 0x1122334455667788ull;

    // Adds a device to the system; the first one talks to the table device.
    PayDeviceRecord& add(PayDeviceRecord device)
    {
        device.Command.PortNumber = kPort;
        device.Command.VxpAddress = system.Devices.empty() ? 0 : uint8_t(0x40 + system.DeviceCount);
        device.Command.setFixedKey(kFixedKey);
        device.Command.setNegotiatedKey(kNegotiatedKey);
        system.Devices.push_back(std::move(device));
        system.DeviceCount = int16_t(system.Devices.size());
        return system.Devices.back();
    }
    PayDeviceRecord& device(std::size_t i = 0) { return system.Devices.at(i); }

    // Decodes `bytes` as the event buffer of device `index`.
    void decode(const Bytes& bytes, int index = 0)
    {
        device(std::size_t(index)).Run.EventBuffer = bytes;
        DecodeEvents(run, index);
    }
    // Decodes the one event at the start of `bytes`.
    EventStep step(const Bytes& bytes, int index = 0)
    {
        EventWalk walk;
        return DecodeEvent(run, index, bytes, 0, walk);
    }

    std::vector<LoggedEvent> logged() const { return loggedEvents(ui.eventsText()); }
    // The first byte of every command the device received, in order.
    std::vector<uint8_t> codesSent() const
    {
        std::vector<uint8_t> out;
        for (const Bytes& c : table.commands()) out.push_back(c.at(0));
        return out;
    }

    QTemporaryDir dir;
    SettingsStore settings;
    DecoderUi ui;
    ManualClock clock;
    MemoryPorts ports;
    MemoryTransport& port;
    vxp::Library library;
    Link link;
    TableDevice table;
    SystemDevices system;
    RunContext run;
};

}  // namespace kestrova::test
