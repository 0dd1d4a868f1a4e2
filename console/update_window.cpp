/*
 * Sends an update file to one device on a serial port. InitUpdateFile reads the file's header into
 * the frame caption and details, and the operator picks a port and a hexadecimal bus address.
 * runUpdate starts the library's download and a timer whose poll reads the block reached and the
 * RAM phase until the download finishes or fails. complete and fail both go through endTransfer,
 * which stops the timer and re-enables the controls, then emit downloadEnded. While a download
 * runs, mayClose refuses both Escape and closing the window.
 */
#include "console/update_window.h"

#include "console/message_box.h"
#include "download/library.h"
#include "download/update_file.h"
#include "link/ui.h"
#include "tools/window_support.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace kestrova::console {

namespace {

// The library answers at once; a tenth of a second is smooth enough for a
// block count and light on the GUI thread.
constexpr int kPollMs = 100;

// A bus address typed and shown as two upper-case hexadecimal digits.
class HexSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override
    {
        // Zero-padded to two upper-case digits, so 10 shows as 0A.
        return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    }
    int valueFromText(const QString& text) const override
    {
        // Parses as hexadecimal; text that does not parse gives 0.
        return text.trimmed().toInt(nullptr, 16);
    }
    QValidator::State validate(QString& input, int&) const override
    {
        // Upper-cases the text in place so it matches the display. An empty box is Intermediate,
        // so it can be cleared while typing. More than two digits, or a value above maximum(), is
        // refused: 80 fails against 7F.
        input = input.toUpper();
        const QString text = input.trimmed();
        if (text.isEmpty()) return QValidator::Intermediate;
        bool ok = false;
        const int value = text.toInt(&ok, 16);
        if (!ok || text.size() > 2) return QValidator::Invalid;
        return value <= maximum() ? QValidator::Acceptable : QValidator::Invalid;
    }
};

QString fileDetails(const QByteArray& bytes)
{
    const auto read = download::readUpdateFile(
        std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
    // Without a header, the library's reason is shown instead, with its first letter capitalised.
    if (!read.header) {
        QString text = QString::fromUtf8(download::readResultText(read.result));
        if (!text.isEmpty()) text[0] = text[0].toUpper();
        return text;
    }
    QString text = QObject::tr("Firmware %1, dataset %2")
                       .arg(QString::fromLatin1(read.header->firmware),
                            QString::fromLatin1(read.header->dataset));
    if (read.header->isProtected) text += QObject::tr(" (protected)");
    return text;
}

}  // namespace

QString UpdateFrameCaption(const QByteArray& file)
{
    QString caption = QStringLiteral("Coriva Update");
    // A file too short to hold the unit type byte keeps the plain caption, as does any byte value
    // not listed below.
    if (file.size() <= qsizetype(download::kUnitTypeOffset)) return caption;
    switch (uint8_t(file[qsizetype(download::kUnitTypeOffset)])) {
    case 16: caption += QStringLiteral(" DU200 Update"); break;
    case 24: caption += QStringLiteral(" Lumera Update"); break;
    case 32: caption += QStringLiteral(" Coriva Update"); break;
    default: break;
    }
    return caption;
}

QString UpdateRamStatusText(int32_t status)
{
    // The initiate phase has its own text here; every other status takes the library's text.
    if (status == download::kRamInitiate) return QStringLiteral("  Initiate communciation");
    return QString::fromLatin1(download::ramStatusText(status));
}

