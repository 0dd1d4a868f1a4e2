// The main window's own device actions: the Pellis frame's buttons (pay or
// stack the next note) and the KORD frame's cash-box lock.
#pragma once

#include "run/run_context.h"

namespace kestrova {

enum class PellisButton { PayNextNote = 0, StackNextNote = 1 };

// The first Pellis of the system pays out or stacks the note on top of its
// store (the last stored value), with its events entry. Nothing happens when
// it holds no note; without a Pellis the operator is told. True when the
// note action went out (its outcome arrives with the polls, which enable the
// buttons again); false otherwise, and the buttons then stay as they were.
bool PellisNoteAction(RunContext& run, PellisButton button);

// Asks the first KORD unit of the system (a KORD or a KORD Payout, whichever
// comes first) to unlock (true) or lock its cash box. True when it accepted.
bool KordLockRequest(RunContext& run, bool unlock);

}  // namespace kestrova
