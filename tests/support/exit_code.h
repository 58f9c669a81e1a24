// How a test sees the door end: ExitProgram on the fake platform throws
// ProgramExit, and a forked child's end is read from its wait status.
#pragma once

#include <sys/wait.h>

#include <functional>

#include "platform/fake_platform.h"

namespace korvante::test {

// Runs body; the exit code it ended the door with, or -1 when it returned.
inline int ExitCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramExit& end) {
    return end.code;
  }
  return -1;
}

// A child's exit code from waitpid's status, or 1000 + the signal that ended it.
inline int ExitStatusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace korvante::test
