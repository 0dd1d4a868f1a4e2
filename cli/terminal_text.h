// Everything the command line prints that can carry device text goes through
// escapeDeviceText() first: a device must not be able to clear the screen,
// retitle the window or move the cursor over earlier lines.
#pragma once

#include "vxp/device_text.h"

namespace kestrova::cli {

using vxp::escapeDeviceLines;
using vxp::escapeDeviceText;

}  // namespace kestrova::cli
