/*
 * Runs repeated test cycles on one coin recycler and shows their readings. A single-shot timer
 * calls runCycle, which asks CoinTestCycle whether a cycle may run and then queues
 * RunCoinTestCycle on the system thread. Its reply reaches showResult, which fills the readings
 * list and the two trend plots, reports the result to the cycle and re-arms the timer only when
 * the cycle says so. Start, Stop and Pay change only the cycle and the timer. applyButtons then
 * sets every button from CoinTestButtonRules. usable_ starts from the snapshot and is cleared for
 * good when the device turns out not to be a coin recycler, when the device list is replaced, and
 * so on.
 */
#include "tools/coin_tests_window.h"

#include "devices/device_record.h"
#include "devices/payout.h"
#include "run/system_thread.h"
#include "tools/trend_plot.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova::tools {

namespace {

QPushButton* button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // Enter never pays by accident: no button takes it.
    b->setAutoDefault(false);
    return b;
}

TrendPlot* plot(const QStringList& series, std::size_t firstColour, const char* name,
                const QString& accessibleName, QWidget* parent)
{
    auto* p = new TrendPlot(series, firstColour, parent);
    p->setObjectName(QLatin1String(name));
    p->setAccessibleName(accessibleName);
    return p;
}

}  // namespace

frmHopperTests::frmHopperTests(SystemThread& system, const DeviceSnapshot& snapshot,
                               MessageFunction message, QWidget* parent)
    : QDialog(parent),
      system_(system),
      snapshot_(snapshot),
      message_(std::move(message)),
      usable_(snapshot.index >= 0 && snapshot.type == kTypeCoriva)
{
    setObjectName(QStringLiteral("frmHopperTests"));
    // "Coriva" until the firmware text comes back from the system thread.
    setWindowTitle(QStringLiteral("Coriva"));
    // Trend samples are stamped with the milliseconds since the window was built.
    clock_.start();

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    // Single-shot: only startClicked and showResult arm the timer, so a slow cycle delays the next
    // one instead of queueing more.
    timer_->setSingleShot(true);
    timer_->setInterval(kCoinTestCycleMs);
    connect(timer_, &QTimer::timeout, this, &frmHopperTests::runCycle);

    // Three values, three colours: AVS and AVC share the upper plot.
    pic1_ = plot({QStringLiteral("AVS"), QStringLiteral("AVC")}, 0, "pic1",
                 tr("AVS and AVC trend"), this);
    // Colour index 2 follows the two colours taken by AVS and AVC in the upper plot.
    pic2_ = plot({QStringLiteral("AVCT")}, 2, "pic2", tr("AVCT trend"), this);
    frame1_ = new QGroupBox(tr("AVS and AVC"), this);
    frame1_->setObjectName(QStringLiteral("Frame1"));
    (new QVBoxLayout(frame1_))->addWidget(pic1_);
    frame2_ = new QGroupBox(tr("AVCT"), this);
    frame2_->setObjectName(QStringLiteral("Frame2"));
    (new QVBoxLayout(frame2_))->addWidget(pic2_);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("List1"));
    // Room for the four lines of a reading, and no more.
    list_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("AVCT: 65535")) + 40);
    // Four text lines plus both frame edges and some padding.
    list_->setFixedHeight(list_->fontMetrics().height() * 4 + 2 * list_->frameWidth() + 12);
    auto* listLabel = new QLabel(tr("&Readings"), this);
    listLabel->setBuddy(list_);

    pay_ = button(tr("&Pay"), "Command1", this);
    start_ = button(tr("&Start"), "Command2", this);
    stop_ = button(tr("S&top"), "Command3", this);
    pay_->setToolTip(tr("The next cycle enables the device and asks it to pay 10.00"));
    connect(pay_, &QPushButton::clicked, this, &frmHopperTests::payClicked);
    connect(start_, &QPushButton::clicked, this, &frmHopperTests::startClicked);
    connect(stop_, &QPushButton::clicked, this, &frmHopperTests::stopClicked);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblStatus"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* plots = new QVBoxLayout;
    plots->addWidget(frame1_, 2);
    plots->addWidget(frame2_, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(listLabel);
    side->addWidget(list_);
    side->addWidget(pay_);
    side->addWidget(start_);
    side->addWidget(stop_);
    side->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addLayout(plots, 1);
    top->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(status_);
    resize(720, 440);

    connect(&system_, &SystemThread::deviceWindowsClosed, this,
            &frmHopperTests::deviceListReplaced);

    if (usable_) {
        setStatus(tr("Stopped"));
        // The caption names the firmware, which only the system thread can read.
        const int device = snapshot_.index;
        system_.call<CoinTestDevice>(
            [device](CashSystem& s, PayoutPanel&) { return DescribeCoinTestDevice(s.context(), device); },
            this, [this](CoinTestDevice d) {
                // Only a present coin recycler keeps the window usable; anything else disables it
                // the same way deviceListReplaced does.
                if (d.present && d.coinRecycler) {
                    setWindowTitle(QString::fromStdString(CoinTestCaption(d.firmware)));
                    return;
                }
                usable_ = false;
                cycle_.stop();
                timer_->stop();
                setStatus(tr("%1 is no longer a Coriva of the system").arg(deviceCaption(snapshot_)));
                // This runs later, when the reply arrives; the call just below sets the buttons
                // now.
                applyButtons();
            });
    } else {
        setStatus(tr("%1 is not a coin recycler: the coin recycler tests need a Coriva")
                      .arg(deviceCaption(snapshot_)));
    }
    applyButtons();
}

