// One ZMODEM session over the caller's line: the sender's or receiver's
// state machine fed from the line and the clock, its output written as the
// line takes it, every wait in poll().
#pragma once

#include <functional>
#include <span>

#include "tools/transfer/line.h"
#include "zmodem/session.h"

namespace korvante::transfer_program {

enum class SessionEnd {
  kDone,           // the batch ended normally
  kLineLost,       // the line dropped (or the caller's program fell silent)
  kNotStarted,     // nothing started within the wait time
  kTooManyErrors,  // the error count was exceeded
  kTimeLimit,      // the minutes ran out
  kCancelled,      // the caller's program cancelled
  kStopped,        // the program was asked to stop
  kEnter,          // the caller pressed Enter before starting anything
};

// The machine's operations, so one loop drives a Sender or a Receiver.
struct Machine {
  std::function<void(uint64_t)> start, tick, abort;
  std::function<void(std::span<const uint8_t>, uint64_t)> feed;
  std::function<std::span<const uint8_t>()> output;
  std::function<void(size_t, uint64_t)> consumed;
  std::function<uint64_t()> wakeAt;
  std::function<bool()> done, started;
  std::function<zmodem::Outcome()> outcome;
};

template <class M>
Machine MachineOf(M& m) {
  return Machine{[&m](uint64_t t) { m.Start(t); },
                 [&m](uint64_t t) { m.Tick(t); },
                 [&m](uint64_t t) { m.Abort(t); },
                 [&m](std::span<const uint8_t> b, uint64_t t) { m.Feed(b, t); },
                 [&m] { return m.Output(); },
                 [&m](size_t n, uint64_t t) { m.Consumed(n, t); },
                 [&m] { return m.WakeAtMs(); },
                 [&m] { return m.Done(); },
                 [&m] { return m.Started(); },
                 [&m] { return m.outcome(); }};
}

// Runs the session to its end. With enterEnds, an Enter alone from the
// caller before the peer has started ends it (kEnter).
SessionEnd RunSession(const Machine& machine, CallerLine& line, bool enterEnds);

}  // namespace korvante::transfer_program
