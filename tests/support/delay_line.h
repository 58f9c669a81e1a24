// A caller's line as it is far away or slow: a userspace TCP proxy on the
// loopback address (this kernel has no netem) that joins each connection
// made to its port to a target port, and carries each direction through a
// bandwidth cap and a one-way delay, optionally damaging bytes on the way.
// It runs on a thread of its own and sleeps in poll() until a byte can move
// or one is due; nothing spins. The bench and the tests both use it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace korvante::test {

struct LineShape {
  double bytesPerSecond = 0;  // each way; 0: no cap
  int oneWayDelayMs = 0;      // each way, so a round trip is twice this
  // What the line holds beyond its bandwidth-delay product before it stops
  // reading from a sender (a router's queue).
  size_t queueBytes = 64 * 1024;
  // Damage, each way: about one byte in flipOneIn arrives with its bits
  // inverted, one in dropOneIn is lost (0: never). Seeded, so repeatable.
  uint32_t flipOneIn = 0;
  uint32_t dropOneIn = 0;
  uint32_t seed = 1;
};

// A connection to 127.0.0.1:port (blocking), or -1 when refused.
int ConnectLoopback(int port);

class DelayLine {
 public:
  // Listens on a free loopback port; every connection to it is joined to
  // 127.0.0.1:targetPort as it arrives. ok() false when that failed.
  DelayLine(int targetPort, const LineShape& shape);
  ~DelayLine();
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // Bytes delivered so far toward the target (upstream) and back.
  uint64_t bytesUp() const { return up_.load(); }
  uint64_t bytesDown() const { return down_.load(); }
  // Bytes the line damaged (flipped or dropped), both ways.
  uint64_t bytesDamaged() const { return damaged_.load(); }

 private:
  struct Loop;
  void Run();

  int port_ = 0;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  int targetPort_;
  LineShape shape_;
  std::atomic<uint64_t> up_{0}, down_{0}, damaged_{0};
  std::thread thread_;
};

}  // namespace korvante::test
