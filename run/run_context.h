// What the run loop's operations share: the link, the system's device list
// and the last status line written to the events window.
#pragma once

#include "devices/discovery.h"
#include "devices/payout.h"
#include "link/exchange.h"

#include <string>

namespace kestrova {

struct RunContext {
    Link& link;
    SystemDevices& system;
    // The last "<device>:<status>" line logged; a status is logged only when
    // its line differs (shared by every device).
    std::string lastEventLine;

    Ui& ui() { return link.ui(); }
    EventsLog& events() { return link.events(); }
};


}  // namespace kestrova
