// The caller's time and every wait for a key.
#include "terminal/input.h"

#include <algorithm>
#include <string>

#include "bbsdata/config.h"
#include "platform/exit.h"
#include "platform/multitasker.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"
#include "terminal/console.h"
#include "terminal/paging.h"
#include "terminal/status_line.h"

namespace korvante {

namespace {

// The minute of the hour at which output began to wait for a caller who
// takes no data: that wait counts idle minutes as a wait for a key does.
int gStallStartMinute = 0;

// Minutes since logon from the DOS clock; seconds do not count.
int ElapsedMinutes() {
  const SystemConfig& config = Config();
  DosTime now = CurrentPlatform().TimeOfDay();
  int hour = now.hour;
  if (hour < config.logonHour) hour += 24;  // the session has passed midnight
  return (hour * 60 + now.minute) - (config.logonHour * 60 + config.logonMinute);
}

// The end a wait that started at startMinute has come to: the inactivity
// limit or the time limit, kKey while neither is reached.
WaitEnd LimitReached(int startMinute) {
  const SystemConfig& config = Config();
  if (config.inactivityTimeout != 0) {
    int current = CurrentPlatform().TimeOfDay().minute;
    int idle = current >= startMinute ? current - startMinute : current + 60 - startMinute;
    if (idle >= config.inactivityTimeout) return WaitEnd::kInactivity;
  }
  if (MinutesLeft() - 1 < 1) return WaitEnd::kTimeUp;
  return WaitEnd::kKey;
}

// An extended key's 0 has been read: its scan code goes with it, so that the
// next wait sees only keys that are really there.
void TakeKey() {
  if (ReadKeyChar() == 0) DiscardPendingScan();
}

}  // namespace

int16_t MinutesLeft() {
  int left = Config().timeLimit - ElapsedMinutes();
  return static_cast<int16_t>(std::clamp(left, -32768, 32767));
}

WaitEnd AwaitKey(bool consume) {
  Platform& platform = CurrentPlatform();
  // A scan code still held back belongs to a key that was already taken;
  // it must not end the wait while the keyboard holds nothing.
  DiscardPendingScan();
  const int start = platform.TimeOfDay().minute;
  for (;;) {
    // Keys that came before the line dropped are still the caller's.
    if (KeyWaiting()) {
      if (consume) TakeKey();
      MarkPageStart();
      return WaitEnd::kKey;
    }
    if (platform.CarrierLost()) return WaitEnd::kCarrierLost;
    platform.Flush();
    GiveUpTimeSlice();
    // The caller's keys are read while the wait sleeps: it wakes as soon as
    // input arrives, or after a tick to look at the clock.
    platform.Idle(1);

    // One look at the clock for both.
    const int elapsed = ElapsedMinutes();
    ShowMinutesUsed(elapsed);
    platform.nodeState().minutesLeft = Config().timeLimit - elapsed;

    if (WaitEnd end = LimitReached(start); end != WaitEnd::kKey) return end;
  }
}

// The caller's line for an end of the session; empty for a lost carrier.
std::string EndMessage(WaitEnd why) {
  if (why == WaitEnd::kInactivity) {
    return NumberText(Config().inactivityTimeout) +
           " minute(s) of inactivity.  Ending Korvante session.";
  }
  if (why == WaitEnd::kTimeUp) return "Your time limit has been exceeded...";
  return {};
}

void EndSession(WaitEnd why) {
  const SystemConfig& config = Config();
  const std::string message = EndMessage(why);
  NoteEndReason(message.empty() ? "lost carrier" : message);
  if (!message.empty()) {
    SetTextColor(config.alertColor);
    WriteLine();
    WriteLine();
    WriteLine(message);
  }
  ExitProgram(0);  // the session's ShutDown runs as the first exit handler
}

void CheckTimeLimit() {
  if (MinutesLeft() - 1 < 1) EndSession(WaitEnd::kTimeUp);
}

void WaitForKey(bool consume) {
  WaitEnd end = AwaitKey(consume);
  if (end != WaitEnd::kKey) EndSession(end);
}

namespace {

// Output that waits for a caller who takes no data ends the session where a
// wait for a key would have ended it; the caller gets nothing more.
void CheckOutputStall(bool stallBegins) {
  Platform& platform = CurrentPlatform();
  if (stallBegins) gStallStartMinute = platform.TimeOfDay().minute;
  const WaitEnd end = LimitReached(gStallStartMinute);
  if (end == WaitEnd::kKey) return;
  platform.AbandonCallerOutput();
  SysopLog("the caller took no output for the rest of the session: " + EndMessage(end));
  EndSession(end);
}

}  // namespace

void DiscardUntilLineQuiet() {
  Platform& platform = CurrentPlatform();
  DiscardPendingScan();
  const uint32_t start = ReadTickCount();
  uint32_t lastByte = start;
  for (;;) {
    while (platform.KeyAvailable()) {
      (void)platform.ReadKey();  // the caller's program's, never a key
      lastByte = ReadTickCount();
    }
    const uint32_t now = ReadTickCount();
    if (TicksElapsed(lastByte, now) >= kLineQuietTicks) return;
    if (TicksElapsed(start, now) >= kLineDiscardTicks) return;
    if (platform.CarrierLost()) return;
    platform.Flush();
    platform.Idle(1);
  }
}

void InstallOutputStallCheck() { CurrentPlatform().SetOutputStallCheck(CheckOutputStall); }

void PressEnter() {
  const SystemConfig& config = Config();
  WriteLine();
  SetTextColor(config.normalColor);
  Write("Press [");
  SetTextColor(config.highlightColor);
  Write("ENTER");
  SetTextColor(config.normalColor);
  Write("]:");
  WaitForKey(true);
}

bool CheckAbort() {
  DiscardPendingScan();
  if (!KeyWaiting()) return false;
  uint8_t ch = ReadKeyChar();
  if (ch == 0) {
    DiscardPendingScan();
    return false;
  }
  if (ch == ' ' || ch == 3) {
    SetTextColor(Config().alertColor);
    WriteLine("^C");
    return true;
  }
  return false;
}

}  // namespace korvante
