/*
 * A dialog of eight hexadecimal boxes, masked until "Show key" is ticked, shared by both key
 * variants. Set checks the boxes' bytes and builds a key from them. It hands the key to the
 * variant's ChooseKey on the system thread and accepts without waiting for the outcome. done()
 * empties the boxes on every way out, whatever the result. frmSetHostKey also keeps Set disabled
 * until the host key it reads on the system thread has been written into the boxes.
 */
#include "tools/key_dialogs.h"

#include "run/device_options.h"
#include "run/system_thread.h"
#include "tools/hex_byte_row.h"
#include "vxp/crypto.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace kestrova::tools {

KeyEntryDialog::KeyEntryDialog(SystemThread& system, const DeviceSnapshot& snapshot,
                               MessageFunction message, QWidget* parent,
                               const QString& objectName, const QString& caption,
                               const QString& label, const QString& boxPrefix, ChooseKey choose)
    : QDialog(parent),
      system_(system),
      snapshot_(snapshot),
      message_(std::move(message)),
      choose_(std::move(choose))
{
    setObjectName(objectName);
    setWindowTitle(caption);

    boxes_ = new HexByteRow(8, label, boxPrefix, this);
    // The dialog watches every box so that its eventFilter can select a box's text when that box
    // gets the focus.
    for (int i = 0; i < boxes_->count(); ++i) boxes_->box(i)->installEventFilter(this);
    auto* text = new QLabel(label, this);
    text->setObjectName(QStringLiteral("lblKey"));
    text->setBuddy(boxes_->box(0));

    show_ = new QCheckBox(tr("Show &key"), this);
    show_->setObjectName(QStringLiteral("chkShowKey"));
    connect(show_, &QCheckBox::toggled, this, &KeyEntryDialog::showKey);
    // Called directly because the box starts unticked, and toggled is not emitted for the starting
    // state; the boxes therefore begin in Password mode.
    showKey(false);

    set_ = new QPushButton(tr("&Set"), this);
    set_->setObjectName(QStringLiteral("bttnSet"));
    set_->setDefault(true);
    connect(set_, &QPushButton::clicked, this, &KeyEntryDialog::submit);
    auto* cancel = new QPushButton(tr("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("bttnCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(show_);
    buttons->addStretch(1);
    buttons->addWidget(set_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(boxes_);
    layout->addLayout(buttons);
}

void KeyEntryDialog::showKey(bool shown)
{
    for (int i = 0; i < boxes_->count(); ++i)
        boxes_->box(i)->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
}

bool KeyEntryDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A box that gets the focus has its text selected, however it got it (a
    // click would otherwise place the cursor and undo a selection made now).
    if (event->type() == QEvent::FocusIn)
        if (auto* box = qobject_cast<QLineEdit*>(watched))
            QTimer::singleShot(0, box, &QLineEdit::selectAll);
    return QDialog::eventFilter(watched, event);
}

void KeyEntryDialog::submit()
{
    const std::vector<std::optional<uint8_t>> bytes = boxes_->bytes();
    // FirstKeyByteTooLarge gives the index of the first box that breaks the rule. That box is
    // focused and selected before the message, so it is marked while the message shows.
    if (const auto bad = FirstKeyByteTooLarge(bytes)) {
        QLineEdit* box = boxes_->box(int(*bad));
        box->setFocus();
        box->selectAll();
        message_(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName),
                 QString::fromUtf8(kKeyByteTooLarge), MessageButtons::Ok);
        // Focus and selection are set again, so the offending box is marked once the message has
        // closed.
        box->setFocus();
        box->selectAll();
        return;
    }
    // The key crosses to the system thread in a buffer that is wiped when
    // the last copy of the operation goes.
    auto key = std::make_shared<SecretKey>(KeyFromBoxes(bytes));
    const int device = snapshot_.index;
    // choose_ is copied into the operation so that it does not depend on the dialog, which
    // accept() closes right after queuing.
    system_.perform([key, device, choose = choose_](CashSystem& s, PayoutPanel&) {
        choose(s.context(), device, key->bytes);
    });
    accept();
}

void KeyEntryDialog::done(int result)
{
    // Nothing of the key stays in the boxes once the dialog has closed.
    boxes_->clear();
    QDialog::done(result);
}

frmSetKey::frmSetKey(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
                     QWidget* parent)
    : KeyEntryDialog(system, snapshot, std::move(message), parent, QStringLiteral("frmSetKey"),
                     tr("Set eVXP Device key"), tr("Set new device key"),
                     QStringLiteral("txtNew"), ChooseDeviceKey)
{
}

frmSetHostKey::frmSetHostKey(SystemThread& system, const DeviceSnapshot& snapshot,
                             MessageFunction message, QWidget* parent)
    : KeyEntryDialog(system, snapshot, std::move(message), parent,
                     QStringLiteral("frmSetHostKey"), tr("Set Host Fixed Key"),
                     tr("Set new host key"), QStringLiteral("txtTargetKey"), ChooseHostKey)
{
    // Set stays disabled while the current host key is read, so a key typed meanwhile is not
    // overwritten when the read one arrives.
    set_->setEnabled(false);
    const int device = snapshot.index;
    system_.call<std::optional<SecretKey>>(
        [device](CashSystem& s, PayoutPanel&) { return HostFixedKey(s.context(), device); }, this,
        [this](std::optional<SecretKey> key) {
            if (key) {
                // The key is copied into a plain vector for setBytes, and that copy is wiped at
                // once. A missing key leaves the boxes empty; either way Set is enabled again.
                std::vector<uint8_t> bytes(key->bytes.begin(), key->bytes.end());
                boxes()->setBytes(bytes);
                vxp::wipe(bytes.data(), bytes.size());
            }
            set_->setEnabled(true);
        });
}

}  // namespace kestrova::tools
