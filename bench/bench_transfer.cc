// File transfers over loopback TCP, all in one run with the same random
// file: socat copying it (what the line can carry at all), lrzsz's sz
// sending it straight to rz (the reference), and through the real door with
// telnet on, korvante-transfer as BIMODEM.COM on the door's side and lrzsz
// on the caller's behind a telnet client, in each direction. The door's CPU
// time during each transfer (the relay; the transfer program is its child)
// is read from /proc. A plain copy through the door (cat on the door's
// side) shows what the relay alone costs.
//
//   bench_transfer [benchmark options]
//   KORVANTE_BENCH_SHORT=1 bench_transfer   (1 MB, one round: only that it runs)
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/run_length.h"
#include "bench/transfer_runs.h"
#include "tests/support/door_process.h"
#include "tests/support/socat_door.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/socket_bbs.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using bench::Answer;
using bench::Clock;
using bench::DoorRun;
using bench::Figures;
using bench::Median;
using bench::Pair;
using bench::SameFile;
using bench::ThroughDoor;
using bench::WriteRandom;

size_t FileSize() { return bench::ShortRun() ? (1u << 20) : (64u << 20); }

void BM_Transfer(benchmark::State& state) {
  const std::string socat = test::FindTool("socat");
  const std::string sz = test::FindTool("sz"), rz = test::FindTool("rz");
  if (socat.empty() || sz.empty() || rz.empty()) {
    state.SkipWithError("socat and lrzsz (sz, rz) are needed");
    return;
  }
  const size_t size = FileSize();
  const double megabytes = static_cast<double>(size) / (1 << 20);
  // The machine may be busy with other work: each figure is the median of
  // rounds that take turns, so a burst of load hits all of them alike.
  const int rounds = bench::Iterations(5);
  test::TempDir work("kvt-bench");
  for (const char* dir : {"copy", "direct"}) fs::create_directories(work / dir);
  const std::string source = work / "BIG.BIN";
  WriteRandom(source, size);
  const std::string transfer = test::BinaryDir() + "/korvante-transfer";
  const bool haveTransfer = ::access(transfer.c_str(), X_OK) == 0;

  // The relay alone: cat on the door's side, head on the caller's.
  test::SocketBbs plain("kvt-bc", {{"UPLOADS", {}}});
  // Toward the caller unless the file "up" is there; then from the caller,
  // with "done" once it all came.
  plain.WriteFile("copy.sh", "#!/bin/sh\nif [ -e '" + plain.Path("up") + "' ]; then\n  head -c " +
                                 std::to_string(size) + " > '" + plain.Path("got") +
                                 "' && printf done\nelse\n  exec cat '" + source + "'\nfi\n");
  ::chmod(plain.Path("copy.sh").c_str(), 0755);
  const int plainPort = plain.Listen(socat, plain.Path("copy.sh"));
  // korvante-transfer against lrzsz.
  test::SocketBbs zmodem("kvt-bz", {{"GAMES", {}}, {"UPLOADS", {}}});
  fs::create_directories(zmodem.Path("caller"));
  fs::copy_file(source, zmodem.Path("GAMES/BIG.BIN"));
  fs::copy_file(source, zmodem.Path("caller/UP.BIN"));
  const int zmodemPort = haveTransfer ? zmodem.Listen(socat, transfer) : 0;
  if (plainPort == 0 || (haveTransfer && zmodemPort == 0)) {
    state.SkipWithError("socat did not listen for the door");
    return;
  }

  Figures copy, direct, doorCopy, doorCopyUp, doorDown, doorUp;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      // One way, in large blocks: as fast as bytes cross the loopback at all.
      std::optional<double> copied =
          Pair(socat, {"-u", "-b", "131072"}, "CREATE:" + work / "copy/BIG.BIN", work.path(),
               {"-U", "-b", "131072"}, "OPEN:" + source);
      // sz and rz on the sockets themselves (nofork: socat only connects).
      std::optional<double> sent =
          Pair(socat, {}, "EXEC:" + rz + " -q -b -y,nofork", work / "direct", {},
               "EXEC:" + sz + " -q -b " + source + ",nofork");
      if (!copied || !SameFile(source, work / "copy/BIG.BIN") || !sent ||
          !SameFile(source, work / "direct/BIG.BIN")) {
        state.SkipWithError("socat or lrzsz direct failed");
        return;
      }
      copy.Add(*copied);
      direct.Add(*sent);

      std::error_code ignored;  // the direction of the round before
      fs::remove(plain.Path("up"), ignored);
      std::optional<DoorRun> plainRun =
          ThroughDoor(plain, plainPort, [&](test::TelnetClient& caller) {
            return std::optional(caller.RunProgram(
                {"/bin/sh", "-c",
                 "exec head -c " + std::to_string(size) + " > '" + plain.Path("got") + "'"},
                "", plain.Path("caller.err"), caller.data().size(), 0));
          });
      if (!plainRun || !SameFile(source, plain.Path("got"))) {
        state.SkipWithError("the plain copy through the door failed");
        return;
      }
      doorCopy.Add(plainRun->seconds, plainRun->cpuSeconds);
      plain.WriteFile("up", "");
      fs::remove(plain.Path("got"), ignored);
      plainRun = ThroughDoor(plain, plainPort, [&](test::TelnetClient& caller) {
        return std::optional(
            caller.RunProgram({"/bin/sh", "-c", "cat '" + source + "' && head -c 4 > /dev/null"},
                              "", plain.Path("caller.err"), caller.data().size(), 0));
      });
      if (!plainRun || !SameFile(source, plain.Path("got"))) {
        state.SkipWithError("the plain copy from the caller through the door failed");
        return;
      }
      doorCopyUp.Add(plainRun->seconds, plainRun->cpuSeconds);
      if (!haveTransfer) continue;

      std::optional<DoorRun> down =
          ThroughDoor(zmodem, zmodemPort, [&](test::TelnetClient& caller) {
            return Answer(caller, "BIG.BIN\r\r", "Start your ZMODEM download now.",
                          {rz, "-q", "-b", "-y"}, zmodem.Path("caller"), zmodem.Path("caller.err"));
          });
      if (!down || !SameFile(source, zmodem.Path("caller/BIG.BIN"))) {
        state.SkipWithError("the download through the door failed");
        return;
      }
      doorDown.Add(down->seconds, down->cpuSeconds);

      fs::remove(zmodem.Path("UPLOADS/UP.BIN"), ignored);  // the upload of the round before
      std::optional<DoorRun> up = ThroughDoor(zmodem, zmodemPort, [&](test::TelnetClient& caller) {
        return Answer(caller, "\r", "Start your ZMODEM upload now", {sz, "-q", "-b", "UP.BIN"},
                      zmodem.Path("caller"), zmodem.Path("caller.err"));
      });
      if (!up || !SameFile(source, zmodem.Path("UPLOADS/UP.BIN"))) {
        state.SkipWithError("the upload through the door failed");
        return;
      }
      doorUp.Add(up->seconds, up->cpuSeconds);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["socat_mb_s"] = megabytes / Median(copy.seconds);
  state.counters["lrzsz_mb_s"] = megabytes / Median(direct.seconds);
  state.counters["door_copy_mb_s"] = megabytes / Median(doorCopy.seconds);
  state.counters["door_copy_cpu_ms_per_mb"] = 1000 * Median(doorCopy.cpuSeconds) / megabytes;
  state.counters["door_copy_up_mb_s"] = megabytes / Median(doorCopyUp.seconds);
  state.counters["door_copy_up_cpu_ms_per_mb"] = 1000 * Median(doorCopyUp.cpuSeconds) / megabytes;
  if (haveTransfer) {
    state.counters["door_down_mb_s"] = megabytes / Median(doorDown.seconds);
    state.counters["door_down_cpu_ms_per_mb"] = 1000 * Median(doorDown.cpuSeconds) / megabytes;
    state.counters["door_up_mb_s"] = megabytes / Median(doorUp.seconds);
    state.counters["door_up_cpu_ms_per_mb"] = 1000 * Median(doorUp.cpuSeconds) / megabytes;
  }
  state.counters["megabytes"] = megabytes;
  state.counters["rounds"] = rounds;
  state.counters["have_transfer"] = haveTransfer ? 1 : 0;
}
BENCHMARK(BM_Transfer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace korvante

BENCHMARK_MAIN();
