// The raw command utility and the value dialog's packet modes: the command
// list and its filter, the byte boxes a selected command shows, the numbers
// and country codes the value dialog writes into them, and exchanges with
// kestrova-sim's demo system shown as comms-log blocks.
#include "devices/device_record.h"
#include "platform/settings_keys.h"
#include "tests/support/accessibility.h"
#include "tests/tools/tool_rig.h"
#include "tools/hex_byte_row.h"
#include "tools/send_command_window.h"
#include "tools/value_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::tools;

namespace {

// Collects box texts from first for count boxes, with no check of the row's size.
QStringList boxTexts(const HexByteRow& row, int first, int count)
{
    QStringList out;
    for (int i = first; i < first + count; ++i) out << row.box(i)->text();
    return out;
}

int visibleBoxes(const HexByteRow& row)
{
    int n = 0;
    // isVisibleTo the row's parent counts the boxes a command shows whether or not the top-level
    // window is on screen.
    for (int i = 0; i < row.count(); ++i) n += row.box(i)->isVisibleTo(row.parentWidget()) ? 1 : 0;
    return n;
}

QStringList listTexts(const QListWidget& list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
    return out;
}

QStringList commandNames(const QTreeWidget& list)
{
    QStringList out;
    for (int i = 0; i < list.topLevelItemCount(); ++i) out << list.topLevelItem(i)->text(0);
    return out;
}

QTreeWidgetItem* commandItem(const QTreeWidget& list, const QString& name)
{
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        if (list.topLevelItem(i)->text(0) == name) return list.topLevelItem(i);
    // A name not in the list gives nullptr. clickItem then scrolls to it and reads its rectangle.
    return nullptr;
}

void clickItem(QTreeWidget& list, QTreeWidgetItem* item)
{
    // Scrolled into view first so that visualItemRect gives a point inside the viewport for the
    // click.
    list.scrollToItem(item);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualItemRect(item).center());
}

// A dialog window of the raw command utility that asks the system nothing.
class PacketTest : public ::testing::Test {
protected:
    PacketTest()
    {
        SystemThread::Config config;
        config.settingsFolder = settingsDir.path().toStdString();
        // No enumeration roots are set, so the system thread has no devices for the utility to
        // reach.
        system = std::make_unique<SystemThread>(config);
        system->start();
        // A second store on the same folder, so a test can write a setting before the window reads
        // it and check it afterwards.
        settings = std::make_unique<SettingsStore>(settingsDir.path().toStdString());
    }
    ~PacketTest() override
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !system->busy(); }, 5000));
    }

    // A bare snapshot with only index, type and type name, enough for the window's title.
    DeviceSnapshot lumera() const
    {
        DeviceSnapshot s;
        s.index = 0;
        s.type = kTypeLumera;
        s.typeName = "Lumera";
        return s;
    }
    // A definition file of the test's own.
    std::string definitionFile(const char* text)
    {
        // Every call writes the same path, so a later definition file replaces the earlier one.
        const QString path = fileDir.filePath("vxpCommand.cfg");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // QFile closes and flushes when file goes out of scope at the return, so the contents are
        // on disk before the caller loads the path.
        return path.toStdString();
    }

    QTemporaryDir settingsDir, fileDir;
    std::unique_ptr<SystemThread> system;
    std::unique_ptr<SettingsStore> settings;
    test::MessageRecorder messages;
};

}  // namespace

// ---- The value dialog's packet modes -------------------------------------------

