// The sysop's status line on row 25 of the local screen: drawn once at
// start-up, its minutes-used field refreshed by every wait for a key.
#pragma once

#include "terminal/layer.h"

#include "bbsdata/user_file.h"

namespace korvante {

// Draws the line for the caller's record in the bar colours and makes rows
// 1-24 the work window (cursor to its top-left).
void DrawStatusLine(const UserRecord& user);
// Writes the minutes used into its field, keeping the colours on screen.
void ShowMinutesUsed(int minutes);

}  // namespace korvante
