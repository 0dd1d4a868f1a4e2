// The denomination, float and value dialogs: their rows and captions, the
// input they refuse, and their requests reaching kestrova-sim's devices.
#include "devices/device_record.h"
#include "run/device_snapshot.h"
#include "tests/support/run_device.h"
#include "tests/tools/tool_rig.h"
#include "tools/denomination_dialog.h"
#include "tools/float_dialog.h"
#include "tools/value_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::tools;

namespace {

// A Coriva with 10 x 5.00 stored for payout and nothing of 20.00, and a
// second currency.
DeviceSnapshot corivaSnapshot()
{
    // The enumeration roots are not set, so only the snapshot's contents matter to the dialogs
    // built from it.
    SystemDevices system;
    // Amounts are in hundredths: 500 is shown as EUR 5.00 and 2000 as EUR 20.00. The levels give
    // 10 coins stored at 5.00 and none at 20.00, routed to Payout and Cashbox.
    PayDeviceRecord d = test::RunDevice(kTypeCoriva, {500, 2000}, {10, 0}, {"Payout", "Cashbox"});
    d.Currencies = {"EUR", "GBP"};
    // The first currency's minimum payout of 1250 is what the float dialog shows as "12.50".
    d.MinimumPayouts = {1250, 0};
    d.Command.PortNumber = 30;
    // Two copies of the device; the snapshot is taken of index 1, which is why every caption below
    // reads "System device 1".
    system.Devices = {d, d};
    return TakeDeviceSnapshot(system, 1);
}

// Dialogs that ask the system thread nothing it could not answer without
// devices: a system thread with an empty device list.
class DialogTest : public ::testing::Test {
protected:
    DialogTest()
    {
        SystemThread::Config config;
        // Each test gets its own temporary settings folder, so a setting written by one test never
        // reaches another.
        config.settingsFolder = settings.path().toStdString();
        // All three enumeration roots point at one empty folder, so the system thread enumerates
        // nothing.
        config.roots = {empty.path().toStdString(), empty.path().toStdString(),
                        empty.path().toStdString()};
        system = std::make_unique<SystemThread>(config);
        system->start();
    }
    ~DialogTest() override
    {
        // Waits up to 5000 ms for queued work to drain. A dialog that handed the system thread a
        // request it is still working on fails here rather than leaking work into the next test.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !system->busy(); }, 5000));
    }

