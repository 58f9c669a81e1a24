// The caller's time and every wait for a key: the status line's minutes
// field, time slices, and the inactivity and time-limit ends.
#pragma once

#include "terminal/layer.h"

#include <cstdint>

namespace korvante {

int16_t MinutesLeft();
// Makes output to a caller who takes no data end the session where the time
// limit or the inactivity limit would have ended a wait for a key (at start,
// with the other modules).
void InstallOutputStallCheck();
// Returns when a key is waiting (consume: read and thrown away). Ends the
// session instead when the caller is idle too long or out of time.
void WaitForKey(bool consume);
// "Press ENTER to continue..." and a wait for Enter; ends the session as
// WaitForKey does.
void PressEnter();
// True when the caller typed Ctrl-C, Ctrl-K or a blank (the key is taken);
// never waits and never ends the door.
bool CheckAbort();

}  // namespace korvante
