/*
 * Shows one device's channel list, with a poll LED, the latest event, three test buttons, a
 * firmware download display and a hover tip of device information. applySnapshot feeds it:
 * ChangedRows finds which rows differ from the previous snapshot, and only those items are
 * rewritten. Menu actions go through the host, which opens a dialog or hands a request to the
 * system thread; route updates use the selected channels, which ChannelsOfRows takes from the
 * selected rows. Every device window watches the application's focus, so only the window holding
 * it shows its selection highlight.
 */
#include "tools/device_window.h"

#include "devices/device_record.h"
#include "run/device_actions.h"
#include "run/system_thread.h"
#include "tools/window_support.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::tools {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Two rows are equal only when every shown field, the key and the channel index all match, so any
// difference rewrites the item.
bool sameRow(const DeviceListRow& a, const DeviceListRow& b)
{
    return a.kind == b.kind && a.text == b.text && a.key == b.key && a.icon == b.icon &&
           a.value == b.value && a.level == b.level && a.route == b.route &&
           a.channel == b.channel;
}

enum Column { kCountry = 0, kValue, kLevel, kRoute };

constexpr int kKeyRole = Qt::UserRole;

// The test buttons, their captions and the request each sets.
struct TestButton {
    const char* caption;
    DeviceRequest request;
};
// The array order is the order of the buttons in tests_, so pressTest's index selects both a
// button and its request.
constexpr std::array<TestButton, 3> kTestButtons{{
    {"&Empty", DeviceRequest::EmptyTest},
    {"&Cashbox", DeviceRequest::CashboxTest},
    {"&Payout", DeviceRequest::PayoutTest},
}};

// Walks up the parent chain from the focused widget, so focus inside a child of a device window
// counts for that window. A null widget gives null.
frmDevice* deviceWindowOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* window = qobject_cast<frmDevice*>(w)) return window;
    return nullptr;
}

}  // namespace

std::vector<int> ChangedRows(const std::vector<DeviceListRow>& before,
                             const std::vector<DeviceListRow>& after)
{
    std::vector<int> changed;
    // Every index of `after` past the end of `before` counts as changed. Rows that only `before`
    // has are not listed, because applySnapshot removes them itself. For example, 3 rows before
    // and 5 after, with only row 1 differing, give {1, 3, 4}.
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i >= before.size() || !sameRow(before[i], after[i])) changed.push_back(int(i));
    return changed;
}

std::vector<int> ChannelsOfRows(const std::vector<DeviceListRow>& rows,
                                std::vector<int> selectedRows)
{
    // Sorting puts the channels in list order, whatever the order of selection. Indexes outside
    // the rows, such as the -1 that indexOfTopLevelItem gives, are skipped, and so are rows that
    // are not channels. With row 0 a header and row 2 channel 1, the selection {2, 0} gives {1}.
    std::sort(selectedRows.begin(), selectedRows.end());
    std::vector<int> channels;
    for (const int row : selectedRows) {
        if (row < 0 || row >= int(rows.size())) continue;
        const DeviceListRow& r = rows[std::size_t(row)];
        if (r.kind == DeviceListRow::Kind::Channel && r.channel >= 0) channels.push_back(r.channel);
    }
    return channels;
}

// ---- LedIndicator -----------------------------------------------------------

LedIndicator::LedIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("shpLed"));
    setAccessibleName(tr("Poll indicator"));
    timer_->setObjectName(QStringLiteral("tmrLed"));
    // The timer is single-shot, and its timeout ends every flash by returning the LED to its
    // resting colour.
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &LedIndicator::rest);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    rest();
}

void LedIndicator::flash(const QColor& colour, int ms)
{
    colour_ = colour;
    // A negative duration is treated as zero, so that flash ends as soon as the event loop runs
    // the timer.
    timer_->start(std::max(ms, 0));
    update();
}

bool LedIndicator::flashing() const
{
    return timer_->isActive();
}

QSize LedIndicator::sizeHint() const
{
    return {16, 16};
}

void LedIndicator::rest()
{
    timer_->stop();
    // The resting colour comes from the current palette, which is why a palette change calls
    // rest() again.
    colour_ = stateColour(StateColour::LedRest, palette());
    update();
}

void LedIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An outline in the text colour keeps the dark resting colour visible on
    // a dark window.
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlpha(110);
    p.setPen(QPen(outline, 1));
    p.setBrush(colour_);
    // The diameter leaves a pixel on each side for the one-pixel outline, and the circle is
    // centred in whatever size the layout gives.
    const int d = std::min(width(), height()) - 2;
    p.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d));
}

