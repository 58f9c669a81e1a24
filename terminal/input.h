// The caller's time and every wait for a key: the status line's minutes
// field, time slices, and the inactivity and time-limit ends.
#pragma once

#include "terminal/layer.h"

#include <cstdint>

namespace korvante {

int16_t MinutesLeft();
// Returns when a key is waiting (consume: read and thrown away). Ends the
// session instead when the caller is idle too long or out of time.
void WaitForKey(bool consume);
// "Press ENTER to continue..." and a wait for Enter; ends the session as
// WaitForKey does.
void PressEnter();
// True when the caller typed Ctrl-C, Ctrl-K or a blank (the key is taken);
// never waits and never ends the door.
bool CheckAbort();
// Ends the session as a wait for a key does when the caller's time is used
// up; for output that runs without waiting.
void CheckTimeLimit();

}  // namespace korvante