frmUpdate::frmUpdate(SettingsStore settings, EnumerationRoots roots, std::vector<int> systemPorts,
                     QWidget* parent)
    : QDialog(parent),
      settings_(std::move(settings)),
      roots_(std::move(roots)),
      systemPorts_(std::move(systemPorts)),
      frame_(new QGroupBox(UpdateFrameCaption({}), this)),
      lblFile_(new QLabel(frame_)),
      lblFileDetails_(new QLabel(frame_)),
      cmbCom_(new QComboBox(frame_)),
      txtAddress_(new HexSpinBox(frame_)),
      progress_(new QProgressBar(frame_)),
      lblStatus_(new QLabel(frame_)),
      lblRamStatus_(new QLabel(frame_)),
      lblHint_(new QLabel(frame_)),
      lblLibrary_(new QLabel(this)),
      bttnRun_(new QPushButton(tr("&Update Target"), this)),
      bttnClose_(new QPushButton(tr("&Close"), this)),
      tmrProgress_(new QTimer(this))
{
    setObjectName(QStringLiteral("frmUpdate"));
    setWindowTitle(tr("Download update file"));
    // Takes the parent's icon only when there is a parent.
    if (parent) setWindowIcon(parent->windowIcon());

    frame_->setObjectName(QStringLiteral("frameUpdate"));
    lblFile_->setObjectName(QStringLiteral("lblFile"));
    lblFileDetails_->setObjectName(QStringLiteral("lblFileDetails"));
    lblFile_->setTextFormat(Qt::PlainText);
    lblFileDetails_->setTextFormat(Qt::PlainText);

    cmbCom_->setObjectName(QStringLiteral("cmbCom"));
    cmbCom_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* portLabel = new QLabel(tr("&Port:"), frame_);
    portLabel->setBuddy(cmbCom_);

    txtAddress_->setObjectName(QStringLiteral("txtAddress"));
    // Together with the HexSpinBox overrides, this range also bounds what validate accepts.
    txtAddress_->setRange(0, 0x7F);
    txtAddress_->setDisplayIntegerBase(16);
    txtAddress_->setValue(0);
    txtAddress_->setToolTip(tr("The device's bus address, 00 to 7F"));
    auto* addressLabel = new QLabel(tr("Target &address (hex):"), frame_);
    addressLabel->setBuddy(txtAddress_);

    progress_->setObjectName(QStringLiteral("prgBlocks"));
    progress_->setAccessibleName(tr("Blocks sent"));
    // A 0..1 range keeps the bar empty but valid before any download; runUpdate sets the real
    // block count.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    // Blocks sent of blocks to send, once a download has started.
    progress_->setTextVisible(false);
    progress_->setFormat(QStringLiteral("%v / %m"));

    lblStatus_->setObjectName(QStringLiteral("lblStatus"));
    lblRamStatus_->setObjectName(QStringLiteral("lblRamStatus"));
    lblHint_->setObjectName(QStringLiteral("lblHint"));
    lblHint_->setWordWrap(true);
    lblHint_->setTextFormat(Qt::PlainText);
    lblHint_->hide();
    QFont statusFont = lblStatus_->font();
    statusFont.setBold(true);
    lblStatus_->setFont(statusFont);

    auto* fields = new QFormLayout;
    fields->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    fields->addRow(tr("File:"), lblFile_);
    fields->addRow(QString(), lblFileDetails_);
    fields->addRow(portLabel, cmbCom_);
    fields->addRow(addressLabel, txtAddress_);

    auto* inFrame = new QVBoxLayout(frame_);
    inFrame->addLayout(fields);
    inFrame->addSpacing(6);
    inFrame->addWidget(progress_);
    inFrame->addWidget(lblStatus_);
    inFrame->addWidget(lblRamStatus_);
    inFrame->addWidget(lblHint_);
    // Room a hint leaves behind stays below the texts instead of between them.
    inFrame->addStretch(1);

    lblLibrary_->setObjectName(QStringLiteral("lblLibrary"));
    lblLibrary_->setEnabled(false);

    bttnRun_->setObjectName(QStringLiteral("bttnRun"));
    bttnRun_->setDefault(true);
    bttnClose_->setObjectName(QStringLiteral("bttnClose"));
    bttnClose_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblLibrary_);
    buttons->addStretch(1);
    buttons->addWidget(bttnRun_);
    buttons->addWidget(bttnClose_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame_);
    layout->addLayout(buttons);
    // Room for the longest status and hint without the window growing.
    frame_->setMinimumWidth(420);

    tmrProgress_->setInterval(kPollMs);
    connect(tmrProgress_, &QTimer::timeout, this, &frmUpdate::poll);
    connect(bttnRun_, &QPushButton::clicked, this, &frmUpdate::runUpdate);
    connect(bttnClose_, &QPushButton::clicked, this, &QDialog::close);
    connect(cmbCom_, &QComboBox::currentIndexChanged, this, &frmUpdate::portChosen);

    // Runs last, after the signals are connected, so fillPorts can show a hint or call portChosen
    // itself.
    fillPorts();
}

