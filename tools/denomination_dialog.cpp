/*
 * Builds and submits the dialog that asks for a count per channel, for a payout or a float by
 * denomination. DenominationRows turns the snapshot's channels into text rows, and the constructor
 * lays a heading row and one row per channel into a scrolling grid. submit reads the boxes back in
 * the same channel order, checks them, and hands the request to the system thread before closing.
 * Box n, grid row n + 1 and snapshot_.channels[n] always refer to the same channel.
 */
#include "tools/denomination_dialog.h"

#include "devices/payout.h"
#include "run/device_actions.h"
#include "run/system_thread.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrova::tools {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The currency shown in the main window's selector, as the system holds it.
std::string selectedCurrency(const CashSystem& system)
{
    const auto& currencies = system.currencies();
    const int selected = system.selectedCurrency();
    if (selected < 0 || selected >= int(currencies.size())) return {};
    return currencies[std::size_t(selected)];
}

}  // namespace

std::vector<DenominationRow> DenominationRows(const DeviceSnapshot& snapshot,
                                              DenominationMode mode)
{
    std::vector<DenominationRow> rows;
    for (const ChannelSnapshot& c : snapshot.channels) {
        DenominationRow row;
        row.denomination = qs(c.currency + " " + FormatAmount(c.value));
        row.level = QString::number(c.level);
        row.route = qs(c.route);
        // A payout box starts at zero and is disabled when the channel holds nothing, so no count
        // can be asked of an empty channel. A float box starts at the stored level and keeps the
        // default enabled state.
        if (mode == DenominationMode::Payout) {
            row.request = QStringLiteral("0");
            row.requestEnabled = c.level != 0;
        } else {
            row.request = QString::number(c.level);
        }
        rows.push_back(row);
    }
    return rows;
}

int DenominationDialogHeight(int channelCount)
{
    // A single channel gets 4000 twips instead of 1000. For example, 1 channel gives 4000 / 15 =
    // 266 pixels, 3 give 3000 / 15 = 200 and 5 give 333; integer division drops the remainder.
    const int twips = channelCount == 1 ? 4000 : channelCount * 1000;
    return twips / 15;
}

frmSetPayoutDenom::frmSetPayoutDenom(SystemThread& system, const DeviceSnapshot& snapshot,
                                     DenominationMode mode, MessageFunction message,
                                     QWidget* parent)
    : QDialog(parent), system_(system), snapshot_(snapshot), mode_(mode),
      message_(std::move(message))
{
    const bool payout = mode == DenominationMode::Payout;
    setObjectName(QStringLiteral("frmSetPayoutDenom"));
    setWindowTitle(deviceCaption(snapshot) +
                   (payout ? QStringLiteral(" Payout Request") : QStringLiteral(" Float Request")));

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    const struct {
        const char* name;
        const char* text;
    } headings[] = {{"lblDenom", "Denomination"},
                    {"lblStoredLevel", "Stored Level"},
                    {"lblRequest", "Requested Level"},
                    {"lblRoute", "Route"}};
    for (int c = 0; c < 4; ++c) {
        auto* heading = new QLabel(tr(headings[c].text));
        heading->setObjectName(QLatin1String(headings[c].name));
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        grid->addWidget(heading, 0, c);
    }

    const auto rows = DenominationRows(snapshot, mode);
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const DenominationRow& row = rows[n];
        // Grid rows start at 1 because row 0 holds the headings. Object names keep the zero-based
        // channel index, so lbl0 and txtReq0 belong to the first channel.
        const int r = int(n) + 1;
        auto* denomination = new QLabel(row.denomination);
        denomination->setObjectName(QStringLiteral("lbl%1").arg(n));
        auto* level = new QLabel(row.level);
        level->setObjectName(QStringLiteral("lblLevel%1").arg(n));
        level->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* route = new QLabel(row.route);
        route->setObjectName(QStringLiteral("lblRoute%1").arg(n));
        QPalette colours = route->palette();
        // The colour comes from the channel's own route in the snapshot, indexed like the rows,
        // since DenominationRows emits one row per channel in order.
        colours.setColor(QPalette::WindowText,
                         routeColour(snapshot.channels[n].route, palette()));
        route->setPalette(colours);

        auto* box = new QLineEdit(row.request);
        box->setObjectName(QStringLiteral("txtReq%1").arg(n));
        box->setAccessibleName(tr("Requested level of %1").arg(row.denomination));
        box->setAlignment(Qt::AlignRight);
        box->setMinimumWidth(40);  // 600 twips
        box->setMaximumWidth(80);
        box->setEnabled(row.requestEnabled);
        boxes_.push_back(box);

        grid->addWidget(denomination, r, 0);
        grid->addWidget(level, r, 1);
        grid->addWidget(box, r, 2);
        grid->addWidget(route, r, 3);
    }
    // A stretching empty row under the last channel keeps the rows packed at the top when the
    // frame is taller than they need.
    grid->setRowStretch(int(rows.size()) + 1, 1);

    // Many channels scroll inside the frame rather than outgrow the screen.
    auto* content = new QWidget;
    content->setLayout(grid);
    auto* scroll = new QScrollArea(frame);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(4, 4, 4, 4);
    frameLayout->addWidget(scroll);

    submit_ = new QPushButton(payout ? tr("&Payout") : tr("&Float"), this);
    submit_->setObjectName(QStringLiteral("bttnPayout"));
    submit_->setDefault(true);
    auto* cancel = new QPushButton(tr("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("bttnCancel"));
    connect(submit_, &QPushButton::clicked, this, &frmSetPayoutDenom::submit);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(submit_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame, 1);
    layout->addLayout(buttons);

    // The first size is at least 360 by 200 pixels; with two channels, the computed height of 133
    // gives way to 200.
    resize(std::max(sizeHint().width(), 360),
           std::max(DenominationDialogHeight(int(rows.size())), 200));
}

void frmSetPayoutDenom::submit()
{
    std::vector<std::string> texts, names;
    for (std::size_t n = 0; n < boxes_.size(); ++n) {
        texts.push_back(boxes_[n]->text().toStdString());
        // The name for box n comes from channel n of the stored snapshot and is built like the
        // row's denomination text, so each text lines up with its channel.
        const ChannelSnapshot& c = snapshot_.channels[n];
        names.push_back(c.currency + " " + FormatAmount(c.value));
    }
    const bool payout = mode_ == DenominationMode::Payout;
    const RequestedLevels read = payout ? ReadPayoutCounts(texts, names)
                                        : ReadFloatLevels(texts, names);
    // On a bad entry the reader's error is shown and the dialog stays open with the boxes as
    // typed; nothing is handed to the system thread.
    if (!read.ok()) {
        message_(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName),
                 QString::fromStdString(read.error), MessageButtons::Ok);
        return;
    }

    const int device = snapshot_.index;
    // The lambdas capture copies of the device index and the counts, never the dialog, so the
    // request does not depend on the dialog that accept() closes right after handing it over.
    const std::vector<int32_t> values = read.values;
    if (payout) {
        system_.perform([device, values](CashSystem& system, PayoutPanel& panel) {
            // Only the payout takes the currency selected in the main window. It is read inside
            // the lambda, when the request runs, not when the dialog was opened.
            PayByDenomination(system.context(), panel, device, values, selectedCurrency(system));
        });
    } else {
        system_.perform([device, values](CashSystem& system, PayoutPanel&) {
            FloatByDenomination(system.context(), device, values);
        });
    }
    emit requested();
    accept();
}

}  // namespace kestrova::tools
