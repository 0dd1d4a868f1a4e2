/*
 * Builds the raw command window: a filterable list of command definitions loaded from a file, a
 * row of packet boxes, an Encrypted switch, Send, and a list of exchanges. Choosing a command
 * clears the boxes, shows as many as the definition asks for, and writes its code from box 0. A
 * right-click on a box offers to insert a typed value through frmSetValue, or the device's last
 * response, from that box on. Send composes the packet, runs SendRawCommand on the system thread
 * with Send disabled, and appends the returned lines. Replies check a QPointer, so a window closed
 * meanwhile is skipped.
 */
#include "tools/send_command_window.h"

#include "platform/settings_keys.h"
#include "run/system_thread.h"
#include "tools/hex_byte_row.h"
#include "vxp/crypto.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::tools {

namespace {

// Twips as pixels at 96 dpi.
constexpr int twips(int t) { return t / 15; }

}  // namespace

frmSendCommand::frmSendCommand(SystemThread& system, const DeviceSnapshot& snapshot,
                               MessageFunction message, QWidget* parent,
                               const SettingsStore& settings)
    : QDialog(parent), system_(system), message_(std::move(message))
{
    setObjectName(QStringLiteral("frmSendCommand"));

    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("cmbFilter"));
    auto* filterLabel = new QLabel(tr("&Filter"), this);
    filterLabel->setBuddy(filter_);

    commands_ = new QTreeWidget(this);
    commands_->setObjectName(QStringLiteral("lvCmd"));
    commands_->setAccessibleName(tr("Commands"));
    commands_->setHeaderLabels({tr("Command"), tr("Header")});
    commands_->setRootIsDecorated(false);
    commands_->setUniformRowHeights(true);
    auto* commandsLabel = new QLabel(tr("C&ommands"), this);
    commandsLabel->setBuddy(commands_);

    packet_ = new HexByteRow(kPacketBoxes, tr("Packet"), QStringLiteral("txtPacket"), this);
    auto* packetLabel = new QLabel(tr("&Packet (right-click a byte for parameters)"), this);
    packetLabel->setBuddy(packet_->box(0));

    encryption_ = new QCheckBox(tr("Encrypted"), this);
    encryption_->setObjectName(QStringLiteral("chkEncryption"));
    send_ = new QPushButton(tr("&Send"), this);
    send_->setObjectName(QStringLiteral("bttnSend"));
    send_->setDefault(true);

    exchanges_ = new QListWidget(this);
    exchanges_->setObjectName(QStringLiteral("List1"));
    exchanges_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Long lines scroll sideways rather than being cut.
    exchanges_->setTextElideMode(Qt::ElideNone);
    exchanges_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* exchangesLabel = new QLabel(tr("E&xchanges"), this);
    exchangesLabel->setBuddy(exchanges_);

    parameterMenu_ = new QMenu(tr("&Set Parameter Here"), this);
    parameterMenu_->setObjectName(QStringLiteral("mnuSetParam"));
    // parameterAction picks an action by using its ParameterItem value as an index, so this order
    // must follow that enum's order.
    const std::pair<const char*, QString> items[] = {
        {"mnuSet1byte", tr("1-Byte value")},
        {"mnuSet2byte", tr("2-byte integer")},
        {"mnuSet4Byte", tr("4-byte integer")},
        {"mnuSetCountry", tr("&Country Code")},
        {"mnuSetLastResponse", tr("&Insert Last Response")},
    };
    for (const auto& [name, text] : items) {
        QAction* action = parameterMenu_->addAction(text);
        action->setObjectName(QLatin1String(name));
        parameterActions_.push_back(action);
    }
    connect(parameterAction(ParameterItem::OneByte), &QAction::triggered, this,
            [this] { openValueDialog(ValueMode::OneByte); });
    connect(parameterAction(ParameterItem::TwoBytes), &QAction::triggered, this,
            [this] { openValueDialog(ValueMode::TwoBytes); });
    connect(parameterAction(ParameterItem::FourBytes), &QAction::triggered, this,
            [this] { openValueDialog(ValueMode::FourBytes); });
    connect(parameterAction(ParameterItem::Country), &QAction::triggered, this,
            [this] { openValueDialog(ValueMode::Country); });
    connect(parameterAction(ParameterItem::LastResponse), &QAction::triggered, this,
            &frmSendCommand::insertLastResponse);

    for (int i = 0; i < packet_->count(); ++i) {
        QLineEdit* box = packet_->box(i);
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        // i and box are captured for each box, so the menu knows which box was right-clicked;
        // mapToGlobal turns the box-local point into the screen position that popup needs.
        connect(box, &QWidget::customContextMenuRequested, this,
                [this, box, i](const QPoint& at) { popUpParameterMenu(i, box->mapToGlobal(at)); });
    }

    auto* left = new QVBoxLayout;
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(filter_, 1);
    left->addLayout(filterRow);
    left->addWidget(commandsLabel);
    left->addWidget(commands_, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(packetLabel);
    right->addWidget(packet_);
    auto* sendRow = new QHBoxLayout;
    sendRow->addWidget(encryption_);
    sendRow->addStretch(1);
    sendRow->addWidget(send_);
    right->addLayout(sendRow);
    right->addWidget(exchangesLabel);
    right->addWidget(exchanges_, 1);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right, 1);
    resize(1000, 520);

    connect(filter_, &QComboBox::currentIndexChanged, this, &frmSendCommand::applyFilter);
    // A click, or Enter on the row the keyboard moved to.
    connect(commands_, &QTreeWidget::itemClicked, this, &frmSendCommand::selectCommand);
    connect(commands_, &QTreeWidget::itemActivated, this, &frmSendCommand::selectCommand);
    connect(send_, &QPushButton::clicked, this, &frmSendCommand::send);
    connect(packet_, &HexByteRow::changed, this, &frmSendCommand::showFilledBoxes);
    // A long line is read whole in the tip.
    connect(exchanges_, &QListWidget::currentTextChanged, exchanges_, &QWidget::setToolTip);

    initialiseDeviceData(snapshot);
    // Until a command is chosen every box is there to type a packet into.
    showBoxes(kPacketBoxes);
    {
        // Signals are blocked so that filling the combo and restoring the saved choice do not run
        // applyFilter before any definitions exist; loadDefinitions applies the filter once
        // afterwards.
        const QSignalBlocker block(filter_);
        for (const char* item : kCommandFilters) filter_->addItem(QString::fromLatin1(item));
        filter_->setCurrentIndex(CommandFilterIndex(readInt(settings, keys::kVxpCommandFilter)));
    }
    loadDefinitions(CommandDefinitionPath());
}

