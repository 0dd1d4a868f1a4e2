// frmDeviceOptions: one device's bus address, eVXP keys, KORD switch and coin
// recycler user options, one row each. A double click on a row (or Enter or
// F2) edits it in place: the user options and the KORD switch cycle through
// their values, the address and the keys open their dialogs. Apply writes
// every pending edit of every device of the system, resets the devices that
// need it, reconnects the system and closes the dialog; after a failure the
// dialog stays open with Apply enabled again. Cancel closes it and leaves the
// edits pending in the device records for a later Apply.
#pragma once

#include "link/device_view.h"
#include "run/device_options.h"
#include "tools/window_support.h"

#include <QDialog>

#include <optional>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

// The list's column widths in pixels: "Parameter" 2000 twips, "Value" 2500
// (15 twips a pixel); the "Device" column is hidden.
inline constexpr int kParameterColumnWidth = 133;
inline constexpr int kValueColumnWidth = 167;

class frmDeviceOptions : public QDialog {
    Q_OBJECT
public:
    // Binds the dialog to the snapshot's device and reads its options on the
    // system thread; the rows appear when they have been read.
    frmDeviceOptions(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
                     QWidget* parent = nullptr);

    int device() const { return snapshot_.index; }
    // The options have been read and the rows shown.
    bool loaded() const { return view_.has_value(); }
    // Apply is running on the system thread.
    bool applying() const { return applying_; }

    // Edits the row with this parameter, as a double click on it does.
    void editParameter(OptionParameter parameter);

signals:
    // Apply ended: `done` when every device was done (the dialog then closes).
    void applied(bool done);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showView(const DeviceOptionsView& view);
    void showRows();
    void editItem(QTreeWidgetItem* item);
    void changed();
    void apply();

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    MessageFunction message_;
    std::optional<DeviceOptionsView> view_;
    bool applying_ = false;

    QLabel* instructions_;  // lblins
    QTreeWidget* list_;     // lv1
    QPushButton* apply_;    // bttnSetChanges
    QPushButton* cancel_;   // bttnCancel
};

}  // namespace kestrova::tools
