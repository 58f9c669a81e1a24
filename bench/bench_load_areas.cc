// LoadFileAreas of a FILEDIR.SL2 with 1,000 areas inserted in random order.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/modules.h"
#include "bbsdata/config.h"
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

// Times how long LoadFileAreas takes to read a generated area list. SetUpWorld writes the list
// into a temporary directory and installs a FakePlatform rooted there, and the timed loop then
// loads it and walks the result. The area list and the installed platform are shared by the whole
// process, so a world is taken down in a fixed order: free the list, uninstall the platform, then
// destroy it.
struct World {
  std::unique_ptr<fixture::TempDir> dir;  // first, so that it goes last
  std::string root;
  std::unique_ptr<FakePlatform> platform;
  ~World() {
    FreeFileAreas();
    InstallPlatform(nullptr);
    platform.reset();
  }
};

World& SetUpWorld(int areaCount, bool inNameOrder) {
  static World world;
  if (world.platform) {
    FreeFileAreas();
    InstallPlatform(nullptr);
    world.platform.reset();
  }
  world.dir = std::make_unique<fixture::TempDir>("korvante-bench-areas");
  if (world.dir->path().empty()) abort();
  world.root = world.dir->path();
  fs::create_directory(world.root + "/DATA");
  std::vector<fixture::AreaLayout> areas;
  for (int i = 0; i < areaCount; ++i) {
    fixture::AreaLayout a;
    char name[16];
    // Zero padding makes name order equal creation order. Names stay unique up to 100,000 areas; i
    // = 100000 would give AR00000 again.
    snprintf(name, sizeof name, "AR%05d", i % 100000);
    a.name = name;
    a.dirFilePath = "C:\\BBS\\DIRS\\";
    a.description = "Area number " + std::to_string(i);
    a.filePath = "\\FILES\\" + a.name;
    areas.push_back(a);
  }
  // The fixed seed gives each run the same insertion order, so timings can be compared.
  if (!inNameOrder) std::shuffle(areas.begin(), areas.end(), std::mt19937(87));
  fixture::WriteFileBytes(world.root + "/DATA/FILEDIR.SL2", fixture::BuildFileDir(areas));
  world.platform = std::make_unique<FakePlatform>(world.root);
  InstallPlatform(world.platform.get());
  ResetExitHandlers();
  InitDataModules();
  MutableConfig().dataPath = "C:\\DATA\\";
  return world;
}

// range(0): areas; range(1): 1 when added in name order (a chain as deep as
// the list), 0 for random order.
void BM_LoadFileAreas(benchmark::State& state) {
  SetUpWorld(static_cast<int>(state.range(0)), state.range(1) != 0);
  size_t loaded = 0;
  for (auto _ : state) {
    LoadFileAreas();
    // Restarts for each load, so the check after the loop sees the last load only; areas left over
    // from an earlier load would push it past the expected count.
    loaded = 0;
    for (FileArea* a = FileAreaList(); a != nullptr; a = a->next) ++loaded;
    benchmark::DoNotOptimize(loaded);
  }
  if (loaded != static_cast<size_t>(state.range(0))) state.SkipWithError("areas missing");
  state.counters["areas"] = static_cast<double>(loaded);
  // Counts areas, not loads: 10 iterations over 1,000 areas report 10,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoadFileAreas)
    ->ArgNames({"areas", "name_order"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::MinSeconds(0.5));

}  // namespace
}  // namespace korvante

BENCHMARK_MAIN();
