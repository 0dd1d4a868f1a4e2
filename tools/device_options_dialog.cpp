/*
 * Shows and edits one device's options as a list of parameter rows. The constructor asks the
 * system thread for a DeviceOptionsView; showView stores it, and showRows rebuilds the list from
 * it whenever an edit changes it. Each edit updates view_ and hands the change to the system
 * thread; most edits also go through changed(), which marks them pending and enables Apply. Apply
 * runs ApplyDeviceOptions on the system thread, and while it runs applying_ blocks further edits.
 */
#include "tools/device_options_dialog.h"

#include "run/system_thread.h"
#include "tools/address_dialog.h"
#include "tools/key_dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova::tools {

namespace {

// Column 0 of each item holds the row's key under this role. That column is hidden, and editItem
// parses the key back into a device and a parameter.
constexpr int kKeyRole = Qt::UserRole;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

frmDeviceOptions::frmDeviceOptions(SystemThread& system, const DeviceSnapshot& snapshot,
                                   MessageFunction message, QWidget* parent)
    : QDialog(parent), system_(system), snapshot_(snapshot), message_(std::move(message))
{
    setObjectName(QStringLiteral("frmDeviceOptions"));
    setWindowTitle(tr("Set Device Options ") + qs(snapshot.typeName));

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lv1"));
    list_->setColumnCount(3);
    list_->setHeaderLabels({tr("Device"), tr("Parameter"), tr("Value")});
    list_->setColumnHidden(0, true);
    list_->setColumnWidth(1, kParameterColumnWidth);
    list_->setColumnWidth(2, kValueColumnWidth);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setAccessibleName(tr("Device options"));
    // The list stays disabled until the options have been read. If the read yields no view, it
    // stays disabled and Apply stays off.
    list_->setEnabled(false);
    list_->installEventFilter(this);
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { editItem(item); });

    instructions_ = new QLabel(tr("Double click the required parameter to change..."), this);
    instructions_->setObjectName(QStringLiteral("lblins"));
    instructions_->setBuddy(list_);

