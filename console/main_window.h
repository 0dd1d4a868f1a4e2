// The console's one top-level window: the device windows in an MDI area,
// the tool bar that starts, runs and halts the cash system, the payout panel,
// the Pellis and KORD action frames, the events and comms-log windows and the
// menus. The cash system itself runs on the system thread; this window only
// queues actions onto it and shows what comes back.
#pragma once

#include "link/ui.h"
#include "platform/settings.h"
#include "run/system_thread.h"
#include "tools/device_window_host.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QDialog;
class QDockWidget;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QPushButton;
class QToolBar;

namespace kestrova::tools {
class frmDevice;
}

namespace kestrova::console {

class CommsLogWindow;
class EventsWindow;
class StatusWindow;

class MainWindow : public QMainWindow, public tools::DeviceWindowHost {
    Q_OBJECT
public:
    struct Options {
        SystemThread::Config system;
        std::string settingsFolder;  // the window's own settings; empty: the user's
        std::string manualFolder;    // the HTML manual; empty: the resource folder's
    };

    explicit MainWindow(Options options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The title: "ORV Kestrova  v" + major.minor.revision + " ".
    static QString title(int major, int minor, int revision);

    // DeviceWindowHost
    SystemThread& system() override { return system_; }
    bool running() const override;
    void showDeviceMenu(int device, const QPoint& where) override;
    void openLevelDialog(int device) override;
    void openDenominationDialog(int device, tools::DenominationMode mode) override;
    void openFloatDialog(int device) override;
    void deviceWindowClosed(int device) override;

    // The tool bar's buttons and the state they show.
    QAction* startAction() const { return actStart_; }
    QAction* runAction() const { return actRun_; }
    QAction* haltAction() const { return actHalt_; }
    RunState runState() const { return runState_; }
    // The system has operator actions queued or running.
    bool busy() const { return busy_; }

    // The payout panel and the action frames.
    QLineEdit* amountToPay() const { return txtPay_; }
    QLineEdit* amountPaid() const { return txtPaid_; }
    QPushButton* payButton() const { return bttnPay_; }
    QComboBox* currencySelector() const { return cmbCountry_; }
    QGroupBox* runFrame() const { return frmSystem_; }
    QGroupBox* pellisFrame() const { return framePellis_; }
    QGroupBox* kordFrame() const { return frameKORDUnit_; }
    QPushButton* pellisButton(int index) const { return bttnPellis_[std::size_t(index)]; }
    QPushButton* cashboxLockButton() const { return bttnCashboxLock_; }
    QLabel* barcodeLabel() const { return lblBarcodeValue_; }

    EventsWindow* eventsWindow() const { return events_; }
    CommsLogWindow* commsLogWindow() const { return commsLog_; }
    StatusWindow* statusWindow() const { return status_; }
    // The window of device `index`, or nullptr.
    tools::frmDevice* deviceWindow(int index) const;
    QMdiSubWindow* deviceSubWindow(int index) const;
    QMdiArea* mdiArea() const { return mdi_; }
    // The device menu as last prepared for a device (for tests and the keyboard).
    QMenu* deviceMenu() const { return mnuOptions_; }
    // Prepares the device menu's items for `device` without showing it.
    void prepareDeviceMenu(int device);

public slots:
    void startSystem();
    void runSystem();
    void haltSystem();
    void pay();
    void showCommsLog(bool show);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildActions();
    void buildMenus();
    void buildDeviceMenu();
    void buildPanels();
    void connectSystem();
    void applyRunState(RunState state);
    // A firmware download to `device` started or ended.
    void setDownloadActive(int device, bool active);
    void showEventsWindow();
    void applyMainWindowState(const MainWindowState& state);
    void showMessage(const MessageRequest& request);
    void openDeviceWindow(int device, const DeviceSnapshot& snapshot);
    void closeDeviceWindows();
    // Places the device windows: the first Pellis top left, the others tiled;
    // with `useSaved`, a window the operator placed before goes back there.
    void arrangeDeviceWindows(bool useSaved);
    void saveDeviceLayout(std::size_t device);
    // Every device window is where the last arrangement put it.
    bool stillArranged() const;
    // Help > Contents and Help > Search: the manual at context 20.
    void help();
    void errorStatus();
    // Shows a tool window that deletes itself when closed.
    void showTool(QDialog* tool, bool modal);
    void openDeviceOptions(int device);
    void openSendCommand(int device);
    void openTransactionLog(int device);
    void openCoinTests(int device);
    void setInterface(int device, const QString& code);
    void setLogLocation();
    void toggleLogFile(bool on);
    void openPreferences();
    void openPasswordWindow();
    void openAbout();
    // File > Download update file: a file, then the stand-alone update window.
    void openUpdateWindow();
    void pellisClicked(int index);
    void cashboxLockClicked();
    void setCashboxUnlocked(bool unlocked);
    void restoreLayout();
    void saveLayout();
    QString deviceLayoutKey(const DeviceSnapshot& snapshot) const;

    Options options_;
    SettingsStore settings_;
    SystemThread system_;
    RunState runState_ = RunState::NoSystem;
    // The device a firmware download runs to, or -1.
    int downloadingTo_ = -1;
    bool busy_ = false;
    bool shutDownDone_ = false;
    bool shuttingDown_ = false;
    bool eventsSized_ = false;
    bool layoutRestored_ = false;
    int selectedDevice_ = 0;
    QString manualFolder_;
    QPointer<QDialog> helpWindow_;

    QMdiArea* mdi_ = nullptr;
    QToolBar* tb1_ = nullptr;
    QAction* actStart_ = nullptr;
    QAction* actRun_ = nullptr;
    QAction* actHalt_ = nullptr;
    QAction* mnuRunCombined_ = nullptr;
    QAction* mnuUpdate_ = nullptr;
    QMenu* mnuLogFile_ = nullptr;
    QAction* mnuLogFileEnable_ = nullptr;
    QMenu* mnuOptions_ = nullptr;
    QMenu* mnuSetRoute_ = nullptr;
    QMenu* mnuSetInterface_ = nullptr;
    std::vector<QAction*> deviceMenuActions_;

    QGroupBox* frmSystem_ = nullptr;
    QComboBox* cmbCountry_ = nullptr;
    QLineEdit* txtPay_ = nullptr;
    QLineEdit* txtPaid_ = nullptr;
    QPushButton* bttnPay_ = nullptr;
    QGroupBox* framePellis_ = nullptr;
    std::array<QPushButton*, 2> bttnPellis_{};
    QGroupBox* frameKORDUnit_ = nullptr;
    QPushButton* bttnCashboxLock_ = nullptr;
    QLabel* lblBarcodeValue_ = nullptr;

    QDockWidget* eventsDock_ = nullptr;
    EventsWindow* events_ = nullptr;
    QDockWidget* commsDock_ = nullptr;
    CommsLogWindow* commsLog_ = nullptr;
    StatusWindow* status_ = nullptr;

    std::array<QMdiSubWindow*, kMaxDeviceWindows> deviceWindows_{};
    std::array<QRect, kMaxDeviceWindows> arranged_;
    bool arrangedWithSaved_ = false;
};

}  // namespace kestrova::console
