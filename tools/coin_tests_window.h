// frmHopperTests: the coin recycler tests of one Coriva. While it runs, a
// cycle every 200 ms polls the device and reads its three real-time values;
// the list shows the last reading ("AVS: ", "AVC: ", "AVCT: " and "-"), and
// two plots show the values over the last minutes, since a trend reads
// faster than a list. "Pay" makes the next cycle ask for a test payout of
// 10.00. Each cycle is an operation on the system thread (run/coin_tests.h);
// the window never waits for it, and at most one is queued or running
// (tools/coin_test_cycle.h). Closing or hiding the window stops the cycle.
#pragma once

#include "link/device_view.h"
#include "run/coin_tests.h"
#include "tools/coin_test_cycle.h"
#include "tools/window_support.h"

#include <QDialog>
#include <QElapsedTimer>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

class TrendPlot;

class frmHopperTests : public QDialog {
    Q_OBJECT
public:
    // The window works on the device of `snapshot` (the one whose menu
    // opened it). A device that is not a Coriva gets a message once the
    // window shows, and Start stays off.
    frmHopperTests(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
                   QWidget* parent = nullptr);
    ~frmHopperTests() override;

    int device() const { return snapshot_.index; }
    const CoinTestCycle& cycle() const { return cycle_; }
    // The device is a Coriva of the current device list.
    bool usable() const { return usable_; }

signals:
    // A cycle was handed to the system thread.
    void cycleRequested();
    // A cycle's result came back and is shown.
    void cycleFinished(bool ok);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startClicked();
    void stopClicked();
    void payClicked();
    void runCycle();
    void showResult(const CoinCycleResult& result);
    void deviceListReplaced();
    void applyButtons();
    void setStatus(const QString& text);

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    MessageFunction message_;
    CoinTestCycle cycle_;
    bool usable_ = false;
    bool warned_ = false;
    QString payText_;  // what became of the last payout asked for
    QElapsedTimer clock_;

    QTimer* timer_;       // Timer1
    QListWidget* list_;   // List1
    QPushButton* pay_;    // Command1
    QPushButton* start_;  // Command2
    QPushButton* stop_;   // Command3
    QGroupBox* frame1_;   // Frame1: AVS and AVC
    QGroupBox* frame2_;   // Frame2: AVCT
    TrendPlot* pic1_;
    TrendPlot* pic2_;
    QLabel* status_;      // lblStatus
};

}  // namespace kestrova::tools