void LedIndicator::changeEvent(QEvent* event)
{
    // A running flash keeps its colour; the resting colour is refreshed when the flash ends.
    if (event->type() == QEvent::PaletteChange && !flashing()) rest();
    QWidget::changeEvent(event);
}

// ---- frmDevice ----------------------------------------------------------------

frmDevice::frmDevice(DeviceWindowHost& host, int device, QWidget* parent)
    : QWidget(parent), host_(host), device_(device)
{
    setObjectName(QStringLiteral("frmDevice"));

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lv1"));
    list_->setAccessibleName(tr("Channels"));
    list_->setColumnCount(4);
    list_->setHeaderLabels({tr("Country"), tr("Value"), tr("Level"), tr("Route")});
    list_->headerItem()->setTextAlignment(kValue, Qt::AlignRight | Qt::AlignVCenter);
    list_->headerItem()->setTextAlignment(kLevel, Qt::AlignRight | Qt::AlignVCenter);
    // The four sections start at kColumnWidths, and the last one then stretches to fill the list.
    for (int c = 0; c < 4; ++c) list_->header()->resizeSection(c, kColumnWidths[std::size_t(c)]);
    list_->header()->setStretchLastSection(true);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    // Extended row selection lets several channels take one route update at once.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    list_->setIconSize({16, 16});
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu position arrives in viewport coordinates and is mapped to the screen before the
    // host shows the device menu.
    connect(list_, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { requestMenu(list_->viewport()->mapToGlobal(pos)); });
    list_->installEventFilter(this);
    // The list's filter handles the keyboard menu keys; the viewport's filter handles the tool
    // tips and the events that hide the tip.
    list_->viewport()->installEventFilter(this);

    led_ = new LedIndicator(this);
    event_ = new QLabel(this);
    event_->setObjectName(QStringLiteral("lblEvent"));
    event_->setAccessibleName(tr("Latest event"));
    event_->setTextFormat(Qt::PlainText);
    event_->setMinimumWidth(40);

    auto* status = new QHBoxLayout;
    status->addWidget(led_);
    status->addWidget(event_, 1);

    auto* buttons = new QHBoxLayout;
    for (std::size_t i = 0; i < kTestButtons.size(); ++i) {
        auto* button = new QPushButton(tr(kTestButtons[i].caption), this);
        button->setObjectName(QStringLiteral("bttnTest%1").arg(i));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, i] { pressTest(int(i)); });
        buttons->addWidget(button);
        tests_[i] = button;
    }

    buildDownloadDisplay();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(list_, 1);
    layout->addWidget(download_);
    layout->addLayout(status);
    layout->addLayout(buttons);

    int width = 0;
    for (const int w : kColumnWidths) width += w;
    // The window starts as wide as the four columns plus 24 pixels for margins and frame.
    resize(width + 24, kWindowHeight);

    // The information tip: white, dark blue text, wrapped narrow.
    tip_ = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    tip_->setObjectName(QStringLiteral("informationTip"));
    tip_->setTextFormat(Qt::PlainText);
    tip_->setStyleSheet(QStringLiteral("QLabel { background-color: rgb(255,255,255); "
                                       "color: rgb(0,0,150); border: 1px solid rgb(0,0,150); "
                                       "padding: 3px; }"));
    tip_->hide();

    // The connection is kept so the destructor can cut it. Every device window hears every focus
    // change in the application.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget*, QWidget* now) { focusMoved(now); });
}

void frmDevice::buildDownloadDisplay()
{
    download_ = new QWidget(this);
    download_->setObjectName(QStringLiteral("downloadDisplay"));
    picDownload_ = new QLabel(download_);
    picDownload_->setObjectName(QStringLiteral("picDownload"));
    picDownload_->setAccessibleName(tr("Download"));
    picDownload_->setTextFormat(Qt::PlainText);
    picDownload_->setFrameShape(QFrame::StyledPanel);
    picDownload_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ramStatus_ = new QLabel(download_);
    ramStatus_->setObjectName(QStringLiteral("lblRamStatus"));
    ramStatus_->setAccessibleName(tr("Download step"));
    ramStatus_->setTextFormat(Qt::PlainText);
    ramBar_ = new QProgressBar(download_);
    ramBar_->setObjectName(QStringLiteral("prgRam"));
    ramBar_->setAccessibleName(tr("RAM blocks sent"));
    blockBar_ = new QProgressBar(download_);
    blockBar_->setObjectName(QStringLiteral("prgBlocks"));
    blockBar_->setAccessibleName(tr("Blocks sent"));
    blockBar_->setFormat(tr("%v of %m blocks"));
    auto* layout = new QVBoxLayout(download_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picDownload_);
    layout->addWidget(ramStatus_);
    layout->addWidget(ramBar_);
    layout->addWidget(blockBar_);
    download_->hide();
}

