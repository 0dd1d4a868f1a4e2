// Feeds arbitrary lines to the simulator's control commands, in process, on
// a small system (a Lumera and a Coriva on COM30, a Pellis and a KORD Payout
// on COM31) whose devices a host has enabled; after each line every device
// is polled, so what a command raised is reported as the device would send
// it.
//
// Input: a byte choosing the protocol level the host sets (4 to 8), then the
// lines. "plug" lines are skipped: they open a pseudo terminal.
//
// What must hold: every reply ends with "OK", or is one "ERR ..." line; only
// "quit" quits; a blank or comment line gets no reply; every poll is
// answered with a well-formed reply.
#include "fuzz/fuzz_check.h"
#include "sim/base_commands.h"
#include "sim/config_file.h"
#include "sim/control_commands.h"
#include "sim/simulator.h"
#include "vxp/records.h"

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

using namespace kestrova::sim;

SimConfig smallSystem()
{
    SimConfig config;
    config.ports = {
        PortConfig{30, "ftdi_sio",
                   {defaultDevice(DeviceType::Lumera, 30, 0), defaultDevice(DeviceType::Coriva, 30, 16)}},
        PortConfig{31, "ftdi_sio",
                   {defaultDevice(DeviceType::Pellis, 31, 0), defaultDevice(DeviceType::KordPayout, 31, 1)}},
    };
    config.ports[0].devices[0].stock.levels = {3, 2, 2, 1, 0, 0, 0};
    config.ports[0].devices[1].stock.levels.assign(config.ports[0].devices[1].channels.size(), 10);
    config.ports[1].devices[0].stock.notes = {{500, "EUR"}, {1000, "EUR"}, {2000, "EUR"}};
    return config;
}

// The host side of every device: the sequence flag it sends next.
class Host {
public:
    explicit Host(Simulator& sim) : sim_(sim) {}

    // A new command to a device; its reply must be well formed.
    std::vector<uint8_t> send(Device& device, std::vector<uint8_t> command)
    {
        uint8_t& flag = flags_[&device];
        flag ^= vxp::kSequenceFlag;
        const Answer answer = device.handle({uint8_t(device.address() | flag), std::move(command)});
        const auto& reply = answer.reply.data;
        FUZZ_CHECK(!reply.empty() && reply.size() <= 255 && reply[0] >= vxp::kReplyOk);
        return reply;
    }

    void pollAll()
    {
        for (auto& bus : sim_.buses())
            for (Device& device : bus->devices()) send(device, {kCmdPoll});
    }

private:
    Simulator& sim_;
    std::map<const Device*, uint8_t> flags_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const SimConfig config = smallSystem();
    Simulator sim(config);
    Host host(sim);
    const uint8_t level = uint8_t(4 + data[0] % 5);
    for (auto& bus : sim.buses())
        for (Device& device : bus->devices()) {
            host.send(device, {kCmdSync});
            host.send(device, {kCmdHostProtocol, level});
            host.send(device, {0x0A});  // enable
        }

    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    for (int lines = 0; start <= text.size() && lines < 64; ++lines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        const auto first = line.find_first_not_of(" \t");
        const std::string_view word =
            first == std::string_view::npos ? std::string_view() : line.substr(first, line.find_first_of(" \t", first) - first);
        if (word == "plug") continue;

        const ControlReply reply = runControlCommand(sim, line);
        if (word.empty() || word[0] == '#') {
            FUZZ_CHECK(reply.lines.empty() && !reply.quit);
            continue;
        }
        FUZZ_CHECK(!reply.lines.empty());
        const std::string& last = reply.lines.back();
        if (last.rfind("ERR ", 0) == 0)
            FUZZ_CHECK(reply.lines.size() == 1 && !reply.quit);
        else
            FUZZ_CHECK(last == "OK" && reply.quit == (word == "quit"));
        host.pollAll();
    }
    return 0;
}
