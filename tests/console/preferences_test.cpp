// The preferences dialog: what it shows, what Apply stores and in which
// order, and the comms-log switch that is saved on its own click.
#include "console/preferences_dialog.h"
#include "platform/folders.h"
#include "platform/settings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace kestrova::console {
namespace {

// Every store lookup in these tests is filed under this application name, and every key the dialog
// uses sits in its "Startup" section.
constexpr std::string_view kApp = "Kestrova";
// startup() returns this when a key was never stored, so a test can tell a key that was never
// written from one stored as empty text, as BNV_PR_LEVEL is once its box is emptied.
constexpr const char* kAbsent = "<absent>";

// Clicks a check box or option button on its indicator: a box that its
// layout made wider than its caption does not take a click at its middle.
void clickIndicator(QAbstractButton* button)
{
    // The point is six pixels in from the left edge, halfway down. The click goes through the
    // control's ordinary mouse handling, so it toggles the control and fires the same signals an
    // operator's click would.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Each test gets its own temporary directory with a SettingsStore rooted in it, so stored keys
// never carry over from one test to the next.
class PreferencesTest : public ::testing::Test {
protected:
    std::string startup(std::string_view key) const
    {
        // A key missing from the store reads back as kAbsent rather than as an empty string.
        return store_.get(kApp, "Startup", key, kAbsent);
    }
    void setStartup(std::string_view key, std::string_view value)
    {
        // Tests seed the store with this before they build a dialog, because a dialog shows the
        // stored values as soon as it is constructed.
        store_.save(kApp, "Startup", key, value);
    }

    // Every key the dialog stores, as it is in the store now.
    std::map<std::string, std::string> dialogKeys() const
    {
        // The map is sorted by key, so comparing it with an expected map ignores the order of
        // writes; ApplySavesEveryKeyInOrder checks that order separately.
        std::map<std::string, std::string> values;
        // There are sixteen keys: the fifteen that Apply writes, plus COMS_LOG_ENABLE, which the
        // dialog stores on the check box's own click.
        for (const char* key :
             {"HOPPER_PR_LEVEL", "PAYOUT_PR_LEVEL", "FLOAT_PR_LEVEL", "BNV_PR_LEVEL",
              "FLOAT_VALUE_DISPLAY_ON", "FLOAT_VALUE_DISPLAY_OFF", "FLOAT_VALUE_WITH_STORED",
              "CVLOGPATH", "PAYOUT_LEVEL_TEST", "HOPPER_LEVEL_TEST", "RUN_EVXP", "PROD_TEST_QTY",
              "PROD_TEST_CUR_PAYOUT", "PROD_TEST_CUR_CASHBOX", "SEARCH_ADDRESSES",
              "COMS_LOG_ENABLE"})
            values[key] = startup(key);
        return values;
    }

    // dir_ is declared before store_, so it is built first; store_'s initializer reads dir_.path()
    // and depends on that order.
    QTemporaryDir dir_;
    // The store reads and writes only inside the temporary directory, which is removed together
    // with the fixture.
    SettingsStore store_{dir_.path().toStdString()};
};

// A fresh store holds no keys, so every control shows the default built into the dialog.
TEST_F(PreferencesTest, FreshStoreShowsTheDialogDefaults)
{
    frmOption dialog(store_);
    EXPECT_EQ(dialog.windowTitle(), "System Preferences");
    EXPECT_EQ(dialog.addressesBox()->text(), "0, 16");
    EXPECT_EQ(dialog.testQtyBox()->text(), "100");
    EXPECT_EQ(dialog.testCurPayoutBox()->text(), "100");
    EXPECT_EQ(dialog.testCurCashboxBox()->text(), "200");
    // All four level boxes default to "6"; the streamed index names the box that failed.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dialog.levelBox(i)->text(), "6") << i;
    EXPECT_TRUE(dialog.valueOption(0)->isChecked());
    EXPECT_FALSE(dialog.valueOption(1)->isChecked());
    EXPECT_FALSE(dialog.storedBox()->isChecked());
    EXPECT_FALSE(dialog.runEvxpBox()->isChecked());
    EXPECT_TRUE(dialog.levelCheckPayoutBox()->isChecked());
    EXPECT_TRUE(dialog.levelCheckHopperBox()->isChecked());
    EXPECT_FALSE(dialog.showLogBox()->isChecked());
    // The expected path comes from defaultCommsLogPath() rather than a fixed string, so the test
    // follows wherever that function puts the log.
    EXPECT_EQ(dialog.logPathBox()->text().toStdString(), defaultCommsLogPath());
    // The captions are compared as exact text, including the trailing space on the first one.
    EXPECT_EQ(dialog.valueOption(0)->text(), "By value ");
    EXPECT_EQ(dialog.valueOption(1)->text(), "By channel");
    // Opening stores nothing.
    for (const auto& [key, value] : dialogKeys()) EXPECT_EQ(value, kAbsent) << key;
}

TEST_F(PreferencesTest, StoredValuesFillTheirOwnControls)
{
    // A different value for each key, so a box read from another key shows.
    setStartup("HOPPER_PR_LEVEL", "4");
    setStartup("PAYOUT_PR_LEVEL", "5");
    setStartup("FLOAT_PR_LEVEL", "7");
    setStartup("BNV_PR_LEVEL", "8");
    setStartup("FLOAT_VALUE_DISPLAY_ON", "False");
    setStartup("FLOAT_VALUE_DISPLAY_OFF", "True");
    setStartup("FLOAT_VALUE_WITH_STORED", "1");
    setStartup("RUN_EVXP", "1");
    setStartup("PAYOUT_LEVEL_TEST", "0");
    setStartup("HOPPER_LEVEL_TEST", "1");
    setStartup("CVLOGPATH", "/var/log/site/exchanges.cvl");
    setStartup("COMS_LOG_ENABLE", "True");
    setStartup("PROD_TEST_QTY", "250");
    setStartup("PROD_TEST_CUR_PAYOUT", "500");
    setStartup("PROD_TEST_CUR_CASHBOX", "1000");
    setStartup("SEARCH_ADDRESSES", "0-5, 16");

    frmOption dialog(store_);
    // The stored values 4, 5, 7 and 8 show that boxes 0 to 3 read HOPPER_PR_LEVEL,
    // PAYOUT_PR_LEVEL, FLOAT_PR_LEVEL and BNV_PR_LEVEL, in that order.
    EXPECT_EQ(dialog.levelBox(0)->text(), "4");  // Coriva
    EXPECT_EQ(dialog.levelBox(1)->text(), "5");  // Lumera
    EXPECT_EQ(dialog.levelBox(2)->text(), "7");  // Pellis
    EXPECT_EQ(dialog.levelBox(3)->text(), "8");  // validator: BNV_PR_LEVEL
    // DISPLAY_ON stored as "False" and DISPLAY_OFF stored as "True" leave only the second option
    // checked.
    EXPECT_FALSE(dialog.valueOption(0)->isChecked());
    EXPECT_TRUE(dialog.valueOption(1)->isChecked());
    // Some keys hold "True"/"False" and others "1"/"0"; each control reads its key in that key's
    // own form.
    EXPECT_TRUE(dialog.storedBox()->isChecked());
    EXPECT_TRUE(dialog.runEvxpBox()->isChecked());
    // Both level checks default to checked, so the "0" stored for PAYOUT_LEVEL_TEST is what
    // unchecks the payout box, while the hopper box stays checked.
    EXPECT_FALSE(dialog.levelCheckPayoutBox()->isChecked());
    EXPECT_TRUE(dialog.levelCheckHopperBox()->isChecked());
    EXPECT_EQ(dialog.logPathBox()->text(), "/var/log/site/exchanges.cvl");
    EXPECT_TRUE(dialog.showLogBox()->isChecked());
    EXPECT_EQ(dialog.testQtyBox()->text(), "250");
    EXPECT_EQ(dialog.testCurPayoutBox()->text(), "500");
    EXPECT_EQ(dialog.testCurCashboxBox()->text(), "1000");
    EXPECT_EQ(dialog.addressesBox()->text(), "0-5, 16");
}

// Two stored flags drive two option buttons. valueDisplayChoice gives the pair they end up as, and
// a dialog loaded from the same flags must agree with it.
TEST_F(PreferencesTest, ValueDisplayOptionsAsLoadingLeavesThem)
{
    struct Case {
        bool byValue, byChannel;
        std::pair<bool, bool> shown;
    };
    // When both flags are false, neither option is checked. When both are true, only the second is
    // checked, because checking the second option of the pair clears the first.
    const Case cases[] = {
        {true, false, {true, false}},
        {false, true, {false, true}},
        {false, false, {false, false}},
        {true, true, {false, true}},  // the second choice clears the first
    };
    for (const Case& c : cases) {
        // The pure function is checked first, then the same pair through a real dialog loaded from
        // the store.
        EXPECT_EQ(valueDisplayChoice(c.byValue, c.byChannel), c.shown)
            << c.byValue << c.byChannel;
        setStartup("FLOAT_VALUE_DISPLAY_ON", c.byValue ? "True" : "False");
        setStartup("FLOAT_VALUE_DISPLAY_OFF", c.byChannel ? "True" : "False");
        // Both keys are overwritten before each dialog is built, so the previous case leaves
        // nothing behind.
        frmOption dialog(store_);
        EXPECT_EQ(dialog.valueOption(0)->isChecked(), c.shown.first) << c.byValue << c.byChannel;
        EXPECT_EQ(dialog.valueOption(1)->isChecked(), c.shown.second) << c.byValue << c.byChannel;
    }
}

TEST_F(PreferencesTest, ApplySavesEveryKeyInOrder)
{
    // preferenceWrites gives Apply's writes without a dialog: each one pairs a key (section and
    // name) with text, in the order they are stored.
    PreferenceValues v;
    // The level order is hopper, payout, float, validator. The empty third level is written as
    // empty text, not replaced by a default.
    v.levels = {"4", "5", "", "8"};
    v.displayByValue = false;
    v.displayByChannel = true;
    v.giveValueWithStored = true;
    v.logPath = "/srv/log.cvl";
    v.payoutLevelTest = false;
    v.hopperLevelTest = true;
    v.disableEvxp = true;
    // Only the quantity is turned into a number (" 12abc" becomes "12"). "50x" and the empty
    // cashbox value are stored exactly as typed.
    v.testQty = " 12abc";
    v.testCurPayout = "50x";
    v.testCurCashbox = "";
    // Search addresses are not checked; "garbage, 7" is stored as it is.
    v.searchAddresses = "garbage, 7";
    // COMS_LOG_ENABLE is missing from the expected list even though this is true, so Apply never
    // writes it.
    v.showCommsLog = true;  // not Apply's to save

    std::vector<std::pair<std::string, std::string>> writes;
    for (const auto& [key, text] : preferenceWrites(v)) {
        // Every write must go to the Startup section; only the key name and text are kept for the
        // comparison.
        EXPECT_EQ(key.section, "Startup") << key.key;
        writes.emplace_back(key.key, text);
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"HOPPER_PR_LEVEL", "4"},          {"PAYOUT_PR_LEVEL", "5"},
        {"FLOAT_PR_LEVEL", ""},            {"BNV_PR_LEVEL", "8"},
        {"FLOAT_VALUE_DISPLAY_ON", "False"}, {"FLOAT_VALUE_DISPLAY_OFF", "True"},
        {"FLOAT_VALUE_WITH_STORED", "1"},  {"CVLOGPATH", "/srv/log.cvl"},
        {"PAYOUT_LEVEL_TEST", "0"},        {"HOPPER_LEVEL_TEST", "1"},
        {"RUN_EVXP", "1"},                 {"PROD_TEST_QTY", "12"},
        {"PROD_TEST_CUR_PAYOUT", "50x"},   {"PROD_TEST_CUR_CASHBOX", ""},
        {"SEARCH_ADDRESSES", "garbage, 7"},
    };
    // Comparing vectors checks both the contents and the order of the writes, which the dialogKeys
    // map cannot.
    EXPECT_EQ(writes, expected);
}

TEST_F(PreferencesTest, TestCountIsStoredAsTheNumberItStartsWith)
{
    // The quantity is stored as the integer its text starts with: leading spaces are skipped, a
    // minus sign is kept, reading stops at the first character that is not a digit, and no digits
    // gives 0. For example, "3.9" stores "3" and "abc" stores "0".
    const std::pair<const char*, const char*> cases[] = {
        {"250", "250"}, {" 12abc", "12"}, {"abc", "0"}, {"", "0"}, {"-3", "-3"}, {"3.9", "3"},
    };
    for (const auto& [typed, stored] : cases) {
        PreferenceValues v;
        v.testQty = typed;
        // written stays empty if there is no PROD_TEST_QTY write, so a missing write fails the
        // comparison instead of matching leftover text.
        std::optional<std::string> written;
        for (const auto& [key, text] : preferenceWrites(v))
            if (key.key == "PROD_TEST_QTY") written = text;
        EXPECT_EQ(written, stored) << typed;
    }
}

TEST_F(PreferencesTest, ApplyThroughTheDialogStoresWhatIsTypedAndPushesTheRunningValues)
{
    frmOption dialog(store_);
    dialog.show();
    // The emptied validator box is stored as "", which getInt later reads as 0.
    dialog.levelBox(3)->clear();  // an emptied box is stored empty
    dialog.levelBox(0)->setText(QStringLiteral("7"));
    // Selecting all and then typing replaces the default "0, 16" through keyboard input rather
    // than setText.
    dialog.addressesBox()->selectAll();
    QTest::keyClicks(dialog.addressesBox(), QStringLiteral("0-3, 16"));
    dialog.testQtyBox()->setText(QStringLiteral("abc"));
    // These clicks make three changes: payout level check goes from on to off ("0"), RUN_EVXP goes
    // from off to on ("1"), and the second value option ends as DISPLAY_ON "False" with
    // DISPLAY_OFF "True".
    clickIndicator(dialog.levelCheckPayoutBox());
    clickIndicator(dialog.runEvxpBox());
    clickIndicator(dialog.valueOption(1));
    // Replacing the file picker means the log button opens no real file dialog and the path it
    // returns is known in advance.
    dialog.setFilePicker([](QWidget*, const QString&, const QString&, const QString&) {
        return QStringLiteral("/srv/new.cvl");
    });
    QTest::mouseClick(dialog.logButton(), Qt::LeftButton);

    std::optional<AppliedPreferences> pushed;
    // The slot is connected before Apply is clicked, so the applied signal sent during the click
    // is caught.
    QObject::connect(&dialog, &frmOption::applied,
                     [&](const AppliedPreferences& values) { pushed = values; });
    QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);

