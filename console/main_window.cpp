/*
 * The main console window, the GUI side of a SystemThread. The constructor builds the actions, the
 * menus, the device pop-up menu and the payout, Pellis and KORD panels, and the two docks. It then
 * connects the system's signals, restores the saved layout and starts the system thread. Signals
 * from the system drive the run state, the panels, the device MDI windows (held by device index in
 * deviceWindows_) and message boxes whose answers go back through answer(); operator commands go
 * to the system through its calls. Device-window geometry is stored as Base64 QDataStream text in
 * a separate layout section, and arranged_ remembers where windows were put so that a resize
 * re-arranges only windows the operator has not moved. Closing is two-step: the first close is
 * refused while the system shuts down, and shutDownFinished closes again to save the layout and
 * quit.
 */
#include "console/main_window.h"

#include "console/about_box.h"
#include "console/comms_log_window.h"
#include "console/events_window.h"
#include "console/help_window.h"
#include "console/message_box.h"
#include "console/password_window.h"
#include "console/preferences_dialog.h"
#include "console/status_window.h"
#include "console/update_window.h"
#include "console/window_arrangement.h"
#include "devices/discovery.h"
#include "platform/folders.h"
#include "platform/settings_keys.h"
#include "run/main_window_actions.h"
#include "tools/denomination_dialog.h"
#include "tools/device_menu_rules.h"
#include "tools/device_options_dialog.h"
#include "tools/device_window.h"
#include "tools/coin_tests_window.h"
#include "tools/float_dialog.h"
#include "tools/interface_setting.h"
#include "tools/kord_logs_window.h"
#include "tools/send_command_window.h"
#include "tools/value_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrova::console {

namespace {

using tools::DeviceMenuItem;

// The window's own layout (sizes, positions, docks, device windows) is kept
// apart from the system's settings.
constexpr std::string_view kLayoutApplication = "Kestrova Windows";
// One section holds every layout key: the main window's geometry and dock state, and one entry per
// device window.
constexpr std::string_view kLayoutSection = "Layout";

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The settings store holds text, so binary layout data (saveGeometry, saveState, QDataStream
// bytes) is stored as Base64; bytesFrom reverses this.
std::string bytesText(const QByteArray& bytes)
{
    return bytes.toBase64().toStdString();
}

// An empty string decodes to an empty array, which restoreLayout treats as nothing saved and
// arrangeDeviceWindows reads as no rectangle.
QByteArray bytesFrom(const std::string& text)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(text));
}

}  // namespace

// For (1, 4, 2) this gives "ORV Kestrova  v1.4.2 ", with the two spaces before v and the trailing
// space that the literal has.
QString MainWindow::title(int major, int minor, int revision)
{
    return QStringLiteral("ORV Kestrova  v%1.%2.%3 ").arg(major).arg(minor).arg(revision);
}

// Order matters. The actions exist before the menus add them, and the panels and docks exist
// before connectSystem's handlers use them. restoreLayout runs after the docks exist so
// restoreState can place them. The system thread starts last, once every handler is connected.
MainWindow::MainWindow(Options options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      settings_(options_.settingsFolder),
      system_(options_.system)
{
    setObjectName("MDIForm1");
    setWindowTitle(title(KESTROVA_VERSION_MAJOR, KESTROVA_VERSION_MINOR, KESTROVA_VERSION_PATCH));
    setWindowIcon(QIcon(":/icons/kestrova.svg"));

    // An empty manualFolder option falls back to ManualFolder(); help() looks pages up in
    // whichever folder is chosen here.
    manualFolder_ = options_.manualFolder.empty() ? ManualFolder() : qs(options_.manualFolder);

    mdi_ = new QMdiArea(this);
    mdi_->setObjectName("mdiArea");
    mdi_->setAccessibleName(tr("Device windows"));
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Filtering the viewport lets eventFilter see the device area's resizes and re-arrange windows
    // the operator has not moved.
    mdi_->viewport()->installEventFilter(this);

    buildActions();
    buildMenus();
    buildDeviceMenu();
    buildPanels();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mdi_, 1);
    auto* frames = new QHBoxLayout;
    frames->setContentsMargins(6, 0, 6, 6);
    frames->addWidget(frmSystem_);
    frames->addWidget(frameKORDUnit_);
    frames->addWidget(framePellis_);
    frames->addStretch(1);
    layout->addLayout(frames);
    setCentralWidget(central);

    events_ = new EventsWindow(settings_, this);
    events_->setWindowIcon(windowIcon());
    eventsDock_ = new QDockWidget(tr("System Events"), this);
    eventsDock_->setObjectName("dockEvents");
    eventsDock_->setWidget(events_);
    addDockWidget(Qt::RightDockWidgetArea, eventsDock_);
    // Both docks start hidden; showEventsWindow and the comms-log handler show them when text
    // first arrives.
    eventsDock_->hide();

    commsLog_ = new CommsLogWindow(this);
    commsDock_ = new QDockWidget(tr("eVXP coms"), this);
    commsDock_->setObjectName("dockComms");
    commsDock_->setWidget(commsLog_);
    addDockWidget(Qt::BottomDockWidgetArea, commsDock_);
    commsDock_->hide();

    status_ = new StatusWindow(this);
    statusBar()->showMessage(tr("Ready"));

    // Start-up settings: the log file's menu check mark follows LOGENABLED,
    // and the comms-log window is shown when COMS_LOG_ENABLE asks for it.
    mnuLogFileEnable_->setChecked(readBool(settings_, keys::kLogEnabled));
    // mkpath also succeeds when the ZELDDATA folder already exists, so this is harmless on every
    // start.
    QDir().mkpath(qs(dataFolder()) + "/ZELDDATA");

    connectSystem();
    // The actions are set to their NoSystem state before any signal arrives: Start-up and Run ZELD
    // System are enabled, Run and Halt are not.
    applyRunState(RunState::NoSystem);
    restoreLayout();
    // This must come after restoreLayout, which hides both docks; showing the comms dock earlier
    // would be undone.
    if (readBool(settings_, keys::kComsLogEnable)) showCommsLog(true);
    system_.start();
}

MainWindow::~MainWindow()
{
    // The tool windows still talk to the system as they close (a coin test
    // stops its cycle): they go while the system thread is still there.
    qDeleteAll(findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly));
}

