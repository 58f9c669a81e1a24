// A download through the real door while the sysop watches: korvante-
// transfer as BIMODEM.COM sends a 64 MB file to lrzsz's rz on the door's
// pseudo-terminal, with no watcher (the reference), with a korvante-watch
// that is stopped (SIGSTOP) for the whole transfer, and with one that reads
// all along. The figure is each speed against the reference's, in the same
// run, rounds taken in turn.
//
//   bench_watch [benchmark options]
//   KORVANTE_BENCH_SHORT=1 bench_watch   (1 MB, one round: only that it runs)
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/run_length.h"
#include "tests/support/door_process.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

using Clock = std::chrono::steady_clock;
using test::DoorOptions;
using test::DoorProcess;

constexpr int kTimeoutMs = 300000;
constexpr int kStepMs = 20000;
const char* const kPrompt = "File to download (Enter when done):";

size_t FileSize() { return bench::ShortRun() ? (1u << 20) : (64u << 20); }

enum class Watching { kNone, kStopped, kReading };

// One download of BIG.BIN; its seconds, or a negative number when a step
// failed.
double Download(const test::DemoBbs& demo, Watching watching) {
  DoorProcess door(test::DemoDoorOptions(demo));
  if (!door.WaitForText("Begin Bimodem Transfer", kStepMs)) return -1;
  door.Send("B");
  if (!door.WaitForText("Enter Dir Name [? for List]:", kStepMs)) return -2;
  door.Send("UPLOADS\r");
  if (!door.WaitForText(kPrompt, kStepMs)) return -3;
  door.Send("BIG.BIN\r");
  if (!door.WaitForText("bytes", kStepMs)) return -4;
  door.Send("\r");
  if (!door.WaitForText("Start your ZMODEM download", kStepMs)) return -5;
  std::unique_ptr<DoorProcess> watcher;
  pid_t reader = -1;
  if (watching == Watching::kReading) {
    // Its output to /dev/null, as fast as it comes; no key ever typed.
    const std::string command = "exec " + test::BinaryDir() + "/korvante-watch '" + demo.nodeDir +
                                "' >/dev/null </dev/null";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&reader, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      return -6;
  }
  if (watching == Watching::kStopped) {
    DoorOptions o;
    o.program = test::BinaryDir() + "/korvante-watch";
    o.args = {demo.nodeDir};
    watcher = std::make_unique<DoorProcess>(o);
    if (!watcher->WaitForText("User:", kStepMs)) return -6;
    watcher->Signal(SIGSTOP);
  }
  test::TempDir received("kvbwatch");
  const auto start = Clock::now();
  const pid_t rz = door.StartOnLine({"rz", "-b", "-y"}, received.path());
  if (rz < 0) return -7;
  if (door.WaitOnLine(rz, kTimeoutMs) != 0) return -8;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ifstream got(received.path() + "/BIG.BIN", std::ios::binary | std::ios::ate);
  if (static_cast<size_t>(got.tellg()) != FileSize()) return -9;
  if (watcher) watcher->Signal(SIGCONT);
  if (reader > 0) {
    kill(reader, SIGTERM);
    waitpid(reader, nullptr, 0);
  }
  door.HangUp();
  door.WaitExit(kStepMs);
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WatchedDownload(benchmark::State& state) {
  if (access("/usr/bin/rz", X_OK) != 0) {
    state.SkipWithError("lrzsz (rz) is not installed");
    return;
  }
  test::DemoBbs demo = test::MakeDemoBbs({"--bimodem", test::BinaryDir() + "/korvante-transfer"});
  if (!demo.ok) {
    state.SkipWithError(("demo BBS: " + demo.output).c_str());
    return;
  }
  {
    std::ofstream out(demo.dir + "/files/general/BIG.BIN", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
    for (size_t done = 0; done < FileSize(); done += block.size()) out << block;
  }
  const int rounds = bench::Iterations(5);
  std::vector<double> none, stopped, reading;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      for (auto [watching, times] :
           {std::pair{Watching::kNone, &none}, std::pair{Watching::kStopped, &stopped},
            std::pair{Watching::kReading, &reading}}) {
        const double seconds = Download(demo, watching);
        if (seconds < 0) {
          state.SkipWithError(("a download step failed: " + std::to_string(seconds)).c_str());
          return;
        }
        times->push_back(seconds);
      }
    }
    state.SetIterationTime(Median(none));
  }
  const double megabytes = static_cast<double>(FileSize()) / (1 << 20);
  state.counters["megabytes"] = megabytes;
  state.counters["rounds"] = rounds;
  state.counters["none_mb_s"] = megabytes / Median(none);
  state.counters["stopped_mb_s"] = megabytes / Median(stopped);
  state.counters["reading_mb_s"] = megabytes / Median(reading);
}
BENCHMARK(BM_WatchedDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace korvante

BENCHMARK_MAIN();
