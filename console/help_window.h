// Help: the HTML manual of the resource folder, opened at the topic that a
// help context names. The desktop's browser shows it when one can be
// started; otherwise a small window of our own does (HelpWindow).
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QTextBrowser;
class QToolButton;

namespace kestrova::console {

// The context both Help > Contents and Help > Search open.
inline constexpr int kHelpContext = 20;

// The manual's page for a help context, relative to the manual's folder:
// context 20 is the contents page, "index.html". Empty for a context the
// manual has no topic for.
QString HelpTopicPage(int context);

// The absolute path of the page `context` names in `manualFolder`, or empty
// when the manual (that page) is missing.
QString HelpPagePath(const QString& manualFolder, int context);

// The manual's folder: <resource folder>/manual.
QString ManualFolder();

// Opens a URL in the desktop's viewer; false when none could be started.
// The default refuses on a display without a desktop (offscreen, minimal)
// and otherwise asks QDesktopServices. Tests replace it.
using HelpOpener = std::function<bool(const QUrl& url)>;
void setHelpOpener(HelpOpener opener);
bool openInDesktop(const QUrl& url);

// A small browser for the manual: Back, Forward, Home (the page it was opened
// at) and the page. Relative links are followed inside the window; links to
// anything else go to the desktop.
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows `page` (a local file) and makes it the Home page.
    void showPage(const QString& page);

    QTextBrowser* browser() const { return browser_; }
    QUrl home() const { return home_; }

private:
    QTextBrowser* browser_;
    QToolButton* back_;
    QToolButton* forward_;
    QToolButton* homeButton_;
    QUrl home_;
};

}  // namespace kestrova::console