void MainWindow::buildActions()
{
    actStart_ = new QAction(QIcon(":/icons/start-system.svg"), tr("&Start-up"), this);
    actStart_->setObjectName("StartSystem");
    actStart_->setToolTip(tr("Start the system"));
    actRun_ = new QAction(QIcon(":/icons/run.svg"), tr("&Run"), this);
    actRun_->setObjectName("Run");
    actRun_->setToolTip(tr("Run the system"));
    actHalt_ = new QAction(QIcon(":/icons/halt.svg"), tr("&Halt"), this);
    actHalt_->setObjectName("Halt");
    actHalt_->setToolTip(tr("Halt the system"));
    connect(actStart_, &QAction::triggered, this, &MainWindow::startSystem);
    connect(actRun_, &QAction::triggered, this, &MainWindow::runSystem);
    connect(actHalt_, &QAction::triggered, this, &MainWindow::haltSystem);

    tb1_ = addToolBar(tr("System"));
    tb1_->setObjectName("tb1");
    tb1_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tb1_->setIconSize(QSize(24, 24));
    tb1_->addSeparator();
    tb1_->addAction(actStart_);
    tb1_->addSeparator();
    tb1_->addAction(actRun_);
    tb1_->addSeparator();
    tb1_->addAction(actHalt_);
    tb1_->addSeparator();
}

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName("mnuFile");
    mnuUpdate_ = file->addAction(tr("&Download update file"), this, &MainWindow::openUpdateWindow);
    mnuUpdate_->setObjectName("mnuUpdate");
    file->addSeparator();
    // Exit goes through close() and so through closeEvent's shutdown sequence, not an immediate
    // quit.
    QAction* exit = file->addAction(tr("E&xit"), this, &QWidget::close);
    exit->setObjectName("mnuFileExit");
    exit->setShortcut(QKeySequence::Quit);

    // The tool bar's actions, for the keyboard: a tool button shows no
    // mnemonic, and Alt+H belongs to the Help menu.
    QMenu* systemMenu = menuBar()->addMenu(tr("&System"));
    systemMenu->setObjectName("mnuSystem");
    actStart_->setShortcut(Qt::Key_F5);
    actRun_->setShortcut(Qt::Key_F6);
    actHalt_->setShortcut(Qt::SHIFT | Qt::Key_F5);
    systemMenu->addAction(actStart_);
    systemMenu->addAction(actRun_);
    systemMenu->addAction(actHalt_);

    QMenu* utilities = menuBar()->addMenu(tr("&Utilites"));
    utilities->setObjectName("mnuUtilites");
    // Run ZELD System calls the same startSystem as Start-up; startSystem accepts it while either
    // of the two is enabled.
    mnuRunCombined_ = utilities->addAction(tr("&Run ZELD System"), this, &MainWindow::startSystem);
    mnuRunCombined_->setObjectName("mnuRunCombined");
    QAction* options = utilities->addAction(tr("&Options"), this, &MainWindow::openPreferences);
    options->setObjectName("mnuOptionsSet");
    utilities->addSeparator();
    mnuLogFile_ = utilities->addMenu(tr("&Log File"));
    mnuLogFile_->setObjectName("mnuLogFile");
    QAction* location =
        mnuLogFile_->addAction(tr("Set LogFile Lo&cation"), this, &MainWindow::setLogLocation);
    location->setObjectName("mnuSrtLogLocation");
    mnuLogFileEnable_ = mnuLogFile_->addAction(tr("Log &File Enable"));
    mnuLogFileEnable_->setObjectName("mnuLogFileEnable");
    mnuLogFileEnable_->setCheckable(true);
    // This is toggled, not triggered, so the constructor's setChecked from LOGENABLED also fires
    // toggleLogFile when the value changes, writing the same value back.
    connect(mnuLogFileEnable_, &QAction::toggled, this, &MainWindow::toggleLogFile);

    QMenu* window = menuBar()->addMenu(tr("&Window"));
    window->setObjectName("mnuWindow");
    window->addAction(tr("&Tile"), mdi_, &QMdiArea::tileSubWindows);
    window->addAction(tr("&Cascade"), mdi_, &QMdiArea::cascadeSubWindows);
    // Passing false places windows by the computed arrangement only and ignores the positions
    // saved per device.
    window->addAction(tr("&Arrange Device Windows"), this, [this] { arrangeDeviceWindows(false); });
    window->addSeparator();
    window->addAction(tr("Next Window"), QKeySequence::NextChild, mdi_,
                      &QMdiArea::activateNextSubWindow);
    window->addAction(tr("Previous Window"), QKeySequence::PreviousChild, mdi_,
                      &QMdiArea::activatePreviousSubWindow);
    window->addSeparator();
    QAction* showEvents = window->addAction(tr("System &Events"));
    showEvents->setCheckable(true);
    connect(showEvents, &QAction::triggered, this, [this](bool on) { eventsDock_->setVisible(on); });
    // The check mark is refreshed each time the menu opens, because the dock can also be closed by
    // its own title-bar button.
    connect(window, &QMenu::aboutToShow, this,
            [this, showEvents] { showEvents->setChecked(eventsDock_->isVisible()); });

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName("mnuHelp");
    QAction* contents = help->addAction(tr("&Contents"), this, &MainWindow::help);
    contents->setObjectName("mnuHelpContents");
    contents->setShortcut(QKeySequence::HelpContents);
    QAction* search = help->addAction(tr("&Search"), this, &MainWindow::help);
    search->setObjectName("mnuHelpSearch");
    QAction* password = help->addAction(tr("&Password"), this, &MainWindow::openPasswordWindow);
    password->setObjectName("mnuPassword");
    QAction* about = help->addAction(tr("&About"), this, &MainWindow::openAbout);
    about->setObjectName("mnuHelpAbout");
}

