// Runs our sender or receiver on a real file descriptor, with lrzsz's sz
// or rz as the peer on the other end of a socket pair: poll(), real time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zmodem/session.h"

namespace korvante::zmodem {
class Session;
}  // namespace korvante::zmodem

namespace korvante::test {

// Whether `name` is an executable on the PATH.
bool HaveProgram(const std::string& name);

// A peer program on one end of a socket pair (its standard input and
// output), started in `dir`; its standard error goes to `dir`/peer.log.
class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv, const std::string& dir);
  // The same on `line`, a descriptor of the caller's (two peers on the two
  // ends of one pair talk to each other); fd() is then -1.
  PeerProcess(const std::vector<std::string>& argv, const std::string& dir, int line);
  ~PeerProcess();  // kills the peer if still running
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int fd() const { return fd_; }
  // Waits up to `ms` for the peer's end: its exit status, or -1 when it is
  // still running (then killed).
  int Wait(int ms);

 private:
  void Spawn(const std::vector<std::string>& argv, const std::string& dir, int line, int other);

  pid_t pid_ = -1;
  int fd_ = -1;
};

struct DriveResult {
  zmodem::Outcome outcome = zmodem::Outcome::kRunning;
  bool lineClosed = false;  // the peer closed its end before we were done
  uint64_t ms = 0;          // how long it took
};

// Runs `side` on `fd` until it is done (and its last output is written),
// the line closes, or `limitMs` passes. With bytesPerSecond, a slow line:
// neither way moves faster (what the peer writes waits in the socket).
DriveResult Drive(zmodem::Session& side, int fd, uint64_t limitMs, uint64_t bytesPerSecond = 0);
// Starts `side`, waits for the peer's first header (it is then waiting for
// us), aborts `side` and writes only what the abort produces.
void StartAndAbort(zmodem::Session& side, int fd);

}  // namespace korvante::test
