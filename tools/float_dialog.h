// frmSetFloat: a float amount and a minimum payout for one currency of a
// device. Opening it drops a float amount request still pending; "&Float"
// leaves the new request for the next system tick and closes the dialog.
#pragma once

#include "link/device_view.h"
#include "tools/window_support.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

class frmSetFloat : public QDialog {
    Q_OBJECT
public:
    frmSetFloat(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
                QWidget* parent = nullptr);

    int device() const { return snapshot_.index; }

signals:
    // The request was handed to the system thread (the dialog then closes).
    void requested();

private:
    void submit();

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    MessageFunction message_;
    QComboBox* country_;  // cmbCountry
    QLineEdit* float_;    // txtFloat
    QLineEdit* minPay_;   // txtMinPay
};

}  // namespace kestrova::tools
