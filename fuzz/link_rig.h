// What the fuzz targets that drive device code need around it: a settings
// store in a temporary folder (eVXP off, so commands travel plain), a UI that
// answers nothing, the protocol library with one open port on a fake clock,
// and a device on that port whose answers the target supplies.
#pragma once

#include "link/exchange.h"
#include "platform/settings_keys.h"
#include "vxp/frame.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::fuzz {

using Bytes = std::vector<uint8_t>;

// The port number the rig opens.
inline constexpr uint8_t kRigPort = 1;

// A device on the port: every frame the host writes goes to `answer`, whose
// result is the reply's data (std::nullopt: no reply at all, the host times
// out). Time passes only on the rig's clock, when the host waits for bytes.
class ScriptedDevice : public vxp::Transport {
public:
    std::function<std::optional<Bytes>(const vxp::Frame&)> answer;
    int64_t* clock = nullptr;

    bool write(std::span<const uint8_t> bytes) override
    {
        vxp::FrameDecoder decoder;
        for (uint8_t b : bytes) {
            const auto frame = decoder.feed(b, 0);
            if (!frame || frame->data.empty() || !answer) continue;
            const std::optional<Bytes> reply = answer(*frame);
            if (!reply) continue;
            // A reply the wire cannot carry is cut to what fits; an empty one
            // goes as F0 alone.
            Bytes data = reply->empty() ? Bytes{0xF0} : *reply;
            if (data.size() > 255) data.resize(255);
            const Bytes wire = vxp::encodeFrame(frame->addr, data);
            input_.insert(input_.end(), wire.begin(), wire.end());
        }
        return true;
    }
    int read(uint8_t* buf, std::size_t max, int timeoutMs) override
    {
        if (input_.empty()) {
            *clock += timeoutMs;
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

class QuietUi : public WindowlessUi {
public:
    MessageAnswer messageBox(MessageIcon, const std::string&, const std::string& text,
                             MessageButtons) override
    {
        messages.push_back(text);
        return MessageAnswer::No;
    }
    void statusLine(const std::string&) override {}
    void appendEventsText(const std::string&) override {}
    LogList& commsLogList() override { return list_; }
    void processEvents() override {}

    std::vector<std::string> messages;

private:
    MemoryLogList list_;
};

// Built once per fuzz process (a static), reused by every input.
struct LinkRig {
    LinkRig()
    {
        char name[] = "/tmp/kestrova-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        folder = name;
        settings = std::make_unique<SettingsStore>(folder);
        writeText(*settings, keys::kRunEvxp, "1");
        device.clock = &now;
        library = std::make_unique<vxp::Library>(
            [this](uint8_t, uint32_t, vxp::OpenError&) -> std::unique_ptr<vxp::Transport> {
                return std::make_unique<Handle>(device);
            },
            [this] { return now; });
        link = std::make_unique<Link>(*library, *settings, ui);
        link->setPause([](int) {});
        vxp::VxpPortList list;
        list.PortCount = 1;
        list.Ports[0] = kRigPort;
        list.BaudRates[0] = 9600;
        library->openMultiple(list);
    }

    ~LinkRig()
    {
        link.reset();
        library.reset();
        settings.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The library owns its transports; this one forwards to the rig's device.
    struct Handle : vxp::Transport {
        explicit Handle(ScriptedDevice& d) : device(d) {}
        bool write(std::span<const uint8_t> b) override { return device.write(b); }
        int read(uint8_t* buf, std::size_t max, int t) override { return device.read(buf, max, t); }
        void flushInput() override { device.flushInput(); }
        ScriptedDevice& device;
    };

    std::string folder;
    int64_t now = 0;
    ScriptedDevice device;
    QuietUi ui;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<vxp::Library> library;
    std::unique_ptr<Link> link;
};

// Cuts fuzz input into replies: a length byte, then that many bytes. A
// length of 0 stands for no reply at all; the input running out too.
class ReplyScript {
public:
    ReplyScript(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<Bytes> next()
    {
        if (at_ >= size_) return std::nullopt;
        const std::size_t n = data_[at_++];
        if (n == 0) return std::nullopt;
        const std::size_t take = std::min(n, size_ - at_);
        Bytes out(data_ + at_, data_ + at_ + take);
        at_ += take;
        if (out.empty()) return std::nullopt;
        return out;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace kestrova::fuzz