void MainWindow::buildDeviceMenu()
{
    // The device menu that a device window pops up: not on the menu bar.
    mnuOptions_ = new QMenu(tr("&Options"), this);
    mnuOptions_->setObjectName("mnuOptions");
    mnuOptions_->setToolTipsVisible(true);
    // There is one slot per DeviceMenuItem, indexed by its value; prepareDeviceMenu walks this
    // vector to enable items and skips null slots.
    deviceMenuActions_.assign(tools::kDeviceMenuItemCount, nullptr);
    // add stores the action under its item, so a later add for the same item replaces the earlier
    // entry in deviceMenuActions_.
    auto add = [this](QMenu* menu, DeviceMenuItem item, const QString& caption, const char* name,
                      auto slot) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, slot);
        deviceMenuActions_[std::size_t(item)] = action;
        return action;
    };
    // on wraps a call on the selected device's window. If that window has gone between opening the
    // menu and choosing the item, nothing happens.
    auto on = [this](auto call) {
        return [this, call] {
            if (tools::frmDevice* w = deviceWindow(selectedDevice_)) call(*w);
        };
    };

    mnuSetRoute_ = mnuOptions_->addMenu(tr("Set &Route"));
    mnuSetRoute_->setObjectName("mnuSetRoute");
    deviceMenuActions_[std::size_t(DeviceMenuItem::SetRoute)] = mnuSetRoute_->menuAction();
    add(mnuSetRoute_, DeviceMenuItem::SetRoute, tr("&Payout"), "mnuPayout",
        on([](tools::frmDevice& w) { w.UpdateDeviceRoute(QStringLiteral("Payout")); }));
    add(mnuSetRoute_, DeviceMenuItem::SetRoute, tr("&Cashbox"), "mnuCashBox",
        on([](tools::frmDevice& w) { w.UpdateDeviceRoute(QStringLiteral("Cashbox")); }));
    // The two route items each overwrote the SetRoute slot, so this puts the submenu's own action
    // back; the rules then enable or disable the whole submenu.
    deviceMenuActions_[std::size_t(DeviceMenuItem::SetRoute)] = mnuSetRoute_->menuAction();

    add(mnuOptions_, DeviceMenuItem::SetLevel, tr("Set & Level"), "mnuSetLevel",
        on([](tools::frmDevice& w) { w.SetOptionLevel(); }));
    add(mnuOptions_, DeviceMenuItem::Empty, tr("&Empty"), "mnuEmpty",
        on([](tools::frmDevice& w) { w.SetDeviceEmpty(); }));
    add(mnuOptions_, DeviceMenuItem::SmartEmpty, tr("Smar&t Empty"), "mnuSmartEmpty",
        on([](tools::frmDevice& w) { w.SetDeviceSmartEmpty(); }));
    add(mnuOptions_, DeviceMenuItem::Reset, tr("&Reset"), "mnuReset",
        on([](tools::frmDevice& w) { w.SetDeviceReset(); }));
    add(mnuOptions_, DeviceMenuItem::SetOptions, tr("Set &Options"), "mnuSetOptions",
        [this] { openDeviceOptions(selectedDevice_); });
    mnuOptions_->addSeparator();
    add(mnuOptions_, DeviceMenuItem::Float, tr("&Float"), "mnuFloat",
        on([](tools::frmDevice& w) { w.SetFloatRequest(); }));
    add(mnuOptions_, DeviceMenuItem::PayByDenom, tr("&Pay by denomination"), "mnuPayByDenom",
        on([](tools::frmDevice& w) { w.SetPayByDenom(); }));
    add(mnuOptions_, DeviceMenuItem::FloatByDenom, tr("F&loat by Denomination"),
        "mnuFloatByDenom", on([](tools::frmDevice& w) { w.SetFloatByDenom(); }));
    mnuOptions_->addSeparator();
    // A member-function pointer: connect calls errorStatus on this, which acts on selectedDevice_
    // like the other items.
    add(mnuOptions_, DeviceMenuItem::GetErrorStatus, tr("Get &Error Status"), "mnuGetErrorStatus",
        &MainWindow::errorStatus);
    add(mnuOptions_, DeviceMenuItem::CoinTests, tr("&Coriva Tests"), "mnuSendCal",
        [this] { openCoinTests(selectedDevice_); });
    add(mnuOptions_, DeviceMenuItem::TransactionLog, tr("View Transaction Log"),
        "mnuTransactionLog", [this] { openTransactionLog(selectedDevice_); });
    add(mnuOptions_, DeviceMenuItem::DownloadFile, tr("&Download Update file"), "mnuDownloadFile",
        on([](tools::frmDevice& w) { w.SetFileDownload(); }));
    add(mnuOptions_, DeviceMenuItem::SendCommand, tr("Send VXP &Command"), "mnuSendCommand",
        [this] { openSendCommand(selectedDevice_); });
    mnuSetInterface_ = mnuOptions_->addMenu(tr("Set &Interface"));
    mnuSetInterface_->setObjectName("mnuSetInterface");
    mnuSetInterface_->setToolTipsVisible(true);
    add(mnuSetInterface_, DeviceMenuItem::CC1, tr("&CC1"), "mnuCC1",
        [this] { setInterface(selectedDevice_, QStringLiteral("CC1")); });
    add(mnuSetInterface_, DeviceMenuItem::CC2, tr("&CC2"), "mnuCC2",
        [this] { setInterface(selectedDevice_, QStringLiteral("CC2")); });
    add(mnuSetInterface_, DeviceMenuItem::CCT, tr("&CCT"), "mnuCCT",
        [this] { setInterface(selectedDevice_, QStringLiteral("CCT")); });
    // The SetInterface slot holds the submenu's action; prepareDeviceMenu still enables it after
    // applying the rules.
    deviceMenuActions_[std::size_t(DeviceMenuItem::SetInterface)] = mnuSetInterface_->menuAction();
}

