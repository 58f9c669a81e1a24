// The real door behind a real TCP listener on the loopback address: socat
// runs one door per connection with the socket as the door's standard input
// and output (so the door speaks telnet unless told otherwise). The door's
// exit code goes to socat's standard error as "door exit N", and its
// process id to a file, so a benchmark can read its CPU time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_process.h"

namespace korvante::test {

// A program on the PATH (then /usr/bin and /bin), or empty.
std::string FindTool(const std::string& name);

// Skips the test when a tool it runs is not installed.
#define REQUIRE_TOOL(variable, name)                                                       \
  const std::string variable = ::korvante::test::FindTool(name);                           \
  if (variable.empty()) {                                                                  \
    GTEST_SKIP() << name << " is not installed (tools/install-build-deps.sh installs it)"; \
  }

class SocatDoor {
 public:
  // Starts socat on a free port; the door runs in cwd with env (after the
  // kit's usual environment) and its arguments; scratch holds the wrapper
  // script and the process id file. The port, or 0.
  int Listen(const std::string& socat, const std::string& scratch, const std::string& cwd,
             const std::vector<std::pair<std::string, std::string>>& env,
             const std::vector<std::string>& doorArgs = {"/C"}, int timeoutMs = 8000);
  // Waits for the next door's end (one more than had ended at the last call)
  // and gives the exit code of the last door that ended, or -1 after
  // timeoutMs.
  int DoorExit(int timeoutMs);
  // How many doors have ended so far, and a wait until more than `ended` have:
  // a caller after another on the same node must not meet the last door still
  // holding the node.
  size_t DoorsEnded() const;
  bool WaitForDoorsEnded(size_t ended, int timeoutMs);
  // The process id of the last door started, or -1.
  pid_t DoorPid() const;
  // The door's user and system CPU time so far, in seconds (-1 when gone).
  double DoorCpuSeconds() const;
  std::string Errors() const { return listener_ ? listener_->ErrorOutput() : ""; }

 private:
  bool WaitForError(const std::string& text, int timeoutMs);

  std::string pidFile_;
  std::unique_ptr<DoorProcess> listener_;
  size_t exitsTaken_ = 0;  // the doors' ends DoorExit has answered for
};

}  // namespace korvante::test
