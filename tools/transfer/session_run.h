// One ZMODEM session over the caller's line: the sender or the receiver
// (a zmodem::Session) fed from the line and the clock, its output written
// as the line takes it, every wait in poll(). The one loop of the program
// that drives a ZMODEM session, its last output included.
#pragma once

#include <functional>
#include <span>

#include "tools/transfer/line.h"
#include "zmodem/core.h"

namespace korvante::transfer_program {

enum class SessionEnd {
  kDone,           // the batch ended normally
  kLineLost,       // the line dropped (or the caller's program fell silent)
  kNotStarted,     // nothing started within the wait time
  kTooManyErrors,  // the error count was exceeded
  kTimeLimit,      // the minutes ran out
  kCancelled,      // the caller's program cancelled or ended the batch early
  kStopped,        // the program was asked to stop
  kEnter,          // the caller pressed Enter before starting anything
  kFileError,      // a download file could not be read
};

// A word for how a session ended, for the sysop's log.
const char* SessionEndName(SessionEnd end);

// Runs the session to its end. With enterEnds, an Enter alone from the
// caller before the peer has started ends it (kEnter). `progress`, when
// given, is called after each turn of the loop (the session's counts and
// the batch's current file are up to date then).
SessionEnd RunSession(zmodem::Session& session, CallerLine& line, bool enterEnds,
                      const std::function<void()>& progress = {});

}  // namespace korvante::transfer_program
