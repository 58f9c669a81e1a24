// DoubleDOS and DESQview detection, time-slice release, and the door's only
// timed wait.
#pragma once

#include "platform/layer.h"

#include <cstdint>

namespace korvante {

enum class Multitasker : uint8_t { kNone = 0, kDoubleDos = 1, kDesqview = 2 };

// Module start: detects the multitasker, delay method 0.
void DetectMultitasker();
Multitasker CurrentMultitasker();
void SetDelayMethod(uint8_t method);
uint8_t DelayMethod();

// Hands the rest of the time slice to the multitasker and returns; it reads
// nothing and sleeps nothing: a wait sleeps in the platform's Idle itself (the
// key wait in the terminal, DelayTicks here).
void GiveUpTimeSlice();
// Waits about n clock ticks with the clock the delay method selects; never
// ends the door.
void DelayTicks(int16_t n);
// Steps the DOS date by one day (the BIOS midnight flag was seen).
void AdvanceDate();

// Ticks since midnight from the BIOS timer service, for waits bounded by a
// deadline. A midnight flag seen here steps the date as DelayTicks does.
uint32_t ReadTickCount();
// Ticks from `from` to `to` on that clock, across midnight too.
uint32_t TicksElapsed(uint32_t from, uint32_t to);

}  // namespace korvante
