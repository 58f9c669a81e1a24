// fork() for tests. The test runner's own output may sit in stdio buffers
// (always under --gtest_brief, where stdout is a pipe); a child that ends
// through exit() would write that copy again, possibly into a pipe nobody
// reads. Flushing first leaves the child nothing of the parent's to write.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace korvante::test {

// Children still end with _exit (or exec) where they can.
inline pid_t ForkChild() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  return ::fork();
}

}  // namespace korvante::test
