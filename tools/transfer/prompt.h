// The prompts of the transfer program: its own echo and line editing, since
// the line may be a raw terminal, a pipe or a socket that echoes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "tools/transfer/line.h"

namespace korvante::transfer_program {

// Text to the caller with CR LF line ends ("\n" in `text` becomes CR LF).
bool Say(CallerLine& line, const std::string& text);

enum class Answer {
  kLine,     // *text holds the line (maybe empty: Enter alone)
  kIdle,     // nothing typed for idleMs
  kTimeUp,   // the deadline passed
  kLost,     // the line dropped
  kStopped,  // the program was asked to stop
};

// Writes the prompt and reads one line: printable characters are echoed,
// Backspace and DEL take one back, Ctrl-U or Ctrl-X the whole line; CR, LF,
// CR LF and CR NUL end it; an escape sequence (an arrow key) is dropped.
// At most maxLength characters are taken.
Answer ReadAnswer(CallerLine& line, const std::string& prompt, uint64_t idleMs, uint64_t deadlineMs,
                  std::string* text, size_t maxLength = 64);

}  // namespace korvante::transfer_program