    // Apply accepts the dialog, which also hides it.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // Apply writes every key, including the untouched ones. Their defaults are stored: levels 6,
    // payout 100, cashbox 200, FLOAT_VALUE_WITH_STORED "0". COMS_LOG_ENABLE stays absent because
    // its box was never clicked.
    const std::map<std::string, std::string> expected{
        {"HOPPER_PR_LEVEL", "7"},          {"PAYOUT_PR_LEVEL", "6"},
        {"FLOAT_PR_LEVEL", "6"},           {"BNV_PR_LEVEL", ""},
        {"FLOAT_VALUE_DISPLAY_ON", "False"}, {"FLOAT_VALUE_DISPLAY_OFF", "True"},
        {"FLOAT_VALUE_WITH_STORED", "0"},  {"CVLOGPATH", "/srv/new.cvl"},
        {"PAYOUT_LEVEL_TEST", "0"},        {"HOPPER_LEVEL_TEST", "1"},
        {"RUN_EVXP", "1"},                 {"PROD_TEST_QTY", "0"},
        {"PROD_TEST_CUR_PAYOUT", "100"},   {"PROD_TEST_CUR_CASHBOX", "200"},
        {"SEARCH_ADDRESSES", "0-3, 16"},   {"COMS_LOG_ENABLE", kAbsent},
    };
    EXPECT_EQ(dialogKeys(), expected);
    // The emptied level reads as 0 where the system reads it.
    EXPECT_EQ(store_.getInt(kApp, "Startup", "BNV_PR_LEVEL", 6), 0);

