/*
 * Thin Qt wrappers over the core's interface calls. HasInterface checks the snapshot's interface
 * list for the code. SetInterface queues SetDeviceInterface on the system thread, capturing the
 * device index and the code by value, so the queued work holds no reference to the snapshot.
 */
#include "tools/interface_setting.h"

#include "devices/interface_settings.h"
#include "run/service_tool_actions.h"
#include "run/system_thread.h"

namespace kestrova::tools {

bool HasInterface(const DeviceSnapshot& snapshot, const QString& code)
{
    return kestrova::HasInterface(snapshot.interfaces, code.toStdString());
}

void SetInterface(SystemThread& system, const DeviceSnapshot& snapshot, const QString& code,
                  QObject* context, std::function<void(bool)> done)
{
    const int device = snapshot.index;
    const std::string text = code.toStdString();
    system.call<bool>(
        [device, text](CashSystem& s, PayoutPanel&) {
            return SetDeviceInterface(s.context(), device, text);
        },
        context, [done = std::move(done)](bool ok) {
            // `done` is optional; an empty function is skipped rather than called.
            if (done) done(ok);
        });
}

}  // namespace kestrova::tools
