// frmSetValue ("Set Level"): one typed number. In level mode, Enter sets
// the stored level of the device window's selected channels; the byte and
// country modes, which write into the raw command utility's packet, share
// the dialog and its mode numbers.
#pragma once

#include "link/device_view.h"
#include "tools/window_support.h"

#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

enum class ValueMode { Level = 0, OneByte = 1, TwoBytes = 2, FourBytes = 3, Country = 4 };

class frmSetValue : public QDialog {
    Q_OBJECT
public:
    // Level mode for the device of `snapshot`: `selectedChannels` gives the
    // channels to set when Enter is pressed (the device window's selection
    // then).
    frmSetValue(SystemThread& system, const DeviceSnapshot& snapshot,
                std::function<std::vector<int>()> selectedChannels, MessageFunction message,
                QWidget* parent = nullptr);

    ValueMode mode() const { return mode_; }
    int device() const { return snapshot_.index; }

signals:
    // The level loop has ended; `done` when every channel got its level.
    void levelsSet(bool done);

private:
    void enterPressed();
    void setLevels();

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    ValueMode mode_;
    std::function<std::vector<int>()> selectedChannels_;
    MessageFunction message_;
    QLineEdit* value_;     // txtValue
    QComboBox* country_;   // cmbCountry, shown in country mode only
};

}  // namespace kestrova::tools
