// The door's entry, its session state and the early ends.
#pragma once

#include "bbsdata/user_file.h"

namespace korvante {

// The caller's record, held for the whole run.
UserRecord& CallerRecord();

// Start-up and the session; returns the exit code of a normal end.
int RunDoor();
// Closes USER.SL2 and the BBS files and gives the window back its 25 rows.
void ShutDown();

}  // namespace korvante