frmHopperTests::~frmHopperTests() = default;

void frmHopperTests::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The warning is shown once, and only for a window that cannot run the tests and has a message
    // function.
    if (usable_ || warned_ || !message_) return;
    warned_ = true;
    // After the window is up, so the message box stands in front of it.
    QTimer::singleShot(0, this, [this] {
        message_(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName), status_->text(),
                 MessageButtons::Ok);
    });
}

void frmHopperTests::hideEvent(QHideEvent* event)
{
    // Closed or hidden by the program (not minimised): nothing runs unseen.
    if (!event->spontaneous()) {
        cycle_.stop();
        timer_->stop();
        applyButtons();
    }
    QDialog::hideEvent(event);
}

void frmHopperTests::startClicked()
{
    if (!usable_) return;
    // When a cycle is still in flight the timer stays unarmed; that cycle's result arms it, so the
    // status can say Running either way.
    if (cycle_.start()) timer_->start();
    setStatus(tr("Running"));
    applyButtons();
}

void frmHopperTests::stopClicked()
{
    cycle_.stop();
    timer_->stop();
    setStatus(tr("Stopped"));
    applyButtons();
}

void frmHopperTests::payClicked()
{
    if (cycle_.pay()) {
        // A new payout request drops the last payout's outcome from the status.
        payText_.clear();
        setStatus(tr("Running; the next cycle pays %1")
                      .arg(QString::fromStdString(FormatAmount(kCoinTestPayAmount))));
    }
    applyButtons();
}

void frmHopperTests::runCycle()
{
    const std::optional<bool> pays = cycle_.tick();
    // Nothing happens when the cycle is stopped or one is already in flight.
    if (!pays) return;
    const int device = snapshot_.index;
    const bool pay = *pays;
    // Emitted before the request is queued, so a listener sees it before any result.
    emit cycleRequested();
    system_.call<CoinCycleResult>(
        [device, pay](CashSystem& s, PayoutPanel&) {
            return RunCoinTestCycle(s.context(), device, pay);
        },
        this, [this](CoinCycleResult result) { showResult(result); });
    // tick has cleared the pending payout, so Pay is enabled again while this cycle is in flight.
    applyButtons();
}

void frmHopperTests::showResult(const CoinCycleResult& result)
{
    if (result.readings) {
        // The list keeps the last readings when a cycle fails.
        list_->clear();
        for (const std::string& line : CoinReadingLines(*result.readings))
            list_->addItem(QString::fromStdString(line));
        const CoinReadings& r = *result.readings;
        const int64_t now = clock_.elapsed();
        pic1_->addSample(now, {double(r.avs), double(r.avc)});
        pic2_->addSample(now, {double(r.avct)});
    }
    const bool again = cycle_.finished(result.ok);
    // After the window has become unusable the timer is not re-armed, even if the cycle still
    // reports running.
    if (again && usable_) timer_->start();

    // A payout's outcome stays in view until the next payout.
    if (result.pay) payText_ = QString::fromStdString(result.pay->text);
    if (!result.ok)
        setStatus(tr("Stopped: %1").arg(QString::fromStdString(result.error)));
    else
        setStatus(cycle_.running() ? tr("Running") : tr("Stopped"));
    applyButtons();
    emit cycleFinished(result.ok);
}

void frmHopperTests::deviceListReplaced()
{
    // The device list can be replaced more than once; only the first time changes the window.
    if (!usable_) return;
    usable_ = false;
    cycle_.stop();
    timer_->stop();
    setStatus(tr("The system is being searched again: open the coin recycler tests again from "
                 "the device's menu"));
    applyButtons();
}

void frmHopperTests::applyButtons()
{
    const CoinTestButtons b = CoinTestButtonRules(usable_, cycle_);
    start_->setEnabled(b.start);
    stop_->setEnabled(b.stop);
    pay_->setEnabled(b.pay);
}

void frmHopperTests::setStatus(const QString& text)
{
    // With payText_ "Paid 10.00" and text "Running", the label shows "Running. Paid 10.00".
    status_->setText(payText_.isEmpty() ? text : text + QStringLiteral(". ") + payText_);
}

}  // namespace kestrova::tools
