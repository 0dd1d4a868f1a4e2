/*
 * Builds the fixed-size About dialog: the title, the program version from the build's
 * KESTROVA_VERSION macros, the two libraries' versions read when the dialog is made, and a
 * disclaimer. One OK button accepts the dialog. Every widget is a child of the dialog, so Qt
 * deletes them with it, and the header's accessors hand out these same pointers.
 */
#include "console/about_box.h"

#include "download/library.h"
#include "vxp/library.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova::console {

namespace {

// A sunken horizontal rule; its object name lets it be found among the dialog's children.
QFrame* separator(const QString& name, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

QString AboutDescription(const std::array<uint8_t, 3>& protocolLibrary,
                         const std::array<uint8_t, 2>& downloadLibrary)
{
    // For protocol {1, 2, 3} and download {4, 5} this gives "eVXP DLL version 1.2.3", CR LF, " VXP
    // DLL version 4.5". Each uint8_t promotes to int, so it prints as a number, not a character.
    return QStringLiteral("eVXP DLL version %1.%2.%3\r\n VXP DLL version %4.%5")
        .arg(protocolLibrary[0])
        .arg(protocolLibrary[1])
        .arg(protocolLibrary[2])
        .arg(downloadLibrary[0])
        .arg(downloadLibrary[1]);
}

frmAbout::frmAbout(QWidget* parent)
    : QDialog(parent),
      lblTitle_(new QLabel(QString::fromLatin1(kApplicationTitle), this)),
      lblVersion_(new QLabel(this)),
      lblDescription_(new QLabel(this)),
      lblDisclaimer_(new QLabel(this)),
      cmdOK_(new QPushButton(tr("OK"), this))
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(tr("About ") + QString::fromLatin1(kApplicationTitle));
    // Set before picIcon takes windowIcon() below, so the 64-pixel image is the parent's icon;
    // without a parent it is the application's icon.
    if (parent) setWindowIcon(parent->windowIcon());

    auto* picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setPixmap(windowIcon().pixmap(64, 64));
    picIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = lblTitle_->font();
    // The title is 1.6 times the label's default point size, so 9 pt becomes 14.4 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    lblTitle_->setFont(titleFont);

    lblVersion_->setObjectName(QStringLiteral("lblVersion"));
    lblVersion_->setText(QStringLiteral("Software Version %1.%2.%3")
                             .arg(KESTROVA_VERSION_MAJOR)
                             .arg(KESTROVA_VERSION_MINOR)
                             .arg(KESTROVA_VERSION_PATCH));

    std::array<uint8_t, 3> protocol{};
    vxp::GetProcDLLVersion(protocol.data());
    // The download library fills four bytes; the box shows the first two.
    std::array<uint8_t, 4> download{};
    download::GetVXPDLLVersion(download.data());
    lblDescription_->setObjectName(QStringLiteral("lblDescription"));
    // Plain text keeps the library version string from being read as rich text.
    lblDescription_->setTextFormat(Qt::PlainText);
    lblDescription_->setText(AboutDescription(protocol, {download[0], download[1]}));
    // Selectable so the version numbers can be copied.
    lblDescription_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    lblDisclaimer_->setObjectName(QStringLiteral("lblDisclaimer"));
    lblDisclaimer_->setWordWrap(true);
    lblDisclaimer_->setText(
        tr("Warning: this program moves cash and replaces device firmware. Try every setting "
           "and every update on a device taken out of service before it handles money. The "
           "program is provided as it is, without warranty of any kind."));

    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    // As the default button, Enter accepts the dialog.
    cmdOK_->setDefault(true);
    connect(cmdOK_, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(lblTitle_);
    texts->addWidget(lblVersion_);
    texts->addSpacing(6);
    texts->addWidget(lblDescription_);
    auto* top = new QHBoxLayout;
    top->addWidget(picIcon);
    top->addSpacing(12);
    top->addLayout(texts, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(separator(QStringLiteral("Line1_0"), this));
    layout->addWidget(lblDisclaimer_);
    layout->addWidget(separator(QStringLiteral("Line1_1"), this));
    layout->addLayout(buttons);
    // The disclaimer wraps at a readable width instead of one long line.
    lblDisclaimer_->setMinimumWidth(360);
    // SetFixedSize fixes the dialog at its layout's size hint, so the user cannot resize it. This
    // is why the disclaimer's 360-pixel minimum is what decides where its text wraps.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace kestrova::console
