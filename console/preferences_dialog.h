// The preferences dialog: the addresses searched at start, the production
// test values, level checking, the eVXP switch, the comms log, the Pellis
// value display and the highest protocol level offered per device type.
// Nothing typed is checked: Apply stores what the boxes hold.
#pragma once

#include "platform/settings_keys.h"

#include <QDialog>
#include <QMetaType>
#include <QString>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kestrova::console {

// What the dialog shows and stores, as the store's texts.
struct PreferenceValues {
    // The protocol-level boxes in their order: Coriva, Lumera, Pellis, BNV.
    std::array<std::string, 4> levels;
    bool displayByValue = true;     // opVal 0, "By value "
    bool displayByChannel = false;  // opVal 1, "By channel"
    bool giveValueWithStored = false;
    std::string logPath;
    bool payoutLevelTest = true;
    bool hopperLevelTest = true;
    bool disableEvxp = false;
    std::string testQty;  // as typed; stored as the number it starts with
    std::string testCurPayout;
    std::string testCurCashbox;
    std::string searchAddresses;
    bool showCommsLog = false;  // saved on its own click, never by Apply
};

// The keys of the protocol-level boxes, in the boxes' order.
const std::array<const keys::SettingKey*, 4>& protocolLevelKeys();

// The values a store holds, with the dialog's defaults for absent keys.
PreferenceValues loadPreferences(const SettingsStore& store);

// What Apply saves, in the order it saves it.
std::vector<std::pair<keys::SettingKey, std::string>> preferenceWrites(
    const PreferenceValues& values);

// The two value-display option buttons as loading leaves them: the "By
// value " button takes the first boolean, then the "By channel" button the
// second, and checking one clears the other; both false leaves neither
// checked.
std::pair<bool, bool> valueDisplayChoice(bool byValue, bool byChannel);

// What Apply pushes into the running system at once.
struct AppliedPreferences {
    bool payoutLevelTest = true;  // cap note payouts at the stored levels
    bool hopperLevelTest = true;  // the same switch for the coin recycler
    QString commsLogPath;
};

class frmOption : public QDialog {
    Q_OBJECT
public:
    explicit frmOption(SettingsStore& store, QWidget* parent = nullptr);

    // Asks the operator for a file: the dialog's parent, title, filter and
    // starting path; an empty result means cancelled.
    using FilePicker = std::function<QString(QWidget* parent, const QString& title,
                                             const QString& filter, const QString& start)>;
    // Replaces the file dialog of the log-file button (tests).
    void setFilePicker(FilePicker picker) { pickFile_ = std::move(picker); }

    // What the controls hold now.
    PreferenceValues values() const;

    QLineEdit* addressesBox() const { return txtAddresses_; }
    QLineEdit* testQtyBox() const { return txtTestQty_; }
    QLineEdit* testCurPayoutBox() const { return txtTextCur_; }
    QLineEdit* testCurCashboxBox() const { return txtTextCur2_; }
    QCheckBox* levelCheckPayoutBox() const { return chkLevelCheckPayout_; }
    QCheckBox* levelCheckHopperBox() const { return chkLevelCheckHopper_; }
    QCheckBox* runEvxpBox() const { return chkRunEVXP_; }
    QCheckBox* showLogBox() const { return chkShowLog_; }
    QLineEdit* logPathBox() const { return lblLog_; }
    QPushButton* logButton() const { return bttnLog_; }
    QCheckBox* storedBox() const { return chkStored_; }
    QRadioButton* valueOption(int index) const { return opVal_.at(std::size_t(index)); }
    // Index 0..3: Coriva, Lumera, Pellis, BNV.
    QLineEdit* levelBox(int index) const { return txtLevel_.at(std::size_t(index)); }
    QPushButton* applyButton() const { return bttnApply_; }
    QPushButton* cancelButton() const { return bttnCancel_; }

signals:
    // "Show coms log" was clicked; COMS_LOG_ENABLE is already saved.
    void showCommsLogChanged(bool shown);
    // Apply saved everything; these values take effect in the running system
    // now. Sent before the dialog closes.
    void applied(const kestrova::console::AppliedPreferences& values);

private:
    void load();
    void apply();
    void chooseLogFile();
    void showLogClicked(bool checked);

    SettingsStore& store_;
    FilePicker pickFile_;
    QLineEdit* txtAddresses_;
    QLineEdit* txtTestQty_;
    QLineEdit* txtTextCur_;
    QLineEdit* txtTextCur2_;
    QCheckBox* chkLevelCheckPayout_;
    QCheckBox* chkLevelCheckHopper_;
    QCheckBox* chkRunEVXP_;
    QCheckBox* chkShowLog_;
    QLineEdit* lblLog_;
    QPushButton* bttnLog_;
    QCheckBox* chkStored_;
    std::array<QRadioButton*, 2> opVal_{};
    QButtonGroup* opValGroup_;
    std::array<QLineEdit*, 4> txtLevel_{};
    QPushButton* bttnApply_;
    QPushButton* bttnCancel_;
};

}  // namespace kestrova::console

Q_DECLARE_METATYPE(kestrova::console::AppliedPreferences)
