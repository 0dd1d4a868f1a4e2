// A system of one device on a TableRig's table device, with the run context
// the run layer's functions take: for tests of those functions over byte
// tables. Header-only.
#pragma once

#include "run/run_context.h"
#include "tests/support/table_device.h"

#include <string>
#include <utility>

namespace kestrova::test {

struct TableSystem {
    explicit TableSystem(TableRig::Mode mode = TableRig::Mode::Plain)
        : rig(mode), run{rig.link, system, {}}
    {
    }

    // `d`, pointed at the rig's device, becomes the only device of the system.
    PayDeviceRecord& use(PayDeviceRecord d)
    {
        rig.prepare(d.Command);
        system.Devices = {std::move(d)};
        system.DeviceCount = 1;
        return system.Devices[0];
    }
    // The events window holds `text`.
    bool logged(const std::string& text) const
    {
        return rig.ui.eventsText().find(text) != std::string::npos;
    }

    TableRig rig;
    SystemDevices system;
    RunContext run;
};

}  // namespace kestrova::test
