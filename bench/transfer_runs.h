// What the transfer benchmarks share: a random file, socat pairs (straight
// or through a delay line), one caller through the door to the transfer
// program, and the median of rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/delay_line.h"
#include "tests/support/door_process.h"
#include "tests/support/socket_bbs.h"
#include "tests/support/telnet_client.h"

namespace korvante::bench {

using Clock = std::chrono::steady_clock;
using test::DoorOptions;
using test::DoorProcess;

inline constexpr int kTimeoutMs = 300000;
// One step of a caller at the door; the menus take seconds on a slow line.
inline constexpr int kStepMs = 60000;

inline void WriteRandom(const std::string& path, size_t size) {
  std::mt19937_64 random(8);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = random();
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool SameFile(const std::string& a, const std::string& b) {
  return test::ReadFileText(a) == test::ReadFileText(b);
}

// socat listening on a free loopback port with `then` as its other side;
// the port, or 0.
inline int ListenWith(std::unique_ptr<DoorProcess>* listener, const std::string& socat,
                      const std::vector<std::string>& options, const std::string& then,
                      const std::string& cwd) {
  DoorOptions o;
  o.program = socat;
  o.args = {"-d", "-d"};
  o.args.insert(o.args.end(), options.begin(), options.end());
  o.args.push_back("TCP-LISTEN:0,bind=127.0.0.1,reuseaddr");
  o.args.push_back(then);
  o.usePty = false;
  o.cwd = cwd;
  *listener = std::make_unique<DoorProcess>(o);
  const std::string marker = "listening on AF=2 127.0.0.1:";
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStepMs);
  while ((*listener)->ErrorOutput().find(marker) == std::string::npos) {
    if (Clock::now() > deadline || (*listener)->WaitExit(0)) return 0;
    (*listener)->Pump(100);
  }
  const std::string& err = (*listener)->ErrorOutput();
  return std::atoi(err.c_str() + err.find(marker) + marker.size());
}

// Seconds from the start of the sending side to the end of the receiving
// one, which listens; each socat with its options; nullopt when either failed.
// With a line shape, the sender reaches the receiver through a delay line
// of that shape.
inline std::optional<double> Pair(const std::string& socat, const std::vector<std::string>& options,
                                  const std::string& receiver, const std::string& receiverDir,
                                  const std::vector<std::string>& senderOptions,
                                  const std::string& sender,
                                  const test::LineShape* line = nullptr) {
  std::unique_ptr<DoorProcess> listener;
  int port = ListenWith(&listener, socat, options, receiver, receiverDir);
  if (port == 0) return std::nullopt;
  std::unique_ptr<test::DelayLine> delay;
  if (line != nullptr) {
    delay = std::make_unique<test::DelayLine>(port, *line);
    if (!delay->ok()) return std::nullopt;
    port = delay->port();
  }
  const auto start = Clock::now();
  DoorOptions o;
  o.program = socat;
  o.args = senderOptions;
  o.args.push_back("TCP:127.0.0.1:" + std::to_string(port));
  o.args.push_back(sender);
  o.usePty = false;
  DoorProcess client(o);
  std::optional<int> received = listener->WaitExit(kTimeoutMs);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::optional<int> sent = client.WaitExit(kStepMs);
  if (received != 0 || sent != 0) return std::nullopt;
  return seconds;
}

struct DoorRun {
  double seconds = 0;
  double cpuSeconds = 0;
};

// One caller through the door: to the transfer program, then `drive`
// (which runs the caller's program and returns its run), CPU read around it.
template <typename Drive>
std::optional<DoorRun> ThroughDoor(test::SocketBbs& bbs, int port, Drive drive) {
  const size_t ended = bbs.door().DoorsEnded();
  test::TelnetClient caller(port);
  if (!caller.ok() || !test::SocketBbs::Begin(caller, "UPLOADS", kStepMs)) return std::nullopt;
  const double cpuBefore = bbs.door().DoorCpuSeconds();
  std::optional<test::TelnetClient::Run> run = drive(caller);
  const double cpuAfter = bbs.door().DoorCpuSeconds();
  caller.Close();
  if (!bbs.door().WaitForDoorsEnded(ended, kStepMs)) return std::nullopt;
  if (!run || run->status != 0 || cpuBefore < 0 || cpuAfter < 0) return std::nullopt;
  return DoorRun{run->seconds, cpuAfter - cpuBefore};
}

// At korvante-transfer's download prompt: types keys, waits for begin, and
// runs the caller's program (in cwd) on what follows it.
inline std::optional<test::TelnetClient::Run> Answer(
    test::TelnetClient& caller, const std::string& keys, const std::string& begin,
    const std::vector<std::string>& argv, const std::string& cwd, const std::string& errors) {
  const size_t at = caller.data().size();
  if (!caller.WaitFor("File to download", kStepMs, at) || !caller.Send(keys) ||
      !caller.WaitFor(begin, kStepMs, at)) {
    return std::nullopt;
  }
  const size_t from = caller.data().find(begin, at) + begin.size();
  return caller.RunProgram(argv, cwd, errors, from, 0);
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The figures of one kind over the rounds.
struct Figures {
  std::vector<double> seconds, cpuSeconds;
  void Add(double s, double cpu = 0) {
    seconds.push_back(s);
    cpuSeconds.push_back(cpu);
  }
};

}  // namespace korvante::bench
