// AddEntry into a directory of 100,000 entries with random names: record
// reads per insert against the depth of the name tree, and time per insert.
// Reads are counted by the test kit's file wrapper (FaultPlatform, which
// scripts nothing to fail here), so the door's own code carries no counters.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/modules.h"
#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "bench/run_length.h"
#include "platform/exit.h"
#include "tests/support/fault_file.h"
#include "tools/fixture/bbs_builder.h"
#include "tools/fixture/temp_dir.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;

// The same names in an in-memory tree of the same shape, to know the depth
// each insert reaches without reading the file.
class ShadowTree {
 public:
  // Depth of the new node (the root is depth 1); 0 when the name exists.
  int Insert(const std::string& name) {
    if (nodes_.empty()) {
      nodes_.push_back({name, -1, -1});
      return 1;
    }
    int depth = 1;
    size_t cur = 0;
    for (;;) {
      int c = Compare(name, nodes_[cur].name);
      if (c == 0) return 0;
      int& link = c < 0 ? nodes_[cur].left : nodes_[cur].right;
      ++depth;
      if (link < 0) {
        link = static_cast<int>(nodes_.size());
        nodes_.push_back({name, -1, -1});
        return depth;
      }
      cur = static_cast<size_t>(link);
    }
  }

 private:
  static int Compare(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  struct Node {
    std::string name;
    int left, right;
  };
  std::vector<Node> nodes_;
};

std::string RandomName(std::mt19937& rng) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  std::string name;
  for (int i = 0; i < 8; ++i) name += kChars[pick(rng)];
  return name + ".ZIP";
}

struct World {
  fixture::TempDir dir{"korvante-bench-add"};  // first, so that it goes last
  std::string root;
  std::unique_ptr<test::FaultPlatform> platform;
  std::shared_ptr<test::FileScript> calls;  // every file's reads and writes
  ShadowTree shadow;
  std::mt19937 rng{1992};
  ~World() {
    CloseDirectory();
    FreeFileAreas();
    InstallPlatform(nullptr);
    platform.reset();
  }
};

World& SetUpWorld() {
  static World world;
  static bool ready = [] {
    World* w = &world;
    if (w->dir.path().empty()) abort();
    w->root = w->dir.path();
    fs::create_directory(w->root + "/DATA");
    fixture::AreaLayout up;
    up.name = "UPLOADS";
    up.dirFilePath = "C:\\DATA\\";
    fixture::WriteFileBytes(w->root + "/DATA/FILEDIR.SL2", fixture::BuildFileDir({up}));

    std::vector<fixture::EntryLayout> entries;
    std::set<std::string> used;
    std::uniform_int_distribution<int> day(1, 28), month(1, 12), year(89, 92);
    while (entries.size() < 100000) {
      std::string name = RandomName(w->rng);
      if (!used.insert(name).second) continue;
      fixture::EntryLayout e;
      e.fileName = name;
      e.description = "benchmark entry";
      e.dateAdded = {static_cast<uint8_t>(year(w->rng)), static_cast<uint8_t>(month(w->rng)),
                     static_cast<uint8_t>(day(w->rng))};
      entries.push_back(e);
      w->shadow.Insert(name);
    }
    fixture::WriteFileBytes(w->root + "/DATA/UPLOADS.SL2",
                            fixture::BuildDirectoryFile({}, entries));

    w->platform = std::make_unique<test::FaultPlatform>(w->root);
    w->calls = w->platform->ScriptEveryFile();
    InstallPlatform(w->platform.get());
    ResetExitHandlers();
    InitDataModules();
    MutableConfig().dataPath = "C:\\DATA\\";
    LoadFileAreas();
    if (!OpenDirectory("UPLOADS")) abort();
    return true;
  }();
  (void)ready;  // the set-up runs once, at the first call
  return world;
}

// Each iteration adds one entry dated today (the upload case: the head of
// the date list) with a fresh random name.
void BM_AddEntry(benchmark::State& state) {
  World& w = SetUpWorld();
  SetMultinodeLocking(state.range(0) != 0);
  uint64_t reads = 0, writes = 0, depthSum = 0, added = 0;
  for (auto _ : state) {
    std::string name = RandomName(w.rng);
    FileEntry e;
    e.setFileName(name);
    e.setDescription("benchmark upload");
    e.setDateAdded({92, 12, 31});
    const int r0 = w.calls->reads, w0 = w.calls->writes;
    int32_t n = AddEntry(e);
    reads += static_cast<uint64_t>(w.calls->reads - r0);
    writes += static_cast<uint64_t>(w.calls->writes - w0);
    int depth = w.shadow.Insert(name);
    if (n != 0 && depth > 0) {
      ++added;
      depthSum += static_cast<uint64_t>(depth - 1);  // records above the new one
    }
    benchmark::DoNotOptimize(n);
  }
  double iterations = static_cast<double>(state.iterations());
  state.counters["reads_per_insert"] = static_cast<double>(reads) / iterations;
  state.counters["writes_per_insert"] = static_cast<double>(writes) / iterations;
  state.counters["tree_depth"] = added ? static_cast<double>(depthSum) / added : 0;
  state.counters["reads_minus_depth"] =
      added ? (static_cast<double>(reads) - static_cast<double>(depthSum)) / iterations : 0;
  SetMultinodeLocking(false);
}
BENCHMARK(BM_AddEntry)->ArgName("multinode")->Arg(0)->Arg(1)->Iterations(bench::Iterations(5000));

}  // namespace
}  // namespace korvante

BENCHMARK_MAIN();