QAction* frmSendCommand::parameterAction(ParameterItem item) const
{
    // The enum value indexes parameterActions_, so it must be below the number of actions the
    // constructor added.
    return parameterActions_[std::size_t(item)];
}

void frmSendCommand::initialiseDeviceData(const DeviceSnapshot& snapshot)
{
    snapshot_ = snapshot;
    setWindowTitle(QStringLiteral("VXP Command Utility ") + QStringLiteral(" ") +
                   QString::fromStdString(snapshot.typeName));
}

void frmSendCommand::warn(const QString& text)
{
    message_(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName), text,
             MessageButtons::Ok);
}

void frmSendCommand::loadDefinitions(const std::string& path)
{
    // The list is rebuilt from file.commands before any error text is shown, so the window shows
    // whatever the load returned.
    CommandDefinitionFile file = LoadCommandDefinitions(path);
    definitions_ = std::move(file.commands);
    fitColumns();
    applyFilter(filter_->currentIndex());
    if (!file.error.empty()) warn(QString::fromStdString(file.error));
}

void frmSendCommand::fitColumns()
{
    // Wide enough for every definition, whatever the filter shows, so the
    // window keeps its layout when the filter changes; a very long name
    // gets at most 320 pixels (the column can still be widened by hand).
    const QFontMetrics metrics(commands_->font());
    constexpr int kPadding = 16, kLongestName = 320;
    // The floors are twips(2200) = 146 px for the name column and twips(900) = 60 px for the code
    // column, by integer division.
    int name = twips(2200), code = twips(900);
    for (const CommandDefinition& d : definitions_) {
        // For example, a name measuring 400 px plus the 16 px padding is capped at 320 px. A name
        // of 100 px gives 116 px, which stays at the 146 px floor.
        name = std::max(name, std::min(kLongestName, metrics.horizontalAdvance(
                                                         QString::fromStdString(d.name)) +
                                                         kPadding));
        code = std::max(code, metrics.horizontalAdvance(QString::fromStdString(d.code).toUpper()) +
                                  kPadding);
    }
    commands_->setColumnWidth(0, name);
    commands_->setColumnWidth(1, code);
    // The minimum width covers both columns, a vertical scroll bar and the frame on each side, so
    // the layout cannot squeeze the columns.
    commands_->setMinimumWidth(name + code + commands_->verticalScrollBar()->sizeHint().width() +
                               2 * commands_->frameWidth());
}

void frmSendCommand::applyFilter(int index)
{
    commands_->clear();
    // Each row keeps its definition's index in UserRole, because rows stop lining up with
    // definitions_ once the filter drops some.
    for (std::size_t i = 0; i < definitions_.size(); ++i) {
        const CommandDefinition& d = definitions_[i];
        if (!MatchesCommandFilter(index, d.group)) continue;
        auto* item = new QTreeWidgetItem(commands_);
        item->setText(0, QString::fromStdString(d.name));
        item->setText(1, QString::fromStdString(d.code).toUpper());
        item->setData(0, Qt::UserRole, int(i));
    }
}

