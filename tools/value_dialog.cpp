#include "tools/value_dialog.h"

#include "run/device_actions.h"
#include "run/system_thread.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>

#include <limits>

namespace kestrova::tools {

frmSetValue::frmSetValue(SystemThread& system, const DeviceSnapshot& snapshot,
                         std::function<std::vector<int>()> selectedChannels,
                         MessageFunction message, QWidget* parent)
    : QDialog(parent), system_(system), snapshot_(snapshot), mode_(ValueMode::Level),
      selectedChannels_(std::move(selectedChannels)), message_(std::move(message))
{
    setObjectName(QStringLiteral("frmSetValue"));
    // "Set Level" in every mode; the icon is the main window's (the parent's).
    setWindowTitle(tr("Set Level"));
    if (parent) setWindowIcon(parent->window()->windowIcon());

    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("txtValue"));
    value_->setAlignment(Qt::AlignRight);
    connect(value_, &QLineEdit::returnPressed, this, &frmSetValue::enterPressed);

    country_ = new QComboBox(this);
    country_->setObjectName(QStringLiteral("cmbCountry"));
    country_->setAccessibleName(tr("Country"));
    country_->setVisible(mode_ == ValueMode::Country);

    auto* form = new QFormLayout(this);
    form->addRow(tr("&Level"), value_);
    form->addRow(country_);
    setMinimumWidth(220);
}

void frmSetValue::enterPressed()
{
    switch (mode_) {
    case ValueMode::Level: setLevels(); break;
    // The packet modes belong to the raw command utility.
    case ValueMode::OneByte:
    case ValueMode::TwoBytes:
    case ValueMode::FourBytes:
    case ValueMode::Country: break;
    }
}

void frmSetValue::setLevels()
{
    const auto level = ReadWholeNumber(value_->text().toStdString(),
                                       std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max());
    if (!level) {
        message_(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName),
                 tr("The level \"%1\" is not a 32-bit number; nothing was sent")
                     .arg(value_->text()),
                 MessageButtons::Ok);
        return;
    }
    const std::vector<int> channels = selectedChannels_ ? selectedChannels_() : std::vector<int>{};
    const int device = snapshot_.index;
    const auto value = int32_t(*level);
    value_->setEnabled(false);
    system_.call<bool>(
        [device, channels, value](CashSystem& s, PayoutPanel&) {
            return SetChannelLevels(s.context(), device, channels, value);
        },
        qApp, [dialog = QPointer<frmSetValue>(this)](bool done) {
            // The dialog may have been closed while the levels were set.
            if (!dialog) return;
            dialog->value_->setEnabled(true);
            dialog->value_->setFocus();
            emit dialog->levelsSet(done);
        });
}

}  // namespace kestrova::tools
