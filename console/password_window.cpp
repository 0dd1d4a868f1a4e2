/*
 * Builds the start-up password dialog. Its Enable and Disable options and its two entry boxes act
 * on the settings store, each time through a fresh PasswordStore. Opening the dialog reads the
 * current switch and sets the options without writing anything. Turning protection off writes at
 * once; turning it on only enables the boxes until a matching, non-empty password is set. Every
 * outcome is reported through MessageBox.
 */
#include "console/password_window.h"

#include "console/message_box.h"
#include "console/password_store.h"
#include "link/ui.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova::console {

frmPassword::frmPassword(SettingsStore& store, QWidget* parent)
    : QDialog(parent),
      store_(store),
      optEnable_(new QRadioButton(tr("Enable"))),
      optDisable_(new QRadioButton(tr("Disable"))),
      txtEnterPassword_(new QLineEdit),
      txtReEnterPassword_(new QLineEdit),
      cmdSetPassword_(new QPushButton(tr("Set Password")))
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(tr("Password"));
    if (parent) setWindowIcon(parent->windowIcon());

    optEnable_->setObjectName(QStringLiteral("optEnable"));
    optDisable_->setObjectName(QStringLiteral("optDisable"));
    txtEnterPassword_->setObjectName(QStringLiteral("txtEnterPassword"));
    txtReEnterPassword_->setObjectName(QStringLiteral("txtReEnterPassword"));
    cmdSetPassword_->setObjectName(QStringLiteral("cmdSetPassword"));

    // Both boxes hide what is typed and share one minimum width.
    for (QLineEdit* box : {txtEnterPassword_, txtReEnterPassword_}) {
        box->setEchoMode(QLineEdit::Password);
        box->setMinimumWidth(220);
    }

    auto* frame = new QGroupBox(tr("Password on Startup"));
    auto* options = new QHBoxLayout;
    options->addWidget(optEnable_);
    options->addWidget(optDisable_);
    options->addStretch();

    auto* enterLabel = new QLabel(tr("Enter Password:"));
    enterLabel->setBuddy(txtEnterPassword_);
    auto* reEnterLabel = new QLabel(tr("Re-Enter Password:"));
    reEnterLabel->setBuddy(txtReEnterPassword_);
    auto* fields = new QFormLayout;
    fields->addRow(enterLabel, txtEnterPassword_);
    fields->addRow(reEnterLabel, txtReEnterPassword_);

    auto* button = new QHBoxLayout;
    button->addStretch();
    button->addWidget(cmdSetPassword_);

    auto* inner = new QVBoxLayout(frame);
    inner->addLayout(options);
    inner->addLayout(fields);
    inner->addLayout(button);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    // SetFixedSize makes the dialog keep exactly the size its layout asks for, so it cannot be
    // resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Enter in either box sets the password.
    cmdSetPassword_->setDefault(true);

    // The state on opening; only the operator's later choice saves anything.
    const bool on = PasswordStore(store_).loginRequired();
    (on ? optEnable_ : optDisable_)->setChecked(true);
    enableEntry(on);

    // Connected only after the initial check, so setting the option above never reaches
    // optionToggled and never writes XEDC. Only optEnable_ is watched, because in an
    // auto-exclusive pair its toggled signal fires both when it is checked and when optDisable_
    // is.
    connect(optEnable_, &QRadioButton::toggled, this, &frmPassword::optionToggled);
    connect(cmdSetPassword_, &QPushButton::clicked, this, &frmPassword::setPassword);
}

void frmPassword::enableEntry(bool on)
{
    txtEnterPassword_->setEnabled(on);
    txtReEnterPassword_->setEnabled(on);
    cmdSetPassword_->setEnabled(on);
}

void frmPassword::optionToggled()
{
    const bool on = optEnable_->isChecked();
    enableEntry(on);
    // Switching off takes effect at once; switching on waits for a password.
    if (!on) PasswordStore(store_).switchOff();
}

void frmPassword::setPassword()
{
    const QString entered = txtEnterPassword_->text();
    const QString again = txtReEnterPassword_->text();
    // Blank is tested before mismatch, so one empty box reports "blank" even if the other box
    // holds text.
    if (entered.isEmpty() || again.isEmpty()) {
        MessageBox::show(this, MessageIcon::None, QString::fromLatin1(kProductName),
                         tr("Password Cannot be Blank"));
        return;
    }
    if (entered != again) {
        MessageBox::show(this, MessageIcon::None, QString::fromLatin1(kProductName),
                         tr("Passwords Do Not Match"));
        return;
    }
    // On success PasswordStore also sets XEDC to Yes, so choosing Enable is stored only at this
    // point; both boxes keep their text afterwards.
    if (!PasswordStore(store_).setPassword(entered)) {
        // Nothing was saved: the protection stays as it was.
        MessageBox::show(this, MessageIcon::Critical, QString::fromLatin1(kProductName),
                         tr("Password Not Set: the password could not be stored safely"));
        return;
    }
    MessageBox::show(this, MessageIcon::None, QString::fromLatin1(kProductName),
                     tr("Password Set!"));
}

}  // namespace kestrova::console
