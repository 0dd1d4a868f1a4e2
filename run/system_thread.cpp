#include "run/system_thread.h"

#include "download/library.h"
#include "link/exchange.h"
#include "link/events_log.h"
#include "vxp/tty_transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace kestrova {

namespace {

// Text and lines reach the windows at most this often while the system
// works, and at the end of every operation.
constexpr int kFlushMs = 40;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// What closing a box without a button would answer.
MessageAnswer safeAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel: return MessageAnswer::No;
    }
    return MessageAnswer::Cancel;
}

// The comms-log list on the system thread: lines are kept until the next
// flush. The window holds as many lines as its own capacity and drops the
// oldest itself, so the list never reports itself full to the formatter.
class BatchingLogList : public LogList {
public:
    int lineCount() const override { return 0; }
    void clear() override {}
    void addLines(const std::vector<std::string>& lines) override
    {
        for (const auto& line : lines) pending_.append(qs(line));
    }
    QStringList take() { return std::exchange(pending_, {}); }
    bool empty() const { return pending_.isEmpty(); }

private:
    QStringList pending_;
};

}  // namespace

// The window interface on the system thread: everything becomes a signal
// of the SystemThread, which Qt delivers on the GUI thread.
class SignalUi : public Ui {
public:
    explicit SignalUi(SystemThread& owner) : owner_(owner) {}

    MessageAnswer messageBox(MessageIcon icon, const std::string& title, const std::string& text,
                             MessageButtons buttons) override
    {
        // What led to the box is shown before it.
        flush();
        return owner_.askOnGuiThread({icon, qs(title), qs(text), buttons});
    }
    void statusLine(const std::string& line) override { emit owner_.statusLine(qs(line)); }
    void appendEventsText(const std::string& text) override
    {
        events_ += qs(text);
        scheduleFlush();
    }
    LogList& commsLogList() override
    {
        scheduleFlush();
        return log_;
    }
    void processEvents() override
    {
        QCoreApplication::processEvents();
        if (sinceFlush_.isValid() && sinceFlush_.elapsed() >= kFlushMs) flush();
    }

    void setPayText(const std::string& text) override
    {
        Ui::setPayText(text);
        mainChanged();
    }
    void setPaidText(const std::string& text) override
    {
        Ui::setPaidText(text);
        mainChanged();
    }
    void setPayEnabled(bool enabled) override
    {
        Ui::setPayEnabled(enabled);
        mainChanged();
    }
    void setBagBarcodeLabel(const std::string& text) override
    {
        Ui::setBagBarcodeLabel(text);
        mainChanged();
    }
    void setFrameVisible(ActionFrame frame, bool visible) override
    {
        Ui::setFrameVisible(frame, visible);
        mainChanged();
    }
    void setPellisButtonsEnabled(bool enabled) override
    {
        Ui::setPellisButtonsEnabled(enabled);
        mainChanged();
    }

    void setRunState(RunState state) override
    {
        flush();
        emit owner_.runStateChanged(state);
    }
    void setCurrencies(const std::vector<std::string>& currencies, int selected) override
    {
        QStringList list;
        for (const auto& c : currencies) list.append(qs(c));
        emit owner_.currenciesChanged(list, selected);
    }
    void openDeviceWindow(int device, const DeviceSnapshot& snapshot) override
    {
        emit owner_.deviceWindowOpened(device, snapshot);
    }
    void closeDeviceWindows() override { emit owner_.deviceWindowsClosed(); }
    void showDeviceWindows() override
    {
        flush();
        emit owner_.deviceWindowsShown();
    }
    void refreshDeviceWindow(int device, const DeviceSnapshot& snapshot) override
    {
        emit owner_.deviceSnapshot(device, snapshot);
    }
    void flashPollIndicator(int device, uint32_t colour, int ms) override
    {
        emit owner_.pollFlash(device, colour, ms);
    }
    void showEventLabel(int device, const std::string& text) override
    {
        emit owner_.eventLabel(device, qs(text));
    }
    void setTestButtonsEnabled(int device, bool enabled) override
    {
        emit owner_.testButtonsEnabled(device, enabled);
    }