void frmUpdate::fillPorts()
{
    std::vector<std::string> problems;
    const std::vector<ListedPort> ports = listSerialPorts(settings_, roots_, &problems);
    SerialPortList list;
    fillSerialPortList(list, ports);
    // Blocks currentIndexChanged while items are added, so portChosen does not run per item;
    // fillPorts calls it once at the end when there are no hints.
    const QSignalBlocker block(cmbCom_);
    int first = -1;
    // The list holds the first entries of `ports`, in the same order.
    for (int16_t i = 0; i < list.Count; ++i) {
        const auto n = std::size_t(i);
        const int number = list.Numbers[n];
        cmbCom_->addItem(QString::fromStdString(list.Names[n]), number);
        cmbCom_->setItemData(int(i), QString::fromStdString(ports[n].path), Qt::ToolTipRole);
        const bool held =
            std::find(systemPorts_.begin(), systemPorts_.end(), number) != systemPorts_.end();
        // Example: entries numbered 1, 3 and 4, with the system holding 1, select index 1. If the
        // system holds every port, index 0 is chosen; an empty list chooses nothing and leaves Run
        // disabled.
        if (first < 0 && !held) first = int(i);
    }
    // The first port the system does not hold is the likely target.
    cmbCom_->setCurrentIndex(first >= 0 ? first : (cmbCom_->count() > 0 ? 0 : -1));
    bttnRun_->setEnabled(cmbCom_->count() > 0);
    QStringList hints;
    if (cmbCom_->count() == 0) hints << tr("No serial ports found.");
    for (const auto& problem : problems) hints << QString::fromStdString(problem);
    // Listing problems and an empty list take the hint line; the per-port hint shows only when the
    // list came back clean.
    if (!hints.isEmpty())
        setHint(hints.join('\n'));
    else
        portChosen();
}

void frmUpdate::portChosen()
{
    cmbCom_->setToolTip(cmbCom_->currentData(Qt::ToolTipRole).toString());
    // The item data holds the port number stored in fillPorts; a port the system holds gets a
    // warning, and any other clears the hint.
    const int number = cmbCom_->currentData().toInt();
    if (std::find(systemPorts_.begin(), systemPorts_.end(), number) != systemPorts_.end())
        setHint(tr("COM%1 is held open by this console's system, which found devices there: "
                   "the download cannot open it.")
                    .arg(number));
    else
        setHint({});
}

bool frmUpdate::InitUpdateFile(const QString& path)
{
    path_ = path;
    QFile file(path);
    QByteArray bytes;
    const bool opened = file.open(QIODevice::ReadOnly);
    // A file larger than any update file is not read whole; its header
    // still names its type.
    if (opened) bytes = file.read(qint64(download::kHeaderLength + download::kMaxPayloadLength) + 1);
    // An unreadable file leaves bytes empty, so the caption falls back to the plain one.
    frame_->setTitle(UpdateFrameCaption(bytes));
    lblFile_->setText(QFileInfo(path).fileName());
    lblFile_->setToolTip(QFileInfo(path).absoluteFilePath());
    lblFileDetails_->setText(opened ? fileDetails(bytes) : tr("The file cannot be read"));
    // Returns true whether or not the file could be read; path_ is kept either way, and runUpdate
    // starts from it.
    return true;
}

QString frmUpdate::chooseUpdateFile(QWidget* parent)
{
    return tools::chooseFileToOpen(parent, tr("Load update file"), QString(),
                                   tr("Update file *.qb1 (*.qb1 *.cf1)"));
}

void frmUpdate::runUpdate()
{
    // Does nothing while a download runs, before a file is set, or when no port is chosen.
    if (downloading_ || path_.isEmpty() || cmbCom_->currentIndex() < 0) return;
    port_ = uint16_t(cmbCom_->currentData().toInt());
    setHint({});
    lblRamStatus_->clear();
    lastRamStatus_ = download::kRamIdle;

    // Address and option flag are set on the library before DownloadFile; its result is either an
    // error code or the number of blocks to send.
    download::SetDownloadVXPAddress(uint16_t(txtAddress_->value()));
    std::array<uint8_t, 4> version{};
    download::GetVXPDLLVersion(version.data());
    lblLibrary_->setText(tr("VXP DLL version %1.%2").arg(version[0]).arg(version[1]));
    download::SetDownloadOptionFlag(0);
    const int32_t result = download::DownloadFile(QFile::encodeName(path_).constData(), port_);
    if (download::isError(result)) {
        fail(result);
        return;
    }
    blockCount_ = result;
    downloading_ = true;
    // Close is disabled too, and mayClose covers Escape and the window's own close.
    for (QWidget* w : std::initializer_list<QWidget*>{cmbCom_, txtAddress_, bttnRun_, bttnClose_})
        w->setEnabled(false);
    // The maximum is at least 1, so a block count of 0 still gives a valid range.
    progress_->setRange(0, std::max(1, blockCount_));
    progress_->setValue(0);
    progress_->setTextVisible(true);
    lblStatus_->setText(tr("Downloading block 0 of %1").arg(blockCount_));
    tmrProgress_->start();
}

