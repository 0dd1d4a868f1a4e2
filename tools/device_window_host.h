// What a device window asks of the main window that holds it: the device
// menu, the dialogs that belong to the console, and the system thread.
#pragma once

#include <QPoint>

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

enum class DenominationMode { Payout = 0, Float = 1 };

class DeviceWindowHost {
public:
    virtual ~DeviceWindowHost() = default;
    virtual SystemThread& system() = 0;
    // The tool bar's "Run" is disabled: the system is running.
    virtual bool running() const = 0;
    // Sets the selected device index and pops the device menu up at `where`
    // (global coordinates).
    virtual void showDeviceMenu(int device, const QPoint& where) = 0;
    // The dialogs of the payout panel's family, for this device.
    virtual void openLevelDialog(int device) = 0;
    virtual void openDenominationDialog(int device, DenominationMode mode) = 0;
    virtual void openFloatDialog(int device) = 0;
    // The device's window was closed by the operator.
    virtual void deviceWindowClosed(int device) = 0;
};

}  // namespace kestrova::tools