    // Sets the amount box's text as the operator typed it, without sending
    // it back to the window that holds it.
    void takePayText(const std::string& text) { Ui::setPayText(text); }

    void flush()
    {
        sinceFlush_.invalidate();
        if (!events_.isEmpty()) emit owner_.eventsText(std::exchange(events_, {}));
        if (!log_.empty()) emit owner_.commsLogLines(log_.take());
    }

private:
    void mainChanged() { emit owner_.mainWindowChanged(mainWindow()); }
    void scheduleFlush()
    {
        if (sinceFlush_.isValid()) return;
        sinceFlush_.start();
        // Inside a long operation the timer fires in its waits; the end of
        // the operation flushes in any case.
        QTimer::singleShot(kFlushMs, &timerContext_, [this] {
            if (sinceFlush_.isValid()) flush();
        });
    }

    SystemThread& owner_;
    QString events_;
    BatchingLogList log_;
    QElapsedTimer sinceFlush_;
    // Ends the pending flush timer together with this object.
    QObject timerContext_;
};

struct SystemParts {
    SystemParts(SystemThread& owner, const SystemThread::Config& config)
        : settings(config.settingsFolder),
          ui(owner),
          library(vxp::ttyTransportFactory(serialPortResolver(settings, config.roots))),
          link(library, settings, ui),
          system(link),
          roots(config.roots)
    {
        // The download library opens COM numbers as the protocol library does.
        download::setDefaultDownloader(std::make_unique<download::Downloader>(
            vxp::ttyTransportFactory(serialPortResolver(settings, config.roots))));
    }

    SettingsStore settings;
    SignalUi ui;
    vxp::Library library;
    Link link;
    CashSystem system;
    PayoutPanel panel;
    EnumerationRoots roots;
};

SystemThread::SystemThread(Config config, QObject* parent)
    : QObject(parent), config_(std::move(config))
{
    qRegisterMetaType<kestrova::MessageRequest>();
    qRegisterMetaType<kestrova::MainWindowState>();
    qRegisterMetaType<kestrova::RunState>();
    qRegisterMetaType<kestrova::DeviceSnapshot>();
    qRegisterMetaType<kestrova::DownloadView>();
}

SystemThread::~SystemThread()
{
    if (!thread_) return;
    {
        std::lock_guard lock(answerMutex_);
        closing_ = true;
    }
    answered_.notify_all();
    QMetaObject::invokeMethod(worker_, [this] { finish(); }, Qt::QueuedConnection);
    thread_->wait();
    delete worker_;
    delete thread_;
}

void SystemThread::finish()
{
    // An operation further up this thread's stack (inside one of its waits)
    // still uses the system: it ends soon, since every message box now gets
    // its safe answer at once.
    if (parts_ && parts_->system.busy()) {
        QTimer::singleShot(20, worker_, [this] { finish(); });
        return;
    }
    if (parts_) parts_->library.closeMultiple();
    parts_.reset();
    QThread::currentThread()->quit();
}

void SystemThread::start()
{
    if (thread_) return;
    thread_ = new QThread;
    thread_->setObjectName("system");
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    thread_->start();
    QMetaObject::invokeMethod(
        worker_, [this] { parts_ = std::make_unique<SystemParts>(*this, config_); },
        Qt::QueuedConnection);
}

