// Help > Contents and Help > Search: the manual's context-20 page in the
// desktop's browser, in the console's own help window when no browser can be
// started, or "No help file available" without a manual. And the shipped
// manual itself: every link and image it names is there.
#include "console/help_window.h"
#include "console/main_window.h"
#include "console/message_box.h"
#include "tests/support/accessibility.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace kestrova::console {
namespace {

// An ASSERT inside a void helper only leaves the helper, but the failure still fails the test.
// Truncate lets a second write replace a page.
void writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// The title goes into the page's title element, which the help window takes as its own window
// title.
QString page(const QString& title, const QString& body)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + body +
           "</body></html>";
}

// A main window whose manual is a folder of the test's own, and whose
// desktop opener is a recorder that succeeds or fails as the test says.
class HelpTest : public ::testing::Test {
protected:
    // The desktop opener becomes a recorder that logs each URL and answers with desktopOpens as it
    // is at the time of the call, so a test can make the desktop fail after the window exists.
    void SetUp() override
    {
        MessageBox::reset();
        ASSERT_TRUE(config.isValid() && manual.isValid());
        setHelpOpener([this](const QUrl& url) {
            opened.push_back(url);
            return desktopOpens;
        });
    }

    // The window goes first, while the recorder that captures this is still installed, and only
    // then is the opener cleared.
    void TearDown() override
    {
        window.reset();
        setHelpOpener({});
        MessageBox::reset();
    }

    // The contents page links to a relative page and to a web site, and the topic page links back,
    // giving the help window links to follow both ways.
    void writeManual()
    {
        writeFile(manual.filePath("index.html"),
                  page("Contents", "<p><a href=\"topic.html\">Topic</a> "
                                   "<a href=\"https://example.org/\">Elsewhere</a></p>"));
        writeFile(manual.filePath("topic.html"),
                  page("Topic", "<p><a href=\"index.html\">Back to the contents</a></p>"));
    }

    void openWindow()
    {
        MainWindow::Options options;
        options.settingsFolder = config.path().toStdString();
        options.system.settingsFolder = options.settingsFolder;
        options.manualFolder = manual.path().toStdString();
        window = std::make_unique<MainWindow>(options);
        window->show();
    }

    void trigger(const char* item)
    {
        QAction* action = nullptr;
        for (QAction* a : window->findChildren<QAction*>())
            if (a->objectName() == item) action = a;
        ASSERT_NE(action, nullptr) << item;
        action->trigger();
    }

    QList<HelpWindow*> helpWindows() const { return window->findChildren<HelpWindow*>(); }

    QString contentsPage() const { return QFileInfo(manual.filePath("index.html")).absoluteFilePath(); }

    QTemporaryDir config;
    QTemporaryDir manual;
    std::unique_ptr<MainWindow> window;
    bool desktopOpens = true;
    std::vector<QUrl> opened;
};

constexpr const char* kHelpItems[] = {"mnuHelpContents", "mnuHelpSearch"};

// With a working desktop, both items hand it the absolute local URL of index.html, and neither a
// help window nor a message box appears.
TEST_F(HelpTest, BothItemsOpenTheContextPageInTheDesktopsBrowser)
{
    writeManual();
    openWindow();
    for (const char* item : kHelpItems) {
        opened.clear();
        trigger(item);
        ASSERT_EQ(opened.size(), 1u) << item;
        EXPECT_EQ(opened[0], QUrl::fromLocalFile(contentsPage())) << item;
    }
    EXPECT_TRUE(helpWindows().isEmpty());
    EXPECT_TRUE(MessageBox::takeShown().empty());
}

// When the desktop fails, the console still asks it first each time, as the two recorded URLs
// show, then falls back to one help window that the second item reuses rather than duplicates.
TEST_F(HelpTest, WithoutABrowserTheManualOpensInOneWindowOfOurOwn)
{
    writeManual();
    openWindow();
    desktopOpens = false;
    for (const char* item : kHelpItems) {
        trigger(item);
        const QList<HelpWindow*> windows = helpWindows();
        // Asked again, the one window shows the page again.
        ASSERT_EQ(windows.size(), 1) << item;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windows[0]));
        EXPECT_EQ(windows[0]->browser()->source(), QUrl::fromLocalFile(contentsPage())) << item;
        EXPECT_EQ(windows[0]->windowTitle(), QString("Contents"));
    }
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(MessageBox::takeShown().empty());
    EXPECT_TRUE(test::UnnamedControls(helpWindows()[0]).empty());
}

