// The session's clean-up, replaced for the terminal tests: they link the
// terminal alone and check only that the ends run it, then give the window
// back its 25 rows as the real one does.
#include "session/session.h"
#include "terminal/console.h"

namespace korvante {

namespace {
int gShutDownCalls = 0;
}  // namespace

int ShutDownCalls() { return gShutDownCalls; }
void ResetShutDownCalls() { gShutDownCalls = 0; }

void ShutDown() {
  ++gShutDownCalls;
  SetWindow(1, 1, 80, 25);
}

}  // namespace korvante
