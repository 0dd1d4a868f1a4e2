/*
 * Builds the dialog that asks for a float amount and a minimum payout in one of the device's
 * currencies and hands the request to the system thread. The constructor fills the currency list
 * and both boxes from the snapshot copied at opening, then queues the clearing of any pending
 * float request. submit normalises and checks both amounts, queues the new request and closes the
 * dialog. The device context is touched only inside lambdas given to system_.perform, the clear
 * before the set.
 */
#include "tools/float_dialog.h"

#include "devices/payout.h"
#include "run/device_actions.h"
#include "run/payout_panel.h"
#include "run/system_thread.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace kestrova::tools {

namespace {

// The font list names Arial first and Liberation Sans as the family to use where Arial is absent.
QLineEdit* amountBox(const char* name, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    QFont font = box->font();
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    box->setFont(font);
    box->setAlignment(Qt::AlignRight);
    return box;
}

}  // namespace

frmSetFloat::frmSetFloat(SystemThread& system, const DeviceSnapshot& snapshot,
                         MessageFunction message, QWidget* parent)
    : QDialog(parent), system_(system), snapshot_(snapshot), message_(std::move(message))
{
    setObjectName(QStringLiteral("frmSetFloat"));
    setWindowTitle(deviceCaption(snapshot) + QStringLiteral(" Float Payout Request"));

    country_ = new QComboBox(this);
    country_->setObjectName(QStringLiteral("cmbCountry"));
    for (const std::string& currency : snapshot.currencies)
        country_->addItem(QString::fromStdString(currency));
    // With no currencies the list selects nothing, and submit then sends currentText() as it
    // stands.
    country_->setCurrentIndex(country_->count() > 0 ? 0 : -1);

    float_ = amountBox("txtFloat", this);
    float_->setText(QStringLiteral("0.00"));
    minPay_ = amountBox("txtMinPay", this);
    // The minimum starts from the first minimum payout, or 0 when the snapshot has none; it does
    // not follow later changes of the chosen currency.
    minPay_->setText(QString::fromStdString(
        FormatAmount(snapshot.minimumPayouts.empty() ? 0 : snapshot.minimumPayouts[0])));

    country_->setAccessibleName(tr("Float Country"));
    minPay_->setAccessibleName(tr("Min Payout"));
    float_->setAccessibleName(tr("Float Amount"));

    auto* form = new QFormLayout;
    form->addRow(tr("Float Country"), country_);
    form->addRow(tr("Min Payout"), minPay_);
    form->addRow(tr("Float Amount"), float_);

    auto* button = new QPushButton(tr("&Float"), this);
    button->setObjectName(QStringLiteral("bttnFloat"));
    button->setDefault(true);
    connect(button, &QPushButton::clicked, this, &frmSetFloat::submit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // A float amount request still pending from before is dropped; in order
    // with the requests asked for before this dialog opened.
    const int device = snapshot.index;
    system_.perform(
        [device](CashSystem& s, PayoutPanel&) { ClearFloatRequest(s.context(), device); });
}

void frmSetFloat::submit()
{
    // Both boxes are rewritten with the normalised text before parsing, so after a refusal they
    // show exactly what was checked.
    float_->setText(QString::fromStdString(WithDecimalPoint(float_->text().toStdString())));
    minPay_->setText(QString::fromStdString(WithDecimalPoint(minPay_->text().toStdString())));
    const auto amount = ParsePayAmount(float_->text().toStdString());
    const auto minimum = ParsePayAmount(minPay_->text().toStdString());
    if (!amount || !minimum) {
        // The float amount is tested first, so when both fail only the float amount is named in
        // the message.
        const QString what = amount ? tr("minimum payout") : tr("float amount");
        const QString text = amount ? minPay_->text() : float_->text();
        message_(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName),
                 tr("The %1 \"%2\" is more than an amount can hold (%3 to %4); nothing was "
                    "requested")
                     .arg(what, text,
                          QString::fromStdString(
                              FormatAmount(std::numeric_limits<int32_t>::min())),
                          QString::fromStdString(
                              FormatAmount(std::numeric_limits<int32_t>::max()))),
                 MessageButtons::Ok);
        // A refusal leaves the dialog open with nothing queued, so the operator can correct the
        // box and press again.
        return;
    }
    const int device = snapshot_.index;
    const std::string currency = country_->currentText().toStdString();
    const int32_t floatAmount = *amount, minimumPayout = *minimum;
    // [=] copies the device, both amounts and the currency into the lambda, so the queued request
    // does not depend on the dialog that accept() closes just after.
    system_.perform([=](CashSystem& s, PayoutPanel&) {
        SetFloatRequest(s.context(), device, floatAmount, minimumPayout, currency);
    });
    // requested is emitted before accept(), while the dialog is still open.
    emit requested();
    accept();
}

}  // namespace kestrova::tools
