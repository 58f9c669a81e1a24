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

// One caller on a TCP connection.
class TcpCaller {
 public:
  // Connects, retrying while the listener comes up (up to timeoutMs).
  TcpCaller(int port, int timeoutMs);
  ~TcpCaller();
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;
  bool connected() const { return fd_ >= 0; }

  bool Send(const std::string& bytes);
  // Until the text shows in what arrived (telnet commands taken out).
  bool WaitForText(const std::string& text, int timeoutMs);
  // Until the other side closes the connection.
  bool WaitForClose(int timeoutMs);
  const std::string& Received() const { return text_; }

 private:
  // Reads once within timeoutMs; false at end of input or on timeout.
  bool ReadSome(int timeoutMs);

  int fd_ = -1;
  bool closed_ = false;
  std::string text_;       // data without telnet commands
  std::string pending_;    // an incomplete telnet command
};


}  // namespace korvante::test
