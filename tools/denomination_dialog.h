// frmSetPayoutDenom: a device's channels with a wanted quantity per channel,
// for a payout by denomination (how many of each to pay) or a float by
// denomination (how many of each to keep). The request runs on the system
// thread; the dialog closes once it is asked for.
#pragma once

#include "link/device_view.h"
#include "tools/device_window_host.h"
#include "tools/window_support.h"

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

// One channel's row of the dialog, as text.
struct DenominationRow {
    QString denomination;  // "EUR 5.00"
    QString level;         // the stored level
    QString route;         // "Payout", "Cashbox"
    QString request;       // the box's first text
    bool requestEnabled = true;
};

// Every channel of the device, zero-value ones too. The box starts at "0"
// for a payout (disabled when nothing of the channel is stored) and at the
// stored level for a float.
std::vector<DenominationRow> DenominationRows(const DeviceSnapshot& snapshot,
                                              DenominationMode mode);

// The dialog's first height in pixels: 1000 twips a channel, 4000 for a
// device with one channel (15 twips a pixel).
int DenominationDialogHeight(int channelCount);

class frmSetPayoutDenom : public QDialog {
    Q_OBJECT
public:
    frmSetPayoutDenom(SystemThread& system, const DeviceSnapshot& snapshot, DenominationMode mode,
                      MessageFunction message, QWidget* parent = nullptr);

    DenominationMode mode() const { return mode_; }
    int device() const { return snapshot_.index; }

signals:
    // The request was handed to the system thread (the dialog then closes).
    void requested();

private:
    void submit();

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    DenominationMode mode_;
    MessageFunction message_;
    std::vector<QLineEdit*> boxes_;  // txtReq0..
    QPushButton* submit_;            // bttnPayout
};

}  // namespace kestrova::tools
