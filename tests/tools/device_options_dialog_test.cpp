// The device options dialog and its key and address dialogs, offscreen
// against kestrova-sim's demo system: the rows each device shows, editing by
// double click, Enter and F2, the 7F check of the key boxes, and Apply
// reaching the simulated devices. Every control can be named by a screen
// reader.
#include "devices/device_record.h"
#include "platform/settings_keys.h"
#include "run/device_actions.h"
#include "run/device_options.h"
#include "tests/support/accessibility.h"
#include "tests/tools/tool_rig.h"
#include "tools/address_dialog.h"
#include "tools/device_options_dialog.h"
#include "tools/hex_byte_row.h"
#include "tools/key_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kestrova;
using namespace kestrova::tools;

namespace {

// Looks up a child by object name; on a miss it records a non-fatal failure and still returns
// nullptr.
template <class T>
T* child(QWidget& parent, const QString& name)
{
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// The dialog's parameter list is the tree named lv1.
QTreeWidget* listOf(frmDeviceOptions& d)
{
    return child<QTreeWidget>(d, QStringLiteral("lv1"));
}

QPushButton* applyOf(frmDeviceOptions& d)
{
    return child<QPushButton>(d, QStringLiteral("bttnSetChanges"));
}

// Column c of every top-level row in order: column 0 holds the device type name, 1 the parameter,
// and 2 its shown value.
QStringList column(frmDeviceOptions& d, int c)
{
    QStringList out;
    QTreeWidget* list = listOf(d);
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(c);
    return out;
}

// A linear search by the parameter name in column 1 that returns the first match; a miss records a
// failure and gives nullptr, which value turns into an empty string.
QTreeWidgetItem* row(frmDeviceOptions& d, const QString& parameter)
{
    QTreeWidget* list = listOf(d);
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(1) == parameter) return list->topLevelItem(i);
    ADD_FAILURE() << "no row " << parameter.toStdString();
    return nullptr;
}

QString value(frmDeviceOptions& d, const QString& parameter)
{
    QTreeWidgetItem* item = row(d, parameter);
    return item ? item->text(2) : QString();
}

void doubleClick(frmDeviceOptions& d, const QString& parameter)
{
    QTreeWidget* list = listOf(d);
    // The centre of the row's rectangle, in viewport coordinates, which is where Qt expects mouse
    // events.
    const QPoint at = list->visualItemRect(row(d, parameter)).center();
    // As a mouse sends it: a click, then the second press as a double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void pressOn(frmDeviceOptions& d, const QString& parameter, Qt::Key key)
{
    QTreeWidget* list = listOf(d);
    // The key acts on the current item, and the list needs focus for keyClick to reach it.
    list->setCurrentItem(row(d, parameter));
    list->setFocus();
    QTest::keyClick(list, key);
}

// The dialog is open with its rows.
bool shownWithRows(frmDeviceOptions& d)
{
    d.show();
    // loaded turns true once the rows have been read from the devices, waiting up to 20 seconds.
    return QTest::qWaitFor([&] { return d.loaded(); }, 20000);
}

// The result of `operation` run on the system thread.
template <class Result>
Result onSystem(test::ToolRig& rig, std::function<Result(RunContext&)> operation)
{
    // This stays empty until the reply callback runs.
    std::optional<Result> out;
    // A local QObject is the context for the reply; it lives for the whole wait.
    QObject context;
    // The operation runs on the system thread with the system's run context, and its result comes
    // back through the callback that fills out.
    rig.system->call<Result>(
        [operation](CashSystem& s, PayoutPanel&) { return operation(s.context()); }, &context,
        [&](Result r) { out = std::move(r); });
    // This spins the event loop so the reply can be delivered; after 20 seconds it records a
    // failure and returns Result{}.
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 20000));
    return out.value_or(Result{});
}

// What the device record holds for the dialog now.
std::optional<DeviceOptionsView> recorded(test::ToolRig& rig, int device)
{
    // The view is read on the system thread, so it shows the record as the system holds it,
    // including pending changes.
    return onSystem<std::optional<DeviceOptionsView>>(
        rig, [device](RunContext& run) { return DeviceOptionsOf(run, device); });
}

