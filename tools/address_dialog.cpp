/*
 * Builds the dialog that picks a new bus address for one device from a list of every address from
 * 0 to kMaxBusAddress, with the device's current address preselected. Apply becomes enabled only
 * after the operator picks an entry. It then hands the chosen address and the device index to
 * ChooseAddress through the system thread and closes the dialog. Cancel rejects without sending
 * anything. Each list index is the address itself, and chosenAddress and apply rely on that.
 */
#include "tools/address_dialog.h"

#include "devices/option_values.h"
#include "run/device_options.h"
#include "run/system_thread.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::tools {

frmSetVXPAddress::frmSetVXPAddress(SystemThread& system, const DeviceSnapshot& snapshot,
                                   MessageFunction, QWidget* parent)
    : QDialog(parent), system_(system), snapshot_(snapshot)
{
    setObjectName(QStringLiteral("frmSetVXPAddress"));
    setWindowTitle(tr("Set Device VXP address"));

    auto* frame = new QGroupBox(tr("VXP Address (hex)"), this);
    list_ = new QComboBox(frame);
    list_->setObjectName(QStringLiteral("Combo1"));
    list_->setAccessibleName(tr("VXP Address (hex)"));
    // Items are added in address order starting at 0, so item n shows address n; chosenAddress
    // reads the address straight from the index.
    for (int address = 0; address <= kMaxBusAddress; ++address)
        list_->addItem(QString::fromStdString(AddressText(uint8_t(address))));
    // An address outside the list leaves nothing selected (index -1), which apply treats as no
    // choice.
    list_->setCurrentIndex(snapshot.address <= kMaxBusAddress ? snapshot.address : -1);
    auto* inFrame = new QVBoxLayout(frame);
    inFrame->addWidget(list_);

    apply_ = new QPushButton(tr("&Apply"), this);
    apply_->setObjectName(QStringLiteral("bttnApply"));
    apply_->setEnabled(false);
    // Default so Enter applies, but only once the operator's choice has enabled the button.
    apply_->setDefault(true);
    connect(apply_, &QPushButton::clicked, this, &frmSetVXPAddress::apply);
    // A choice of the operator's enables Apply, the list's start does not.
    connect(list_, &QComboBox::activated, this, [this] { apply_->setEnabled(true); });
    auto* cancel = new QPushButton(tr("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("bttnCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(apply_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    // Wide enough for the caption in the title bar.
    resize(std::max(sizeHint().width(), 260), sizeHint().height());
}

uint8_t frmSetVXPAddress::chosenAddress() const
{
    // The clamp turns the no-selection index -1 into 0, so a caller never gets a wrapped 255;
    // apply checks for -1 itself before calling this.
    return uint8_t(std::max(0, list_->currentIndex()));
}

void frmSetVXPAddress::apply()
{
    // No entry selected: nothing is sent and the dialog stays open.
    if (list_->currentIndex() < 0) return;
    const int device = snapshot_.index;
    const uint8_t address = chosenAddress();
    // Device and address are captured by value, so the queued work does not refer to the dialog or
    // its widgets.
    system_.perform([device, address](CashSystem& s, PayoutPanel&) {
        ChooseAddress(s.context(), device, address);
    });
    // The dialog closes as soon as the request is queued; it does not wait for ChooseAddress to
    // run.
    accept();
}

}  // namespace kestrova::tools