    // Besides storing, Apply sends the running system the level-test switches and the log path
    // through the applied signal.
    ASSERT_TRUE(pushed.has_value());
    EXPECT_FALSE(pushed->payoutLevelTest);
    EXPECT_TRUE(pushed->hopperLevelTest);
    EXPECT_EQ(pushed->commsLogPath, "/srv/new.cvl");
}

// Edits are made and then cancelled: the applied signal never fires and no key is written.
TEST_F(PreferencesTest, CancelStoresNothing)
{
    frmOption dialog(store_);
    dialog.show();
    dialog.addressesBox()->setText(QStringLiteral("1, 2"));
    dialog.levelBox(1)->setText(QStringLiteral("8"));
    clickIndicator(dialog.runEvxpBox());
    bool pushed = false;
    QObject::connect(&dialog, &frmOption::applied, [&] { pushed = true; });
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(pushed);
    for (const auto& [key, value] : dialogKeys()) EXPECT_EQ(value, kAbsent) << key;
}

// Unlike every other control, the comms-log box is stored and signalled on each click, and a later
// Cancel does not undo it.
TEST_F(PreferencesTest, ShowComsLogIsSavedOnItsClickEvenWhenCancelled)
{
    std::vector<bool> signalled;
    {
        frmOption dialog(store_);
        dialog.show();
        QObject::connect(&dialog, &frmOption::showCommsLogChanged,
                         [&](bool shown) { signalled.push_back(shown); });
        clickIndicator(dialog.showLogBox());
        // The value is already stored at the moment of the click, before Cancel is pressed.
        EXPECT_EQ(startup("COMS_LOG_ENABLE"), "True");
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    }
    EXPECT_EQ(startup("COMS_LOG_ENABLE"), "True");
    // One click gave exactly one signal, carrying the box's new state.
    EXPECT_EQ(signalled, std::vector<bool>{true});

    frmOption dialog(store_);
    // The slot is connected after construction and exactly one more entry follows the click, so
    // neither show() nor anything else before the click sends the signal.
    EXPECT_TRUE(dialog.showLogBox()->isChecked()) << "loading sends nothing";
    QObject::connect(&dialog, &frmOption::showCommsLogChanged,
                     [&](bool shown) { signalled.push_back(shown); });
    dialog.show();
    clickIndicator(dialog.showLogBox());
    // Unchecking stores "False" at once and signals false.
    EXPECT_EQ(startup("COMS_LOG_ENABLE"), "False");
    EXPECT_EQ(signalled, (std::vector<bool>{true, false}));
}

