// The simulator's single thread: one poll() over the ports, the control
// socket, standard input and the signals, with reply times as timeouts.
// Everything runs here, so no state is shared between threads.
#pragma once

#include "sim/control_server.h"
#include "sim/simulator.h"

#include <cstdint>

namespace kestrova::sim {

// Monotonic microseconds.
int64_t monotonicUs();

// Runs until `quit`, or a signal arrives on `signalFd`. With `readStdin`,
// control commands are also read from standard input (until its end) and
// answered on standard output.
void runEventLoop(Simulator& sim, ControlServer& server, int signalFd, bool readStdin);

}  // namespace kestrova::sim
