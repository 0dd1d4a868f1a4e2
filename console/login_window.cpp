/*
 * Builds the start-up password dialog and decides whether it is needed at all. The constructor
 * lays out one password field and an OK/Cancel button box. OK runs checkPassword, which asks a
 * PasswordStore built over the shared SettingsStore; only a match sets loginResult_ and accepts.
 * RunStartupLogin skips the dialog when the store says no login is required. Otherwise it runs the
 * dialog modally and returns what the dialog recorded, so any way of leaving it other than a
 * correct password gives false.
 */
#include "console/login_window.h"

#include "console/message_box.h"
#include "console/password_store.h"
#include "link/ui.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova::console {

frmLogin::frmLogin(SettingsStore& store, QWidget* parent)
    : QDialog(parent),
      store_(store),
      txtPassword_(new QLineEdit),
      cmdOK_(new QPushButton(tr("OK"))),
      cmdCancel_(new QPushButton(tr("Cancel")))
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(tr("Login"));
    // With no parent, as when started from main, the dialog keeps the default icon.
    if (parent) setWindowIcon(parent->windowIcon());

    txtPassword_->setObjectName(QStringLiteral("txtPassword"));
    txtPassword_->setEchoMode(QLineEdit::Password);
    txtPassword_->setMinimumWidth(220);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));

    auto* label = new QLabel(tr("&Password:"));
    label->setObjectName(QStringLiteral("lblLabels"));
    label->setBuddy(txtPassword_);

    auto* field = new QHBoxLayout;
    field->addWidget(label);
    field->addWidget(txtPassword_, 1);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(cmdOK_, QDialogButtonBox::AcceptRole);
    buttons->addButton(cmdCancel_, QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(field);
    layout->addWidget(buttons);
    // A fixed size constraint makes the dialog take its layout's size hint, so it cannot be
    // resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    cmdOK_->setDefault(true);
    connect(cmdOK_, &QPushButton::clicked, this, &frmLogin::checkPassword);
    connect(cmdCancel_, &QPushButton::clicked, this, &QDialog::reject);
    txtPassword_->setFocus();
}

void frmLogin::checkPassword()
{
    if (PasswordStore(store_).checkPassword(txtPassword_->text())) {
        loginResult_ = true;
        // The field is cleared before accepting, so the accepted password is not left in the
        // widget.
        txtPassword_->clear();
        accept();
        return;
    }
    MessageBox::show(this, MessageIcon::None, tr("Login"), tr("Invalid Password, try again!"));
    txtPassword_->setFocus();
    txtPassword_->selectAll();
}

bool RunStartupLogin(SettingsStore& store, QWidget* parent)
{
    if (!PasswordStore(store).loginRequired()) return true;
    frmLogin login(store, parent);
    login.exec();
    // The result of exec() is not used: only checkPassword sets loginResult_, so Cancel, Escape or
    // closing the window all return false here.
    return login.loginSucceeded();
}

}  // namespace kestrova::console