TEST(PacketValue, EachModeWritesItsBytesLeastSignificantFirstWithinItsMaximum)
{
    struct Case {
        ValueMode mode;
        const char* text;
        std::vector<uint8_t> bytes;
        // An empty error means the value was accepted.
        const char* error;
    };
    // Bytes are little-endian: 4660 is 0x1234, written 34 12, and 305419896 is 0x12345678, written
    // 78 56 34 12. The limits are the signed ones: 255, then 32767 and 2147483647, with 0 as the
    // minimum. Text that is not a number gives zero bytes rather than an error. " 11.5x" reads as
    // 11.5 and rounds to the even 12 (0C), while 10.5 rounds to 10.
    const Case cases[] = {
        {ValueMode::OneByte, "10", {0x0A}, ""},
        {ValueMode::OneByte, "255", {0xFF}, ""},
        {ValueMode::OneByte, "256", {}, "Max value for 1-byte integer in this system is 255 (0xFF)"},
        {ValueMode::TwoBytes, "4660", {0x34, 0x12}, ""},
        {ValueMode::TwoBytes, "32767", {0xFF, 0x7F}, ""},
        {ValueMode::TwoBytes, "32768", {},
         "Max value for 2-byte integer in this system is 32767 (0x7FFF)"},
        {ValueMode::FourBytes, "305419896", {0x78, 0x56, 0x34, 0x12}, ""},
        {ValueMode::FourBytes, "2147483647", {0xFF, 0xFF, 0xFF, 0x7F}, ""},
        {ValueMode::FourBytes, "99999999999999999999", {},
         "Max value for 4-byte integer in this system is 2147483647 (0x7FFFFFFF)"},
        {ValueMode::TwoBytes, "-1", {}, "Min value for 2-byte integer in this system is 0"},
        // Not a number: 0. A fraction is rounded half to even.
        {ValueMode::TwoBytes, "abc", {0x00, 0x00}, ""},
        {ValueMode::OneByte, "10.5", {0x0A}, ""},
        {ValueMode::OneByte, " 11.5x", {0x0C}, ""},
    };
    for (const auto& c : cases) {
        const PacketValue value = PacketValueBytes(c.mode, c.text);
        EXPECT_EQ(value.bytes, c.bytes) << c.text;
        EXPECT_EQ(value.error, QString::fromLatin1(c.error)) << c.text;
    }
    // A country code is written as its three ASCII letters: E, U, R are 45, 55, 52.
    EXPECT_EQ(CountryCodeBytes("EUR"), (std::vector<uint8_t>{0x45, 0x55, 0x52}));
    EXPECT_EQ(CountryCodeBytes("GBP"), (std::vector<uint8_t>{0x47, 0x42, 0x50}));
    EXPECT_EQ(PacketValueWidth(ValueMode::Country), 3);
    EXPECT_EQ(PacketValueWidth(ValueMode::FourBytes), 4);
}

