/*
 * Shows start-up progress: each status line is appended to the list, and ScanProgress reads the
 * same line to move the bar. begin must come first for each scan, since it clears the list, resets
 * the count and sets the addresses probed per port. Until a port count line arrives, the bar stays
 * busy.
 */
#include "console/status_window.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kestrova::console {

bool ScanProgress::read(const QString& line)
{
    static const QRegularExpression portsFound(QStringLiteral("^(\\d+) Serial com port\\(s\\) found$"));
    static const QRegularExpression devicesFound(QStringLiteral("^\\d+ found\\.$"));
    if (const auto m = portsFound.match(line); m.hasMatch()) {
        ports = m.captured(1).toInt();
        // A new port count restarts counting from zero.
        portsStarted = 0;
        probed = 0;
        return true;
    }
    if (line.startsWith(QLatin1String("Checking Com Port "))) {
        ++portsStarted;
        // Example with 4 addresses: on the third port line portsStarted is 3 and probed becomes at
        // least 8, so the two earlier ports count in full even when fewer probe lines were logged
        // for them.
        probed = std::max(probed, (portsStarted - 1) * addresses);
        return true;
    }
    if (line.startsWith(QLatin1String("Checking VXP address "))) {
        ++probed;
        return true;
    }
    if (devicesFound.match(line).hasMatch()) {
        probed = total();
        return true;
    }
    return false;
}

StatusWindow::StatusWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmStatus");
    setWindowTitle(tr("System Start-up"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(tr("&Progress:"), this);
    list_ = new QListWidget(this);
    list_->setObjectName("lstStatus");
    list_->setAccessibleName(tr("Start-up progress"));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    caption->setBuddy(list_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("prgStatus");
    bar_->setAccessibleName(tr("Scan progress"));
    layout->addWidget(caption);
    layout->addWidget(list_, 1);
    layout->addWidget(bar_);
    resize(420, 300);
}

void StatusWindow::begin(int addresses)
{
    list_->clear();
    progress_ = ScanProgress{};
    // At least one address, so a known port count always gives a positive total.
    progress_.addresses = std::max(addresses, 1);
    // Busy until the port count is known.
    bar_->setRange(0, 0);
}

void StatusWindow::addLine(const QString& line)
{
    list_->addItem(line);
    list_->scrollToBottom();
    // Unread lines, and a scan that found no ports, leave the bar as it was; the clamp keeps extra
    // probe lines from running past the maximum.
    if (!progress_.read(line) || progress_.total() <= 0) return;
    bar_->setRange(0, progress_.total());
    bar_->setValue(std::min(progress_.probed, progress_.total()));
}

QStringList StatusWindow::lines() const
{
    QStringList out;
    for (int i = 0; i < list_->count(); ++i) out.append(list_->item(i)->text());
    return out;
}

int StatusWindow::progress() const
{
    return bar_->value();
}

int StatusWindow::progressMaximum() const
{
    return bar_->maximum();
}

}  // namespace kestrova::console
