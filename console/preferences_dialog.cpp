/*
 * Edits the system preferences stored in a SettingsStore. loadPreferences reads the keys into a
 * PreferenceValues, and frmOption::load copies that into the widgets. frmOption::values reads the
 * widgets back, and preferenceWrites turns the result into key and text pairs, which apply writes
 * before emitting applied and accepting. Two settings bypass this path: the show-log box is
 * written the moment it is clicked, and the log path changes only through the pickFile_ chooser.
 * The chooser defaults to showSaveDialog.
 */
#include "console/preferences_dialog.h"

#include "platform/settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova::console {

namespace {

// Check boxes are stored as "0" and "1".
std::string checkText(bool checked)
{
    // Check-box settings use "0" and "1", while the two display options use keys::kTrue and kFalse
    // through boolText; loadPreferences reads each back with the matching readInt or readBool.
    return checked ? "1" : "0";
}

std::string boolText(bool value)
{
    return std::string(value ? keys::kTrue : keys::kFalse);
}

QString showSaveDialog(QWidget* parent, const QString& title, const QString& filter,
                       const QString& start)
{
    // The log is appended to, so choosing an existing file is no overwrite.
    return QFileDialog::getSaveFileName(parent, title, start, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

const std::array<const keys::SettingKey*, 4>& protocolLevelKeys()
{
    // The order matters: entry i here is the key behind levels[i] and txtLevel_[i], so the device
    // labels in the dialog must follow the same order.
    static const std::array<const keys::SettingKey*, 4> levelKeys{
        &keys::kHopperPrLevel, &keys::kPayoutPrLevel, &keys::kFloatPrLevel, &keys::kBnvPrLevel};
    return levelKeys;
}

PreferenceValues loadPreferences(const SettingsStore& store)
{
    PreferenceValues v;
    for (std::size_t i = 0; i < v.levels.size(); ++i)
        v.levels[i] = readText(store, *protocolLevelKeys()[i]);
    v.displayByValue = readBool(store, keys::kFloatValueDisplayOn);
    v.displayByChannel = readBool(store, keys::kFloatValueDisplayOff);
    // Any non-zero number counts as checked, so a stored "2" loads as true and is saved back as
    // "1".
    v.giveValueWithStored = readInt(store, keys::kFloatValueWithStored) != 0;
    v.disableEvxp = readInt(store, keys::kRunEvxp) != 0;
    v.payoutLevelTest = readInt(store, keys::kPayoutLevelTest) != 0;
    v.hopperLevelTest = readInt(store, keys::kHopperLevelTest) != 0;
    v.logPath = readText(store, keys::cvLogPath());
    // Loaded here but absent from preferenceWrites: showLogClicked writes this key, and apply does
    // not.
    v.showCommsLog = readBool(store, keys::kComsLogEnable);
    v.testQty = readText(store, keys::kProdTestQty);
    v.testCurPayout = readText(store, keys::kProdTestCurPayout);
    v.testCurCashbox = readText(store, keys::kProdTestCurCashbox);
    v.searchAddresses = readText(store, keys::kSearchAddressesShown);
    return v;
}

std::vector<std::pair<keys::SettingKey, std::string>> preferenceWrites(
    const PreferenceValues& values)
{
    std::vector<std::pair<keys::SettingKey, std::string>> writes;
    for (std::size_t i = 0; i < values.levels.size(); ++i)
        writes.emplace_back(*protocolLevelKeys()[i], values.levels[i]);
    writes.emplace_back(keys::kFloatValueDisplayOn, boolText(values.displayByValue));
    writes.emplace_back(keys::kFloatValueDisplayOff, boolText(values.displayByChannel));
    writes.emplace_back(keys::kFloatValueWithStored, checkText(values.giveValueWithStored));
    writes.emplace_back(keys::cvLogPath(), values.logPath);
    writes.emplace_back(keys::kPayoutLevelTest, checkText(values.payoutLevelTest));
    writes.emplace_back(keys::kHopperLevelTest, checkText(values.hopperLevelTest));
    writes.emplace_back(keys::kRunEvxp, checkText(values.disableEvxp));
    // The test quantity is written through numericValue and std::to_string, not as it was typed.
    writes.emplace_back(keys::kProdTestQty, std::to_string(numericValue(values.testQty)));
    writes.emplace_back(keys::kProdTestCurPayout, values.testCurPayout);
    writes.emplace_back(keys::kProdTestCurCashbox, values.testCurCashbox);
    writes.emplace_back(keys::kSearchAddressesShown, values.searchAddresses);
    return writes;
}

std::pair<bool, bool> valueDisplayChoice(bool byValue, bool byChannel)
{
    // By channel wins when both are set: (true, true) gives (false, true), (true, false) stays as
    // it is, and (false, false) leaves neither selected.
    if (byChannel) return {false, true};
    return {byValue, false};
}

frmOption::frmOption(SettingsStore& store, QWidget* parent)
    : QDialog(parent),
      store_(store),
      pickFile_(showSaveDialog),
      txtAddresses_(new QLineEdit(QStringLiteral("0, 16"))),
      txtTestQty_(new QLineEdit(QStringLiteral("0"))),
      txtTextCur_(new QLineEdit(QStringLiteral("XYZ"))),
      txtTextCur2_(new QLineEdit(QStringLiteral("Text1"))),
      chkLevelCheckPayout_(new QCheckBox(tr("Lumera"))),
      chkLevelCheckHopper_(new QCheckBox(tr("Coriva"))),
      chkRunEVXP_(new QCheckBox(tr("Disable eVXP comms"))),
      chkShowLog_(new QCheckBox(tr("Show coms log"))),
      lblLog_(new QLineEdit),
      bttnLog_(new QPushButton(QStringLiteral("..."))),
      chkStored_(new QCheckBox(tr("Give value with stored"))),
      opValGroup_(new QButtonGroup(this)),
      bttnApply_(new QPushButton(tr("&Apply"))),
      bttnCancel_(new QPushButton(tr("&Cancel")))
{
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(tr("System Preferences"));
    if (parent) setWindowIcon(parent->windowIcon());

    txtAddresses_->setObjectName(QStringLiteral("txtAddresses"));
    txtTestQty_->setObjectName(QStringLiteral("txtTestQty"));
    txtTextCur_->setObjectName(QStringLiteral("txtTextCur"));
    txtTextCur2_->setObjectName(QStringLiteral("txtTextCur2"));
    chkLevelCheckPayout_->setObjectName(QStringLiteral("chkLevelCheckPayout"));
    chkLevelCheckHopper_->setObjectName(QStringLiteral("chkLevelCheckHopper"));
    chkRunEVXP_->setObjectName(QStringLiteral("chkRunEVXP"));
    chkShowLog_->setObjectName(QStringLiteral("chkShowLog"));
    lblLog_->setObjectName(QStringLiteral("lblLog"));
    bttnLog_->setObjectName(QStringLiteral("bttnLog"));
    chkStored_->setObjectName(QStringLiteral("chkStored"));
    bttnApply_->setObjectName(QStringLiteral("bttnApply"));
    bttnCancel_->setObjectName(QStringLiteral("bttnCancel"));

    // ---- Search addresses
    auto* addressFrame = new QGroupBox(tr("Search Addresses"));
    auto* lblSearchNotice = new QLabel(tr("Set addresses to search on Startup"));
    lblSearchNotice->setObjectName(QStringLiteral("lblSearchNotice"));
    lblSearchNotice->setBuddy(txtAddresses_);
    auto* lblSetRange = new QLabel(tr("Set range using  -  (hyphen/dash)"));
    lblSetRange->setObjectName(QStringLiteral("lblSetRange"));
    auto* lblSetAddress = new QLabel(tr("Seperate address with  , (comma)"));
    lblSetAddress->setObjectName(QStringLiteral("lblSetAddress"));
    auto* addressLayout = new QVBoxLayout(addressFrame);
    addressLayout->addWidget(lblSearchNotice);
    addressLayout->addWidget(txtAddresses_);
    addressLayout->addWidget(lblSetRange);
    addressLayout->addWidget(lblSetAddress);

    // ---- Production test
    auto* testFrame = new QGroupBox(tr("Frame5"));
    testFrame->setObjectName(QStringLiteral("Frame5"));
    auto* testLayout = new QFormLayout(testFrame);
    testLayout->addRow(tr("CV3 test level"), txtTestQty_);
    testLayout->addRow(tr("P"), txtTextCur_);
    testLayout->addRow(tr("C"), txtTextCur2_);
    txtTextCur_->setToolTip(tr("Production payout test amount"));
    txtTextCur2_->setToolTip(tr("Production cash box test amount"));

    // ---- Level checking
    auto* levelCheckFrame = new QGroupBox(tr("Level Checking"));
    auto* levelCheckLayout = new QVBoxLayout(levelCheckFrame);
    levelCheckLayout->addWidget(chkLevelCheckPayout_);
    levelCheckLayout->addWidget(chkLevelCheckHopper_);

    // ---- eVXP
    auto* evxpFrame = new QGroupBox(tr("eVXP coms"));
    auto* evxpLayout = new QVBoxLayout(evxpFrame);
    evxpLayout->addWidget(chkRunEVXP_);

    // ---- Pellis value display
    auto* displayFrame = new QGroupBox(tr("Pellis Value display option"));
    opVal_[0] = new QRadioButton(tr("By value "));
    opVal_[1] = new QRadioButton(tr("By channel"));
    auto* displayLayout = new QVBoxLayout(displayFrame);
    displayLayout->addWidget(chkStored_);
    for (int i = 0; i < 2; ++i) {
        opVal_[std::size_t(i)]->setObjectName(QStringLiteral("opVal%1").arg(i));
        // Each button's id in the group equals its index in opVal_.
        opValGroup_->addButton(opVal_[std::size_t(i)], i);
        displayLayout->addWidget(opVal_[std::size_t(i)]);
    }

    // ---- Protocol levels
    auto* levelFrame = new QGroupBox(tr("Max eVXP protocol level"));
    auto* levelLayout = new QFormLayout(levelFrame);
    const std::array<QString, 4> deviceNames{tr("Coriva"), tr("Lumera"), tr("Pellis"),
                                             tr("BNV")};
    for (std::size_t i = 0; i < txtLevel_.size(); ++i) {
        txtLevel_[i] = new QLineEdit(QStringLiteral("0"));
        txtLevel_[i]->setObjectName(QStringLiteral("txtLevel%1").arg(i));
        txtLevel_[i]->setMaximumWidth(60);
        auto* label = new QLabel(deviceNames[i]);
        label->setObjectName(QStringLiteral("lblDevice%1").arg(i));
        label->setBuddy(txtLevel_[i]);
        levelLayout->addRow(label, txtLevel_[i]);
    }

    // ---- Comms log
    auto* logLabel = new QLabel(tr("Log File location"));
    logLabel->setBuddy(lblLog_);
    // Read-only, so the path changes only through chooseLogFile.
    lblLog_->setReadOnly(true);
    lblLog_->setMinimumWidth(320);
    bttnLog_->setAccessibleName(tr("Set Logfile location"));
    bttnLog_->setToolTip(tr("Set Logfile location"));
    // Keeps Enter from triggering this button while it has focus, so Enter reaches the default
    // Apply button.
    bttnLog_->setAutoDefault(false);
    // Caps the button at the width of its "..." text plus 32 pixels.
    bttnLog_->setMaximumWidth(bttnLog_->fontMetrics().horizontalAdvance(bttnLog_->text()) + 32);
    auto* logRow = new QHBoxLayout;
    logRow->addWidget(logLabel);
    logRow->addWidget(lblLog_, 1);
    logRow->addWidget(bttnLog_);

    // ---- Buttons
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(bttnApply_);
    buttonRow->addWidget(bttnCancel_);
    bttnApply_->setDefault(true);

    auto* left = new QVBoxLayout;
    left->addWidget(addressFrame);
    left->addWidget(testFrame);
    left->addWidget(levelCheckFrame);
    left->addWidget(evxpFrame);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(displayFrame);
    right->addWidget(levelFrame);
    right->addWidget(chkShowLog_);
    right->addStretch();

    auto* layout = new QGridLayout(this);
    layout->addLayout(left, 0, 0);
    layout->addLayout(right, 0, 1);
    layout->addLayout(logRow, 1, 0, 1, 2);
    layout->addLayout(buttonRow, 2, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Replaces the initial texts given in the initializer list with the stored values. It runs
    // before the signals are connected, so filling the widgets triggers no slot.
    load();

    connect(chkShowLog_, &QCheckBox::clicked, this, &frmOption::showLogClicked);
    connect(bttnLog_, &QPushButton::clicked, this, &frmOption::chooseLogFile);
    connect(bttnApply_, &QPushButton::clicked, this, &frmOption::apply);
    connect(bttnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void frmOption::load()
{
    const PreferenceValues v = loadPreferences(store_);
    for (std::size_t i = 0; i < txtLevel_.size(); ++i) txtLevel_[i]->setText(fromStd(v.levels[i]));
    // Neither option button may be checked, which an exclusive group forbids.
    const auto [byValue, byChannel] = valueDisplayChoice(v.displayByValue, v.displayByChannel);
    opValGroup_->setExclusive(false);
    opVal_[0]->setChecked(byValue);
    opVal_[1]->setChecked(byChannel);
    // Exclusivity returns only after both states are set, so the operator can pick at most one;
    // once one is picked, neither can be cleared again by clicking.
    opValGroup_->setExclusive(true);
    chkStored_->setChecked(v.giveValueWithStored);
    chkRunEVXP_->setChecked(v.disableEvxp);
    chkLevelCheckPayout_->setChecked(v.payoutLevelTest);
    chkLevelCheckHopper_->setChecked(v.hopperLevelTest);
    lblLog_->setText(fromStd(v.logPath));
    lblLog_->setToolTip(lblLog_->text());
    chkShowLog_->setChecked(v.showCommsLog);
    txtTestQty_->setText(fromStd(v.testQty));
    txtTextCur_->setText(fromStd(v.testCurPayout));
    txtTextCur2_->setText(fromStd(v.testCurCashbox));
    txtAddresses_->setText(fromStd(v.searchAddresses));
}

PreferenceValues frmOption::values() const
{
    PreferenceValues v;
    for (std::size_t i = 0; i < txtLevel_.size(); ++i)
        v.levels[i] = txtLevel_[i]->text().toStdString();
    v.displayByValue = opVal_[0]->isChecked();
    v.displayByChannel = opVal_[1]->isChecked();
    v.giveValueWithStored = chkStored_->isChecked();
    v.logPath = lblLog_->text().toStdString();
    v.payoutLevelTest = chkLevelCheckPayout_->isChecked();
    v.hopperLevelTest = chkLevelCheckHopper_->isChecked();
    v.disableEvxp = chkRunEVXP_->isChecked();
    v.showCommsLog = chkShowLog_->isChecked();
    v.testQty = txtTestQty_->text().toStdString();
    v.testCurPayout = txtTextCur_->text().toStdString();
    v.testCurCashbox = txtTextCur2_->text().toStdString();
    v.searchAddresses = txtAddresses_->text().toStdString();
    return v;
}

void frmOption::apply()
{
    const PreferenceValues v = values();
    // Every pair is written before applied is emitted, so receivers that read the store see the
    // new values.
    for (const auto& [key, text] : preferenceWrites(v)) writeText(store_, key, text);
    // The receiver gets the two level-test flags and the log path exactly as shown in the box.
    emit applied({v.payoutLevelTest, v.hopperLevelTest, lblLog_->text()});
    accept();
}

void frmOption::chooseLogFile()
{
    const QString chosen = pickFile_(this, tr("Set Logfile location"),
                                     tr("eVXP Log File (*.cvl)"), lblLog_->text());
    // An empty result, as from cancelling the chooser, keeps the current path; nothing is stored
    // until Apply.
    if (chosen.isEmpty()) return;
    lblLog_->setText(chosen);
    lblLog_->setToolTip(chosen);
}

void frmOption::showLogClicked(bool checked)
{
    // clicked fires only on operator action, not on setChecked in load, and the write is kept even
    // if the dialog is later cancelled.
    writeBool(store_, keys::kComsLogEnable, checked);
    emit showCommsLogChanged(checked);
}

}  // namespace kestrova::console
