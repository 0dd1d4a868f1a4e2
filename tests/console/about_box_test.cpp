// The About box: its description line by table, and the box as Help > About
// opens it from the main window.
#include "console/about_box.h"
#include "console/main_window.h"
#include "download/library.h"
#include "vxp/library.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrova::console {
namespace {

// The three protocol bytes and the two download bytes are printed in decimal, joined by dots, on
// two lines split by CR LF, with a leading space on the second line.
TEST(AboutDescription, JoinsTheVersionBytesInDecimalOnTwoLines)
{
    struct Case {
        std::array<uint8_t, 3> protocol;
        std::array<uint8_t, 2> download;
        const char* text;
    };
    const Case cases[] = {
        {{1, 0, 12}, {1, 0}, "eVXP DLL version 1.0.12\r\n VXP DLL version 1.0"},
        {{0, 0, 0}, {0, 0}, "eVXP DLL version 0.0.0\r\n VXP DLL version 0.0"},
        // Decimal, never hexadecimal, and no leading zeros.
        {{255, 10, 1}, {16, 255}, "eVXP DLL version 255.10.1\r\n VXP DLL version 16.255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutDescription(c.protocol, c.download), QString(c.text)) << c.text;
}

// Each test gets a main window whose settings folders point at a fresh temporary directory. The
// About action is looked up by object name after the window is shown, and about stays null if no
// action has that name.
class AboutBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        MainWindow::Options options;
        options.settingsFolder = config.path().toStdString();
        options.system.settingsFolder = options.settingsFolder;
        window = std::make_unique<MainWindow>(options);
        window->show();
        for (QAction* a : window->findChildren<QAction*>())
            if (a->objectName() == "mnuHelpAbout") about = a;
    }

    // The About boxes the main window holds.
    QList<frmAbout*> boxes() const { return window->findChildren<frmAbout*>(); }

    QTemporaryDir config;
    std::unique_ptr<MainWindow> window;
    QAction* about = nullptr;
};

// The version label and the main window's title both come from the build's version macros, and the
// expected description is rebuilt from what the two libraries report now.
TEST_F(AboutBoxTest, HelpAboutShowsTheTitleVersionsAndTheMainWindowsIcon)
{
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QString("&About"));
    ASSERT_TRUE(about->isEnabled());
    about->trigger();
    ASSERT_EQ(boxes().size(), 1);
    frmAbout* box = boxes().front();
    EXPECT_TRUE(box->isVisible());
    // The box opens modal, so the main window takes no input while the box is up.
    EXPECT_TRUE(box->isModal());

    EXPECT_EQ(box->windowTitle(), QString("About Kestrova"));
    EXPECT_EQ(box->titleLabel()->text(), QString("Kestrova"));
    // The version the main window's title names.
    const QString version = QStringLiteral("%1.%2.%3")
                                .arg(KESTROVA_VERSION_MAJOR)
                                .arg(KESTROVA_VERSION_MINOR)
                                .arg(KESTROVA_VERSION_PATCH);
    EXPECT_EQ(box->versionLabel()->text(), "Software Version " + version);
    EXPECT_TRUE(window->windowTitle().contains("v" + version + " "));
    // What the two libraries report, the download library's first two bytes.
    std::array<uint8_t, 3> protocol{};
    ASSERT_TRUE(vxp::GetProcDLLVersion(protocol.data()));
    // The download library fills four bytes, but only the first two reach the description.
    std::array<uint8_t, 4> download{};
    ASSERT_TRUE(download::GetVXPDLLVersion(download.data()));
    EXPECT_EQ(box->descriptionLabel()->text(),
              AboutDescription(protocol, {download[0], download[1]}));
    EXPECT_FALSE(box->disclaimerLabel()->text().isEmpty());
    // Equal cache keys mean the box shows the very icon the main window has.
    EXPECT_EQ(box->windowIcon().cacheKey(), window->windowIcon().cacheKey());
    EXPECT_EQ(box->okButton()->text(), QString("OK"));
}

// OK must destroy the box, not just hide it: the guarded pointer goes null within five seconds and
// no box remains, so the next trigger builds a new one.
TEST_F(AboutBoxTest, OkDestroysTheBoxAndTheNextOpeningMakesANewOne)
{
    ASSERT_NE(about, nullptr);
    about->trigger();
    ASSERT_EQ(boxes().size(), 1);
    QPointer<frmAbout> first = boxes().front();
    first->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
    EXPECT_TRUE(boxes().isEmpty());

    about->trigger();
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_TRUE(boxes().front()->isVisible());
    boxes().front()->okButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes().isEmpty(); }, 5000));
}

}  // namespace
}  // namespace kestrova::console
