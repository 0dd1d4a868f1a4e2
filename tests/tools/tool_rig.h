// The window tests' system: kestrova-sim's demo system behind a SystemThread
// with private settings and port folders, and a host that opens a device
// window for each device the system sets up and feeds it what the system
// thread emits, as the main window does.
#pragma once

#include "run/system_thread.h"
#include "tests/support/sim_process.h"
#include "tools/device_window.h"
#include "tools/device_window_host.h"
#include "tools/window_support.h"

#include <QPoint>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// Records the message boxes a window shows and answers Ok.
struct MessageRecorder {
    struct Shown {
        MessageIcon icon;
        QString title;
        QString text;
    };
    std::vector<Shown> shown;
    tools::MessageFunction function()
    {
        return [this](QWidget*, MessageIcon icon, const QString& title, const QString& text,
                      MessageButtons) {
            shown.push_back({icon, title, text});
            return MessageAnswer::Ok;
        };
    }
};

class ToolHost : public tools::DeviceWindowHost {
public:
    explicit ToolHost(SystemThread& system) : system_(system) {}
    SystemThread& system() override { return system_; }
    bool running() const override { return running_; }
    void showDeviceMenu(int device, const QPoint& where) override
    {
        menus.push_back({device, where});
    }
    void openLevelDialog(int device) override { levelDialogs.push_back(device); }
    void openDenominationDialog(int device, tools::DenominationMode mode) override
    {
        denominationDialogs.push_back({device, mode});
    }
    void openFloatDialog(int device) override { floatDialogs.push_back(device); }
    void deviceWindowClosed(int device) override { closed.push_back(device); }

    bool running_ = false;
    std::vector<std::pair<int, QPoint>> menus;
    std::vector<int> levelDialogs;
    std::vector<std::pair<int, tools::DenominationMode>> denominationDialogs;
    std::vector<int> floatDialogs;
    std::vector<int> closed;

private:
    SystemThread& system_;
};

class ToolRig {
public:
    // `noteRoutesToPayout`: the Lumera's stored routes are "Payout", so it
    // can pay notes.
    explicit ToolRig(bool noteRoutesToPayout = false);
    ~ToolRig();

    // StartSystem through the system thread; true once every device window
    // is open and has its first snapshot.
    bool start();
    // Run; true once the system runs.
    bool run();
    // Waits until the system thread has no operation queued or running.
    bool idle(int ms = 10000);

    tools::frmDevice* window(int device) const;
    // The device index of the first device of `type`, -1 when none.
    int deviceOfType(uint8_t type) const;
    // The sim's stock lines of a device.
    std::string stock(int port, int address)
    {
        return sim.control("stock COM" + std::to_string(port) + " " + std::to_string(address));
    }

    SimProcess sim;
    QTemporaryDir settingsDir;
    QTemporaryDir emptyRoot;
    std::unique_ptr<SystemThread> system;
    std::unique_ptr<ToolHost> host;
    std::map<int, std::unique_ptr<tools::frmDevice>> windows;
    QString events;                       // the events window's text
    std::vector<MessageRequest> messages;  // message boxes the system raised (answered Ok)
    std::map<int, QString> labels;        // the last event label per device
    RunState state = RunState::NoSystem;
    bool shown = false;
};

}  // namespace kestrova::test