void SystemThread::perform(std::function<void(CashSystem&, PayoutPanel&)> operation,
                           QObject* context, std::function<void()> done)
{
    if (pending_.fetch_add(1) == 0) emit busyChanged(true);
    // The context may go while the operation waits or runs: it is watched
    // from here, and `done` runs on this object's (the GUI) thread only if
    // the context is still there then.
    QPointer<QObject> watched(context);
    QMetaObject::invokeMethod(
        worker_,
        [this, operation = std::move(operation), watched, done = std::move(done)] {
            if (!parts_) return;
            parts_->system.perform([this, operation, watched, done] {
                operation(parts_->system, parts_->panel);
                parts_->ui.flush();
                if (done)
                    QMetaObject::invokeMethod(
                        this,
                        [watched, done] {
                            if (watched) done();
                        },
                        Qt::QueuedConnection);
                operationEnded();
            });
        },
        Qt::QueuedConnection);
}

void SystemThread::operationEnded()
{
    if (pending_.fetch_sub(1) == 1) emit busyChanged(false);
}

void SystemThread::post(std::function<void(CashSystem&, PayoutPanel&)> action)
{
    QMetaObject::invokeMethod(
        worker_,
        [this, action = std::move(action)] {
            if (!parts_) return;
            action(parts_->system, parts_->panel);
            parts_->ui.flush();
        },
        Qt::QueuedConnection);
}

void SystemThread::startSystem()
{
    perform([this](CashSystem& system, PayoutPanel&) { system.StartSystem(parts_->roots); });
}

void SystemThread::run()
{
    perform([](CashSystem& system, PayoutPanel&) { system.Run(); });
}

void SystemThread::halt()
{
    post([](CashSystem& system, PayoutPanel&) { system.Halt(); });
}

void SystemThread::amountKey(int keyCode, const QString& text, int currencyIndex)
{
    auto key = [this, keyCode, text = text.toStdString(), currencyIndex](CashSystem& system,
                                                                        PayoutPanel& panel) {
        parts_->ui.takePayText(text);
        panel.KeyDown(system.context(), keyCode, currencyIndex);
    };
    // Only Enter exchanges with a device (the coin recycler's test payout).
    if (keyCode == kKeyEnter)
        perform(key);
    else
        post(key);
}

void SystemThread::pay(const QString& currency)
{
    perform([currency = currency.toStdString()](CashSystem& system, PayoutPanel& panel) {
        panel.Pay(system.context(), currency);
    });
}

void SystemThread::selectCurrency(int index)
{
    post([index](CashSystem& system, PayoutPanel&) { system.selectCurrency(index); });
}

void SystemThread::deviceWindowClosed(int device)
{
    post([device](CashSystem& system, PayoutPanel&) { system.DeviceWindowClosed(device); });
}

void SystemThread::downloadUpdateFile(int device, const QString& path)
{
    perform([this, device, path = path.toStdString()](CashSystem& system, PayoutPanel&) {
        DownloadHooks hooks;
        hooks.show = [this, device](const DownloadView& view) { emit downloadProgress(device, view); };
        hooks.setActive = [this, device](bool active) { emit downloadActive(device, active); };
        DownloadUpdateFile(system.context(), device, path, hooks, config_.download);
    });
}

MessageAnswer SystemThread::askOnGuiThread(const MessageRequest& request)
{
    std::unique_lock lock(answerMutex_);
    if (closing_) return safeAnswer(request.buttons);
    answer_.reset();
    waitingForAnswer_ = true;
    emit messageBoxRequested(request);
    answered_.wait(lock, [this] { return answer_.has_value() || closing_; });
    waitingForAnswer_ = false;
    return answer_.value_or(safeAnswer(request.buttons));
}

void SystemThread::answer(MessageAnswer answer)
{
    {
        std::lock_guard lock(answerMutex_);
        if (!waitingForAnswer_) return;
        answer_ = answer;
    }
    answered_.notify_all();
}

void SystemThread::shutDown()
{
    post([](CashSystem& system, PayoutPanel&) {
        system.Halt();
    });
    perform(
        [this](CashSystem& system, PayoutPanel&) {
            eventLoopPause(100);
            system.Stop();
            system.link().library().closeMultiple();
            eventLoopPause(500);
            parts_->ui.flush();
        },
        this, [this] { emit shutDownFinished(); });
}

}  // namespace kestrova
