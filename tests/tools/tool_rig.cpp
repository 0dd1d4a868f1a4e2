/*
 * Builds the harness the window tests run against. Settings go into a temporary folder, and a
 * SystemThread is configured with that folder, an empty folder for its sysfs and dev roots, and
 * the sim's port folder. The constructor connects the thread's signals to lambdas that open an
 * frmDevice per device, feed it snapshots, flashes, labels and button state, and record events,
 * run state and message requests. The thread is started only after every connection exists, and
 * start, run and idle wait by spinning the Qt event loop with QTest::qWaitFor.
 */
#include "tests/tools/tool_rig.h"

#include "platform/settings.h"
#include "platform/settings_keys.h"

#include <QTest>

namespace kestrova::test {

ToolRig::ToolRig(bool noteRoutesToPayout)
{
    SettingsStore settings(settingsDir.path().toStdString());
    writeText(settings, keys::kSearchAddresses, "0, 1, 16");
    if (noteRoutesToPayout)
        for (int i = 0; i < 7; ++i) writeText(settings, keys::noteRoute(i, "Lumera"), "Payout");

    SystemThread::Config config;
    config.settingsFolder = settingsDir.path().toStdString();
    // sysfs and dev share one empty temporary folder, so the sim's port folder is the only root
    // with content.
    config.roots.sysfs = emptyRoot.path().toStdString();
    config.roots.dev = emptyRoot.path().toStdString();
    config.roots.portFolder = sim.portFolder();
    system = std::make_unique<SystemThread>(config);
    host = std::make_unique<ToolHost>(*system);

    // Each lambda uses system.get() as its context object, so it runs in that object's thread and
    // is disconnected when the object goes. A second open for the same device index replaces the
    // map entry and destroys the earlier window.
    QObject::connect(system.get(), &SystemThread::deviceWindowOpened, system.get(),
                     [this](int device, const DeviceSnapshot& snapshot) {
                         auto window = std::make_unique<tools::frmDevice>(*host, device);
                         window->applySnapshot(snapshot);
                         window->show();
                         windows[device] = std::move(window);
                     });
    QObject::connect(system.get(), &SystemThread::deviceWindowsShown, system.get(),
                     [this] { shown = true; });
    QObject::connect(system.get(), &SystemThread::deviceSnapshot, system.get(),
                     [this](int device, const DeviceSnapshot& snapshot) {
                         if (auto* w = window(device)) w->applySnapshot(snapshot);
                     });
    QObject::connect(system.get(), &SystemThread::pollFlash, system.get(),
                     [this](int device, quint32 colour, int ms) {
                         if (auto* w = window(device)) w->flashLed(colour, ms);
                     });
    QObject::connect(system.get(), &SystemThread::eventLabel, system.get(),
                     [this](int device, const QString& text) {
                         // The label is stored even when no window exists, so tests can read it
                         // from labels.
                         labels[device] = text;
                         if (auto* w = window(device)) w->setEventLabel(text);
                     });
    QObject::connect(system.get(), &SystemThread::testButtonsEnabled, system.get(),
                     [this](int device, bool enabled) {
                         if (auto* w = window(device)) w->setTestButtonsEnabled(enabled);
                     });
    QObject::connect(system.get(), &SystemThread::eventsText, system.get(),
                     [this](const QString& text) { events += text; });
    QObject::connect(system.get(), &SystemThread::runStateChanged, system.get(),
                     [this](RunState s) {
                         state = s;
                         // running_ mirrors the state so that device windows asking the host see
                         // whether the system runs.
                         host->running_ = s == RunState::Running;
                     });
    QObject::connect(system.get(), &SystemThread::messageBoxRequested, system.get(),
                     [this](const MessageRequest& request) {
                         messages.push_back(request);
                         // Answered at once with Ok, so no message box waits for a user.
                         system->answer(MessageAnswer::Ok);
                     });
    system->start();
}

ToolRig::~ToolRig()
{
    // Windows were built on the host, so they are destroyed before the system thread.
    windows.clear();
    system.reset();
}

bool ToolRig::start()
{
    const EnumerationRoots roots = {emptyRoot.path().toStdString(),
                                    emptyRoot.path().toStdString(), sim.portFolder()};
    system->perform([roots](CashSystem& s, PayoutPanel&) { s.StartSystem(roots); });
    // Waits up to 30 s and returns true only once deviceWindowsShown has fired, four windows exist
    // and no operation remains, so the rig expects the sim to present four devices.
    return QTest::qWaitFor([this] { return shown && windows.size() == 4 && !system->busy(); },
                           30000);
}

bool ToolRig::run()
{
    system->perform([](CashSystem& s, PayoutPanel&) { s.Run(); });
    return QTest::qWaitFor([this] { return state == RunState::Running; }, 30000);
}

bool ToolRig::idle(int ms)
{
    // A tick may be running when asked; wait for a moment with nothing queued.
    return QTest::qWaitFor([this] { return !system->busy(); }, ms);
}

tools::frmDevice* ToolRig::window(int device) const
{
    const auto it = windows.find(device);
    return it == windows.end() ? nullptr : it->second.get();
}

int ToolRig::deviceOfType(uint8_t type) const
{
    // std::map iterates by ascending device index, so the lowest matching index wins. The type
    // comes from each window's last applied snapshot.
    for (const auto& [device, w] : windows)
        if (w->snapshot().type == type) return device;
    return -1;
}

}  // namespace kestrova::test