// The log button asks the picker for a title, a filter and a start path. An empty answer keeps the
// box as it was; a chosen path fills the box but reaches the store only through Apply.
TEST_F(PreferencesTest, LogFileButtonAsksForACvlFileAndApplyKeepsIt)
{
    setStartup("CVLOGPATH", "/srv/old.cvl");
    frmOption dialog(store_);
    dialog.show();

    struct Asked {
        QString title, filter, start;
    };
    std::vector<Asked> asked;
    // The lambda captures answer by reference, so changing it between clicks changes what the next
    // call returns.
    QString answer;  // empty: the operator cancels
    dialog.setFilePicker([&](QWidget* parent, const QString& title, const QString& filter,
                             const QString& start) {
        // The picker is always given the dialog itself as its parent.
        EXPECT_EQ(parent, &dialog);
        asked.push_back({title, filter, start});
        return answer;
    });

    QTest::mouseClick(dialog.logButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.logPathBox()->text(), "/srv/old.cvl") << "cancelled: nothing changes";

    answer = QStringLiteral("/srv/new.cvl");
    QTest::mouseClick(dialog.logButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.logPathBox()->text(), "/srv/new.cvl");
    EXPECT_EQ(startup("CVLOGPATH"), "/srv/old.cvl") << "saved only by Apply";

    // Both calls are recorded, the cancelled one included.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Set Logfile location");
    EXPECT_TRUE(asked[0].filter.contains(QStringLiteral("(*.cvl)"))) << asked[0].filter.toStdString();
    // The start path is the box's current text, which here is the stored old path.
    EXPECT_EQ(asked[0].start, "/srv/old.cvl");

    QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
    // Apply writes the path the second pick put in the box.
    EXPECT_EQ(startup("CVLOGPATH"), "/srv/new.cvl");
}

}  // namespace
}  // namespace kestrova::console
