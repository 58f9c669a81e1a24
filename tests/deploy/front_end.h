// Helpers for running the door behind the front ends of the sysop's guide:
// a program started in its own process group, a TCP caller, a free port.
// Every wait sleeps in poll().
#pragma once

#include "tests/support/temp_dir.h"

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace korvante::test {

// A port on 127.0.0.1 that nothing listens on right now.
int FreePort();

// A program run in a process group of its own, stdout and stderr into a
// file; the whole group is killed when it goes.
class Background {
 public:
  Background(const std::vector<std::string>& argv,
             const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd,
             const std::string& outputFile);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Until something listens on 127.0.0.1:port (or on every address), as the
// kernel's socket table shows it; no connection is made, so no front end
// starts a caller for the look.
bool WaitForListener(int port, int timeoutMs);

}  // namespace korvante::test
