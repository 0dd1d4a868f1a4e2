// Polling a device and decoding the events of its reply.
#pragma once

#include "run/run_context.h"

#include <cstdint>
#include <string>

namespace kestrova {

// Flashes the poll indicator, sends POLL (or POLL with acknowledgement),
// decodes the reply's events and carries out the refresh they ask for. False
// when the poll exchange, or the enable or refresh that follows, failed.
bool PollDevice(RunContext& run, int index);

// Walks the device's event buffer (Run.EventBuffer). Always true.
bool DecodeEvents(RunContext& run, int index);

// Polls the device (the run's poll command, without decoding) until a poll
// is answered by F0 alone, so the device has carried out what it was asked,
// at most `maxPolls` times at the tick interval. False when a poll failed or
// events were still coming.
bool DrainEvents(Link& link, PayDeviceRecord& device, int maxPolls = 100);

// The text of a coin recycler status byte (event 83).
std::string HopperStatusText(uint8_t status);

}  // namespace kestrova
