// The new-files list end to end: the real door executable on pipes lists 100
// areas of 1,000 new entries each to a caller with a page length of 24, the
// caller answering each "--more--" as it shows; against new_files_reference,
// which reads the same date lists with one pread per entry, writes the same
// rows and pauses at the same places for the same caller. Both are timed
// from the key that starts the list to the closing ENTER prompt.
//
//   bench_door_new_files [benchmark options]
//   KORVANTE_BENCH_DOOR=/path/to/korvante bench_door_new_files   (another door)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench/new_files_bbs.h"
#include "bench/run_length.h"
#include "tools/fixture/bbs_builder.h"
#include "tools/fixture/temp_dir.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
using Clock = std::chrono::steady_clock;

using bench::kAreas;
using bench::kEntriesPerArea;
constexpr int kPageLength = 24;
constexpr int kTimeoutMs = 60000;

struct Bbs {
  fx::TempDir dir{"korvante-bench-door"};
  std::string root = dir.path();
  Bbs() {
    if (root.empty()) abort();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    fx::ConfigLayout config;
    config.lastCallDate = {92, 1, 1};
    config.ansiGraphics = 0;
    config.logonHour = static_cast<uint8_t>(local.tm_hour);
    config.logonMinute = static_cast<uint8_t>(local.tm_min);
    config.timeLimit = 1400;
    config.inactivityTimeout = 0;
    fx::UserLayout user;
    user.pageLength = kPageLength;
    if (!bench::WriteNewFilesBbs(root, config, user, bench::AllNewDate)) abort();
  }
};

Bbs& TheBbs() {
  static Bbs bbs;
  return bbs;
}

