// The cash system on a thread of its own. The windows live on the GUI
// thread and never wait on a device: every action they ask for is queued onto
// the system thread, and what the system shows comes back as queued signals
// (events text and comms-log lines in batches, run states, main-window
// fields, device snapshots). A message box is the one blocking call: the
// system thread waits for the operator's answer while the GUI thread shows it.
#pragma once

#include "link/port_enumeration.h"
#include "link/ui.h"
#include "platform/settings.h"
#include "run/cash_system.h"
#include "run/firmware_download.h"
#include "run/payout_panel.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class QTimer;

namespace kestrova {

struct MessageRequest {
    MessageIcon icon = MessageIcon::None;
    QString title;
    QString text;
    MessageButtons buttons = MessageButtons::Ok;
};

// What the system thread owns: the library, the link, the cash system and
// the payout panel. Touched only on the system thread.
struct SystemParts;

class SystemThread : public QObject {
    Q_OBJECT
public:
    struct Config {
        std::string settingsFolder;  // empty: the user's settings
        EnumerationRoots roots;      // where the ports are enumerated
        DownloadTimings download;    // the firmware download's waits
    };

    explicit SystemThread(Config config = {}, QObject* parent = nullptr);
    // Ends the thread; a message box still waiting gets the safe answer.
    ~SystemThread() override;

    // Starts the thread and builds the system on it.
    void start();

    // An operation (it exchanges with devices or replaces the device list):
    // queued onto the system thread, where it runs after the running
    // operation and those asked for before it. `done`, when given, runs on
    // the GUI thread afterwards with `context` alive (dropped otherwise).
    void perform(std::function<void(CashSystem&, PayoutPanel&)> operation,
                 QObject* context = nullptr, std::function<void()> done = {});
    // Not an operation (a request flag, Halt, a selection): runs on the
    // system thread as soon as its event loop gets to it, also inside an
    // operation's wait.
    void post(std::function<void(CashSystem&, PayoutPanel&)> action);

    // An operation whose result comes back to the GUI thread.
    template <class Result>
    void call(std::function<Result(CashSystem&, PayoutPanel&)> operation, QObject* context,
              std::function<void(Result)> done)
    {
        auto result = std::make_shared<std::optional<Result>>();
        perform([operation = std::move(operation), result](CashSystem& s, PayoutPanel& p) {
                    *result = operation(s, p);
                },
                context, [result, done = std::move(done)] {
                    if (*result) done(**result);
                });
    }

    // The main window's actions, each queued as an operation or a request
    // (see perform and post).
    void startSystem();  // finds the devices (an operation)
    void run();          // prepares every device and starts the timer (an operation)
    void halt();         // clears the run flag at once
    // A key pressed in the amount box: Enter splits `text` for the selected
    // currency (an operation); any other key clears the paid amount and
    // disables Pay at once.
    void amountKey(int keyCode, const QString& text, int currencyIndex);
    // Pay, with the currency code the selector shows (an operation).
    void pay(const QString& currency);
    void selectCurrency(int index);
    // The operator closed a device window.
    void deviceWindowClosed(int device);
    // The firmware download of `path` to the device (an operation):
    // downloadActive and downloadProgress report it.
    void downloadUpdateFile(int device, const QString& path);

    // The operator's answer to the message box shown for messageBoxRequested.
    void answer(MessageAnswer answer);

    // Shut-down: the run flag is cleared and "HALT SYSTEM" logged at once;
    // then, after whatever operation runs, a 100 ms wait, every port closed,
    // a 500 ms wait. shutDownFinished() follows; the thread then ends.
    void shutDown();

    // Operator actions are queued or running.
    bool busy() const { return pending_.load() > 0; }

signals:
    void messageBoxRequested(const kestrova::MessageRequest& request);
    void statusLine(const QString& line);
    void eventsText(const QString& text);
    void commsLogLines(const QStringList& lines);
    void mainWindowChanged(const kestrova::MainWindowState& state);
    void runStateChanged(kestrova::RunState state);
    void currenciesChanged(const QStringList& currencies, int selected);
    void deviceWindowOpened(int device, const kestrova::DeviceSnapshot& snapshot);
    void deviceWindowsClosed();
    void deviceWindowsShown();
    void deviceSnapshot(int device, const kestrova::DeviceSnapshot& snapshot);
    void eventLabel(int device, const QString& text);
    void pollFlash(int device, quint32 colour, int ms);
    void testButtonsEnabled(int device, bool enabled);
    void busyChanged(bool busy);
    void shutDownFinished();
    // A firmware download to the device started (true) or ended (false).
    void downloadActive(int device, bool active);
    void downloadProgress(int device, const kestrova::DownloadView& view);

private:
    friend class SignalUi;
    // On the system thread: hands what was buffered to the windows.
    void flush();
    MessageAnswer askOnGuiThread(const MessageRequest& request);
    void operationEnded();
    // On the system thread, at destruction: the system goes, the thread ends.
    void finish();

    Config config_;
    QThread* thread_ = nullptr;
    // Lives on the system thread; every queued action runs in its context.
    QObject* worker_ = nullptr;
    std::unique_ptr<SystemParts> parts_;
    std::atomic<int> pending_{0};

    std::mutex answerMutex_;
    std::condition_variable answered_;
    std::optional<MessageAnswer> answer_;
    bool waitingForAnswer_ = false;
    bool closing_ = false;
};

}  // namespace kestrova

Q_DECLARE_METATYPE(kestrova::MessageRequest)
Q_DECLARE_METATYPE(kestrova::MainWindowState)
Q_DECLARE_METATYPE(kestrova::RunState)
Q_DECLARE_METATYPE(kestrova::DeviceSnapshot)
Q_DECLARE_METATYPE(kestrova::DownloadView)
