// DoubleDOS / DESQview detection, time-slice release and DelayTicks: the
// platform's services and nothing else.
//
// Every wait sleeps in the platform's Idle, so a waiting node costs nothing;
// the clock chosen by the delay method still decides when the wait is over.
#include "platform/multitasker.h"

#include <algorithm>

#include "platform/platform.h"

namespace korvante {
namespace {

constexpr uint32_t kTicksPerDay = 1573040;  // the BIOS count wraps at midnight

Multitasker gMultitasker = Multitasker::kNone;
uint8_t gDelayMethod = 0;
uint8_t gPartitionStatus = 0;

constexpr int kMaxStalledPasses = 1000;

// The passes of one delay, measured on one of the three clocks.
struct DelayClock {
  uint8_t method;

  uint32_t Read() const {
    Platform& p = CurrentPlatform();
    switch (method) {
      case 0: return ReadTickCount() & 0xFFFFu;
      case 1: return p.TimeOfDay().hundredths;
      default: return p.TickByte();
    }
  }

  int32_t Passed(uint32_t previous, uint32_t current) const {
    switch (method) {
      case 0: return static_cast<int32_t>((current - previous) & 0xFFFFu);
      case 1:
        return static_cast<int32_t>(current >= previous ? current - previous
                                                        : current + 100 - previous);
      default:
        return static_cast<int32_t>(current >= previous ? current - previous
                                                        : current + 256 - previous);
    }
  }

  // Ticks to sleep for `remaining` clock units. One sleep stays well inside
  // the clock's wrap period, so a pass is never mistaken for a shorter one.
  int SleepTicks(int32_t remaining) const {
    int32_t ticks = method == 1 ? (remaining * 182 + 999) / 1000 : remaining;
    int32_t longest = method == 0 ? 1024 : method == 1 ? 9 : 64;
    return static_cast<int>(std::clamp<int32_t>(ticks, 1, longest));
  }
};

}  // namespace

void DetectMultitasker() {
  Platform& p = CurrentPlatform();
  gDelayMethod = 0;
  gPartitionStatus = 0;
  if (p.DoubleDosQuery() != 0) {
    gMultitasker = Multitasker::kDoubleDos;
  } else if (p.DesqviewQuery() != 0xFF) {
    gMultitasker = Multitasker::kDesqview;
  } else {
    gMultitasker = Multitasker::kNone;
  }
  if (gMultitasker == Multitasker::kDoubleDos) {
    gPartitionStatus = p.DoubleDosQuery();
    if (gPartitionStatus == 2) p.DoubleDosCall(0xEA, gPartitionStatus);  // invisible partition
  }
}

Multitasker CurrentMultitasker() { return gMultitasker; }
void SetDelayMethod(uint8_t method) { gDelayMethod = method; }
uint8_t DelayMethod() { return gDelayMethod; }

void GiveUpTimeSlice() {
  Platform& p = CurrentPlatform();
  switch (gMultitasker) {
    case Multitasker::kDoubleDos: p.DoubleDosCall(0xEE, 1); break;
    case Multitasker::kDesqview: p.DesqviewPause(); break;
    case Multitasker::kNone: break;
  }
}

void DelayTicks(int16_t n) {
  if (gDelayMethod > 2) return;  // configured for no waits at all
  const DelayClock clock{gDelayMethod};
  int32_t remaining = gDelayMethod == 1 ? 5 * n + n / 2 : n;

  // A sleep may end early (caller input arrives), so passes without clock
  // progress are normal; only a clock that stopped for good makes very many
  // of them in a row, and that must not hold the door here.
  int stalledPasses = 0;
  auto stalled = [&](bool progressed) {
    stalledPasses = progressed ? 0 : stalledPasses + 1;
    return stalledPasses >= kMaxStalledPasses;
  };

  // Start the count on a clock edge: sleep a tick at a time until it moves.
  const uint32_t start = clock.Read();
  uint32_t previous = start;
  do {
    CurrentPlatform().Idle(1);
    previous = clock.Read();
  } while (previous == start && !stalled(false));
  stalledPasses = 0;

  // The loop runs at least once, so a count of 0 or below still gives up one
  // time slice after the edge.
  do {
    GiveUpTimeSlice();
    if (remaining > 0) CurrentPlatform().Idle(clock.SleepTicks(remaining));
    uint32_t current = clock.Read();
    remaining -= clock.Passed(previous, current);
    bool progressed = current != previous;
    previous = current;
    if (stalled(progressed)) break;
  } while (remaining > 0);
}

void AdvanceDate() {
  static constexpr uint8_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  Platform& p = CurrentPlatform();
  DosDate date = p.Date();
  int month = std::clamp<int>(date.month, 1, 12);
  int length = kMonthLengths[month - 1];
  if (month == 2 && date.year % 4 == 0) length = 29;
  int day = date.day + 1;
  if (day > length) {
    day = 1;
    ++month;
  }
  int year = date.year;
  if (month > 12) {
    month = 1;
    ++year;
  }
  date.year = static_cast<uint16_t>(year);
  date.month = static_cast<uint8_t>(month);
  date.day = static_cast<uint8_t>(day);
  p.SetDate(date);
}

uint32_t ReadTickCount() {
  TimerReading reading = CurrentPlatform().ReadTimer();
  // Reading the service clears the flag, so the date step must happen here.
  if (reading.midnight) AdvanceDate();
  return reading.ticks;
}

uint32_t TicksElapsed(uint32_t from, uint32_t to) {
  if (to >= from) return to - from;
  return to + (kTicksPerDay > from ? kTicksPerDay - from : 0);
}

}  // namespace korvante
