/*
 * Opens the bundled HTML manual. HelpTopicPage() maps a help context to a page through
 * kHelpTopics, and HelpPagePath() finds that page under a manual folder such as ManualFolder(),
 * checking that the file exists. HelpWindow shows the page in a QTextBrowser with back, forward
 * and contents buttons. Links that leave the manual go through openInDesktop(), whose opener is a
 * function-local static that setHelpOpener() replaces.
 */
#include "console/help_window.h"

#include "platform/folders.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace kestrova::console {
namespace {

// One row of kHelpTopics: a help context number and the page's file name under the manual folder.
struct HelpTopic {
    int context;
    const char* page;
};

// The manual's topics by help context. Both Help items ask for context 20,
// and the contents page is where an operator who asked for help starts.
constexpr HelpTopic kHelpTopics[] = {
    {kHelpContext, "index.html"},
};

bool openWithDesktopServices(const QUrl& url)
{
    // Without a desktop (the offscreen and minimal platforms) no browser can
    // show anything, though an opener might still be started.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return QDesktopServices::openUrl(url);
}

HelpOpener& opener()
{
    // Created on first use; this is the object setHelpOpener() overwrites and openInDesktop()
    // calls.
    static HelpOpener current = openWithDesktopServices;
    return current;
}

}  // namespace

QString HelpTopicPage(int context)
{
    // A linear search where the first matching context wins; an unknown context gives an empty
    // string.
    for (const HelpTopic& topic : kHelpTopics)
        if (topic.context == context) return QString::fromLatin1(topic.page);
    return {};
}

QString HelpPagePath(const QString& manualFolder, int context)
{
    const QString page = HelpTopicPage(context);
    // Empty for an unknown context, an empty folder or a missing file. For example, folder
    // "/opt/k/manual" with kHelpContext gives the absolute path of its index.html only if that
    // file exists.
    if (page.isEmpty() || manualFolder.isEmpty()) return {};
    const QFileInfo file(manualFolder + '/' + page);
    return file.isFile() ? file.absoluteFilePath() : QString();
}

QString ManualFolder()
{
    return QString::fromStdString(resourceFolder()) + "/manual";
}

void setHelpOpener(HelpOpener newOpener)
{
    // An empty function restores the desktop opener, so opener() never holds an empty HelpOpener.
    opener() = newOpener ? std::move(newOpener) : HelpOpener(openWithDesktopServices);
}

bool openInDesktop(const QUrl& url)
{
    return opener()(url);
}

HelpWindow::HelpWindow(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("frmHelp");
    setWindowTitle(tr("Kestrova Help"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);

    auto tool = [this](const QString& text, const QString& name, QStyle::StandardPixmap icon,
                       const QKeySequence& key) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setObjectName(name);
        // Mnemonic ampersands are removed for the accessible name and the tool tip, so "&Back"
        // becomes "Back".
        b->setAccessibleName(QString(text).remove('&'));
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setShortcut(key);
        b->setToolTip(QString("%1 (%2)").arg(QString(text).remove('&'),
                                             key.toString(QKeySequence::NativeText)));
        return b;
    };
    back_ = tool(tr("&Back"), "bttnBack", QStyle::SP_ArrowBack, QKeySequence::Back);
    forward_ = tool(tr("&Forward"), "bttnForward", QStyle::SP_ArrowForward, QKeySequence::Forward);
    homeButton_ = tool(tr("&Contents"), "bttnHome", QStyle::SP_DirHomeIcon, QKeySequence(Qt::ALT | Qt::Key_Home));

    browser_ = new QTextBrowser(this);
    browser_->setObjectName("txtManual");
    browser_->setAccessibleName(tr("Manual"));
    // Relative links stay in the window; any other scheme (http, mailto)
    // goes to the desktop.
    browser_->setOpenLinks(false);
    // Relative and file URLs resolve against the current page, so "page2.html" linked from the
    // index opens from the same folder.
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.isRelative() || url.isLocalFile())
            browser_->setSource(browser_->source().resolved(url));
        else
            openInDesktop(url);
    });

    // Both start disabled; the backwardAvailable and forwardAvailable connections below keep them
    // in step with the browser's history.
    back_->setEnabled(false);
    forward_->setEnabled(false);
    connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    // home_ is an empty URL until showPage() runs.
    connect(homeButton_, &QToolButton::clicked, this, [this] { browser_->setSource(home_); });
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QToolButton::setEnabled);
    // The title follows the loaded page's document title and falls back to the fixed title when a
    // page has none.
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = browser_->documentTitle();
        setWindowTitle(title.isEmpty() ? tr("Kestrova Help") : title);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back_);
    buttons->addWidget(forward_);
    buttons->addWidget(homeButton_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(browser_, 1);
    resize(760, 620);
}

void HelpWindow::showPage(const QString& page)
{
    // home_ is the page the Contents button reloads.
    home_ = QUrl::fromLocalFile(page);
    // History is cleared before loading, so Back cannot return to pages from an earlier showPage()
    // call.
    browser_->clearHistory();
    browser_->setSource(home_);
}

}  // namespace kestrova::console