void MainWindow::buildPanels()
{
    // The run frame: the payout panel.
    frmSystem_ = new QGroupBox(tr("Payout"), this);
    frmSystem_->setObjectName("frmSystem");
    auto* form = new QGridLayout(frmSystem_);
    QFont amountFont = font();
    // Amounts are drawn 1.3 times the window's font size, for example 10 pt becomes 13 pt.
    amountFont.setPointSizeF(amountFont.pointSizeF() * 1.3);
    cmbCountry_ = new QComboBox(frmSystem_);
    cmbCountry_->setObjectName("cmbCountry");
    cmbCountry_->setAccessibleName(tr("Currency"));
    auto* currencyLabel = new QLabel(tr("C&urrency"), frmSystem_);
    currencyLabel->setBuddy(cmbCountry_);
    txtPay_ = new QLineEdit(QStringLiteral("0.00"), frmSystem_);
    txtPay_->setObjectName("txtPay");
    txtPay_->setAccessibleName(tr("Amount To Pay"));
    txtPay_->setFont(amountFont);
    txtPay_->setAlignment(Qt::AlignRight);
    // The filter handles focus and key presses in the amount field before the line edit does; see
    // eventFilter.
    txtPay_->installEventFilter(this);
    auto* payLabel = new QLabel(tr("Amount &To Pay"), frmSystem_);
    payLabel->setBuddy(txtPay_);
    txtPaid_ = new QLineEdit(QStringLiteral("0.00"), frmSystem_);
    txtPaid_->setObjectName("txtPaid");
    txtPaid_->setAccessibleName(tr("Amount Paid"));
    txtPaid_->setReadOnly(true);
    txtPaid_->setFont(amountFont);
    txtPaid_->setAlignment(Qt::AlignRight);
    auto* paidLabel = new QLabel(tr("Amount P&aid"), frmSystem_);
    paidLabel->setBuddy(txtPaid_);
    bttnPay_ = new QPushButton(tr("&Payout"), frmSystem_);
    bttnPay_->setObjectName("bttnPay");
    bttnPay_->setEnabled(false);
    // Enter pays once a split has handed Pay the focus.
    bttnPay_->setAutoDefault(true);
    connect(bttnPay_, &QPushButton::clicked, this, &MainWindow::pay);
    // Each currency choice goes to the system by index; the currenciesChanged handler blocks this
    // signal while it refills the list.
    connect(cmbCountry_, &QComboBox::currentIndexChanged, this,
            [this](int index) { system_.selectCurrency(index); });
    form->addWidget(currencyLabel, 0, 0);
    form->addWidget(cmbCountry_, 1, 0);
    form->addWidget(payLabel, 0, 1);
    form->addWidget(txtPay_, 1, 1);
    form->addWidget(paidLabel, 0, 2);
    form->addWidget(txtPaid_, 1, 2);
    form->addWidget(bttnPay_, 1, 3);

    // The Pellis frame.
    framePellis_ = new QGroupBox(tr("Pellis Actions"), this);
    framePellis_->setObjectName("framePellis");
    auto* pellis = new QHBoxLayout(framePellis_);
    auto* pellisLabel = new QLabel(tr("Pellis"), framePellis_);
    pellis->addWidget(pellisLabel);
    const QString captions[2] = {tr("Pay &Next Note"), tr("S&tack Next Note")};
    for (int i = 0; i < 2; ++i) {
        bttnPellis_[std::size_t(i)] = new QPushButton(captions[i], framePellis_);
        bttnPellis_[std::size_t(i)]->setObjectName(QStringLiteral("bttnPellis%1").arg(i));
        connect(bttnPellis_[std::size_t(i)], &QPushButton::clicked, this,
                [this, i] { pellisClicked(i); });
        pellis->addWidget(bttnPellis_[std::size_t(i)]);
    }

    // The KORD frame.
    frameKORDUnit_ = new QGroupBox(tr("KORD Actions"), this);
    frameKORDUnit_->setObjectName("frameKORDUnit");
    auto* kord = new QGridLayout(frameKORDUnit_);
    auto* kordLabel = new QLabel(tr("KORD"), frameKORDUnit_);
    kordLabel->setObjectName("lblKORD");
    bttnCashboxLock_ = new QPushButton(frameKORDUnit_);
    bttnCashboxLock_->setObjectName("bttnCashboxLock");
    bttnCashboxLock_->setIconSize(QSize(24, 24));
    connect(bttnCashboxLock_, &QPushButton::clicked, this, &MainWindow::cashboxLockClicked);
    // The button starts locked: it offers Unlock and stores unlocked=false, which
    // cashboxLockClicked reads to choose the request.
    setCashboxUnlocked(false);
    auto* barcodeCaption = new QLabel(tr("Barcode: "), frameKORDUnit_);
    barcodeCaption->setObjectName("lblBarcode");
    lblBarcodeValue_ = new QLabel(QStringLiteral("00000000"), frameKORDUnit_);
    lblBarcodeValue_->setObjectName("lblBarcodeValue");
    lblBarcodeValue_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
    lblBarcodeValue_->setAccessibleName(tr("Bag barcode"));
    kord->addWidget(kordLabel, 0, 0);
    // The lock button spans both rows of column 1, so the barcode value sits in column 2.
    kord->addWidget(bttnCashboxLock_, 0, 1, 2, 1);
    kord->addWidget(barcodeCaption, 1, 0);
    kord->addWidget(lblBarcodeValue_, 1, 2);

    // The three frames stay hidden until applyMainWindowState shows them from the system's state.
    frmSystem_->hide();
    framePellis_->hide();
    frameKORDUnit_->hide();
}

void MainWindow::connectSystem()
{
    // Signals that name a device are dropped when no window is open for that index, because
    // deviceWindow returns null.
    connect(&system_, &SystemThread::messageBoxRequested, this, &MainWindow::showMessage);
    connect(&system_, &SystemThread::statusLine, this, [this](const QString& line) {
        // Status lines are dropped unless the status window is shown; startSystem shows it, and
        // deviceWindowsShown or the end of busy hides it.
        if (!status_->isVisible()) return;
        status_->addLine(line);
    });
    connect(&system_, &SystemThread::eventsText, this, [this](const QString& text) {
        showEventsWindow();
        events_->appendText(text);
    });
    // Lines are appended even while the dock is hidden; the dock only appears by itself when
    // COMS_LOG_ENABLE is set.
    connect(&system_, &SystemThread::commsLogLines, this, [this](const QStringList& lines) {
        commsLog_->appendLines(lines);
        if (!commsDock_->isVisible() && readBool(settings_, keys::kComsLogEnable))
            commsDock_->show();
    });
    connect(&system_, &SystemThread::mainWindowChanged, this, &MainWindow::applyMainWindowState);
    connect(&system_, &SystemThread::runStateChanged, this, &MainWindow::applyRunState);
    connect(&system_, &SystemThread::currenciesChanged, this,
            [this](const QStringList& currencies, int selected) {
                // Blocking currentIndexChanged while refilling stops clear and addItems from
                // sending intermediate indexes back to the system.
                const QSignalBlocker block(cmbCountry_);
                cmbCountry_->clear();
                cmbCountry_->addItems(currencies);
                cmbCountry_->setCurrentIndex(selected);
            });
    connect(&system_, &SystemThread::deviceWindowOpened, this, &MainWindow::openDeviceWindow);
    connect(&system_, &SystemThread::deviceWindowsClosed, this, &MainWindow::closeDeviceWindows);
    connect(&system_, &SystemThread::deviceWindowsShown, this, [this] {
        status_->hide();
        showEventsWindow();
        // Arranged once the events window has taken its place.
        QTimer::singleShot(0, this, [this] { arrangeDeviceWindows(true); });
    });
    connect(&system_, &SystemThread::deviceSnapshot, this,
            [this](int device, const DeviceSnapshot& snapshot) {
                if (tools::frmDevice* w = deviceWindow(device)) w->applySnapshot(snapshot);
            });
    connect(&system_, &SystemThread::eventLabel, this, [this](int device, const QString& text) {
        if (tools::frmDevice* w = deviceWindow(device)) w->setEventLabel(text);
    });
    connect(&system_, &SystemThread::pollFlash, this, [this](int device, quint32 colour, int ms) {
        if (tools::frmDevice* w = deviceWindow(device)) w->flashLed(colour, ms);
    });
    connect(&system_, &SystemThread::testButtonsEnabled, this, [this](int device, bool enabled) {
        if (tools::frmDevice* w = deviceWindow(device)) w->setTestButtonsEnabled(enabled);
    });
    connect(&system_, &SystemThread::downloadProgress, this,
            [this](int device, const DownloadView& view) {
                if (tools::frmDevice* w = deviceWindow(device)) w->showDownload(view);
            });
    connect(&system_, &SystemThread::downloadActive, this, &MainWindow::setDownloadActive);
    connect(&system_, &SystemThread::busyChanged, this, [this](bool) {
        // The count, not the signal's value: an operation asked for from the
        // end of another one announces itself before the end of that one
        // (queued from the system thread) arrives here.
        const bool busy = system_.busy();
        busy_ = busy;
        if (busy)
            statusBar()->showMessage(tr("Working..."));
        else
            statusBar()->showMessage(tr("Ready"));
        if (!busy && status_->isVisible()) status_->hide();
    });
    // This is the second close: with shutDownDone_ set, closeEvent saves the layout and accepts.
    connect(&system_, &SystemThread::shutDownFinished, this, [this] {
        QApplication::restoreOverrideCursor();
        shutDownDone_ = true;
        close();
    });
}

