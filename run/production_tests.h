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

}  // namespace kestrova
