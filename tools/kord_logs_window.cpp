/*
 * Builds the KORD transaction log window: a paging bar, an information label, and two group boxes
 * of read-only fields. Gather() reads the log on the system thread; its reply goes to showLog,
 * which shows either a message or the paging bar with page 0. Each page turn asks KordLogPageView
 * for a ready-made view of log_. That view holds the clamped page, the caption, the position text,
 * the button states and every field text, so the window does no paging arithmetic of its own.
 * reading_ keeps a second read from starting while one is pending.
 */
#include "tools/kord_logs_window.h"

#include "run/service_tool_actions.h"
#include "run/system_thread.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace kestrova::tools {

namespace {

constexpr const char* kWindowCaption = "KORD - Transaction Log";
// These names are in the same order as kKordLogTableCaptions and tableFields_, and showPage fills
// the fields in that order too.
constexpr std::array<const char*, 4> kTableFieldNames{"txtTableNumber", "txtChecksum", "txtBarcode",
                                                      "txtCountry"};

// A read-only, right-aligned value field whose accessible name is the caption shown beside it.
QLineEdit* valueField(const QString& name, const QString& caption, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    field->setAlignment(Qt::AlignRight);
    field->setAccessibleName(caption);
    return field;
}

// autoDefault is off so that pressing Enter does not trigger whichever paging button happens to
// have the focus.
QPushButton* pageButton(const char* name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

frmKORDLogs::frmKORDLogs(SystemThread& system, const DeviceSnapshot& snapshot, QWidget* parent)
    : QDialog(parent), system_(system), snapshot_(snapshot)
{
    setObjectName(QStringLiteral("frmKORDLogs"));
    setWindowTitle(QString::fromLatin1(kWindowCaption));

    information_ = new QLabel(this);
    information_->setObjectName(QStringLiteral("lblInfo"));
    information_->setTextFormat(Qt::PlainText);
    information_->setAlignment(Qt::AlignCenter);
    information_->setWordWrap(true);

    table_ = new QGroupBox(tr("Table"), this);
    table_->setObjectName(QStringLiteral("fraTable"));
    auto* tableForm = new QFormLayout(table_);
    for (std::size_t i = 0; i < tableFields_.size(); ++i) {
        const QString caption = QString::fromLatin1(kKordLogTableCaptions[i]);
        tableFields_[i] = valueField(QLatin1String(kTableFieldNames[i]), caption, table_);
        tableForm->addRow(caption, tableFields_[i]);
    }

    counts_ = new QGroupBox(tr("Notes"), this);
    counts_->setObjectName(QStringLiteral("fraCount"));
    auto* countForm = new QFormLayout(counts_);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const QString caption = QString::fromStdString(KordLogChannelCaption(c));
        // Object names count from 1, so channel 0 becomes txtChannel1.
        channels_[c] = valueField(QStringLiteral("txtChannel%1").arg(c + 1), caption, counts_);
        countForm->addRow(caption, channels_[c]);
    }
    unknown_ = valueField(QStringLiteral("txtUnknown"), QString::fromLatin1(kKordLogUnknownCaption),
                          counts_);
    countForm->addRow(QString::fromLatin1(kKordLogUnknownCaption), unknown_);
    total_ = valueField(QStringLiteral("txtTotal"), QString::fromLatin1(kKordLogTotalCaption), counts_);
    countForm->addRow(QString::fromLatin1(kKordLogTotalCaption), total_);

    control_ = new QWidget(this);
    control_->setObjectName(QStringLiteral("fraControl"));
    first_ = pageButton("bttnPrevFirst", tr("&First"), control_);
    previous_ = pageButton("bttnPrev", tr("&Previous"), control_);
    next_ = pageButton("bttnNext", tr("&Next"), control_);
    last_ = pageButton("bttnNextLast", tr("&Last"), control_);
    count_ = new QLabel(control_);
    count_->setObjectName(QStringLiteral("lblCount"));
    count_->setAlignment(Qt::AlignCenter);
    // The label is sized for a text as wide as "00/00", so the paging row keeps its width as the
    // position text changes.
    count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(QStringLiteral("00/00")));
    auto* paging = new QHBoxLayout(control_);
    paging->setContentsMargins(0, 0, 0, 0);
    paging->addWidget(first_);
    paging->addWidget(previous_);
    paging->addWidget(count_, 1);
    paging->addWidget(next_);
    paging->addWidget(last_);
    connect(first_, &QPushButton::clicked, this, [this] { showPage(0); });
    connect(previous_, &QPushButton::clicked, this, [this] { showPage(page_ - 1); });
    connect(next_, &QPushButton::clicked, this, [this] { showPage(page_ + 1); });
    // kKordLogEntries - 1 is the index of the last page.
    connect(last_, &QPushButton::clicked, this, [this] { showPage(int(kKordLogEntries) - 1); });
    // Page Up and Page Down turn the pages wherever the focus is.
    auto* pageUp = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
    connect(pageUp, &QShortcut::activated, this, [this] {
        // This works only while the paging bar is shown, that is after a log with entries has been
        // displayed.
        if (control_->isVisible()) showPage(page_ - 1);
    });
    auto* pageDown = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
    connect(pageDown, &QShortcut::activated, this, [this] {
        if (control_->isVisible()) showPage(page_ + 1);
    });