TEST_F(PacketTest, TheValueDialogWritesTypedNumbersIntoTheBoxesFromItsPosition)
{
    struct Case {
        ValueMode mode;
        int at;
        const char* text;
        QStringList boxes;
    };
    const Case cases[] = {
        {ValueMode::TwoBytes, 3, "4660", {"34", "12"}},
        {ValueMode::OneByte, 5, "10", {"0A"}},
        {ValueMode::FourBytes, 12, "305419896", {"78", "56", "34", "12"}},
    };
    for (const auto& c : cases) {
        // A fresh row for each case, so bytes written by one case are never read by the next.
        HexByteRow row(kPacketBoxes, "Packet", "txtPacket");
        // This constructor binds the dialog to a row and a start box rather than to a device's
        // channels.
        frmSetValue d(c.mode, row, c.at, messages.function());
        EXPECT_EQ(d.windowTitle(), "Set Level");
        // Numeric modes hide the country box. isVisibleTo answers before the dialog is shown.
        EXPECT_FALSE(d.countryBox()->isVisibleTo(&d));
        d.show();
        QTest::keyClicks(d.valueBox(), c.text);
        QTest::keyClick(d.valueBox(), Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted) << c.text;
        EXPECT_EQ(boxTexts(row, c.at, int(c.boxes.size())), c.boxes) << c.text;
        // Every case starts at box 3 or later, so the box before it exists and must stay empty.
        EXPECT_TRUE(row.box(c.at - 1)->text().isEmpty()) << "nothing before the position";
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(PacketTest, ANumberBeyondTheModeOrPastTheLastBoxIsRefusedAndNothingWritten)
{
    HexByteRow row(kPacketBoxes, "Packet", "txtPacket");
    frmSetValue big(ValueMode::OneByte, row, 0, messages.function());
    big.show();
    // 300 is above the one-byte limit of 255, so nothing is written and the dialog stays open.
    QTest::keyClicks(big.valueBox(), "300");
    QTest::keyClick(big.valueBox(), Qt::Key_Return);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Max value for 1-byte integer in this system is 255 (0xFF)");
    EXPECT_EQ(messages.shown[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(messages.shown[0].title, "Kestrova");
    EXPECT_TRUE(big.isVisible()) << "the dialog stays open";
    EXPECT_TRUE(row.box(0)->text().isEmpty());

    // The same row is reused from box 15, the last one. The message counts bytes from 1, so two
    // bytes from byte 16 would run past the end.
    frmSetValue late(ValueMode::TwoBytes, row, 15, messages.function());
    late.show();
    QTest::keyClicks(late.valueBox(), "1");
    QTest::keyClick(late.valueBox(), Qt::Key_Return);
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[1].text,
              "The 2-byte value takes 2 bytes from byte 16, but the packet ends at byte 16: "
              "nothing was written.");
    EXPECT_TRUE(row.box(15)->text().isEmpty());
}

TEST_F(PacketTest, TheCountryModeWritesTheChosenCodesLetters)
{
    HexByteRow row(kPacketBoxes, "Packet", "txtPacket");
    // Country mode is placed at box 4, so the three letters fill boxes 4 to 6.
    frmSetValue d(ValueMode::Country, row, 4, messages.function());
    EXPECT_EQ(d.windowTitle(), "Set Level");
    EXPECT_TRUE(d.countryBox()->isVisibleTo(&d));
    EXPECT_FALSE(d.valueBox()->isVisibleTo(&d));
    ASSERT_EQ(d.countryBox()->count(), 2);
    EXPECT_EQ(d.countryBox()->itemText(0), "EUR");
    EXPECT_EQ(d.countryBox()->itemText(1), "GBP");
    d.show();
    // Chosen by keyboard: the arrow moves to GBP.
    d.countryBox()->setFocus();
    // Moving the selection is enough: the chosen code is written and the dialog accepted with no
    // Return.
    QTest::keyClick(d.countryBox(), Qt::Key_Down);
    EXPECT_EQ(boxTexts(row, 4, 3), (QStringList{"47", "42", "50"}));
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// ---- The window without devices -------------------------------------------------

TEST_F(PacketTest, TheFilterShowsItsGroupAndAllShowsEveryEntry)
{
    // Written before the window is built, so the stored filter index 4 is the one selected on
    // load.
    writeInt(*settings, keys::kVxpCommandFilter, 4);
    frmSendCommand w(*system, lumera(), messages.function(), nullptr, *settings);
    EXPECT_EQ(w.windowTitle(), "VXP Command Utility  Lumera");
    // Three sections, with the Other section's one entry using "v" where the others use a number.
    w.loadDefinitions(definitionFile("[Generic]\nSync,11,1,0,\n[Key]\nSet Modulus,4B,9,3,\n"
                                     "Request Key Exchange,4c,9,3,\n[Other]\nOdd,5,v,7,\n"));
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_EQ(w.filter()->count(), 5);
    // The filter list holds five items, and item 4 is the Key section.
    EXPECT_EQ(w.filter()->currentText(), "Key") << "VXP_COMMAND_FILTER chose the item";
    EXPECT_EQ(commandNames(*w.commandList()), (QStringList{"Set Modulus", "Request Key Exchange"}));
    EXPECT_EQ(w.commandList()->topLevelItem(1)->text(1), "4C") << "the header in upper case";

    // Item 0 shows every command in file order.
    w.filter()->setCurrentIndex(0);
    EXPECT_EQ(commandNames(*w.commandList()),
              (QStringList{"Sync", "Set Modulus", "Request Key Exchange", "Odd"}));
    // Item 2 matches no command, so the list is empty.
    w.filter()->setCurrentIndex(2);
    EXPECT_EQ(w.commandList()->topLevelItemCount(), 0);
    // Changing the filter in the window leaves the stored index at 4.
    EXPECT_EQ(readInt(*settings, keys::kVxpCommandFilter), 4) << "the window never writes it";
}

TEST_F(PacketTest, ASelectedCommandFillsTheFirstBoxAndShowsItsLength)
{
    frmSendCommand w(*system, lumera(), messages.function(), nullptr, *settings);
    // The code field may span several bytes ("300560" fills three boxes). The third field sets how
    // many boxes are shown, with "v" and a too-large 40 both showing every box. "1G" is not
    // hexadecimal.
    w.loadDefinitions(definitionFile("Short,5,1,0,\nVariable,33,v,2,\nLong,300560,3,0,\n"
                                     "Too long,11,40,0,\nBad,1G,2,0,\n"));
    w.show();
    struct Case {
        const char* name;
        QStringList first;  // the boxes from box 0
        int shown;
    };
    const Case cases[] = {
        {"Short", {"05", ""}, 1},       // a code "5" is shown (and sent) as 05
        {"Variable", {"33", ""}, 16},
        {"Long", {"30", "05", "60", ""}, 3},
        {"Too long", {"11", ""}, 16},
    };
    for (const auto& c : cases) {
        // Something typed before is cleared by the selection.
        w.packet()->setBytes({0xAA, 0xBB, 0xCC, 0xDD}, 0);
        clickItem(*w.commandList(), commandItem(*w.commandList(), c.name));
        // commandName() follows the clicked item.
        EXPECT_EQ(QString::fromStdString(w.commandName()), c.name);
        EXPECT_EQ(boxTexts(*w.packet(), 0, int(c.first.size())), c.first) << c.name;
        EXPECT_EQ(visibleBoxes(*w.packet()), c.shown) << c.name;
    }
    EXPECT_TRUE(messages.shown.empty());
    // A bad code shows one message naming the code and command, and box 0 is left empty.
    clickItem(*w.commandList(), commandItem(*w.commandList(), "Bad"));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(messages.shown[0].text.startsWith("The code \"1G\" of Bad is not hexadecimal"));
    EXPECT_TRUE(w.packet()->box(0)->text().isEmpty());
}

TEST_F(PacketTest, AMissingDefinitionFileSaysSoAndLeavesTheListEmpty)
{
    frmSendCommand w(*system, lumera(), messages.function(), nullptr, *settings);
    // Without loadDefinitions the window loads its own definition file, so the list starts
    // non-empty.
    EXPECT_GT(w.commandList()->topLevelItemCount(), 0) << "the shipped file is found";
    EXPECT_TRUE(messages.shown.empty());
    const std::string missing = fileDir.filePath("none.cfg").toStdString();
    w.loadDefinitions(missing);
    // A file that cannot be read empties the list rather than keeping the earlier commands.
    EXPECT_EQ(w.commandList()->topLevelItemCount(), 0);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(messages.shown[0].text.contains(QString::fromStdString(missing)));
}

TEST_F(PacketTest, TheParameterMenuOpensTheValueDialogAtTheBoxAndRefusesPastTheEnd)
{
    frmSendCommand w(*system, lumera(), messages.function(), nullptr, *settings);
    w.show();
    QMenu* menu = w.parameterMenu();
    EXPECT_EQ(menu->title(), "&Set Parameter Here");
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"1-Byte value", "2-byte integer", "4-byte integer",
                                  "&Country Code", "&Insert Last Response"}));

    // The keyboard's context menu on box 6.
    w.packet()->box(6)->setVisible(true);
    w.packet()->box(6)->setFocus();
    // A keyboard context menu event, with no mouse involved, must still open the parameter menu
    // for the focused box.
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(2, 2),
                               w.packet()->box(6)->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w.packet()->box(6), &keyboard);
    EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000));
    w.parameterAction(ParameterItem::FourBytes)->trigger();
    menu->hide();
    auto* dialog = w.findChild<frmSetValue*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->mode(), ValueMode::FourBytes);
    // The dialog remembers the box the menu was opened on, box 6.
    EXPECT_EQ(dialog->insertAt(), 6);
    dialog->close();
    // A zero wait lets the closed dialog's deletion run before the next findChild.
    QTest::qWait(0);

    // A country code needs three boxes: not from box 14.
    w.popUpParameterMenu(14, w.mapToGlobal(QPoint(10, 10)));
    w.parameterAction(ParameterItem::Country)->trigger();
    menu->hide();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text,
              "The country code takes 3 bytes from byte 15, but the packet ends at byte 16: "
              "nothing was written.");
    EXPECT_EQ(w.findChild<frmSetValue*>(), nullptr) << "no dialog opened";
}