    apply_ = new QPushButton(tr("&Apply"), this);
    apply_->setObjectName(QStringLiteral("bttnSetChanges"));
    apply_->setEnabled(false);
    apply_->setAutoDefault(false);
    connect(apply_, &QPushButton::clicked, this, &frmDeviceOptions::apply);
    cancel_ = new QPushButton(tr("&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("bttnCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(instructions_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    // The width fits the two shown column widths plus 40 pixels of margin.
    resize(kParameterColumnWidth + kValueColumnWidth + 40, 260);

    const int device = snapshot.index;
    system_.call<std::optional<DeviceOptionsView>>(
        [device](CashSystem& s, PayoutPanel&) { return LoadDeviceOptions(s.context(), device); },
        this, [this](std::optional<DeviceOptionsView> view) {
            if (view) showView(*view);
        });
}

void frmDeviceOptions::showView(const DeviceOptionsView& view)
{
    view_ = view;
    showRows();
    list_->setEnabled(true);
    // An edit left pending by an earlier visit can be applied at once.
    if (view.pending) apply_->setEnabled(true);
    // The first row becomes current, so the keyboard edit keys work at once.
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
}

void frmDeviceOptions::showRows()
{
    // The current row's index is taken before clear(), so the same position is current again after
    // the rebuild. Without a current item the first row is chosen, and an index past the new list
    // leaves no row current.
    const int current = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : 0;
    list_->clear();
    for (const OptionRow& row : DeviceOptionRows(*view_)) {
        auto* item = new QTreeWidgetItem(list_, {qs(view_->typeName), qs(row.text), qs(row.value)});
        item->setData(0, kKeyRole, qs(row.key));
    }
    if (QTreeWidgetItem* item = list_->topLevelItem(current)) list_->setCurrentItem(item);
}

bool frmDeviceOptions::eventFilter(QObject* watched, QEvent* event)
{
    // Enter and F2 edit the current row, as a double click does.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) {
            editItem(list_->currentItem());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmDeviceOptions::editItem(QTreeWidgetItem* item)
{
    if (!item) return;
    // Only a key of this dialog's device edits anything; a key that does not parse, or names
    // another device, is ignored.
    const auto key = ParseOptionRowKey(item->data(0, kKeyRole).toString().toStdString());
    if (key && key->first == snapshot_.index) editParameter(key->second);
}

void frmDeviceOptions::changed()
{
    view_->pending = true;
    apply_->setEnabled(true);
    // Each edit that counts as a change enables Apply and rebuilds the rows from the edited view.
    showRows();
}

void frmDeviceOptions::editParameter(OptionParameter parameter)
{
    // Edits are ignored before the options are read and while Apply runs, so view_ does not change
    // under a running apply.
    if (!view_ || applying_) return;
    const int device = snapshot_.index;
    switch (parameter) {
    case OptionParameter::KordComms: {
        // Written by the next Apply, but not a change that enables it.
        const bool on = !view_->kordComms;
        // The local view flips at once, so the rebuilt row shows the new state without waiting for
        // the system thread.
        view_->kordComms = on;
        system_.perform([device, on](CashSystem& s, PayoutPanel&) {
            SetKordComms(s.context(), device, on);
        });
        showRows();
        return;
    }
    case OptionParameter::SetDeviceKey:
    case OptionParameter::EvxpKey: {
        const bool deviceKey = parameter == OptionParameter::SetDeviceKey;
        QDialog* dialog = deviceKey
                              ? static_cast<QDialog*>(new frmSetKey(system_, snapshot_, message_, this))
                              : new frmSetHostKey(system_, snapshot_, message_, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this, [this, deviceKey] {
            // Only the device-key dialog sets deviceKeyChosen; an accepted host-key dialog just
            // marks a change.
            if (deviceKey) view_->deviceKeyChosen = true;
            changed();
        });
        // open() shows the dialog window-modal and returns at once, and WA_DeleteOnClose deletes
        // it when it closes. Changes are recorded only from its accepted signal, so cancelling it
        // leaves the view as it was.
        dialog->open();
        return;
    }
    case OptionParameter::VxpAddress: {
        auto* dialog = new frmSetVXPAddress(system_, snapshot_, message_, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this, [this, dialog] {
            view_->newAddress = dialog->chosenAddress();
            changed();
        });
        dialog->open();
        return;
    }
    case OptionParameter::PayMode:
    case OptionParameter::LevelCheck:
    case OptionParameter::MotorSpeed:
    case OptionParameter::ExitSecurityLevel: {
        // For a device type that shows no user options, these four rows do nothing.
        if (!ShowsUserOptions(view_->type)) return;
        // NextOptionValue steps the chosen parameter to its next value, taking the firmware into
        // account. The whole option set is then sent, not just that one parameter.
        const UserOptionValues values = NextOptionValue(view_->options, parameter, view_->firmware);
        view_->options = values;
        system_.perform([device, values](CashSystem& s, PayoutPanel&) {
            EditUserOptions(s.context(), device, values);
        });
        changed();
        return;
    }
    }
}

void frmDeviceOptions::apply()
{
    // Edits are blocked, and the list and Apply are disabled, until the result comes back, so
    // Apply cannot start twice.
    applying_ = true;
    apply_->setEnabled(false);
    list_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    system_.call<bool>(
        [](CashSystem& s, PayoutPanel&) { return ApplyDeviceOptions(s.context()); }, this,
        [this](bool done) {
            applying_ = false;
            unsetCursor();
            emit applied(done);
            // On success the dialog closes after emitting applied. On failure only the controls
            // are enabled again, and view_ keeps its pending edits.
            if (done) {
                accept();
                return;
            }
            // What is still pending can be tried again, or left by Cancel.
            apply_->setEnabled(true);
            list_->setEnabled(true);
        });
}

}  // namespace kestrova::tools
