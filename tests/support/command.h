// A program of the build (or any shell command) run to its end, with what it
// printed: korvante-check, korvante-soak, cmake --install and the like.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace korvante::test {

struct CommandRun {
  int code = -1;       // the exit code; -1 when it did not exit normally
  std::string output;  // standard output and standard error
};

inline CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace korvante::test