    // Members are destroyed in reverse order, so messages goes first, then the system thread, and
    // only after that are these folders removed from under it.
    QTemporaryDir settings, empty;
    std::unique_ptr<SystemThread> system;
    test::MessageRecorder messages;
};

template <class T>
T* child(QWidget& parent, const QString& name)
{
    // findChild matches on object name, so the tests are tied to names such as "bttnPayout" and
    // "txtReq0", not to captions.
    T* found = parent.findChild<T*>(name);
    // A missing child is recorded as a non-fatal failure naming it, and the null pointer is still
    // returned to the caller.
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

}  // namespace

// ---- Denomination dialog --------------------------------------------------------

TEST(DenominationRows, PayoutBoxesStartAtZeroAndFloatBoxesAtTheStoredLevel)
{
    const DeviceSnapshot s = corivaSnapshot();
    // Payout rows start every request at "0", while Float rows start at the stored level (10 and 0
    // below).
    const auto payout = DenominationRows(s, DenominationMode::Payout);
    ASSERT_EQ(payout.size(), 2u);
    EXPECT_EQ(payout[0].denomination, "EUR 5.00");
    EXPECT_EQ(payout[1].denomination, "EUR 20.00");
    EXPECT_EQ(payout[0].request, "0");
    EXPECT_TRUE(payout[0].requestEnabled);
    // In Payout mode a denomination with a stored level of 0 gets a disabled request box. In Float
    // mode the same row stays enabled.
    EXPECT_FALSE(payout[1].requestEnabled) << "nothing stored to pay";
    const auto floatRows = DenominationRows(s, DenominationMode::Float);
    EXPECT_EQ(floatRows[0].request, "10");
    EXPECT_EQ(floatRows[1].request, "0");
    EXPECT_TRUE(floatRows[1].requestEnabled);

    // Heights are compared as integer quotients: 4000/15 is 266, 2000/15 is 133 and 8000/15 is
    // 533.
    EXPECT_EQ(DenominationDialogHeight(1), 4000 / 15);
    EXPECT_EQ(DenominationDialogHeight(2), 2000 / 15);
    EXPECT_EQ(DenominationDialogHeight(8), 8000 / 15);
}

TEST_F(DialogTest, TheDenominationDialogNamesItsModeAndShowsEachChannel)
{
    struct Case {
        DenominationMode mode;
        const char* caption;
        const char* button;
    };
    // Both modes use one dialog class. Only the caption and the action button's text differ, and
    // the button keeps the object name "bttnPayout" in both.
    const Case cases[] = {
        {DenominationMode::Payout, "System device 1 Coriva Payout Request", "&Payout"},
        {DenominationMode::Float, "System device 1 Coriva Float Request", "&Float"},
    };
    for (const auto& c : cases) {
        // A fresh snapshot and dialog for each case, so nothing typed or enabled in one mode
        // carries into the other.
        frmSetPayoutDenom d(*system, corivaSnapshot(), c.mode, messages.function());
        EXPECT_EQ(d.windowTitle(), c.caption);
        EXPECT_EQ(child<QPushButton>(d, "bttnPayout")->text(), c.button);
        EXPECT_EQ(child<QPushButton>(d, "bttnCancel")->text(), "&Cancel");
        // Column headers, then one label per channel: lbl<n> holds the denomination, lblLevel<n>
        // the stored level and lblRoute<n> the route, counted from 0.
        for (const auto& [name, text] :
             std::vector<std::pair<QString, QString>>{{"lblDenom", "Denomination"},
                                                      {"lblStoredLevel", "Stored Level"},
                                                      {"lblRequest", "Requested Level"},
                                                      {"lblRoute", "Route"},
                                                      {"lbl0", "EUR 5.00"},
                                                      {"lbl1", "EUR 20.00"},
                                                      {"lblLevel0", "10"},
                                                      {"lblLevel1", "0"},
                                                      {"lblRoute0", "Payout"},
                                                      {"lblRoute1", "Cashbox"}})
            EXPECT_EQ(child<QLabel>(d, name)->text(), text) << name.toStdString();
        // Route colours are worked out from the dialog's own palette, so the expected colour is
        // computed the same way rather than fixed.
        const QPalette& p = d.palette();
        EXPECT_EQ(child<QLabel>(d, "lblRoute0")->palette().color(QPalette::WindowText),
                  routeColour("Payout", p));
        EXPECT_EQ(child<QLabel>(d, "lblRoute1")->palette().color(QPalette::WindowText),
                  routeColour("Cashbox", p));
        // The 20.00 row has nothing stored, so its request box is enabled only in Float mode,
        // matching DenominationRows.
        EXPECT_EQ(child<QLineEdit>(d, "txtReq1")->isEnabled(), c.mode == DenominationMode::Float);
        // Request boxes carry an accessible name, since the visible label sits in another widget.
        EXPECT_FALSE(child<QLineEdit>(d, "txtReq0")->accessibleName().isEmpty());
    }
}

TEST_F(DialogTest, ACountBeyondSixteenBitsIsRefusedAndTheDialogStaysOpen)
{
    frmSetPayoutDenom d(*system, corivaSnapshot(), DenominationMode::Payout, messages.function());
    QSignalSpy requested(&d, &frmSetPayoutDenom::requested);
    // Shown first so that isVisible can tell whether the refusal kept the dialog open.
    d.show();
    // 40000 is above 32767, the largest signed 16-bit count, though below 65535. The refusal
    // therefore shows the limit is the signed one.
    child<QLineEdit>(d, "txtReq0")->setText("40000");
    QTest::mouseClick(child<QPushButton>(d, "bttnPayout"), Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].icon, MessageIcon::Exclamation);
    // The message names the offending row by its denomination text.
    EXPECT_TRUE(messages.shown[0].text.contains("EUR 5.00"))
        << messages.shown[0].text.toStdString();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(requested.count(), 0);
    // Not busy means nothing was queued on the system thread for the refused request.
    EXPECT_FALSE(system->busy());

