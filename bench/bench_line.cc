// File transfers over distant and slow lines: the kit's delay line (a
// bandwidth cap and a one-way delay) between the two ends. On each fast line,
// in the same run and with the same random file: socat copying it through
// the line (the line's limit), lrzsz's sz straight to rz, and through the
// real door with telnet on, korvante-transfer to the caller's rz and the
// caller's sz to korvante-transfer. On a 2,400 bit/s line, the rate a
// download through the door reaches.
//
//   bench_line [benchmark options]
//   KORVANTE_BENCH_SHORT=1 bench_line   (1 MB per fast line, a tiny file on
//                                        a faster slow line: only that it runs)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/run_length.h"
#include "bench/transfer_runs.h"
#include "tests/support/delay_line.h"
#include "tests/support/socket_bbs.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using bench::Answer;
using bench::Clock;
using bench::DoorRun;
using bench::Median;
using bench::Pair;
using bench::SameFile;
using bench::ThroughDoor;
using test::DelayLine;
using test::LineShape;

struct FastLine {
  const char* name;
  double megabitsPerSecond;
  int roundTripMs;
  size_t megabytes;  // lasts a few seconds at the line's rate
};
const FastLine kFastLines[] = {{"100 Mbit/s, 100 ms", 100, 100, 48},
                               {"1 Gbit/s, 20 ms", 1000, 20, 384}};

// What a test's tools and the transfer program need; empty when all is there.
std::string Missing(std::string* socat, std::string* sz, std::string* rz, std::string* transfer) {
  *socat = test::FindTool("socat");
  *sz = test::FindTool("sz");
  *rz = test::FindTool("rz");
  *transfer = test::BinaryDir() + "/korvante-transfer";
  if (socat->empty() || sz->empty() || rz->empty()) return "socat and lrzsz (sz, rz) are needed";
  if (!fs::exists(*transfer)) return "korvante-transfer is not built";
  return {};
}

// A download (rz at the caller's end) or an upload (sz) through the door,
// reached through line; the caller's program's run, or nullopt.
std::optional<DoorRun> DoorTransfer(test::SocketBbs& bbs, int doorPort, const LineShape& shape,
                                    bool download, const std::string& program,
                                    const std::string& name) {
  DelayLine line(doorPort, shape);
  if (!line.ok()) return std::nullopt;
  return ThroughDoor(bbs, line.port(), [&](test::TelnetClient& caller) {
    if (download) {
      return Answer(caller, name + "\r\r", "Start your ZMODEM download now.",
                    {program, "-q", "-b", "-y"}, bbs.Path("caller"), bbs.Path("caller.err"));
    }
    return Answer(caller, "\r", "Start your ZMODEM upload now", {program, "-q", "-b", name},
                  bbs.Path("caller"), bbs.Path("caller.err"));
  });
}

