// The new-files list over 100 areas of 1,000 new entries each, written to a
// caller stream that is thrown away, against a plain loop that reads the same
// records the same way. The ratio of the two is the list's overhead over its
// reads (the aim is 2 or less).
//
// The usual case besides: 100 areas of 1,000 entries of which only the three
// at the head are new, once in 1992 and once in 2026 (the caller last called
// the day before; the rest of each list is older).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "bbsdata/user_file.h"
#include "bench/new_files_bbs.h"
#include "bench/run_length.h"
#include "newfiles/new_files.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "platform/multitasker.h"
#include "platform/platform.h"
#include "terminal/console.h"
#include "terminal/modules.h"
#include "tests/support/count.h"
#include "tools/fixture/bbs_builder.h"
#include "tools/fixture/temp_dir.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
using test::CountOf;

using bench::kAreas;
using bench::kEntriesPerArea;

// What the areas hold.
enum class Shape {
  kAllNew,      // 1,000 entries of 1992, all new
  kFewNew1992,  // 3 new at the head of 1,000, today 31 December 1992
  kFewNew2026,  // 3 new at the head of 1,000, today 23 December 2026
};

fx::Date3 DaysBefore(int year, int month, int day, int back) {
  // Whole months of 28 days back keep the arithmetic simple and the dates real.
  while (back >= day) {
    back -= day;
    if (--month == 0) {
      month = 12;
      --year;
    }
    day = 28;
  }
  return {static_cast<uint8_t>(year % 100), static_cast<uint8_t>(month),
          static_cast<uint8_t>(day - back)};
}

class BenchBbs {
 public:
  explicit BenchBbs(Shape shape) : shape_(shape) {
    if (dir_.path().empty()) abort();
    root_ = dir_.path();
    const bool modern = shape == Shape::kFewNew2026;
    today_ = modern ? DosDate{2026, 12, 23} : DosDate{1992, 12, 31};
    fx::ConfigLayout config;
    config.lastCallDate = shape == Shape::kAllNew
                              ? fx::Date3{92, 1, 1}
                              : DaysBefore(today_.year, today_.month, today_.day, 1);
    config.ansiGraphics = 1;
    config.logonHour = 12;
    config.timeLimit = 600;
    config.inactivityTimeout = 0;
    fx::UserLayout user;
    user.pageLength = 255;
    auto dateAdded = [&](int e) {
      if (shape == Shape::kAllNew) return bench::AllNewDate(e);
      // Inserted oldest first: one entry a day back to two days ago, then
      // three of yesterday and today.
      int back = e < kEntriesPerArea - 3 ? kEntriesPerArea - 3 - e + 1 : (e % 2);
      return DaysBefore(today_.year, today_.month, today_.day, back);
    };
    if (!bench::WriteNewFilesBbs(root_, config, user, dateAdded)) abort();
    fake_ = std::make_unique<FakePlatform>(root_);
  }

  // Makes this BBS the one the door's modules work on.
  bool Activate() {
    InstallPlatform(fake_.get());
    ResetExitHandlers();
    fake_->SetCurrentDirectory("C:\\BBS\\NODE1");
    fake_->SetClock(today_, DosTime{12, 0, 0, 0});
    fake_->SetCallerAnsi(true);
    InitModules();
    SetDirectVideo(false);
    SetHomeDirectory("C:\\BBS\\NODE1\\");
    bool ok = LoadBbsFiles() && OpenUserFile();
    if (ok) ReadUser(user_, 1);
    SetWindow(1, 1, 80, 24);
    return ok;
  }

  int newPerArea() const { return shape_ == Shape::kAllNew ? kEntriesPerArea : 3; }
  const UserRecord& user() const { return user_; }
  FakePlatform& fake() { return *fake_; }

 private:
  Shape shape_;
  DosDate today_;
  fx::TempDir dir_{"korvante-bench"};  // first, so that it goes last
  std::string root_;
  std::unique_ptr<FakePlatform> fake_;
  UserRecord user_;
};

BenchBbs& Bbs(Shape shape = Shape::kAllNew) {
  static std::map<Shape, std::unique_ptr<BenchBbs>> made;
  std::unique_ptr<BenchBbs>& bbs = made[shape];
  if (!bbs) bbs = std::make_unique<BenchBbs>(shape);
  return *bbs;
}

// The list itself, with a key waiting for each "--more--" pause and for the
// closing ENTER pause (the keys arrive only while the door waits, so the
// abort test between rows never sees them).
void BM_NewFilesList(benchmark::State& state) {
  BenchBbs& bbs = Bbs(static_cast<Shape>(state.range(0)));
  if (!bbs.Activate()) {
    state.SkipWithError("demo BBS did not load");
    return;
  }
  const int listed = kAreas * bbs.newPerArea();
  // Twice the pauses the list makes: a spare key is only ever read and dropped.
  // A full window pauses too (its first line kept in view), so a page is at
  // most the window's height less one line.
  const int page = std::min<int>(bbs.user().pageLength(), WindowHeight() - 1);
  const int pauses = 2 * (kAreas * (bbs.newPerArea() + 2) / page + 2);
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bbs.fake().ClearCallerOutput();
    for (int i = 1; i <= pauses; ++i) bbs.fake().TypeAfterTicks(2 * i, "x");
    state.ResumeTiming();
    try {
      NewFilesList(bbs.user());
    } catch (const ProgramExit&) {
      state.SkipWithError("the list ended the door");
      return;
    }
    state.PauseTiming();
    rows += listed;
    if (rows == listed) {
      // Every new entry listed, nothing more.
      if (CountOf(bbs.fake().CallerOutput(), ".ZIP") != listed) {
        state.SkipWithError("the list did not show exactly the new entries");
        break;
      }
    }
    while (KeyWaiting()) ReadKeyChar();  // keys no pause used
    bbs.fake().ClearCallerOutput();
    state.ResumeTiming();
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The same records read the same way, with nothing written.
void BM_PlainReadLoop(benchmark::State& state) {
  BenchBbs& bbs = Bbs();
  if (!bbs.Activate()) {
    state.SkipWithError("demo BBS did not load");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    LoadFileAreas();
    for (FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
      if (!OpenDirectory(area->name)) continue;
      FileEntry entry;
      for (int32_t r = NewestEntry(); r != 0; r = entry.next()) {
        ReadEntry(r, entry);
        benchmark::DoNotOptimize(entry.raw.data());
        ++read;
      }
      CloseDirectory();
    }
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_NewFilesList)
    ->Arg(static_cast<int>(Shape::kAllNew))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::MinSeconds(2.0));
// The usual case: few new entries at the head of long lists.
BENCHMARK(BM_NewFilesList)
    ->ArgName("few_new")
    ->Arg(static_cast<int>(Shape::kFewNew1992))
    ->Arg(static_cast<int>(Shape::kFewNew2026))
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(2.0));

// Keeps each benchmark's time per iteration for the closing ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const std::string& args = run.run_name.args;
        times[run.run_name.function_name + (args.empty() ? "" : "/" + args)] =
            run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace korvante

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  korvante::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto list = reporter.times.find("BM_NewFilesList/0");
  auto plain = reporter.times.find("BM_PlainReadLoop");
  if (list != reporter.times.end() && plain != reporter.times.end() && plain->second > 0) {
    std::printf("new-files list / plain read loop: %.2f (aim <= 2)\n",
                list->second / plain->second);
  }
  benchmark::Shutdown();
  return 0;
}