bool applied(frmDeviceOptions& d)
{
    // Success needs three things: the dialog hidden, no longer applying, and its result Accepted;
    // waiting up to 30 seconds covers writing to the devices.
    QTest::mouseClick(applyOf(d), Qt::LeftButton);
    return QTest::qWaitFor([&] { return !d.isVisible() && !d.applying(); }, 30000) &&
           d.result() == QDialog::Accepted;
}

template <class T>
T* openedChild(frmDeviceOptions& d)
{
    // The key and address dialogs open as children of the options dialog after the event loop
    // runs. This waits up to 5 seconds for the first child of type T to exist and be visible.
    T* found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            found = d.findChild<T*>();
            return found && found->isVisible();
        },
        5000));
    return found;
}

// The demo system started; a dialog opens on a device of a type.
class OptionsOnSim : public ::testing::Test {
protected:
    // Every test here needs the demo system found.
    void SetUp() override { ASSERT_TRUE(rig.start()); }

    int deviceOf(uint8_t type) const { return rig.deviceOfType(type); }
    // The snapshot comes from the device window the rig has for that type.
    DeviceSnapshot snapshotOf(uint8_t type) const { return rig.window(deviceOf(type))->snapshot(); }
    std::unique_ptr<frmDeviceOptions> openFor(uint8_t type)
    {
        auto dialog = std::make_unique<frmDeviceOptions>(*rig.system, snapshotOf(type),
                                                         messages.function());
        // EXPECT rather than ASSERT, because the helper returns a value; a dialog that never loads
        // is still returned and its checks fail later.
        EXPECT_TRUE(shownWithRows(*dialog));
        return dialog;
    }
    std::string firstMessage() const
    {
        // The first message shown, for failure output; an empty string when none was shown.
        return messages.shown.empty() ? "" : messages.shown.front().text.toStdString();
    }

    test::ToolRig rig;
    test::MessageRecorder messages;
};

}  // namespace

TEST_F(OptionsOnSim, ACorivaCyclesItsUserOptionsAndApplyPutsThemIntoEffect)
{
    // The dialog is owned by open and is destroyed at the end of the test.
    const auto open = openFor(kTypeCoriva);
    frmDeviceOptions& dialog = *open;

    EXPECT_EQ(dialog.windowTitle(), "Set Device Options Coriva");
    EXPECT_EQ(child<QLabel>(dialog, "lblins")->text(),
              "Double click the required parameter to change...");
    EXPECT_EQ(column(dialog, 1),
              (QStringList{"VXP Address (hex)", "eVXP Key", "Set eVXP Device Key", "Pay Mode",
                           "Level Check", "Motor Speed", "Exit Security Level"}));
    // Address 10 is hex for the Coriva at address 16; the key row shows only kHiddenKey, and the
    // device key row is empty until a key is chosen.
    EXPECT_EQ(column(dialog, 2),
              (QStringList{"10", kHiddenKey, "", "Auto", "On", "High", "2"}));
    EXPECT_TRUE(listOf(dialog)->isColumnHidden(0));
    EXPECT_EQ(column(dialog, 0).first(), "Coriva");
    // Apply stays disabled until some row changes.
    EXPECT_FALSE(applyOf(dialog)->isEnabled());

    // Double click, F2 and Enter each step a row to its next value: Pay Mode goes Auto, Highest
    // Value, All Routes Auto, All Routes Split, and Exit Security Level goes from 2 to 0.
    doubleClick(dialog, "Pay Mode");
    EXPECT_EQ(value(dialog, "Pay Mode"), "Highest Value");
    EXPECT_TRUE(applyOf(dialog)->isEnabled());
    pressOn(dialog, "Pay Mode", Qt::Key_F2);  // firmware 610: four modes
    EXPECT_EQ(value(dialog, "Pay Mode"), "All Routes Auto");
    pressOn(dialog, "Pay Mode", Qt::Key_Return);
    EXPECT_EQ(value(dialog, "Pay Mode"), "All Routes Split");
    pressOn(dialog, "Exit Security Level", Qt::Key_F2);
    EXPECT_EQ(value(dialog, "Exit Security Level"), "0");
    doubleClick(dialog, "Level Check");
    EXPECT_EQ(value(dialog, "Level Check"), "Off");
    // The eVXP Key row never shows the key.
    EXPECT_EQ(value(dialog, "eVXP Key"), kHiddenKey);

    QSignalSpy done(&dialog, &frmDeviceOptions::applied);
    // On failure, firstMessage shows why Apply did not go through.
    ASSERT_TRUE(applied(dialog)) << firstMessage();
    ASSERT_EQ(done.count(), 1);
    // The applied signal's first argument reports success.
    EXPECT_TRUE(done.at(0).at(0).toBool());
    // The simulator's info report lists the user option bytes the device now holds.
    EXPECT_NE(rig.sim.control("info COM30 16").find("\nuser options FC FF FD FE\n"), std::string::npos);
    // Applying the options resets the device, which shows in the events text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.events.contains("RESET DEVICE Coriva"); }, 5000))
        << rig.events.toStdString();
    EXPECT_TRUE(rig.messages.empty());
}

