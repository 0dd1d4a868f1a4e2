// frmSetKey and frmSetHostKey: eight hexadecimal key boxes for one device,
// box 0 the least significant byte of the key's low half. Set refuses a byte
// above 7F; otherwise it leaves the new key in the device record for the
// options dialog's Apply and closes. The boxes hide what they hold until
// "Show key" is ticked, and are emptied as the dialog closes.
#pragma once

#include "devices/option_values.h"
#include "link/device_view.h"
#include "tools/window_support.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QPushButton;

namespace kestrova {
class SystemThread;
struct RunContext;
}

namespace kestrova::tools {

class HexByteRow;

class KeyEntryDialog : public QDialog {
    Q_OBJECT
public:
    HexByteRow* boxes() const { return boxes_; }

protected:
    // Hands the key to the device record on the system thread.
    using ChooseKey = std::function<bool(RunContext& run, int device, const KeyBytes& key)>;

    KeyEntryDialog(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
                   QWidget* parent, const QString& objectName, const QString& caption,
                   const QString& label, const QString& boxPrefix, ChooseKey choose);

    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    QPushButton* set_;  // bttnSet

private:
    void submit();
    void showKey(bool shown);

    MessageFunction message_;
    ChooseKey choose_;
    HexByteRow* boxes_;
    QCheckBox* show_;
};

// A new eVXP key for the device itself, sent to it by Apply.
class frmSetKey : public KeyEntryDialog {
    Q_OBJECT
public:
    frmSetKey(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
              QWidget* parent = nullptr);
};

// A new host fixed key for the device, stored by Apply. The boxes start with
// the key the host uses now; Set waits until it has arrived.
class frmSetHostKey : public KeyEntryDialog {
    Q_OBJECT
public:
    frmSetHostKey(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
                  QWidget* parent = nullptr);
};

}  // namespace kestrova::tools