// A program on pipes and the caller who answers it.
class Caller {
 public:
  Caller(const std::vector<std::string>& argv, const std::vector<std::string>& env,
         const std::string& cwd) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> args, envp;
    std::vector<std::string> a = argv, e = env;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toProgram_ = in[1];
    fromProgram_ = out[0];
  }
  ~Caller() {
    if (toProgram_ >= 0) close(toProgram_);
    if (fromProgram_ >= 0) close(fromProgram_);
    if (pid_ > 0) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  bool ok() const { return pid_ > 0 && toProgram_ >= 0; }
  bool Send(const char* keys) {
    size_t n = std::strlen(keys);
    return write(toProgram_, keys, n) == static_cast<ssize_t>(n);
  }
  // Reads until `marker` has been seen, answering each "--more--" that
  // arrives on the way with a key. False on timeout or end of output.
  bool Until(const std::string& marker, bool answerPauses) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
      size_t from = scanned_ > 16 ? scanned_ - 16 : 0;
      if (answerPauses) {
        for (size_t at; (at = window_.find("--more--", pauseScan_)) != std::string::npos;) {
          pauseScan_ = at + 8;
          ++pauses_;
          if (!Send("x")) return false;
        }
      }
      size_t at = window_.find(marker, from);
      if (at != std::string::npos) {
        Drop(at + marker.size());
        return true;
      }
      scanned_ = window_.size();
      // Only the tail can still hold the start of a marker.
      if (window_.size() > 65536) Drop(window_.size() - 16);
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fromProgram_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buffer[1 << 16];
      ssize_t got = read(fromProgram_, buffer, sizeof buffer);
      if (got <= 0) return false;
      bytes_ += static_cast<size_t>(got);
      window_.append(buffer, static_cast<size_t>(got));
    }
  }
  int WaitExit() {
    close(toProgram_);
    toProgram_ = -1;
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    userSeconds_ = static_cast<double>(usage.ru_utime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    cpuSeconds_ = userSeconds_ + static_cast<double>(usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // User and system time of the ended program, its start-up included.
  double cpuSeconds() const { return cpuSeconds_; }
  double userSeconds() const { return userSeconds_; }
  size_t bytes() const { return bytes_; }
  int pauses() const { return pauses_; }

 private:
  void Drop(size_t n) {
    window_.erase(0, n);
    scanned_ = 0;
    pauseScan_ = pauseScan_ > n ? pauseScan_ - n : 0;
  }
  pid_t pid_ = -1;
  int toProgram_ = -1, fromProgram_ = -1;
  std::string window_;
  size_t scanned_ = 0, pauseScan_ = 0, bytes_ = 0;
  int pauses_ = 0;
  double cpuSeconds_ = 0, userSeconds_ = 0;
};

std::string BinaryDir() { return KORVANTE_BINARY_DIR; }

struct Timing {
  double seconds = 0;        // from the starting key to the ENTER prompt
  double cpu = 0, user = 0;  // the program's, its start-up included
  size_t bytes = 0;
  int pauses = 0;
  bool ok = false;
};

// KORVANTE_BENCH_DOOR names another door executable to measure (an older
// build, say); the reference stays the one built here.
std::string DoorProgram() {
  const char* other = std::getenv("KORVANTE_BENCH_DOOR");
  return other != nullptr && *other != '\0' ? other : BinaryDir() + "/korvante";
}

Timing RunDoor(const Bbs& bbs) {
  Timing t;
  Caller door({DoorProgram(), "/C"},
              {"PATH=/usr/bin:/bin", "VORUR=C:\\BBS\\NODE1", "KORVANTE_DRIVE_C=" + bbs.root},
              bbs.root + "/BBS/NODE1");
  if (!door.ok() || !door.Until("Bimodem Transfer Area", false)) return t;
  const size_t before = door.bytes();
  const auto start = Clock::now();
  door.Send("N");
  if (!door.Until("Press [", true)) return t;
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.bytes = door.bytes() - before;
  t.pauses = door.pauses();
  door.Send("\r");
  door.Until("Bimodem Transfer Area", false);
  door.Send("Q");
  door.Until("Press [", false);
  door.Send("\r");
  t.ok = door.WaitExit() == 0;
  t.cpu = door.cpuSeconds();
  t.user = door.userSeconds();
  return t;
}

Timing RunReference(const Bbs& bbs) {
  Timing t;
  Caller reference({BinaryDir() + "/new_files_reference", bbs.root + "/BBS/DATA",
                    std::to_string(kAreas), std::to_string(kPageLength), "92", "1", "1"},
                   {"PATH=/usr/bin:/bin"}, bbs.root);
  if (!reference.ok()) return t;
  const auto start = Clock::now();
  reference.Send("N");
  if (!reference.Until("Press [", true)) return t;
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.bytes = reference.bytes();
  t.pauses = reference.pauses();
  reference.Send("\r");
  t.ok = reference.WaitExit() == 0;
  t.cpu = reference.cpuSeconds();
  t.user = reference.userSeconds();
  return t;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Door and reference run in turns, so both meet the same load on a shared
// machine; the ratio is the median of the pairs' ratios. The iteration time
// is the door's.
void BM_NewFilesEndToEnd(benchmark::State& state) {
  Bbs& bbs = TheBbs();
  std::vector<double> door, reference, ratio, doorCpu, referenceCpu;
  size_t doorBytes = 0, referenceBytes = 0;
  int pauses = 0;
  for (auto _ : state) {
    Timing d = RunDoor(bbs);
    Timing r = RunReference(bbs);
    if (!d.ok || !r.ok || r.seconds <= 0) {
      state.SkipWithError(!d.ok ? "the door's list did not run to its end"
                                : "the reference did not run to its end");
      return;
    }
    if (d.bytes != doorBytes && doorBytes != 0) {
      state.SkipWithError("the door's output changed between runs");
      return;
    }
    state.SetIterationTime(d.seconds);
    door.push_back(d.seconds);
    reference.push_back(r.seconds);
    ratio.push_back(d.seconds / r.seconds);
    doorCpu.push_back(d.cpu);
    referenceCpu.push_back(r.cpu);
    doorBytes = d.bytes;
    referenceBytes = r.bytes;
    pauses = d.pauses;
    if (r.pauses != d.pauses) {
      state.SkipWithError("the reference paused elsewhere than the door");
      return;
    }
  }
  state.counters["door_ms"] = 1000 * Median(door);
  state.counters["reference_ms"] = 1000 * Median(reference);
  state.counters["ratio"] = Median(ratio);
  state.counters["door_cpu_ms"] = 1000 * Median(doorCpu);
  state.counters["reference_cpu_ms"] = 1000 * Median(referenceCpu);
  state.counters["door_bytes"] = static_cast<double>(doorBytes);
  state.counters["reference_bytes"] = static_cast<double>(referenceBytes);
  state.counters["pauses"] = pauses;
  state.counters["rows"] = kAreas * kEntriesPerArea;
}
BENCHMARK(BM_NewFilesEndToEnd)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(9));

}  // namespace
}  // namespace korvante

BENCHMARK_MAIN();
