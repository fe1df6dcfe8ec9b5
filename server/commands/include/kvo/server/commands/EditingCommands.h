#pragma once
// What the editing commands offer besides their classes.

namespace kvo::server {

// The automatic backup counts notifications from 1 again (tests that run
// in one process).
void ResetBackupCounterForTesting();

}  // namespace kvo::server
