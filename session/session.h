// The door's entry and its orderly end.
#pragma once

#include "session/layer.h"

namespace korvante {

// Start-up and the session; returns the exit code of a normal end.
int RunDoor();
// Closes USER.SL2 and the BBS files and gives the window back its 25 rows.
void ShutDown();

}  // namespace korvante