frmDevice::~frmDevice()
{
    // The QWidget part still moves the focus as it goes; this window must
    // not hear of it any more.
    disconnect(focusWatch_);
}

void frmDevice::SetFileDownload()
{
    const int device = device_;
    struct Start {
        std::string typeName;
        std::string folder;
    };
    // The update file's type name and folder are read together on the system thread. The file
    // dialog opens here, with those values, when the reply arrives.
    host_.system().call<Start>(
        [device](CashSystem& system, PayoutPanel&) {
            return Start{UpdateFileTypeName(system.context(), device),
                         UpdateFileFolder(system.context(), device)};
        },
        this, [this](Start start) {
            // When the reply brings an empty type name nothing more happens, and when no path is
            // chosen no download starts.
            if (start.typeName.empty()) return;
            const QString type = QString::fromStdString(start.typeName);
            const QString path = chooseFileToOpen(
                this, QString::fromStdString(UpdateFileDialogTitle(start.typeName)),
                QString::fromStdString(start.folder),
                QString::fromStdString(UpdateFileDialogFilter(start.typeName)));
            if (!path.isEmpty()) host_.system().downloadUpdateFile(device_, path);
        });
}

void frmDevice::showDownload(const DownloadView& view)
{
    download_->setVisible(view.shown);
    // The picture lines are joined with newlines, with none before the first.
    picDownload_->setText(QString::fromStdString([&] {
        std::string text;
        for (const std::string& line : view.picture) text += (text.empty() ? "" : "\n") + line;
        return text;
    }()));
    picDownload_->setVisible(!view.picture.empty());
    ramStatus_->setText(QString::fromStdString(view.ramStatus));
    // The RAM bar runs to the last block's index; the library counts the
    // blocks acknowledged, which reach the total.
    ramBar_->setVisible(view.ramBlocks > 0);
    // For example, 10 RAM blocks give a bar maximum of 9, and an acknowledged count of 10 is
    // clamped to 9, so the bar shows full. A maximum of at least 1 keeps both bars out of the zero
    // range that QProgressBar shows as a busy indicator.
    ramBar_->setMaximum(std::max(view.ramBlocks - 1, 1));
    ramBar_->setValue(std::min(view.ramValue, ramBar_->maximum()));
    blockBar_->setMaximum(std::max(view.blockMaximum, 1));
    blockBar_->setValue(std::min(view.blockValue, blockBar_->maximum()));
}

void frmDevice::setDownloadRunning(bool running)
{
    // downloading_ is kept apart from testsEnabled_, so when the download ends the buttons return
    // to whatever state was last asked for.
    downloading_ = running;
    if (running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    // No test may start while the device takes its new firmware.
    setTestButtonsEnabled(testsEnabled_);
}

std::vector<int> frmDevice::selectedChannels() const
{
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list_->selectedItems())
        rows.push_back(list_->indexOfTopLevelItem(item));
    // Item indexes match snapshot_.rows because applySnapshot keeps one item per row, in the same
    // order.
    return ChannelsOfRows(snapshot_.rows, std::move(rows));
}

DeviceMenuInput frmDevice::menuInput() const
{
    DeviceMenuInput in;
    in.type = snapshot_.type;
    in.protocolVersion = snapshot_.protocolVersion;
    // Whether the system runs comes from the host at the time of the call, not from the snapshot.
    in.running = host_.running();
    in.interfaces = snapshot_.interfaces;
    return in;
}

QColor frmDevice::ledColour() const
{
    return led_->colour();
}

QString frmDevice::shownTip() const
{
    return tip_->isVisible() ? tip_->text() : QString();
}

void frmDevice::applySnapshot(const DeviceSnapshot& snapshot)
{
    // Before the first snapshot the old rows count as empty, so every row of the first one counts
    // as changed and gets an item.
    const std::vector<DeviceListRow> before = initialised_ ? snapshot_.rows
                                                           : std::vector<DeviceListRow>{};
    const std::vector<int> changed = ChangedRows(before, snapshot.rows);
    snapshot_ = snapshot;
    initialised_ = true;

    setWindowTitle(qs(snapshot_.title));
    QString information = qs(snapshot_.information);
    // Windows line breaks become plain newlines before the text serves as the list's accessible
    // description. A tip already on screen is rewrapped from the new information.
    information.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    list_->setAccessibleDescription(information.trimmed());
    if (tip_->isVisible()) tip_->setText(wrappedInformation());
    event_->setText(qs(snapshot_.eventLabel));

    // Surplus items are removed from the end first, since ChangedRows reports no rows that only
    // the old snapshot had.
    while (list_->topLevelItemCount() > int(snapshot_.rows.size()))
        delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
    for (const int i : changed) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        // A missing item can only lie past the end, and the changed indexes rise, so each appended
        // item lands at its index. With 3 items and 5 rows, rows 3 and 4 are appended in order.
        if (!item) {
            item = new QTreeWidgetItem;
            list_->addTopLevelItem(item);
        }
        updateRow(item, snapshot_.rows[std::size_t(i)]);
    }
}