void frmUpdate::poll()
{
    const int32_t block = download::GetDownloadData();
    download::RamDownloadStatus ram;
    download::GetRamDownloadStatus(&ram);
    // The phase label changes only on a new non-idle status, so idle readings between phases keep
    // the last phase on show.
    if (ram.status != download::kRamIdle && ram.status != lastRamStatus_) {
        lastRamStatus_ = ram.status;
        lblRamStatus_->setText(UpdateRamStatusText(ram.status));
    }
    // Error codes are checked first; any other value below kFinished is the block reached, and
    // kFinished or above ends the transfer.
    if (download::isError(block)) {
        fail(block);
    } else if (block < download::kFinished) {
        lblStatus_->setText(tr("Block %1 of %2").arg(block).arg(blockCount_));
        // Clamped so a block number above the count cannot run past the bar.
        progress_->setValue(std::min(block, progress_->maximum()));
    } else {
        complete();
    }
}

void frmUpdate::endTransfer()
{
    tmrProgress_->stop();
    // Clears the option flag on either ending, as runUpdate does before starting.
    download::SetDownloadOptionFlag(0);
    downloading_ = false;
    for (QWidget* w : std::initializer_list<QWidget*>{cmbCom_, txtAddress_, bttnRun_, bttnClose_})
        w->setEnabled(true);
}

void frmUpdate::complete()
{
    endTransfer();
    progress_->setValue(progress_->maximum());
    // The phases are over; a failure keeps the one it failed in.
    lblRamStatus_->clear();
    lblStatus_->setText(tr("Update complete at %1").arg(QTime::currentTime().toString("HH:mm:ss")));
    // Sends kFinished, while fail sends its error code, so listeners tell the two endings apart by
    // the value.
    emit downloadEnded(download::kFinished);
}

void frmUpdate::fail(int32_t result)
{
    endTransfer();
    progress_->setValue(0);
    lblStatus_->setText(QStringLiteral("FAIL"));
    // A port that cannot be opened gets a hint that depends on whether the system holds it, and a
    // failed sync names the address and port. Other errors only show the message box.
    if (result == download::kPortOpenFail) {
        const bool held =
            std::find(systemPorts_.begin(), systemPorts_.end(), port_) != systemPorts_.end();
        setHint(held ? tr("COM%1 could not be opened: this console's system holds it open for "
                          "the devices it found there. Update before Start-up, or with the "
                          "console closed (kestrova-cli update).")
                             .arg(port_)
                     : tr("COM%1 could not be opened: another program, or this console's "
                          "system after a Start-up, may hold it open, or you may lack the "
                          "rights to it (membership of the dialout group).")
                             .arg(port_));
    } else if (result == download::kSyncConnectionFail) {
        setHint(tr("No device answered at address %1 on COM%2: check the port, the address and "
                   "the cable.")
                    .arg(txtAddress_->text())
                    .arg(port_));
    }
    MessageBox::show(this, MessageIcon::Exclamation, QString::fromLatin1(kProductName),
                     tr("Download error ") +
                         QString::fromLatin1(download::downloadResultText(result)));
    emit downloadEnded(result);
}

void frmUpdate::setHint(const QString& text)
{
    lblHint_->setText(text);
    lblHint_->setVisible(!text.isEmpty());
    // Hidden windows and cleared hints skip the resize. Example: at 420 by 300, if adjustSize
    // wants 480 by 260 the window becomes 480 by 300, since each side keeps the larger of the two.
    if (!isVisible() || text.isEmpty()) return;
    // Grow to show a longer hint in full rather than squeeze the fields;
    // never shrink what the operator made larger.
    const QSize before = size();
    adjustSize();
    resize(before.expandedTo(size()));
}

bool frmUpdate::mayClose()
{
    // Only a running download blocks closing; the hint says why and the beep marks the refusal.
    if (!downloading_) return true;
    // The transfer cannot be called back; the device would be left in the
    // middle of an update with no one watching the result.
    setHint(tr("The update is running: the window can be closed when it has finished."));
    QApplication::beep();
    return false;
}

void frmUpdate::reject()
{
    // Escape arrives here, and going through mayClose keeps it from ending the dialog
    // mid-download.
    if (mayClose()) QDialog::reject();
}

void frmUpdate::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open.
    if (mayClose())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

}  // namespace kestrova::console
