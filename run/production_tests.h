// The three one-click production tests. Each set-up only prepares the device
// and sends the first request; the device then does the work and reports it
// through its events.
#pragma once

#include "run/run_context.h"

namespace kestrova {

// Stocks PROD_TEST_QTY notes of the PROD_TEST_CUR_PAYOUT channel in the
// payout store and pays them out by denomination.
bool PayoutTestSetup(RunContext& run, PayDeviceRecord& device);
// Stocks PROD_TEST_QTY notes of the PROD_TEST_CUR_CASHBOX channel and floats
// everything to the cash box.
bool CashboxTestSetup(RunContext& run, PayDeviceRecord& device);
// Routes every channel to the cash box and raises the empty request (the
// same tick then sends EMPTY).
bool EmptyTestSetup(RunContext& run, PayDeviceRecord& device);

// The routing a test sets holds until the test ends (device.Run.TestRoute):
// the device reports the end of its work (an event marked kEventWorkDone:
// DISPENSED, FLOATED, EMPTIED, or an incomplete payout or float), the set-up
// fails, the system is halted, or it is run or started again. The next tick
// then gives the routes back.
// Halt ends every test: each device whose routing a test holds asks for its
// routes back (the tick after Halt still runs in full and gives them).
void EndProductionTestsOnHalt(SystemDevices& system);
// Gives the routes back now: a note recycler or Pellis its stored NOTEROUTE
// routes, a coin recycler the routes it had before the test; then reads the
// routes and levels again. Releases the hold whatever the exchanges give.
// False when an exchange failed.
bool RestoreRoutesAfterTest(RunContext& run, int index);
// Sends every channel its stored NOTEROUTE route (note recyclers and
// Pellis; other types need nothing). False when an exchange failed.
bool RestoreStoredRoutes(Link& link, PayDeviceRecord& device);

}  // namespace kestrova
