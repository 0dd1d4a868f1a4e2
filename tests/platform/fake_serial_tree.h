// A fake sysfs and /dev in a temporary folder, laid out as the kernel does:
// class/tty/<name> is a link to devices/.../tty/<name>, whose `device` link
// leads to the device that has the `driver` link.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "platform/serial_port_map.h"

namespace kestrova::test {

class FakeSerialTree {
public:
    FakeSerialTree()
    {
        namespace fs = std::filesystem;
        fs::create_directories(sysfs() + "/class/tty");
        fs::create_directories(dev());
    }

    std::string sysfs() const { return dir_.path().toStdString() + "/sys"; }
    std::string dev() const { return dir_.path().toStdString() + "/dev"; }
    SerialPortRoots roots() const { return {sysfs(), dev()}; }

    // A tty whose hardware is driven by `driver`. `type` writes the UART type
    // attribute; `serialBase` puts the serial core's port and controller
    // devices between the tty and the hardware, as newer kernels do.
    void addTty(const std::string& name, const std::string& driver,
                std::optional<int> type = std::nullopt, bool serialBase = false)
    {
        namespace fs = std::filesystem;
        const fs::path hardware = fs::path(sysfs()) / "devices" / ("hw-" + name);
        fs::create_directories(hardware);
        fs::create_symlink("../../bus/x/drivers/" + driver, hardware / "driver");
        fs::path device = hardware;
        if (serialBase) {
            for (const char* layer : {"ctrl", "port"}) {
                device /= name + "." + layer;
                fs::create_directories(device);
                fs::create_symlink("/sys/bus/serial-base", device / "subsystem");
                fs::create_symlink(std::string("/sys/bus/serial-base/drivers/") + layer,
                                   device / "driver");
            }
        }
        const fs::path tty = device / "tty" / name;
        fs::create_directories(tty);
        fs::create_symlink("../..", tty / "device");
        if (type) std::ofstream(tty / "type") << *type << "\n";
        fs::create_symlink(fs::relative(tty, fs::path(sysfs()) / "class" / "tty"),
                           fs::path(sysfs()) / "class" / "tty" / name);
    }

    // A tty without a device (a virtual console, the pty master).
    void addVirtualTty(const std::string& name)
    {
        std::filesystem::create_directories(sysfs() + "/class/tty/" + name);
    }

    // /dev/serial/by-id/<link> -> ../../<tty>
    void addById(const std::string& link, const std::string& tty)
    {
        namespace fs = std::filesystem;
        fs::create_directories(dev() + "/serial/by-id");
        fs::create_symlink("../../" + tty, dev() + "/serial/by-id/" + link);
    }

    // Unplugs an adaptor: its tty and by-id links go.
    void remove(const std::string& tty)
    {
        namespace fs = std::filesystem;
        fs::remove_all(fs::path(sysfs()) / "devices" / ("hw-" + tty));
        fs::remove(fs::path(sysfs()) / "class" / "tty" / tty);
        std::vector<fs::path> links;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dev() + "/serial/by-id", ec))
            if (fs::read_symlink(e.path()).filename() == tty) links.push_back(e.path());
        for (const auto& link : links) fs::remove(link);
    }

private:
    QTemporaryDir dir_;
};

}  // namespace kestrova::test
