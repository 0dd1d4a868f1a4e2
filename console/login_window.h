// The login window asked for at start when the start-up password is on, and
// the start-up step that shows it.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QWidget;

namespace kestrova {
class SettingsStore;
}

namespace kestrova::console {

// OK checks the password: a wrong one is reported ("Invalid Password, try
// again!") and the whole text is selected for a new try, with no limit of
// tries; the right one accepts the dialog. Cancel (or Escape, or closing the
// window) rejects it.
class frmLogin : public QDialog {
    Q_OBJECT
public:
    explicit frmLogin(SettingsStore& store, QWidget* parent = nullptr);

    // True once a correct password has been entered.
    bool loginSucceeded() const { return loginResult_; }

    QLineEdit* passwordBox() const { return txtPassword_; }
    QPushButton* okButton() const { return cmdOK_; }
    QPushButton* cancelButton() const { return cmdCancel_; }

private:
    void checkPassword();

    SettingsStore& store_;
    bool loginResult_ = false;
    QLineEdit* txtPassword_;
    QPushButton* cmdOK_;
    QPushButton* cmdCancel_;
};

// The start-up login: true when none is needed (`XEDC` is not exactly "Yes")
// or the operator entered the password; false when the operator cancelled,
// and the program then ends.
bool RunStartupLogin(SettingsStore& store, QWidget* parent = nullptr);

}  // namespace kestrova::console