    // Cancel closes it without a request.
    QTest::mouseClick(child<QPushButton>(d, "bttnCancel"), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    // Cancel rejects the dialog, so result() reports Rejected and no requested signal is emitted.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(requested.count(), 0);
}

// ---- Float dialog ---------------------------------------------------------------

TEST_F(DialogTest, TheFloatDialogOffersTheDeviceCurrenciesAndRefusesAnAmountBeyond32Bits)
{
    frmSetFloat d(*system, corivaSnapshot(), messages.function());
    EXPECT_EQ(d.windowTitle(), "System device 1 Coriva Float Payout Request");
    auto* country = child<QComboBox>(d, "cmbCountry");
    EXPECT_EQ(country->count(), 2);
    // The first of the device's currencies is selected when the dialog opens.
    EXPECT_EQ(country->currentText(), "EUR");
    auto* minPay = child<QLineEdit>(d, "txtMinPay");
    auto* amount = child<QLineEdit>(d, "txtFloat");
    // 1250 hundredths from MinimumPayouts, shown with two decimals.
    EXPECT_EQ(minPay->text(), "12.50");
    EXPECT_EQ(child<QPushButton>(d, "bttnFloat")->text(), "&Float");

    QSignalSpy requested(&d, &frmSetFloat::requested);
    d.show();
    // The comma is taken as the decimal point: 21474836.48 is 2147483648 hundredths, one more than
    // 2147483647, the largest signed 32-bit value, so it is refused.
    amount->setText("21474836,48");
    QTest::mouseClick(child<QPushButton>(d, "bttnFloat"), Qt::LeftButton);
    EXPECT_EQ(amount->text(), "21474836.48") << "the comma is written back as a point";
    ASSERT_EQ(messages.shown.size(), 1u);
    // The refusal message names the float amount field.
    EXPECT_TRUE(messages.shown[0].text.contains("float amount"));
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(requested.count(), 0);

    // 21474836.47 is exactly 2147483647 hundredths, the largest accepted amount.
    amount->setText("21474836,47");
    QTest::mouseClick(child<QPushButton>(d, "bttnFloat"), Qt::LeftButton);
    // The message count stays at 1: the accepted amount shows no new message, emits requested once
    // and closes the dialog.
    EXPECT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(requested.count(), 1);
    EXPECT_FALSE(d.isVisible());
}

// ---- Value dialog ---------------------------------------------------------------

TEST_F(DialogTest, TheValueDialogInLevelModeRefusesANumberBeyond32Bits)
{
    bool asked = false;
    // The channel callback is only a way to see whether the dialog got as far as asking which
    // channels to set.
    frmSetValue d(*system, corivaSnapshot(), [&] {
        asked = true;
        return std::vector<int>{0};
    }, messages.function());
    EXPECT_EQ(d.windowTitle(), "Set Level");
    EXPECT_EQ(d.mode(), ValueMode::Level);
    d.show();
    // Level mode hides the currency box; the check is made after show() so that isVisible means
    // hidden.
    EXPECT_FALSE(child<QComboBox>(d, "cmbCountry")->isVisible());
    auto* value = child<QLineEdit>(d, "txtValue");
    // 99999999999 exceeds 2147483647, the largest signed 32-bit value.
    value->setText("99999999999");
    // Return submits the value, as the dialog's button would.
    QTest::keyClick(value, Qt::Key_Return);
    ASSERT_EQ(messages.shown.size(), 1u);
    // The number is checked before the channel callback runs, so a refused value never reaches the
    // channels.
    EXPECT_FALSE(asked) << "no channel is set";
    // After a refusal the field stays enabled for another try. In the simulator test it is
    // disabled only while a level is being set.
    EXPECT_TRUE(value->isEnabled());
}

// ---- Against the simulator ------------------------------------------------------

TEST(DialogsOnSim, ALevelTypedInTheValueDialogIsSetOnTheSelectedChannels)
{
    test::ToolRig rig;
    // start() and run() are both asserted, so a rig that fails to start or run stops the test
    // before any dialog is built.
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.run());
    test::MessageRecorder messages;
    frmDevice& w = *rig.window(rig.deviceOfType(kTypeCoriva));
    // "lv1" is the device window's channel list. Top-level items 0 and 2 are channels 1 and 3 in
    // the stock checks below.
    QTreeWidget* list = w.findChild<QTreeWidget*>("lv1");
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);

    // The callback is called when the value is submitted, so the selection made above is what it
    // returns.
    frmSetValue d(*rig.system, w.snapshot(), [&w] { return w.selectedChannels(); },
                  messages.function());
    // levelsSet is emitted when the device has finished. Its first argument is checked as the
    // success flag.
    QSignalSpy done(&d, &frmSetValue::levelsSet);
    d.show();
    auto* value = d.findChild<QLineEdit*>("txtValue");
    QTest::keyClicks(value, "42");
    QTest::keyClick(value, Qt::Key_Return);
    // The field is disabled from submission until levelsSet arrives, so a second Return cannot
    // start another set.
    EXPECT_FALSE(value->isEnabled()) << "no second level while the first is being set";
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_TRUE(value->isEnabled());
    EXPECT_TRUE(messages.shown.empty());

    const std::string stock = rig.stock(30, 16);
    // Channels 1 and 3 were selected and now hold 42. Channel 2, not selected, keeps 100.
    EXPECT_NE(stock.find("channel 1 0.01 EUR level 42 "), std::string::npos) << stock;
    EXPECT_NE(stock.find("channel 2 0.02 EUR level 100 "), std::string::npos) << stock;
    EXPECT_NE(stock.find("channel 3 0.05 EUR level 42 "), std::string::npos) << stock;
    // The device window's list updates after the set completes, so this waits for column 2 of the
    // third row rather than reading it once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->topLevelItem(2)->text(2) == "42"; }, 5000));
    EXPECT_EQ(list->topLevelItem(1)->text(2), "100");
}