// Shows the events dock. The width from the events window's size hint is applied only the first
// time, and only when no saved dock state was restored.
void MainWindow::showEventsWindow()
{
    if (eventsDock_->isVisible()) return;
    eventsDock_->show();
    // The first time, as wide as its settings ask (a remembered layout
    // restores the operator's width instead).
    if (!eventsSized_) {
        eventsSized_ = true;
        if (!layoutRestored_)
            resizeDocks({eventsDock_}, {events_->sizeHint().width()}, Qt::Horizontal);
    }
}

bool MainWindow::running() const
{
    // Stalled counts as running, so it is treated like Running wherever running() is asked.
    return runState_ == RunState::Running || runState_ == RunState::Stalled;
}

void MainWindow::applyRunState(RunState state)
{
    // std::exchange keeps the previous state so only the move into Running opens the transaction
    // log; a repeated Running signal does not open it again.
    const RunState before = std::exchange(runState_, state);
    // A run of a system whose first device is a KORD unit shows its bag log.
    const tools::frmDevice* first = deviceWindow(0);
    if (state == RunState::Running && before != RunState::Running && first &&
        (first->snapshot().type == kTypeKord || first->snapshot().type == kTypeKordPayout))
        openTransactionLog(0);
    const bool noSystem = state == RunState::NoSystem;
    mnuRunCombined_->setEnabled(noSystem);
    // The update window needs the download library to itself.
    mnuUpdate_->setEnabled(state != RunState::Running && state != RunState::Stalled &&
                           downloadingTo_ < 0);
    mnuLogFile_->setEnabled(true);
    actStart_->setEnabled(noSystem);
    // While a download is active this returns before the switch, so Run and Halt stay disabled
    // whatever the state.
    if (downloadingTo_ >= 0) {
        // A download holds the ports: nothing may start or run the system.
        mnuRunCombined_->setEnabled(false);
        actStart_->setEnabled(false);
        actRun_->setEnabled(false);
        actHalt_->setEnabled(false);
        return;
    }
    switch (state) {
    case RunState::NoSystem:
        actRun_->setEnabled(false);
        actHalt_->setEnabled(false);
        break;
    case RunState::Found:
    case RunState::Halted:
        actRun_->setEnabled(true);
        actHalt_->setEnabled(false);
        break;
    case RunState::Running:
    case RunState::Stalled:
        actRun_->setEnabled(false);
        actHalt_->setEnabled(true);
        break;
    }
    // Stalled leaves Halt enabled and Run disabled; the status bar tells the operator the order to
    // use them in.
    if (state == RunState::Stalled)
        statusBar()->showMessage(tr("The run has stopped: Halt, then Run"));
}

void MainWindow::applyMainWindowState(const MainWindowState& state)
{
    // The text is set only when it differs, so an unchanged amount keeps its cursor and selection
    // while the operator types.
    if (txtPay_->text() != qs(state.payText)) txtPay_->setText(qs(state.payText));
    txtPaid_->setText(qs(state.paidText));
    // focusPay is taken before enabling: focus moves only when Pay goes from disabled to enabled
    // while the amount field has it.
    const bool focusPay = state.payEnabled && !bttnPay_->isEnabled() && focusWidget() == txtPay_;
    bttnPay_->setEnabled(state.payEnabled);
    // A split that covers the amount hands the focus to Pay.
    if (focusPay) bttnPay_->setFocus();
    // An empty barcode keeps the one shown last.
    if (!state.bagBarcode.empty()) lblBarcodeValue_->setText(qs(state.bagBarcode));
    frmSystem_->setVisible(state.runFrameVisible);
    framePellis_->setVisible(state.pellisFrameVisible);
    frameKORDUnit_->setVisible(state.kordFrameVisible);
    for (QPushButton* b : bttnPellis_) b->setEnabled(state.pellisButtonsEnabled);
}

void MainWindow::showMessage(const MessageRequest& request)
{
    // The operator's choice returned by MessageBox::show is passed back to the system through
    // answer().
    system_.answer(MessageBox::show(this, request.icon, request.title, request.text,
                                    request.buttons));
}

void MainWindow::startSystem()
{
    // Runs only while Start-up or Run ZELD System is enabled, so a second request after a search
    // began does nothing.
    if (!actStart_->isEnabled() && !mnuRunCombined_->isEnabled()) return;
    const auto addresses = ParseSearchAddresses(readText(settings_, keys::kSearchAddresses));
    // The events window takes its place now, so the device windows are
    // arranged in the room it leaves.
    showEventsWindow();
    // The status window counts one step per search address, for example three addresses give
    // begin(3); when the setting does not parse, it counts 1.
    status_->begin(addresses ? int(addresses->size()) : 1);
    status_->show();
    status_->raise();
    // Both are disabled at once, so a second request cannot start before applyRunState reports the
    // new state.
    actStart_->setEnabled(false);
    mnuRunCombined_->setEnabled(false);
    system_.startSystem();
}

