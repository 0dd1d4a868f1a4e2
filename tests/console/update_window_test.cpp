// The stand-alone update window: its captions and status texts by table, its
// port list, and downloads driven through it against kestrova-sim.
#include "console/main_window.h"
#include "console/message_box.h"
#include "console/update_window.h"
#include "download/library.h"
#include "tests/support/sim_process.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrova::console {
namespace {

QByteArray fileWithUnitType(int type, qsizetype size = 96)
{
    QByteArray bytes(size, '\0');
    if (size > 5) bytes[5] = char(type);
    return bytes;
}

TEST(UpdateFrameCaption, NamesTheThreeTypesAfterCorivaUpdateAndNothingElse)
{
    struct Case {
        QByteArray file;
        const char* caption;
    };
    const Case cases[] = {
        {fileWithUnitType(16), "Coriva Update DU200 Update"},
        {fileWithUnitType(24), "Coriva Update Lumera Update"},
        {fileWithUnitType(32), "Coriva Update Coriva Update"},
        // Other types, even those the simulator has, add nothing.
        {fileWithUnitType(40), "Coriva Update"},
        {fileWithUnitType(0), "Coriva Update"},
        {fileWithUnitType(0xFF), "Coriva Update"},
        // Byte 5 is the sixth: a file of five bytes has none.
        {fileWithUnitType(24, 6), "Coriva Update Lumera Update"},
        {QByteArray(5, char(24)), "Coriva Update"},
        {QByteArray(), "Coriva Update"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateFrameCaption(c.file), QString(c.caption))
            << c.file.size() << " bytes, type " << (c.file.size() > 5 ? int(uint8_t(c.file[5])) : -1);
}

TEST(UpdateRamStatusText, SpellsTheThirdStatusAsThisWindowAlwaysHas)
{
    struct Case {
        int32_t status;
        const char* text;
    };
    const Case cases[] = {
        {download::kRamIdle, "  Idle"},
        {download::kRamDownloading, "  Downloading Ram data"},
        {download::kRamInitiate, "  Initiate communciation"},
        {download::kRamUpdateCommand, "  Send update command"},
        {download::kRamHeader, "  Send update header"},
        {download::kRamData, "  Send update data"},
        {0x100006, ""},
        {0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateRamStatusText(c.status), QString(c.text)) << c.status;
}

// The demo system's ports, seen only through the simulator's port folder.
class UpdateWindowPortsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(settings.isValid()); }

    std::unique_ptr<frmUpdate> makeWindow(std::vector<int> systemPorts)
    {
        auto window = std::make_unique<frmUpdate>(
            SettingsStore(settings.path().toStdString()),
            EnumerationRoots{"/nonexistent/sys", "/nonexistent/dev", ""}, std::move(systemPorts));
        window->show();
        return window;
    }

    test::SimProcess sim{{"--demo"}};
    QTemporaryDir settings;
};

TEST_F(UpdateWindowPortsTest, ListsThePortsWithTheirTtysAndStartsOnOneTheSystemDoesNotHold)
{
    const auto window = makeWindow({30});
    QComboBox* ports = window->portList();
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), QString("COM30 (LX2)"));
    EXPECT_EQ(ports->itemText(1), QString("COM31 (LX2)"));
    EXPECT_EQ(ports->itemData(0, Qt::ToolTipRole).toString(),
              QString::fromStdString(sim.linkPath(30)));
    EXPECT_EQ(ports->currentText(), QString("COM31 (LX2)"));
    EXPECT_FALSE(window->hintLabel()->isVisible());
    EXPECT_TRUE(window->runButton()->isEnabled());

    // Choosing the system's port says before any download that it is taken.
    ports->setCurrentIndex(0);
    EXPECT_TRUE(window->hintLabel()->isVisible());
    EXPECT_TRUE(window->hintLabel()->text().startsWith("COM30 is held open by this console's system"))
        << window->hintLabel()->text().toStdString();
    ports->setCurrentIndex(1);
    EXPECT_FALSE(window->hintLabel()->isVisible());
}

TEST_F(UpdateWindowPortsTest, TheAddressIsTypedInHexadecimalUpTo7F)
{
    const auto window = makeWindow({});
    QSpinBox* address = window->addressBox();
    EXPECT_EQ(address->value(), 0);
    EXPECT_EQ(address->text(), QString("00"));
    address->selectAll();
    QTest::keyClicks(address, "1a");
    EXPECT_EQ(address->value(), 0x1A);
    EXPECT_EQ(address->text(), QString("1A"));
    // 80 is past the last bus address: the second digit is refused.
    address->selectAll();
    QTest::keyClicks(address, "80");
    EXPECT_EQ(address->text(), QString("8"));
    address->setValue(0x200);
    EXPECT_EQ(address->value(), 0x7F);
}

}  // namespace
}  // namespace kestrova::console