    auto* close = new QPushButton(tr("&Close"), this);
    close->setObjectName(QStringLiteral("bttnClose"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* frames = new QHBoxLayout;
    frames->addWidget(table_, 1, Qt::AlignTop);
    frames->addWidget(counts_, 1);

    auto* layout = new QVBoxLayout(this);
    // The paging stays on top; the information or the frames fill the rest.
    layout->addWidget(control_);
    layout->addWidget(information_, 1);
    layout->addLayout(frames, 1);
    layout->addLayout(buttons);

    // Until Gather() has a result, only the empty information label and Close are on show.
    control_->hide();
    table_->hide();
    counts_->hide();
}

void frmKORDLogs::Gather()
{
    // A second call while a read is pending returns at once; reading_ is cleared only in the reply
    // callback.
    if (reading_) return;
    reading_ = true;
    control_->hide();
    table_->hide();
    counts_->hide();
    showInformation(tr("Reading the transaction log..."));
    const int device = snapshot_.index;
    system_.call<std::optional<KordLog>>(
        [device](CashSystem& s, PayoutPanel&) { return GatherKordLog(s.context(), device); }, this,
        [this](std::optional<KordLog> log) {
            reading_ = false;
            if (log) {
                showLog(*log);
            } else {
                showInformation({});  // not a unit with a log: nothing to show
            }
            // Emitted for both outcomes, after the window shows what came back.
            emit gathered();
        });
}

void frmKORDLogs::showLog(const KordLog& log)
{
    log_ = log;
    // log_ is stored before this test. A log that came back with Retrieved false gets a message in
    // place of the paging bar, and its pages are never shown.
    if (!log.Retrieved) {
        showInformation(QString::fromLatin1(kNoLogsRetrieved));
        return;
    }
    control_->show();
    showPage(0);
}

void frmKORDLogs::showPage(int page)
{
    // KordLogPageView clamps the requested page, and page_ takes the clamped value. For example,
    // Previous pressed on page 0 asks for -1 and stays on page 0.
    const KordLogPage view = KordLogPageView(log_, page);
    page_ = view.Page;
    setWindowTitle(QString::fromStdString(view.Caption));
    count_->setText(QString::fromStdString(view.Position));
    // A button about to be disabled gives the focus to the one that goes on.
    QWidget* focus = focusWidget();
    first_->setEnabled(view.FirstEnabled);
    previous_->setEnabled(view.PreviousEnabled);
    next_->setEnabled(view.NextEnabled);
    last_->setEnabled(view.LastEnabled);
    // If the focused button has just been disabled, the focus goes to Next when Next is still
    // enabled, else to Previous. For example, reaching the last page by Next moves the focus to
    // Previous.
    if (focus && !focus->isEnabled()) (view.NextEnabled ? next_ : previous_)->setFocus();

    // An invalid view hides both frames and shows its information text instead; the paging bar
    // stays, so another page can still be picked.
    if (!view.Valid) {
        table_->hide();
        counts_->hide();
        showInformation(QString::fromStdString(view.Information));
        return;
    }
    information_->hide();
    // These pointers into view follow the order of tableFields_ and kTableFieldNames.
    const std::array<const std::string*, 4> table{&view.TableNumber, &view.Checksum, &view.Barcode,
                                                  &view.Country};
    for (std::size_t i = 0; i < tableFields_.size(); ++i)
        tableFields_[i]->setText(QString::fromStdString(*table[i]));
    for (std::size_t c = 0; c < channels_.size(); ++c)
        channels_[c]->setText(QString::fromStdString(view.Channels[c]));
    unknown_->setText(QString::fromStdString(view.Unknown));
    total_->setText(QString::fromStdString(view.Total));
    table_->show();
    counts_->show();
}

void frmKORDLogs::showInformation(const QString& text)
{
    information_->setText(text);
    // An empty text hides the label altogether rather than leaving a blank row above the frames.
    information_->setVisible(!text.isEmpty());
}

}  // namespace kestrova::tools