void MainWindow::runSystem()
{
    if (!actRun_->isEnabled()) return;
    // Run is disabled at once, before the system reports Running, so a repeated F6 does not send a
    // second run.
    actRun_->setEnabled(false);
    system_.run();
}

void MainWindow::haltSystem()
{
    if (!actHalt_->isEnabled()) return;
    system_.halt();
}

void MainWindow::pay()
{
    // Pay stays disabled until applyMainWindowState enables it again, so one click pays once.
    bttnPay_->setEnabled(false);
    system_.pay(cmbCountry_->currentText());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The area changes size (the payout panel shows at Run, a dock moves):
    // windows the operator has not moved since they were arranged follow.
    if (watched == mdi_->viewport() && event->type() == QEvent::Resize && stillArranged())
        QTimer::singleShot(0, this, [this] {
            if (stillArranged()) arrangeDeviceWindows(arrangedWithSaved_);
        });
    if (watched == txtPay_) {
        if (event->type() == QEvent::FocusIn)
            QMetaObject::invokeMethod(txtPay_, &QLineEdit::selectAll, Qt::QueuedConnection);
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // Any key in the amount field resets the paid amount shown to 0.00.
            txtPaid_->setText(QStringLiteral("0.00"));
            if (enter) {
                // The amount is always read with "." as decimal point.
                QString text = txtPay_->text();
                // For example "12,50" becomes "12.50", and that text is both shown and sent.
                text.replace(',', '.');
                txtPay_->setText(text);
                system_.amountKey(kKeyEnter, text, cmbCountry_->currentIndex());
                // Enter is consumed here, so the line edit never receives it; the system decides
                // what follows.
                return true;
            }
            // Any other key disables Pay until the system's state enables it again.
            bttnPay_->setEnabled(false);
            // Modifier keys alone do not count as typing.
            if (key->key() != Qt::Key_Shift && key->key() != Qt::Key_Control &&
                key->key() != Qt::Key_Alt && key->key() != Qt::Key_Meta)
                system_.amountKey(key->key(), txtPay_->text(), cmbCountry_->currentIndex());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::openDeviceWindow(int device, const DeviceSnapshot& snapshot)
{
    // Indexes outside the window table are ignored.
    if (device < 0 || device >= int(kMaxDeviceWindows)) return;
    // A window already open for this index is closed first; the destroyed handler below keeps its
    // late deletion from clearing the new slot.
    if (deviceWindows_[std::size_t(device)]) deviceWindows_[std::size_t(device)]->close();
    auto* window = new tools::frmDevice(*this, device);
    QMdiSubWindow* sub = mdi_->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(windowIcon());
    deviceWindows_[std::size_t(device)] = sub;
    window->applySnapshot(snapshot);
    // The pointer is compared because WA_DeleteOnClose deletes later. By then the slot may hold a
    // newer window for the same device, which must not be cleared.
    connect(sub, &QObject::destroyed, this, [this, device, sub] {
        if (deviceWindows_[std::size_t(device)] == sub) deviceWindows_[std::size_t(device)] = nullptr;
    });
    sub->show();
}

void MainWindow::closeDeviceWindows()
{
    for (std::size_t i = 0; i < deviceWindows_.size(); ++i) {
        // The layout is saved before the slot is emptied, because saveDeviceLayout finds the
        // window through deviceWindows_.
        saveDeviceLayout(i);
        QMdiSubWindow* sub = std::exchange(deviceWindows_[i], nullptr);
        // Closed by the system, not by the operator: nothing to report back.
        if (!sub) continue;
        if (auto* window = qobject_cast<tools::frmDevice*>(sub->widget()))
            window->closeSilently();
        else
            sub->close();
    }
}

// Called when the operator closes a window. The geometry is saved while the slot still points at
// the window, then the slot is cleared and the system told. A second call for the same device
// finds an empty slot and does nothing.
void MainWindow::deviceWindowClosed(int device)
{
    if (device < 0 || device >= int(kMaxDeviceWindows)) return;
    QMdiSubWindow* sub = deviceWindows_[std::size_t(device)];
    if (!sub) return;
    saveDeviceLayout(std::size_t(device));
    deviceWindows_[std::size_t(device)] = nullptr;
    system_.deviceWindowClosed(device);
}

tools::frmDevice* MainWindow::deviceWindow(int index) const
{
    QMdiSubWindow* sub = deviceSubWindow(index);
    return sub ? qobject_cast<tools::frmDevice*>(sub->widget()) : nullptr;
}

QMdiSubWindow* MainWindow::deviceSubWindow(int index) const
{
    if (index < 0 || index >= int(kMaxDeviceWindows)) return nullptr;
    return deviceWindows_[std::size_t(index)];
}

void MainWindow::arrangeDeviceWindows(bool useSaved)
{
    std::vector<int> types;
    std::vector<int> devices;
    for (std::size_t i = 0; i < deviceWindows_.size(); ++i) {
        const tools::frmDevice* window = deviceWindow(int(i));
        if (!window) continue;
        types.push_back(window->snapshot().type);
        devices.push_back(int(i));
    }
    const auto placed = ArrangeDeviceWindows(mdi_->viewport()->size(), types);
    arranged_.fill(QRect());
    arrangedWithSaved_ = useSaved;
    for (const auto& p : placed) {
        const auto device = std::size_t(devices[std::size_t(p.device)]);
        QMdiSubWindow* sub = deviceWindows_[device];
        // showNormal comes before setGeometry, so a maximized or minimized window takes the new
        // geometry.
        sub->showNormal();
        sub->setGeometry(p.geometry);
        if (!useSaved) continue;
        // Where the operator last left this device's window, if anywhere.
        const QByteArray saved =
            bytesFrom(settings_.get(kLayoutApplication, kLayoutSection,
                                    deviceLayoutKey(deviceWindow(int(device))->snapshot()).toStdString(), ""));
        QRect rect;
        QDataStream in(saved);
        in >> rect;
        // A saved rectangle is used only when the stream read it without error and it is valid;
        // otherwise the computed place stays.
        if (in.status() == QDataStream::Ok && rect.isValid()) sub->setGeometry(rect);
        // arranged_ keeps the final geometry, so stillArranged can tell whether the operator has
        // moved the window since.
        arranged_[device] = sub->geometry();
    }
    // Without saved positions, every open window's geometry is recorded after placement.
    if (!useSaved)
        for (std::size_t i = 0; i < deviceWindows_.size(); ++i)
            if (deviceWindows_[i]) arranged_[i] = deviceWindows_[i]->geometry();
}

// True only when at least one device window is open and every open one is unmoved and not
// maximized; with none open it is false, so resizes do nothing.
bool MainWindow::stillArranged() const
{
    bool any = false;
    for (std::size_t i = 0; i < deviceWindows_.size(); ++i) {
        if (!deviceWindows_[i]) continue;
        if (deviceWindows_[i]->geometry() != arranged_[i] || deviceWindows_[i]->isMaximized())
            return false;
        any = true;
    }
    return any;
}

void MainWindow::saveDeviceLayout(std::size_t device)
{
    const tools::frmDevice* window = deviceWindow(int(device));
    if (!window) return;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The sub-window's geometry in the MDI area's coordinates, serialised with QDataStream;
    // arrangeDeviceWindows reads it back the same way.
    out << deviceWindows_[device]->geometry();
    settings_.save(kLayoutApplication, kLayoutSection,
                   deviceLayoutKey(window->snapshot()).toStdString(), bytesText(bytes));
}

QString MainWindow::deviceLayoutKey(const DeviceSnapshot& snapshot) const
{
    // For example port 3 and address 2 give "DEVICE_<type name>_COM3_2", so the same device on
    // another port or address has its own saved place.
    return QStringLiteral("DEVICE_%1_COM%2_%3")
        .arg(qs(snapshot.typeName))
        .arg(snapshot.port)
        .arg(snapshot.address);
}

void MainWindow::prepareDeviceMenu(int device)
{
    // selectedDevice_ is set even when no window exists; the menu lambdas then find no window and
    // do nothing.
    selectedDevice_ = device;
    const tools::frmDevice* window = deviceWindow(device);
    if (!window) return;
    const tools::DeviceMenuState rules = tools::DeviceMenuRules(window->menuInput());
    for (std::size_t i = 0; i < deviceMenuActions_.size(); ++i) {
        QAction* action = deviceMenuActions_[i];
        if (action) action->setEnabled(rules.enabled(DeviceMenuItem(i)));
    }
    // The route submenu's two items follow the submenu.
    const bool routes = rules.enabled(DeviceMenuItem::SetRoute);
    // The route items' own slots were replaced by the submenu action, so they follow the submenu's
    // rule here.
    for (QAction* a : mnuSetRoute_->actions()) a->setEnabled(routes);
    // The interface submenu opens to show which interfaces the device has.
    mnuSetInterface_->menuAction()->setEnabled(true);
}

void MainWindow::setDownloadActive(int device, bool active)
{
    // -1 means no download; applyRunState and showDeviceMenu read this to lock the system actions
    // and the device menu.
    downloadingTo_ = active ? device : -1;
    for (int i = 0; i < int(kMaxDeviceWindows); ++i) {
        tools::frmDevice* w = deviceWindow(i);
        if (!w) continue;
        // The downloading window shows its progress, and every other device window is disabled
        // until the download ends and they are enabled again.
        if (i == device)
            w->setDownloadRunning(active);
        else
            w->setEnabled(!active);
    }
    // Re-applies the current state so the actions reflect the download starting or ending.
    applyRunState(runState_);
}

void MainWindow::showDeviceMenu(int device, const QPoint& where)
{
    // One download at a time, and nothing else meanwhile.
    if (downloadingTo_ >= 0) return;
    prepareDeviceMenu(device);
    mnuOptions_->popup(where);
}

// Every tool deletes itself on close and has this window as parent until then, so the destructor
// deletes any still open.
void MainWindow::showTool(QDialog* tool, bool modal)
{
    tool->setAttribute(Qt::WA_DeleteOnClose);
    tool->setWindowIcon(windowIcon());
    // Window-modal dialogs leave the GUI thread running (open(), not exec()).
    if (modal)
        tool->open();
    else
        tool->show();
}

void MainWindow::openLevelDialog(int device)
{
    tools::frmDevice* window = deviceWindow(device);
    if (!window) return;
    // The channel list is read on demand through a QPointer, so a device window closed meanwhile
    // gives an empty list instead of a call on a deleted window.
    showTool(new tools::frmSetValue(
                 system_, window->snapshot(),
                 [w = QPointer(window)] { return w ? w->selectedChannels() : std::vector<int>{}; },
                 &MessageBox::show, this),
             true);
}

void MainWindow::openDenominationDialog(int device, tools::DenominationMode mode)
{
    if (tools::frmDevice* window = deviceWindow(device))
        showTool(new tools::frmSetPayoutDenom(system_, window->snapshot(), mode, &MessageBox::show,
                                              this),
                 true);
}

void MainWindow::openFloatDialog(int device)
{
    // Modeless: the operator can watch the system while filling it in.
    if (tools::frmDevice* window = deviceWindow(device))
        showTool(new tools::frmSetFloat(system_, window->snapshot(), &MessageBox::show, this),
                 false);
}

void MainWindow::openDeviceOptions(int device)
{
    if (tools::frmDevice* window = deviceWindow(device))
        showTool(new tools::frmDeviceOptions(system_, window->snapshot(), &MessageBox::show, this),
                 true);
}

void MainWindow::openSendCommand(int device)
{
    if (tools::frmDevice* window = deviceWindow(device))
        showTool(new tools::frmSendCommand(system_, window->snapshot(), &MessageBox::show, this,
                                           settings_),
                 true);
}

void MainWindow::openTransactionLog(int device)
{
    tools::frmDevice* window = deviceWindow(device);
    if (!window) return;
    auto* logs = new tools::frmKORDLogs(system_, window->snapshot(), this);
    showTool(logs, false);
    // Gather is called after showTool, so the log window is already on screen when it starts.
    logs->Gather();
}

void MainWindow::openCoinTests(int device)
{
    if (tools::frmDevice* window = deviceWindow(device))
        showTool(new tools::frmHopperTests(system_, window->snapshot(), &MessageBox::show, this),
                 false);
}

void MainWindow::setInterface(int device, const QString& code)
{
    if (tools::frmDevice* window = deviceWindow(device))
        tools::SetInterface(system_, window->snapshot(), code, this);
}

void MainWindow::errorStatus()
{
    if (tools::frmDevice* w = deviceWindow(selectedDevice_)) w->GetDeviceErrorStatus();
}

void MainWindow::help()
{
    // Looked up at each request: a manual installed or removed since counts.
    const QString page = HelpPagePath(manualFolder_, kHelpContext);
    if (page.isEmpty()) {
        MessageBox::show(this, MessageIcon::Information, qs(kProductName),
                         tr("No help file available"));
        return;
    }
    // When the desktop opens the page, no window of our own is built.
    if (openInDesktop(QUrl::fromLocalFile(page))) return;
    // No browser: the manual in a window of our own, one for the program.
    auto* window = qobject_cast<HelpWindow*>(helpWindow_.data());
    if (!window) {
        window = new HelpWindow(this);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowIcon(windowIcon());
        helpWindow_ = window;
    }
    window->showPage(page);
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::setLogLocation()
{
    const QString current = qs(readText(settings_, keys::cvLogPath()));
    // No overwrite question is asked, because this only records a path in the settings; nothing is
    // written to the file here.
    const QString file = QFileDialog::getSaveFileName(
        this, tr("Set VXP logfile"), current.isEmpty() ? qs(defaultCommsLogPath()) : current,
        tr("eVXP Log File (*.cvl)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty()) return;
    writeText(settings_, keys::cvLogPath(), file.toStdString());
}

void MainWindow::toggleLogFile(bool on)
{
    writeBool(settings_, keys::kLogEnabled, on);
}

void MainWindow::openPreferences()
{
    frmOption dialog(settings_, this);
    dialog.setWindowIcon(windowIcon());
    // The dialog runs modally on the stack, and this connection lets it show or hide the comms
    // dock while it is open.
    connect(&dialog, &frmOption::showCommsLogChanged, this, &MainWindow::showCommsLog);
    dialog.exec();
}

void MainWindow::showCommsLog(bool show)
{
    commsDock_->setVisible(show);
}

void MainWindow::openAbout()
{
    showTool(new frmAbout(this), true);
}

void MainWindow::openUpdateWindow()
{
    const QString path = frmUpdate::chooseUpdateFile(this);
    // An empty path means the file choice was cancelled, and no window opens.
    if (path.isEmpty()) return;
    // The ports of the system's devices are held open by the system.
    std::vector<int> systemPorts;
    for (std::size_t i = 0; i < deviceWindows_.size(); ++i)
        if (const tools::frmDevice* w = deviceWindow(int(i))) systemPorts.push_back(w->snapshot().port);
    auto* window = new frmUpdate(settings_, options_.system.roots, std::move(systemPorts), this);
    window->InitUpdateFile(path);
    // Modal: one download at a time, and the system is not started under it.
    showTool(window, true);
}

void MainWindow::openPasswordWindow()
{
    frmPassword window(settings_, this);
    window.setWindowIcon(windowIcon());
    window.exec();
}

void MainWindow::pellisClicked(int index)
{
    // Both Pellis buttons stay disabled until applyMainWindowState enables them from
    // pellisButtonsEnabled.
    for (QPushButton* b : bttnPellis_) b->setEnabled(false);
    system_.perform([index](CashSystem& system, PayoutPanel&) {
        // The index follows the captions' order: 0 is Pay Next Note, 1 is Stack Next Note.
        PellisNoteAction(system.context(), PellisButton(index));
    });
}

void MainWindow::cashboxLockClicked()
{
    // The request is the opposite of the stored state: a locked button (false) asks to unlock.
    const bool unlock = bttnCashboxLock_->property("unlocked").toBool() == false;
    system_.call<bool>(
        [unlock](CashSystem& system, PayoutPanel&) {
            return KordLockRequest(system.context(), unlock);
        },
        this, [this, unlock](bool done) {
            // The button changes only when KordLockRequest reports success; a refused request
            // leaves it as it was.
            if (done) setCashboxUnlocked(unlock);
        });
}

void MainWindow::setCashboxUnlocked(bool unlocked)
{
    bttnCashboxLock_->setProperty("unlocked", unlocked);
    bttnCashboxLock_->setText(unlocked ? tr("Lock &Cashbox") : tr("Unlock &Cashbox"));
    bttnCashboxLock_->setIcon(
        QIcon(unlocked ? ":/icons/kord-unlock.svg" : ":/icons/kord-lock.svg"));
}

void MainWindow::restoreLayout()
{
    const auto get = [this](const char* key) {
        return bytesFrom(settings_.get(kLayoutApplication, kLayoutSection, key, ""));
    };
    const QByteArray geometry = get("MAIN_GEOMETRY");
    if (!geometry.isEmpty()) {
        restoreGeometry(geometry);
    } else if (const QScreen* screen = this->screen()) {
        // The first size: most of the screen's free area.
        const QRect free = screen->availableGeometry();
        // For example, a free area of 1920 by 1040 gives a first size of 1536 by 832, centred on
        // the free area.
        resize(free.width() * 4 / 5, free.height() * 4 / 5);
        move(free.center() - rect().center());
    }
    const QByteArray state = get("MAIN_STATE");
    // layoutRestored_ is true only when restoreState accepted the data; showEventsWindow then
    // keeps the restored dock width.
    if (!state.isEmpty()) layoutRestored_ = restoreState(state);
    // The docks show again when something is written into them.
    eventsDock_->hide();
    commsDock_->hide();
}

void MainWindow::saveLayout()
{
    // Every open device window's place is saved, then the main window's geometry and dock state.
    for (std::size_t i = 0; i < deviceWindows_.size(); ++i) saveDeviceLayout(i);
    settings_.save(kLayoutApplication, kLayoutSection, "MAIN_GEOMETRY", bytesText(saveGeometry()));
    settings_.save(kLayoutApplication, kLayoutSection, "MAIN_STATE", bytesText(saveState()));
}

// The first close starts the shutdown and is refused, and later closes during shutdown are refused
// too. shutDownFinished sets shutDownDone_ and closes again, and that close is accepted.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (shutDownDone_) {
        saveLayout();
        event->accept();
        return;
    }
    event->ignore();
    if (shuttingDown_) return;
    shuttingDown_ = true;
    // The halt steps, then the ports close after the waits.
    actRun_->setEnabled(true);
    actHalt_->setEnabled(false);
    frmSystem_->hide();
    // The wait cursor is set once, since shuttingDown_ guards this path, and shutDownFinished
    // restores it once.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    system_.shutDown();
}

}  // namespace kestrova::console
