// The one way the door ends: exit handlers run in the reverse order of their
// installation, each once, then the platform ends the process.
#pragma once

#include <functional>

namespace korvante {

using ExitHandler = std::function<void()>;

// Handlers installed later run first. A handler that itself ends the door
// (a fatal error while closing) does not run again.
void InstallExitHandler(ExitHandler handler);

[[noreturn]] void ExitProgram(int code);

// Forgets every handler (tests start each case from a clean chain).
void ResetExitHandlers();

}  // namespace korvante