void BM_FastLine(benchmark::State& state) {
  const FastLine& line = kFastLines[state.range(0)];
  std::string socat, sz, rz, transfer;
  if (std::string why = Missing(&socat, &sz, &rz, &transfer); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  LineShape shape;
  shape.bytesPerSecond = line.megabitsPerSecond * 1e6 / 8;
  shape.oneWayDelayMs = line.roundTripMs / 2;
  const size_t size = bench::ShortRun() ? (1u << 20) : line.megabytes << 20;
  const double megabytes = static_cast<double>(size) / (1 << 20);
  const int rounds = bench::Iterations(3);
  test::TempDir work("kvt-bench-line");
  for (const char* dir : {"copy", "direct"}) fs::create_directories(work / dir);
  const std::string source = work / "BIG.BIN";
  bench::WriteRandom(source, size);
  test::SocketBbs bbs("kvt-bl", {{"GAMES", {}}, {"UPLOADS", {}}});
  fs::create_directories(bbs.Path("caller"));
  fs::create_hard_link(source, bbs.Path("GAMES/BIG.BIN"));
  fs::create_hard_link(source, bbs.Path("caller/UP.BIN"));
  const int port = bbs.Listen(socat, transfer);
  if (port == 0) {
    state.SkipWithError("socat did not listen for the door");
    return;
  }

  bench::Figures copy, direct, down, up;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      std::error_code ignored;  // what the round before received
      for (const std::string& got : {work / "copy/BIG.BIN", work / "direct/BIG.BIN",
                                     bbs.Path("caller/BIG.BIN"), bbs.Path("UPLOADS/UP.BIN")}) {
        fs::remove(got, ignored);
      }
      std::optional<double> copied =
          Pair(socat, {"-u", "-b", "131072"}, "CREATE:" + work / "copy/BIG.BIN", work.path(),
               {"-U", "-b", "131072"}, "OPEN:" + source, &shape);
      std::optional<double> sent =
          Pair(socat, {}, "EXEC:" + rz + " -q -b -y,nofork", work / "direct", {},
               "EXEC:" + sz + " -q -b " + source + ",nofork", &shape);
      if (!copied || !SameFile(source, work / "copy/BIG.BIN") || !sent ||
          !SameFile(source, work / "direct/BIG.BIN")) {
        state.SkipWithError("socat or lrzsz direct failed over the line");
        return;
      }
      copy.Add(*copied);
      direct.Add(*sent);
      std::optional<DoorRun> d = DoorTransfer(bbs, port, shape, true, rz, "BIG.BIN");
      if (!d || !SameFile(source, bbs.Path("caller/BIG.BIN"))) {
        state.SkipWithError("the download through the door failed over the line");
        return;
      }
      down.Add(d->seconds);
      std::optional<DoorRun> u = DoorTransfer(bbs, port, shape, false, sz, "UP.BIN");
      if (!u || !SameFile(source, bbs.Path("UPLOADS/UP.BIN"))) {
        state.SkipWithError("the upload through the door failed over the line");
        return;
      }
      up.Add(u->seconds);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["line_mb_s"] = shape.bytesPerSecond / (1 << 20);
  state.counters["copy_mb_s"] = megabytes / Median(copy.seconds);
  state.counters["lrzsz_mb_s"] = megabytes / Median(direct.seconds);
  state.counters["door_down_mb_s"] = megabytes / Median(down.seconds);
  state.counters["door_up_mb_s"] = megabytes / Median(up.seconds);
  state.counters["megabytes"] = megabytes;
  state.counters["round_trip_ms"] = line.roundTripMs;
}
BENCHMARK(BM_FastLine)
    ->DenseRange(0, 1)
    ->ArgName("line")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A download through the door at 2,400 bit/s, of a file larger than the
// first window (in a short run, 19,200 bit/s
// and a smaller file, so the menus pass quickly): the file's bytes over the
// caller's program's time, against the line's rate.
void BM_SlowLine(benchmark::State& state) {
  std::string socat, sz, rz, transfer;
  if (std::string why = Missing(&socat, &sz, &rz, &transfer); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  LineShape shape;
  shape.bytesPerSecond = bench::ShortRun() ? 2400 : 300;
  const size_t size = bench::ShortRun() ? 2048 : 32768;  // past the first window
  test::SocketBbs bbs("kvt-bs", {{"GAMES", {}}, {"UPLOADS", {}}});
  fs::create_directories(bbs.Path("caller"));
  bench::WriteRandom(bbs.Path("GAMES/SMALL.BIN"), size);
  const int port = bbs.Listen(socat, transfer);
  if (port == 0) {
    state.SkipWithError("socat did not listen for the door");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove(bbs.Path("caller/SMALL.BIN"), ignored);
    std::optional<DoorRun> d = DoorTransfer(bbs, port, shape, true, rz, "SMALL.BIN");
    if (!d || !SameFile(bbs.Path("GAMES/SMALL.BIN"), bbs.Path("caller/SMALL.BIN"))) {
      state.SkipWithError("the download through the door failed on the slow line");
      return;
    }
    seconds = d->seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["line_bytes_s"] = shape.bytesPerSecond;
  state.counters["door_down_bytes_s"] = static_cast<double>(size) / seconds;
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SlowLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace korvante

BENCHMARK_MAIN();