void frmSendCommand::selectCommand(QTreeWidgetItem* item)
{
    if (!item) return;
    const int index = item->data(0, Qt::UserRole).toInt();
    // A row whose stored index lies outside definitions_ is ignored.
    if (index < 0 || index >= int(definitions_.size())) return;
    const CommandDefinition& d = definitions_[std::size_t(index)];
    {
        // Filling the boxes must not show boxes the definition hides.
        const QSignalBlocker block(packet_);
        packet_->clear();
    }
    const auto code = CommandCodeBytes(d.code);
    // A code that cannot be read counts as one byte when working out how many boxes to show.
    showBoxes(ShownPacketBoxes(d, code ? code->size() : 1));
    commandName_ = d.name;
    if (!code) {
        warn(tr("The code \"%1\" of %2 is not hexadecimal bytes (two digits each, at most %3): "
                "box 1 is left empty.")
                 .arg(QString::fromStdString(d.code), QString::fromStdString(d.name))
                 .arg(kPacketBoxes));
        return;
    }
    packet_->setBytes(*code, 0);
}

void frmSendCommand::showBoxes(int count)
{
    // Only visibility changes here; hidden boxes keep what they hold.
    for (int i = 0; i < packet_->count(); ++i) packet_->box(i)->setVisible(i < count);
}

void frmSendCommand::showFilledBoxes()
{
    // A value or reply written past the boxes the command shows is shown
    // too: every byte that will be sent can be seen.
    int last = -1;
    // Finds the last box that is not empty. If none is filled, last stays -1 and nothing is shown.
    // For example, a value written into boxes 6 and 7 of a command showing four boxes reveals
    // boxes 0 to 7.
    for (int i = 0; i < packet_->count(); ++i)
        if (!packet_->box(i)->text().isEmpty()) last = i;
    for (int i = 0; i <= last; ++i) packet_->box(i)->setVisible(true);
}

void frmSendCommand::popUpParameterMenu(int box, const QPoint& where)
{
    if (box < 0 || box >= packet_->count()) return;
    // The box is remembered for the menu's actions, which run after popup() has returned and act
    // on this box.
    parameterBox_ = box;
    parameterMenu_->popup(where);
}

void frmSendCommand::openValueDialog(ValueMode mode)
{
    // PacketInsertRefusal returns an empty string when a value of this width fits from
    // parameterBox_ on. Any other text is shown as a warning, and no dialog opens.
    const std::string refusal =
        PacketInsertRefusal(PacketValueName(mode), parameterBox_, std::size_t(PacketValueWidth(mode)));
    if (!refusal.empty()) {
        warn(QString::fromStdString(refusal));
        return;
    }
    auto* dialog = new frmSetValue(mode, *packet_, parameterBox_, message_, this);
    // The dialog is deleted when closed; open() shows it as a window-modal dialog and returns at
    // once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void frmSendCommand::insertLastResponse()
{
    const int device = snapshot_.index;
    // The box is copied now because a later right-click may change parameterBox_ before the system
    // thread replies.
    const int first = parameterBox_;
    system_.call<std::vector<uint8_t>>(
        [device](CashSystem& s, PayoutPanel&) { return DeviceLastResponse(s.context(), device); },
        qApp, [window = QPointer<frmSendCommand>(this), first](std::vector<uint8_t> bytes) {
            if (!window) return;
            if (bytes.empty()) {
                window->warn(tr("There is no last response to insert: the device's last reply "
                                "holds no bytes after its status byte."));
            } else if (const std::string refusal =
                           PacketInsertRefusal("The last response", first, bytes.size());
                       !refusal.empty()) {
                window->warn(QString::fromStdString(refusal));
            } else {
                window->packet_->setBytes(bytes, first);
            }
            // Emitted after every outcome: no response, refused, or written.
            emit window->lastResponseHandled();
        });
}

void frmSendCommand::send()
{
    // When ComposePacket fails, its error is shown and sendFinished(false) is emitted without the
    // device being touched.
    ComposedPacket packet = ComposePacket(packet_->bytes());
    if (!packet.ok()) {
        warn(QString::fromStdString(packet.error));
        emit sendFinished(false);
        return;
    }
    const int device = snapshot_.index;
    const std::string name = commandName_;
    const bool encrypted = encryption_->isChecked();
    const int lines = exchanges_->count();
    // Send stays disabled until the reply arrives, so a second packet cannot be queued meanwhile.
    send_->setEnabled(false);
    system_.call<RawCommandResult>(
        [device, name, bytes = std::move(packet.bytes), encrypted, lines](
            CashSystem& s, PayoutPanel&) mutable {
            RawCommandResult result =
                SendRawCommand(s.context(), device, name, bytes, encrypted, lines);
            // The packet may carry a key.
            vxp::wipe(bytes.data(), bytes.size());
            return result;
        },
        qApp, [window = QPointer<frmSendCommand>(this)](RawCommandResult result) {
            if (!window) return;
            window->send_->setEnabled(true);
            window->addExchange(result);
            emit window->sendFinished(result.sent);
        });
}

void frmSendCommand::addExchange(const RawCommandResult& result)
{
    // When the result asks for it, earlier exchanges are dropped before the new lines are added.
    if (result.clearList) exchanges_->clear();
    for (const std::string& line : result.lines) exchanges_->addItem(QString::fromStdString(line));
    if (exchanges_->count() > 0) {
        // The newest line becomes current, which also makes it the list's tooltip through the
        // currentTextChanged connection.
        exchanges_->setCurrentRow(exchanges_->count() - 1);
        exchanges_->scrollToBottom();
    }
}

}  // namespace kestrova::tools
