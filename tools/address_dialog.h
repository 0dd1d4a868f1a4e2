// frmSetVXPAddress: a new bus address for one device, chosen from 00 to 7F.
// Apply leaves it in the device record for the options dialog's Apply and
// remembers it for the discovery scan.
#pragma once

#include "link/device_view.h"
#include "tools/window_support.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QPushButton;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

class frmSetVXPAddress : public QDialog {
    Q_OBJECT
public:
    frmSetVXPAddress(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
                     QWidget* parent = nullptr);

    // The address chosen in the list (its index).
    uint8_t chosenAddress() const;

private:
    void apply();

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    QComboBox* list_;      // Combo1
    QPushButton* apply_;   // bttnApply
};

}  // namespace kestrova::tools
