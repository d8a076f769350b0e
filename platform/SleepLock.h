// Keeping the computer awake on Linux: a logind inhibitor lock ("sleep:idle")
// taken over the system bus. logind holds the lock while the descriptor it
// hands out stays open, so releasing it is closing that descriptor, and a
// process that ends releases it by itself.
#pragma once

#include <functional>

namespace platform {

// Asks logind for the lock; the descriptor that holds it, or -1 when no
// logind answers (no system bus, no logind, or a refusal).
int TakeLogindSleepLock();

// Where the lock is taken from: a function returning a held descriptor or -1.
// Empty restores logind; tests install their own.
void SetSleepLockSource(std::function<int()> take);

// Whether a lock is held now.
bool SleepLockHeld();

// Takes the lock unless one is held (true when one is held afterwards), and
// releases a held one. Called by SetThreadExecutionState as requests come.
bool HoldSleepLock();
void ReleaseSleepLock();

}  // namespace platform
