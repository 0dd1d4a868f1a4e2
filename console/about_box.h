// The About box: the program's title and version and the versions of the
// two libraries the console drives (the protocol library and the download
// library). Made on each opening, gone when closed.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

class QLabel;
class QPushButton;

namespace kestrova::console {

// The title the build gives the program, shown in the About box.
inline constexpr const char* kApplicationTitle = "Kestrova";

// "eVXP DLL version " + the protocol library's three version bytes, CR LF,
// " VXP DLL version " + the download library's first two, all in decimal
// joined by ".".
QString AboutDescription(const std::array<uint8_t, 3>& protocolLibrary,
                         const std::array<uint8_t, 2>& downloadLibrary);

class frmAbout : public QDialog {
    Q_OBJECT
public:
    // Takes the icon of `parent` (the main window).
    explicit frmAbout(QWidget* parent = nullptr);

    QLabel* titleLabel() const { return lblTitle_; }
    QLabel* versionLabel() const { return lblVersion_; }
    QLabel* descriptionLabel() const { return lblDescription_; }
    QLabel* disclaimerLabel() const { return lblDisclaimer_; }
    QPushButton* okButton() const { return cmdOK_; }

private:
    QLabel* lblTitle_;
    QLabel* lblVersion_;
    QLabel* lblDescription_;
    QLabel* lblDisclaimer_;
    QPushButton* cmdOK_;
};

}  // namespace kestrova::console