TEST_F(PacketTest, APacketWithAGapIsNotSent)
{
    frmSendCommand w(*system, lumera(), messages.function(), nullptr, *settings);
    QSignalSpy finished(&w, &frmSendCommand::sendFinished);
    // Boxes 0, 1 and 3 are filled and box 2 left empty.
    w.packet()->setBytes({0x33, 0x10}, 0);
    w.packet()->setBytes({0x27}, 3);
    QTest::mouseClick(w.sendButton(), Qt::LeftButton);
    // The refusal emits sendFinished(false) at once, without waiting on the system thread.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    ASSERT_EQ(messages.shown.size(), 1u);
    // Bytes count from 1: box 2 is byte 3 and box 3 is byte 4.
    EXPECT_TRUE(messages.shown[0].text.startsWith("Byte 3 of the packet is empty but byte 4"));
    EXPECT_EQ(w.exchangeList()->count(), 0);
}

TEST_F(PacketTest, EveryControlOfTheUtilityAndThePacketDialogsHasAName)
{
    frmSendCommand w(*system, lumera(), messages.function(), nullptr, *settings);
    w.show();
    // Every box shown, as a variable-length command shows them.
    for (int i = 0; i < w.packet()->count(); ++i) w.packet()->box(i)->setVisible(true);
    HexByteRow row(kPacketBoxes, "Packet", "txtPacket");
    frmSetValue bytes(ValueMode::TwoBytes, row, 0, messages.function());
    frmSetValue country(ValueMode::Country, row, 0, messages.function());
    // The utility and one numeric and one country value dialog, each checked after it is shown.
    const std::pair<const char*, QWidget*> windows[] = {
        {"raw command utility", &w}, {"2-byte value", &bytes}, {"country code", &country}};
    for (const auto& [name, widget] : windows) {
        widget->show();
        const auto unnamed = test::UnnamedControls(widget);
        EXPECT_TRUE(unnamed.empty()) << name << ": " << ::testing::PrintToString(unnamed);
    }
}

