// Eight nodes (processes) each adding 500 entries to one directory file with
// multinode locking on (nodeCount 2), against one node adding all 4,000: the
// ratio of the wall times shows what the locking between nodes costs.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/modules.h"
#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "bench/run_length.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "tools/fixture/bbs_builder.h"
#include "tools/fixture/temp_dir.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
constexpr int kTotal = 4000;

// A node's waits for the lock really sleep (the other nodes are processes).
// A tick is 55 ms as on the host; the benchmark also runs with a shorter
// sleep to show how much of the cost is the length of one wait.
int gMillisecondsPerTick = 55;

class SleepingPlatform : public FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  void Idle(int ticks) override {
    poll(nullptr, 0, std::max(ticks, 1) * gMillisecondsPerTick);
    FakePlatform::Idle(ticks);
  }
};

std::string NameFor(int node, int i) {
  uint32_t v = static_cast<uint32_t>(node * 100000 + i) * 2654435761u;
  char name[16];
  snprintf(name, sizeof name, "%08X.ZP", v);
  return name;
}

std::unique_ptr<fixture::TempDir> MakeBbs() {
  auto dir = std::make_unique<fixture::TempDir>("korvante-bench-nodes");
  if (dir->path().empty()) abort();
  const std::string& root = dir->path();
  fs::create_directory(root + "/DATA");
  fixture::AreaLayout up;
  up.name = "UPLOADS";
  up.dirFilePath = "C:\\DATA\\";
  fixture::WriteFileBytes(root + "/DATA/FILEDIR.SL2", fixture::BuildFileDir({up}));
  fixture::WriteFileBytes(root + "/DATA/UPLOADS.SL2", fixture::BuildDirectoryFile({}, {}));
  return dir;
}

// One node's run in a child process: the number of entries it failed to add.
int RunNode(const std::string& root, int node, int count) {
  SleepingPlatform platform(root);
  InstallPlatform(&platform);
  ResetExitHandlers();
  InitDataModules();
  MutableConfig().dataPath = "C:\\DATA\\";
  SetMultinodeLocking(true);  // what LoadBbsFiles does for nodeCount 2
  LoadFileAreas();
  if (!OpenDirectory("UPLOADS")) return 255;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    FileEntry e;
    e.setFileName(NameFor(node, i));
    e.setDescription("concurrent upload");
    e.setDateAdded({92, 12, 31});
    if (AddEntry(e) == 0) ++failed;
  }
  CloseDirectory();
  return std::min(failed, 254);
}

// Wall seconds for `nodes` processes adding kTotal / nodes entries each.
double TimeNodes(int nodes, int* failures) {
  const std::unique_ptr<fixture::TempDir> bbs = MakeBbs();
  const std::string& root = bbs->path();
  fflush(nullptr);
  auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int node = 0; node < nodes; ++node) {
    pid_t pid = fork();
    if (pid == 0) _exit(RunNode(root, node, kTotal / nodes));
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    *failures += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds;
}

void BM_ConcurrentAdd(benchmark::State& state) {
  gMillisecondsPerTick = static_cast<int>(state.range(0));
  double one = 0, eight = 0;
  int failures = 0;
  for (auto _ : state) {
    one += TimeNodes(1, &failures);
    eight += TimeNodes(8, &failures);
    state.SetIterationTime(one + eight);
  }
  if (failures != 0) state.SkipWithError("entries were not added");
  double n = static_cast<double>(state.iterations());
  state.counters["one_node_s"] = one / n;
  state.counters["eight_nodes_s"] = eight / n;
  state.counters["ratio"] = one > 0 ? eight / one : 0;
}
BENCHMARK(BM_ConcurrentAdd)
    ->ArgName("ms_per_tick")
    ->Arg(55)
    ->Arg(1)
    ->Iterations(bench::Iterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvante

BENCHMARK_MAIN();