TEST(DialogsOnSim, APayoutByDenominationPaysTheRequestedCoins)
{
    test::ToolRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.run());
    test::MessageRecorder messages;
    frmDevice& w = *rig.window(rig.deviceOfType(kTypeCoriva));
    // Payout mode starts every request at 0, so only the two boxes typed below ask for coins.
    frmSetPayoutDenom d(*rig.system, w.snapshot(), DenominationMode::Payout, messages.function());
    d.show();
    // Request boxes count from 0, so txtReq5 and txtReq6 are the sixth and seventh denominations.
    d.findChild<QLineEdit*>("txtReq5")->setText("2");  // 2 x 0.50
    d.findChild<QLineEdit*>("txtReq6")->setText("1");  // 1 x 1.00
    QTest::mouseClick(d.findChild<QPushButton*>("bttnPayout"), Qt::LeftButton);
    // The dialog closes as soon as the request is accepted, before any coin is paid.
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(messages.shown.empty());

    // 2 x 0.50 + 1 x 1.00 = 2.00, the total the simulator must report as paid and the event log
    // must name.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rig.sim.control("paid COM30 16").find("EUR 2.00") != std::string::npos; },
        15000))
        << rig.sim.control("paid COM30 16");
    EXPECT_NE(rig.sim.control("requests COM30 16").find(" 46 payout "), std::string::npos)
        << rig.sim.control("requests COM30 16");
    EXPECT_TRUE(rig.events.contains("PAYOUT AMOUNT By DENOMINATION Coriva 2.00"))
        << rig.events.toStdString();
}

TEST(DialogsOnSim, TheFloatDialogsRequestKeepsTheAmountInTheDevice)
{
    test::ToolRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.run());
    test::MessageRecorder messages;
    frmDevice& w = *rig.window(rig.deviceOfType(kTypeCoriva));
    // Built from the device window's current snapshot, so the currency and minimum payout are
    // those of the running simulator.
    frmSetFloat d(*rig.system, w.snapshot(), messages.function());
    d.show();
    // Typed with a comma, which the dialog reads as the decimal point: 100.00.
    d.findChild<QLineEdit*>("txtFloat")->setText("100,00");
    QTest::mouseClick(d.findChild<QPushButton*>("bttnFloat"), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());

    // The request log and the event log are read separately. The event is waited for only after
    // the simulator has recorded the completed request.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return rig.sim.control("requests COM30 16").find(" 3D float done") !=
                   std::string::npos;
        },
        15000))
        << rig.sim.control("requests COM30 16");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rig.events.contains("FLOAT AMOUNT Coriva EUR 100.00"); }, 5000))
        << rig.events.toStdString();
    EXPECT_TRUE(messages.shown.empty());
}

TEST(DialogsOnSim, AFloatByDenominationKeepsTheWantedLevels)
{
    test::ToolRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.run());
    test::MessageRecorder messages;
    frmDevice& w = *rig.window(rig.deviceOfType(kTypeCoriva));
    // Float mode fills each request box with the stored level, so leaving a box alone asks the
    // device to keep that level.
    frmSetPayoutDenom d(*rig.system, w.snapshot(), DenominationMode::Float, messages.function());
    d.show();
    auto* twoEuros = d.findChild<QLineEdit*>("txtReq7");
    // The 2.00 box starts at its stored level of 30.
    EXPECT_EQ(twoEuros->text(), "30");
    twoEuros->setText("10");  // 20 x 2.00 leave: 152.00 - 40.00 stays
    QTest::mouseClick(d.findChild<QPushButton*>("bttnPayout"), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Boxes count from 0 and channels from 1, so txtReq7 is channel 8, the 2.00 coin.
            return rig.stock(30, 16).find("channel 8 2.00 EUR level 10 ") != std::string::npos;
        },
        15000))
        << rig.stock(30, 16);
    EXPECT_NE(rig.sim.control("requests COM30 16").find(" 44 float "), std::string::npos);
    // The event reports what stays in the device, 112.00, rather than the 40.00 that leaves.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rig.events.contains("FLOAT AMOUNT Coriva EUR 112.00"); }, 5000))
        << rig.events.toStdString();
    // The other channels keep what they held.
    EXPECT_NE(rig.stock(30, 16).find("channel 1 0.01 EUR level 100 "), std::string::npos);
}