// ---- Against the simulator --------------------------------------------------------

namespace {

// The utility bound to the demo system's Lumera.
class SendCommandOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assertion failing in SetUp ends the test before its body runs.
        ASSERT_TRUE(rig.start());
        const int lumera = rig.deviceOfType(kTypeLumera);
        ASSERT_GE(lumera, 0);
        window = std::make_unique<frmSendCommand>(*rig.system, rig.window(lumera)->snapshot(),
                                                  messages.function());
        window->show();
    }

    // Members are destroyed in reverse order: the window goes before the rig and its system
    // thread.
    test::ToolRig rig;
    test::MessageRecorder messages;
    std::unique_ptr<frmSendCommand> window;
};

}  // namespace

TEST_F(SendCommandOnSim, ACommandIsSentAndItsReplyCanBeInsertedAndSentOn)
{
    frmSendCommand& w = *window;
    QSignalSpy finished(&w, &frmSendCommand::sendFinished);
    QSignalSpy inserted(&w, &frmSendCommand::lastResponseHandled);
    EXPECT_EQ(w.windowTitle(), "VXP Command Utility  Lumera");

    // Get Serial Number with its parameter byte typed after the code.
    clickItem(*w.commandList(), commandItem(*w.commandList(), "Get Serial Number"));
    EXPECT_EQ(w.packet()->box(0)->text(), "0C");
    // Box 0 holds the code and box 1 is shown for the parameter typed next.
    EXPECT_EQ(visibleBoxes(*w.packet()), 2);
    QTest::keyClicks(w.packet()->box(1), "00");
    QTest::mouseClick(w.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    QStringList lines = listTexts(*w.exchangeList());
    // One exchange logs a block of nine lines; the second exchange below brings it to 18.
    ASSERT_EQ(lines.size(), 9) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[0].startsWith("Packet# ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" Lumera COM 30  ---")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Command name: Get Serial Number");
    EXPECT_EQ(lines[2], "Plain Transmit data: 0C 00 ");
    ASSERT_TRUE(lines[3].startsWith("Plain Receive data : F0 ")) << lines[3].toStdString();
    // F0 and the four serial number bytes.
    const QStringList reply = lines[3].mid(21).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(reply.size(), 5);
    EXPECT_EQ(w.exchangeList()->currentRow(), 8) << "the last line is selected";
    // The list's tooltip repeats the selected last line.
    EXPECT_EQ(w.exchangeList()->toolTip(), lines[8]);

    // The reply's bytes after F0 go into boxes 2 to 5, which are shown.
    w.popUpParameterMenu(2, w.mapToGlobal(QPoint(10, 10)));
    w.parameterAction(ParameterItem::LastResponse)->trigger();
    w.parameterMenu()->hide();
    // The insertion finishes asynchronously, signalled by lastResponseHandled.
    ASSERT_TRUE(inserted.wait(10000));
    EXPECT_EQ(boxTexts(*w.packet(), 2, 4), reply.mid(1));
    EXPECT_EQ(visibleBoxes(*w.packet()), 6);

    // Then a two-byte and a one-byte value after them.
    w.popUpParameterMenu(6, w.mapToGlobal(QPoint(10, 10)));
    w.parameterAction(ParameterItem::TwoBytes)->trigger();
    w.parameterMenu()->hide();
    auto* dialog = w.findChild<frmSetValue*>();
    ASSERT_NE(dialog, nullptr);
    // 4660 is 0x1234, written 34 12 in boxes 6 and 7.
    QTest::keyClicks(dialog->valueBox(), "4660");
    QTest::keyClick(dialog->valueBox(), Qt::Key_Return);
    QTest::qWait(0);  // the dialog deletes itself
    // The one-byte value 10 goes into box 8 as 0A.
    w.popUpParameterMenu(8, w.mapToGlobal(QPoint(10, 10)));
    w.parameterAction(ParameterItem::OneByte)->trigger();
    w.parameterMenu()->hide();
    dialog = w.findChild<frmSetValue*>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->valueBox(), "10");
    QTest::keyClick(dialog->valueBox(), Qt::Key_Return);
    EXPECT_EQ(boxTexts(*w.packet(), 6, 3), (QStringList{"34", "12", "0A"}));

    // Sent as it stands: the device does not know the parameters and says so.
    QTest::mouseClick(w.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    lines = listTexts(*w.exchangeList());
    ASSERT_EQ(lines.size(), 18);
    EXPECT_EQ(lines[11], "Plain Transmit data: 0C 00 " + reply.mid(1).join(' ') + " 34 12 0A ");
    // The device answers F3 to the extra parameters, and no message box is shown for it.
    EXPECT_EQ(lines[12], "Plain Receive data : F3 ") << "too many parameters";
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(SendCommandOnSim, AResetMakesTheLinkAgainSoEncryptedCommandsStillWork)
{
    frmSendCommand& w = *window;
    QSignalSpy finished(&w, &frmSendCommand::sendFinished);

    clickItem(*w.commandList(), commandItem(*w.commandList(), "Reset"));
    QTest::mouseClick(w.sendButton(), Qt::LeftButton);
    // The send button stays disabled until sendFinished arrives.
    EXPECT_FALSE(w.sendButton()->isEnabled()) << "one exchange at a time";
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(w.sendButton()->isEnabled());
    EXPECT_EQ(w.exchangeList()->item(1)->text(), "Command name: Reset");
    EXPECT_EQ(w.exchangeList()->item(3)->text(), "Plain Receive data : F0 ");
    // The simulator's state for the device at COM30 address 0 after the reset.
    const std::string info = rig.sim.control("info COM30 0");
    EXPECT_NE(info.find("key set yes"), std::string::npos) << info;
    EXPECT_NE(info.find("version in use 6"), std::string::npos) << info;

    clickItem(*w.commandList(), commandItem(*w.commandList(), "Get Firmware Version"));
    // The second command is sent encrypted, and it only gets F0 if the reset left a key in place.
    w.encryption()->setChecked(true);
    QTest::mouseClick(w.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    const QStringList lines = listTexts(*w.exchangeList());
    ASSERT_EQ(lines.size(), 18);
    EXPECT_TRUE(lines[12].startsWith("Plain Receive data : F0 "))
        << "not FA: the key was agreed again; " << lines[12].toStdString();
    // The frame carries the wrapper: A5, ADDR, LEN, then the mark 7E.
    const QStringList wire = lines[14].mid(27).split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(wire.size(), 4) << lines[14].toStdString();
    EXPECT_EQ(wire[3], "7E") << lines[14].toStdString();
    EXPECT_TRUE(messages.shown.empty());
    // The rig's own message list must stay empty too.
    EXPECT_TRUE(rig.messages.empty());
}
