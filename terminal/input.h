// The caller's time and every wait for a key: the status line's minutes
// field, time slices, and the inactivity and time-limit ends.
#pragma once

#include "terminal/layer.h"

#include <cstdint>

namespace korvante {

// The caller's minutes left: the time limit less the minutes since logon.
int16_t MinutesLeft();

// How a wait for a key ended: a key, or one of the ends of the session.
enum class WaitEnd : uint8_t { kKey, kCarrierLost, kInactivity, kTimeUp };

// Makes output to a caller who takes no data end the session where the time
// limit or the inactivity limit would have ended a wait for a key (at start,
// with the other modules).
void InstallOutputStallCheck();
// Returns when a key is waiting (consume: read and thrown away). Ends the
// session instead when the line is gone, or the caller is idle too long or
// out of time.
void WaitForKey(bool consume);
// The same wait, but an end of the session is handed back instead of acted
// on, and nothing is written for it: for a prompt whose answer is not
// needed to finish what the door is doing.
WaitEnd AwaitKey(bool consume);
// Ends the session as a wait that ended so would have: the inactivity or
// time-limit message (nothing for a lost line, which takes nothing more),
// then exit code 0 through the exit handlers.
[[noreturn]] void EndSession(WaitEnd why);
// How long the line must be quiet after a child program's run before keys
// count again, and the longest that discard lasts.
inline constexpr uint32_t kLineQuietTicks = 18;    // about a second
inline constexpr uint32_t kLineDiscardTicks = 91;  // about five seconds
// After a transfer program's run, the caller's own program may still be
// sending (headers, data, a cancel run): everything the caller's line
// brings is thrown away until it has been quiet for kLineQuietTicks, or for
// at most kLineDiscardTicks. Keys held by HoldTypeAhead stay. Never ends
// the door (a lost line is left to the next wait).
void DiscardUntilLineQuiet();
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