TEST_F(OptionsOnSim, ANewAddressWaitsThroughCancelAndMovesTheDeviceOnApply)
{
    // The index is kept to read the record after both dialogs are gone.
    const int lumera = deviceOf(kTypeLumera);
    {
        // The inner scope destroys the first dialog before the second opens.
        const auto open = openFor(kTypeLumera);
        frmDeviceOptions& dialog = *open;
        EXPECT_EQ(column(dialog, 1),
                  (QStringList{"VXP Address (hex)", "eVXP Key", "Set eVXP Device Key"}));
        // The Lumera sits at address 0.
        EXPECT_EQ(value(dialog, "VXP Address (hex)"), "00");

        pressOn(dialog, "VXP Address (hex)", Qt::Key_F2);
        auto* address = openedChild<frmSetVXPAddress>(dialog);
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->windowTitle(), "Set Device VXP address");
        auto* combo = child<QComboBox>(*address, "Combo1");
        auto* apply = child<QPushButton>(*address, "bttnApply");
        // There are 128 entries, 00 through 7F; item i reads as i in two hex digits.
        EXPECT_EQ(combo->count(), 128);
        EXPECT_EQ(combo->itemText(0x7F), "7F");
        EXPECT_EQ(combo->currentText(), "00");
        // Apply stays off while the choice equals the current address.
        EXPECT_FALSE(apply->isEnabled());
        combo->setFocus();
        // Five Down presses from 00 reach 05.
        for (int i = 0; i < 5; ++i) QTest::keyClick(combo, Qt::Key_Down);
        EXPECT_EQ(combo->currentText(), "05");
        EXPECT_TRUE(apply->isEnabled());
        QTest::mouseClick(apply, Qt::LeftButton);
        // After Apply the address dialog is no longer a child of the options dialog.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.findChild<frmSetVXPAddress*>(); }, 5000));
        EXPECT_EQ(value(dialog, "VXP Address (hex)"), "05");
        EXPECT_TRUE(applyOf(dialog)->isEnabled());
        // Cancel rejects the options dialog, but the new address stays pending in the record.
        QTest::mouseClick(child<QPushButton>(dialog, "bttnCancel"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Still pending: shown, and Apply is enabled at once.
    const auto again = openFor(kTypeLumera);
    EXPECT_EQ(value(*again, "VXP Address (hex)"), "05");
    EXPECT_TRUE(applyOf(*again)->isEnabled());
    ASSERT_TRUE(applied(*again)) << firstMessage();

    // The simulator lists each device by port and address; the Lumera must now be at 5 and no
    // longer at 0.
    const std::string list = rig.sim.control("list");
    EXPECT_NE(list.find("COM30 5 "), std::string::npos) << list;
    EXPECT_EQ(list.find("COM30 0 "), std::string::npos) << list;
    const auto view = recorded(rig, lumera);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->address, 5);
    // After Apply the record no longer holds a pending change.
    EXPECT_FALSE(view->pending);
    SettingsStore settings(rig.settingsDir.path().toStdString());
    EXPECT_EQ(readText(settings, keys::kTestAddressNumber), "3");
    // The new address is appended after the search list's existing 0, 1 and 16.
    EXPECT_EQ(readText(settings, keys::kSearchAddresses), "0, 1, 16, 5");
}

TEST_F(OptionsOnSim, ADeviceKeyAbove7FIsRefusedAndAGoodOneIsTheDevicesAfterApply)
{
    const int lumera = deviceOf(kTypeLumera);
    const auto open = openFor(kTypeLumera);
    frmDeviceOptions& dialog = *open;

    // Double clicking the device key row opens the device key dialog as a child.
    doubleClick(dialog, "Set eVXP Device Key");
    auto* keyDialog = openedChild<frmSetKey>(dialog);
    ASSERT_NE(keyDialog, nullptr);
    EXPECT_EQ(keyDialog->windowTitle(), "Set eVXP Device key");
    HexByteRow* boxes = keyDialog->boxes();
    EXPECT_EQ(boxes->box(0)->objectName(), "txtNew0");
    EXPECT_EQ(boxes->box(0)->echoMode(), QLineEdit::Password);

    // Focus moves on after two digits.
    boxes->box(0)->setFocus();
    QTest::keyClicks(boxes->box(0), "11");
    EXPECT_EQ(keyDialog->focusWidget(), boxes->box(1));
    QTest::keyClicks(boxes->box(1), "22");
    QTest::keyClicks(boxes->box(2), "33");
    // 80 is above 7F, so Set must refuse the key.
    QTest::keyClicks(boxes->box(3), "80");
    QTest::mouseClick(child<QPushButton>(*keyDialog, "bttnSet"), Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Enter value here <= 7F");
    EXPECT_EQ(messages.shown[0].title, "Kestrova");
    EXPECT_EQ(messages.shown[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(keyDialog->isVisible());
    // Focus returns to the offending box with its text selected for retyping.
    EXPECT_EQ(keyDialog->focusWidget(), boxes->box(3));
    EXPECT_EQ(boxes->box(3)->selectedText(), "80");
    // The refused key never reached the record.
    EXPECT_FALSE(recorded(rig, lumera)->deviceKeyChosen);

    // A pasted key spreads over the boxes from the one it lands in.
    QApplication::clipboard()->setText("11 22 33 44 55 66 77 78");
    // Pasting into box 0 fills boxes 0 to 7 with one byte each.
    QTest::keySequence(boxes->box(0), QKeySequence::Paste);
    QTest::mouseClick(child<QPushButton>(*keyDialog, "bttnSet"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.findChild<frmSetKey*>(); }, 5000));
    // Once a key is chosen, the row shows only kHiddenKey.
    EXPECT_EQ(value(dialog, "Set eVXP Device Key"), kHiddenKey);
    EXPECT_TRUE(applyOf(dialog)->isEnabled());

    ASSERT_TRUE(applied(dialog)) << messages.shown.back().text.toStdString();
    EXPECT_NE(rig.sim.control("info COM30 0").find("fixed key user key"), std::string::npos);
    SettingsStore settings(rig.settingsDir.path().toStdString());
    // Settings keep the key as two 32-bit halves with box 0 as the lowest byte: 11 22 33 44 gives
    // 0x44332211, and 55 66 77 78 gives 0x78776655.
    EXPECT_EQ(readInt(settings, keys::fixedKeyLow("Lumera")), int32_t(0x44332211));
    EXPECT_EQ(readInt(settings, keys::fixedKeyHigh("Lumera")), int32_t(0x78776655));
    // The system talks to the device under its new key.
    EXPECT_TRUE(onSystem<bool>(
        rig, [lumera](RunContext& run) { return ReportDeviceErrorStatus(run, lumera); }));
}

TEST_F(OptionsOnSim, TheHostKeyDialogStartsHiddenWithTheHostsKeyAndItsEditWaitsForApply)
{
    const int coriva = deviceOf(kTypeCoriva);
    const auto open = openFor(kTypeCoriva);
    frmDeviceOptions& dialog = *open;

    doubleClick(dialog, "eVXP Key");
    auto* keyDialog = openedChild<frmSetHostKey>(dialog);
    ASSERT_NE(keyDialog, nullptr);
    EXPECT_EQ(keyDialog->windowTitle(), "Set Host Fixed Key");
    auto* set = child<QPushButton>(*keyDialog, "bttnSet");
    // Set becomes enabled once the host key has been read, within 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return set->isEnabled(); }, 10000));
    HexByteRow* boxes = keyDialog->boxes();
    EXPECT_EQ(boxes->box(7)->objectName(), "txtTargetKey7");
    // The default host key, 0x3A7C15E9 in each half, box 0 its lowest byte.
    const std::vector<std::optional<uint8_t>> shown = boxes->bytes();
    EXPECT_EQ(shown, (std::vector<std::optional<uint8_t>>{0xE9, 0x15, 0x7C, 0x3A, 0xE9, 0x15, 0x7C, 0x3A}));
    EXPECT_EQ(boxes->box(0)->echoMode(), QLineEdit::Password);
    // The check box switches the boxes from password to normal echo.
    QTest::mouseClick(child<QCheckBox>(*keyDialog, "chkShowKey"), Qt::LeftButton);
    EXPECT_EQ(boxes->box(0)->echoMode(), QLineEdit::Normal);

    // Its bytes above 7F cannot be set as they stand.
    QTest::mouseClick(set, Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Enter value here <= 7F");
    // Focus goes to box 0, the first box above 7F (E9).
    EXPECT_EQ(keyDialog->focusWidget(), boxes->box(0));

    // spread fills the boxes from box 0 and returns true when the text parsed.
    ASSERT_TRUE(boxes->spread("01 02 03 04 05 06 07 08", 0));
    QTest::mouseClick(set, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.findChild<frmSetHostKey*>(); }, 5000));
    EXPECT_TRUE(applyOf(dialog)->isEnabled());
    EXPECT_EQ(value(dialog, "eVXP Key"), kHiddenKey);
    const auto view = recorded(rig, coriva);
    ASSERT_TRUE(view);
    // The host key change is pending in the record, and no device key has been chosen.
    EXPECT_TRUE(view->pending);
    EXPECT_FALSE(view->deviceKeyChosen);

    // Cancelled: nothing stored yet.
    QTest::mouseClick(child<QPushButton>(dialog, "bttnCancel"), Qt::LeftButton);
    SettingsStore settings(rig.settingsDir.path().toStdString());
    // Apply never ran, so the settings still hold the default half.
    EXPECT_EQ(readText(settings, keys::fixedKeyLow("Coriva")), keys::kDefaultFixedKeyHalf);
}

TEST(DeviceOptionsDialog, KeyBoxesAreEmptiedWhenTheDialogCloses)
{
    QTemporaryDir dir;
    SystemThread::Config config;
    config.settingsFolder = dir.path().toStdString();
    // A bare system thread over an empty temporary folder, with no simulator behind it.
    SystemThread system(config);
    system.start();
    test::MessageRecorder messages;
    // An index and a type name are all the key dialog takes from the snapshot here.
    DeviceSnapshot snapshot;
    snapshot.index = 0;
    snapshot.typeName = "Lumera";
    frmSetKey dialog(system, snapshot, messages.function());
    dialog.show();
    ASSERT_TRUE(dialog.boxes()->spread("01 02 03 04 05 06 07 08", 0));
    QTest::mouseClick(child<QPushButton>(dialog, "bttnCancel"), Qt::LeftButton);
    // Each of the eight boxes is emptied on Cancel, so the typed key does not linger.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(dialog.boxes()->box(i)->text().isEmpty()) << i;
    // This waits for any work the dialog queued to finish before the system thread is destroyed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !system.busy(); }, 5000));
}

TEST_F(OptionsOnSim, EveryControlCanBeNamedByAScreenReader)
{
    const DeviceSnapshot snapshot = snapshotOf(kTypeCoriva);
    const auto open = openFor(kTypeCoriva);
    frmDeviceOptions& options = *open;
    // The three smaller dialogs are built directly rather than opened from the options dialog.
    frmSetKey deviceKey(*rig.system, snapshot, messages.function());
    frmSetHostKey hostKey(*rig.system, snapshot, messages.function());
    frmSetVXPAddress address(*rig.system, snapshot, messages.function());
    const std::pair<const char*, QWidget*> windows[] = {
        {"options", &options}, {"device key", &deviceKey}, {"host key", &hostKey}, {"address", &address}};
    for (const auto& [name, widget] : windows) {
        // Showing comes first, so controls built on show are included in the check.
        widget->show();
        const auto unnamed = test::UnnamedControls(widget);
        EXPECT_TRUE(unnamed.empty()) << name << ": " << ::testing::PrintToString(unnamed);
    }
    // Nothing the dialogs started is still running on the system.
    EXPECT_TRUE(rig.idle());
}
