// frmDevice: one device's window inside the main window. It shows the last
// snapshot of its device (title, the list of channels, minimum payouts,
// totals and Pellis slots, the event label), flashes its poll indicator,
// offers the production-test buttons, and hands every service request to
// the host (menus, dialogs) or to the system thread (device actions, request
// flags). It holds no device logic and never waits on a device.
#pragma once

#include "link/device_view.h"
#include "run/firmware_download.h"
#include "tools/device_menu_rules.h"
#include "tools/device_window_host.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrova::tools {

// ---- The list's logic, without widgets ---------------------------------------

// The rows of `after` to draw again: those that differ from the row at the
// same position in `before`, and those that have no row there.
std::vector<int> ChangedRows(const std::vector<DeviceListRow>& before,
                             const std::vector<DeviceListRow>& after);

// The channel indexes of the selected rows (positions in `rows`) that are
// channel rows, in row order; the other rows are not channels.
std::vector<int> ChannelsOfRows(const std::vector<DeviceListRow>& rows,
                                std::vector<int> selectedRows);

// The list's column widths in pixels, from the traditional widths in twips
// ("Country" 1200, "Value" 900, "Level" 800, "Route" 1000; 15 twips a pixel).
inline constexpr std::array<int, 4> kColumnWidths{80, 60, 53, 67};
// The tip's text is wrapped at this width (a longer word keeps its line).
inline constexpr int kTipMaxWidth = 80;
// The window's height, 5295 twips.
inline constexpr int kWindowHeight = 353;

// ---- The poll indicator ---------------------------------------------------

// shpLed: a small filled circle that flashes a colour for a time, then
// returns to its resting colour.
class LedIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LedIndicator(QWidget* parent = nullptr);
    QColor colour() const { return colour_; }
    // Shows `colour` and starts the one-shot timer; a flash while one is
    // showing restarts it.
    void flash(const QColor& colour, int ms);
    bool flashing() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rest();
    QColor colour_;
    QTimer* timer_;  // tmrLed
};

// ---- The window -----------------------------------------------------------

class frmDevice : public QWidget {
    Q_OBJECT
public:
    frmDevice(DeviceWindowHost& host, int device, QWidget* parent = nullptr);
    ~frmDevice() override;

    int device() const { return device_; }
    const DeviceSnapshot& snapshot() const { return snapshot_; }
    // The channel indexes of the selected channel rows, in row order.
    std::vector<int> selectedChannels() const;
    // What the device menu's rules need of this device now.
    DeviceMenuInput menuInput() const;
    // The list shows its selection (it is the active device window, or no
    // other one has been since).
    bool selectionShown() const { return selectionShown_; }
    QColor ledColour() const;
    // The information tip's text as shown (wrapped), empty while hidden.
    QString shownTip() const;

    // The device's operations, for the menu handlers of the host. They
    // return at once; what needs the device runs on the system thread and
    // `done`, when given, gets the result on this thread afterwards.
    void UpdateDeviceRoute(const QString& route, std::function<void(bool)> done = {});
    // Reads the error status and writes its events entry; `done` gets true
    // when the entry was written.
    void GetDeviceErrorStatus(std::function<void(bool)> done = {});
    void SetOptionLevel();
    void SetDeviceEmpty();
    void SetDeviceSmartEmpty();
    void SetDeviceReset();
    // Not for a Pellis.
    void SetPayByDenom();
    void SetFloatByDenom();
    void SetFloatRequest();
    // Asks for an update file of the device's type, from the folder its type's
    // last one came from, and hands it to the system thread's download.
    void SetFileDownload();

    // Closes the window without telling the host (the system closes its
    // windows itself, for a new start).
    void closeSilently();

public slots:
    // InitialiseDeviceData and RefreshDataDisplay: the window shows the
    // snapshot, drawing again only the rows that changed.
    void applySnapshot(const kestrova::DeviceSnapshot& snapshot);
    // FlashLed: `colour` as 0xRRGGBB for `ms` milliseconds.
    void flashLed(quint32 colour, int ms);
    void setEventLabel(const QString& text);
    void setTestButtonsEnabled(bool enabled);
    // The download's progress bars and picture, as the download reports them.
    void showDownload(const kestrova::DownloadView& view);
    // A download to this device runs: the busy cursor over the window.
    void setDownloadRunning(bool running);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildDownloadDisplay();
    void updateRow(QTreeWidgetItem* item, const DeviceListRow& row);
    void pressTest(int index);
    void requestMenu(const QPoint& global);
    void requestMenuFromKeyboard();
    void postTestRequest(int button);
    void showTip(const QPoint& global);
    void hideTip();
    QString wrappedInformation() const;
    void focusMoved(QWidget* now);
    void showSelection(bool shown);

    DeviceWindowHost& host_;
    int device_;
    QMetaObject::Connection focusWatch_;
    DeviceSnapshot snapshot_;
    bool initialised_ = false;
    bool silent_ = false;
    bool selectionShown_ = true;
    bool testsEnabled_ = true;  // as the system last set the test buttons
    bool downloading_ = false;

    QTreeWidget* list_;  // lv1
    LedIndicator* led_;  // shpLed
    QLabel* event_;      // lblEvent
    std::array<QPushButton*, 3> tests_{};  // bttnTest0..2
    QLabel* tip_;        // the information tip
    // The download display, hidden unless a download runs.
    QWidget* download_;
    QLabel* picDownload_;
    QLabel* ramStatus_;
    QProgressBar* ramBar_;
    QProgressBar* blockBar_;
};

}  // namespace kestrova::tools