void frmDevice::updateRow(QTreeWidgetItem* item, const DeviceListRow& row)
{
    // Every field is rewritten, since the same item may have held a different kind of row before.
    const bool channel = row.kind == DeviceListRow::Kind::Channel;
    item->setText(kCountry, qs(row.text));
    item->setText(kValue, qs(row.value));
    item->setText(kLevel, qs(row.level));
    item->setText(kRoute, qs(row.route));
    item->setData(kCountry, kKeyRole, qs(row.key));
    // Only channel rows carry an icon, so an item that stops being a channel loses its icon too.
    item->setIcon(kCountry, channel ? deviceIcon(qs(row.icon)) : QIcon());
    item->setTextAlignment(kValue, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(kLevel, Qt::AlignRight | Qt::AlignVCenter);
    QFont font = list_->font();
    font.setBold(row.kind == DeviceListRow::Kind::Header);
    item->setFont(kCountry, font);
    // A heading ("Min Payout", "Totals") reads across the row.
    item->setFirstColumnSpanned(row.kind == DeviceListRow::Kind::Header);
    // Only channel rows can be chosen: the others are not channels.
    if (!channel) item->setSelected(false);
    item->setFlags(channel ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
}

void frmDevice::flashLed(quint32 colour, int ms)
{
    // The colour number is turned into a QColor against the window's palette before the LED shows
    // it.
    led_->flash(ledFlashColour(colour, palette()), ms);
}

void frmDevice::setEventLabel(const QString& text)
{
    event_->setText(text);
}

void frmDevice::setTestButtonsEnabled(bool enabled)
{
    testsEnabled_ = enabled;
    // A button is enabled only when tests are allowed and no download runs; testsEnabled_ keeps
    // the asked-for state either way.
    for (QPushButton* button : tests_) button->setEnabled(enabled && !downloading_);
}

void frmDevice::pressTest(int index)
{
    postTestRequest(index);
    // After a press, all three buttons stay disabled until setTestButtonsEnabled(true) is called
    // again.
    setTestButtonsEnabled(false);
}

void frmDevice::postTestRequest(int index)
{
    const DeviceRequest request = kTestButtons[std::size_t(index)].request;
    const int device = device_;
    // The request carries copies of the device index and the request, so it does not depend on
    // this window.
    host_.system().post([device, request](CashSystem& system, PayoutPanel&) {
        SetDeviceRequest(system.context(), device, request);
    });
}

void frmDevice::UpdateDeviceRoute(const QString& route, std::function<void(bool)> done)
{
    const std::string text = route.toStdString();
    // The channels are taken from the selection when the update is asked for, not when it runs.
    const std::vector<int> channels = selectedChannels();
    const int device = device_;
    host_.system().call<bool>(
        [device, text, channels](CashSystem& system, PayoutPanel&) {
            return kestrova::UpdateDeviceRoute(system.context(), device, text, channels);
        },
        qApp, [window = QPointer<frmDevice>(this), done = std::move(done)](bool ok) {
            if (window && done) done(ok);
        });
}

void frmDevice::GetDeviceErrorStatus(std::function<void(bool)> done)
{
    const int device = device_;
    host_.system().call<bool>(
        [device](CashSystem& system, PayoutPanel&) {
            return ReportDeviceErrorStatus(system.context(), device);
        },
        qApp, [window = QPointer<frmDevice>(this), done = std::move(done)](bool ok) {
            if (window && done) done(ok);
        });
}

void frmDevice::SetOptionLevel()
{
    host_.openLevelDialog(device_);
}

void frmDevice::SetDeviceEmpty()
{
    const int device = device_;
    host_.system().post([device](CashSystem& system, PayoutPanel&) {
        SetDeviceRequest(system.context(), device, DeviceRequest::Empty);
    });
}

void frmDevice::SetDeviceSmartEmpty()
{
    const int device = device_;
    host_.system().post([device](CashSystem& system, PayoutPanel&) {
        SetDeviceRequest(system.context(), device, DeviceRequest::SmartEmpty);
    });
}

void frmDevice::SetDeviceReset()
{
    const int device = device_;
    host_.system().post([device](CashSystem& system, PayoutPanel&) {
        SetDeviceRequest(system.context(), device, DeviceRequest::Reset);
    });
}

void frmDevice::SetPayByDenom()
{
    // Pellis devices get no denomination dialog; the menu rules never enable these items for them.
    if (snapshot_.type == kTypePellis) return;
    host_.openDenominationDialog(device_, DenominationMode::Payout);
}

void frmDevice::SetFloatByDenom()
{
    if (snapshot_.type == kTypePellis) return;
    host_.openDenominationDialog(device_, DenominationMode::Float);
}

void frmDevice::SetFloatRequest()
{
    host_.openFloatDialog(device_);
}

void frmDevice::closeSilently()
{
    // silent_ stops closeEvent from telling the host that the window was closed.
    silent_ = true;
    // Inside the main window the sub-window closes, and with it this one.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->close();
    else
        close();
}

void frmDevice::closeEvent(QCloseEvent* event)
{
    // The tip is a separate tool-tip window, so it would stay on screen unless hidden here.
    hideTip();
    if (!silent_) host_.deviceWindowClosed(device_);
    event->accept();
}

void frmDevice::requestMenu(const QPoint& global)
{
    hideTip();
    host_.showDeviceMenu(device_, global);
}

void frmDevice::requestMenuFromKeyboard()
{
    // Under the current row, or at the top of the list without one.
    QPoint local(4, 4);
    if (QTreeWidgetItem* item = list_->currentItem()) {
        const QRect rect = list_->visualItemRect(item);
        // The menu opens 8 pixels right of the current row's lower left corner; a row with no
        // valid rectangle leaves the default point.
        if (rect.isValid()) local = rect.bottomLeft() + QPoint(8, 0);
    }
    requestMenu(list_->viewport()->mapToGlobal(local));
}

bool frmDevice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_) {
        // Both the keyboard context-menu event and Shift+F10 open the menu under the current row
        // and are consumed. A mouse context-menu event goes on to the custom context menu signal.
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            requestMenuFromKeyboard();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
                requestMenuFromKeyboard();
                return true;
            }
        }
    } else if (watched == list_->viewport()) {
        switch (event->type()) {
        // The viewport's tool-tip event shows the device information tip instead of Qt's own and
        // is consumed. Leaving, clicking or scrolling hides the tip but passes the event on.
        case QEvent::ToolTip:
            showTip(static_cast<QHelpEvent*>(event)->globalPos());
            return true;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel: hideTip(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmDevice::changeEvent(QEvent* event)
{
    // Losing activation hides the tip; as a separate window it would otherwise float over other
    // windows.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) hideTip();
    QWidget::changeEvent(event);
}

QString frmDevice::wrappedInformation() const
{
    const QFontMetrics metrics = tip_->fontMetrics();
    // The information is wrapped at kTipMaxWidth pixels, measured with the tip's own font, and the
    // lines are joined with newlines.
    return wrapToWidth(qs(snapshot_.information), kTipMaxWidth,
                       [&metrics](const QString& text) { return metrics.horizontalAdvance(text); })
        .join(QLatin1Char('\n'));
}

void frmDevice::showTip(const QPoint& global)
{
    if (snapshot_.information.empty()) return;
    tip_->setText(wrappedInformation());
    tip_->adjustSize();
    // Centred under the pointer.
    tip_->move(global + QPoint(-tip_->width() / 2, 20));
    tip_->show();
    tip_->raise();
}

void frmDevice::hideTip()
{
    tip_->hide();
}

void frmDevice::focusMoved(QWidget* now)
{
    frmDevice* window = deviceWindowOf(now);
    // Focus outside every device window leaves the selections as they are.
    if (window) showSelection(window == this);
}

void frmDevice::showSelection(bool shown)
{
    // Nothing changes when the state is already the one asked for, so repeated focus moves inside
    // one window do not reset its palette.
    if (shown == selectionShown_) return;
    selectionShown_ = shown;
    if (shown) {
        // Back to the palette the list inherits.
        list_->setPalette(QPalette());
        return;
    }
    // Hiding makes the highlight transparent and the highlighted text the normal text colour in
    // both groups. The selection stays but looks unselected, and selectedChannels still reads it.
    QPalette p = list_->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Highlight, Qt::transparent);
        p.setColor(group, QPalette::HighlightedText, p.color(group, QPalette::Text));
    }
    list_->setPalette(p);
}

}  // namespace kestrova::tools
