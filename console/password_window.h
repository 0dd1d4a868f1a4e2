// The password window: switches the start-up password on or off and sets it.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kestrova {
class SettingsStore;
}

namespace kestrova::console {

// A dialog over a SettingsStore that it holds only by reference, so the store must outlive the
// dialog.
class frmPassword : public QDialog {
    Q_OBJECT
public:
    explicit frmPassword(SettingsStore& store, QWidget* parent = nullptr);

    // Give out the child widgets, which the dialog owns through Qt's parent tree; callers must not
    // delete them.
    QRadioButton* enableOption() const { return optEnable_; }
    QRadioButton* disableOption() const { return optDisable_; }
    QLineEdit* enterPasswordBox() const { return txtEnterPassword_; }
    QLineEdit* reEnterPasswordBox() const { return txtReEnterPassword_; }
    QPushButton* setPasswordButton() const { return cmdSetPassword_; }

private:
    // Enables or disables the two boxes and the button together.
    void enableEntry(bool on);
    void optionToggled();
    void setPassword();

    SettingsStore& store_;
    QRadioButton* optEnable_;
    QRadioButton* optDisable_;
    QLineEdit* txtEnterPassword_;
    QLineEdit* txtReEnterPassword_;
    QPushButton* cmdSetPassword_;
};

}  // namespace kestrova::console