// Without index.html the manual counts as missing even though other pages are in the folder: each
// item shows one information box and never asks the desktop.
TEST_F(HelpTest, WithoutAManualHelpSaysSo)
{
    // An empty manual folder, and one that lacks the context page.
    writeFile(manual.filePath("topic.html"), page("Topic", ""));
    openWindow();
    for (const char* item : kHelpItems) {
        MessageBox::queueAnswer(MessageAnswer::Ok);
        trigger(item);
        const auto shown = MessageBox::takeShown();
        ASSERT_EQ(shown.size(), 1u) << item;
        EXPECT_EQ(shown[0].text, QString("No help file available"));
        EXPECT_EQ(shown[0].icon, MessageIcon::Information);
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(helpWindows().isEmpty());
}

// The manual is written only after the window exists, so it must be looked for when the item is
// chosen, not when the window is built.
TEST_F(HelpTest, AManualInstalledWhileTheConsoleRunsIsFound)
{
    openWindow();
    writeManual();
    trigger("mnuHelpContents");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(MessageBox::takeShown().empty());
}

// Relative links resolve against the current page's folder and build back and forward history, and
// Home returns to the contents. A link with a scheme goes to the desktop opener while the browser
// stays on its page.
TEST_F(HelpTest, TheHelpWindowFollowsRelativeLinksAndHandsOthersToTheDesktop)
{
    writeManual();
    HelpWindow help;
    help.showPage(contentsPage());
    help.show();
    QTextBrowser* browser = help.browser();
    auto* back = help.findChild<QToolButton*>("bttnBack");
    auto* forward = help.findChild<QToolButton*>("bttnForward");
    auto* home = help.findChild<QToolButton*>("bttnHome");
    ASSERT_TRUE(back && forward && home);
    EXPECT_FALSE(back->isEnabled());

    emit browser->anchorClicked(QUrl("topic.html"));
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(manual.filePath("topic.html")));
    EXPECT_EQ(help.windowTitle(), QString("Topic"));
    EXPECT_TRUE(back->isEnabled());

    back->click();
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(contentsPage()));
    EXPECT_TRUE(forward->isEnabled());
    forward->click();
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(manual.filePath("topic.html")));
    home->click();
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(contentsPage()));

    // A web link leaves the window alone and goes to the desktop.
    emit browser->anchorClicked(QUrl("https://example.org/"));
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(contentsPage()));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://example.org/"));
}

// The manual as shipped.

QString manualFolder() { return QStringLiteral(KESTROVA_SOURCE_DIR "/resources/manual"); }

// An unreadable file gives an empty string, which the page check treats as a failure.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Only context kHelpContext maps to the absolute path of index.html; the next context maps to
// nothing.
TEST(Manual, TheContextPageIsThere)
{
    EXPECT_EQ(HelpPagePath(manualFolder(), kHelpContext),
              QFileInfo(manualFolder() + "/index.html").absoluteFilePath());
    EXPECT_TRUE(HelpPagePath(manualFolder(), kHelpContext + 1).isEmpty());
}

// Each shipped page must start with a doctype, have a title and link style.css. Each href or src
// must be a relative reference to a file that exists, and any fragment must match an id in the
// target file.
TEST(Manual, EveryLinkAndImageNamesAFileAndAnAnchorThatAreThere)
{
    const QDir folder(manualFolder());
    const QStringList pages = folder.entryList({"*.html"}, QDir::Files);
    // Requiring more than ten pages keeps the test from passing on a wrong or nearly empty folder.
    ASSERT_GT(pages.size(), 10);
    static const QRegularExpression reference(R"re((?:href|src)="([^"]*)")re");
    static const QRegularExpression anchor(R"re(\bid="([^"]*)")re");
    std::set<QString> linked;
    for (const QString& name : pages) {
        const QString text = readText(folder.filePath(name));
        ASSERT_FALSE(text.isEmpty()) << name.toStdString();
        EXPECT_TRUE(text.startsWith("<!DOCTYPE html>")) << name.toStdString();
        EXPECT_TRUE(text.contains("<title>")) << name.toStdString();
        EXPECT_TRUE(text.contains(R"(href="style.css")")) << name.toStdString();
        for (const auto& m : reference.globalMatch(text)) {
            const QString target = m.captured(1);
            const QUrl url(target);
            if (!url.scheme().isEmpty()) {
                ADD_FAILURE() << name.toStdString() << ": links outside the manual: "
                              << target.toStdString();
                continue;
            }
            // A reference with only a fragment, such as "#top", points into the page it is in.
            const QString file = url.path().isEmpty() ? name : url.path();
            const QString path = folder.filePath(file);
            EXPECT_TRUE(QFileInfo(path).isFile())
                << name.toStdString() << ": " << target.toStdString() << " is missing";
            // Canonical paths make "./a.html" and "a.html" one entry; a missing file's canonical
            // path is empty and matches no page.
            linked.insert(QFileInfo(path).canonicalFilePath());
            if (url.hasFragment()) {
                bool found = false;
                for (const auto& a : anchor.globalMatch(readText(path)))
                    found = found || a.captured(1) == url.fragment();
                EXPECT_TRUE(found) << name.toStdString() << ": no anchor " << target.toStdString();
            }
        }
    }
    // Every page and every image is reachable from some page.
    for (const QString& name : pages) {
        // index.html is the entry page, so it alone needs no link to it; every other page and
        // every PNG under images must be named by some reference.
        if (name == "index.html") continue;
        EXPECT_TRUE(linked.count(QFileInfo(folder.filePath(name)).canonicalFilePath()))
            << name.toStdString() << " is linked from no page";
    }
    for (const QString& image : QDir(folder.filePath("images")).entryList({"*.png"}, QDir::Files))
        EXPECT_TRUE(linked.count(QFileInfo(folder.filePath("images/" + image)).canonicalFilePath()))
            << "images/" << image.toStdString() << " is shown on no page";
}

}  // namespace
}  // namespace kestrova::console
