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
//   KORVANTE_BENCH_SHORT=1 bench_transfer   (1 MB: only that it runs)
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/socat_door.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zmodem_bbs.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::DoorOptions;
using test::DoorProcess;

constexpr int kTimeoutMs = 300000;
constexpr int kStepMs = 20000;

size_t FileSize() {
  const char* shortRun = std::getenv("KORVANTE_BENCH_SHORT");
  return shortRun != nullptr && std::string(shortRun) == "1" ? (1u << 20) : (64u << 20);
}

void WriteRandom(const std::string& path, size_t size) {
  std::mt19937_64 random(8);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = random();
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

bool SameFile(const std::string& a, const std::string& b) {
  return test::ReadFileText(a) == test::ReadFileText(b);
}

// socat listening on a free loopback port with `then` as its other side;
// the port, or 0.
int ListenWith(std::unique_ptr<DoorProcess>* listener, const std::string& socat,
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
std::optional<double> Pair(const std::string& socat, const std::vector<std::string>& options,
                           const std::string& receiver, const std::string& receiverDir,
                           const std::vector<std::string>& senderOptions, const std::string& sender) {
  std::unique_ptr<DoorProcess> listener;
  const int port = ListenWith(&listener, socat, options, receiver, receiverDir);
  if (port == 0) return std::nullopt;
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
std::optional<DoorRun> ThroughDoor(test::ZmodemBbs& bbs, int port, Drive drive) {
  test::TelnetClient caller(port);
  if (!caller.ok() || !test::ZmodemBbs::Begin(caller, "UPLOADS", kStepMs)) return std::nullopt;
  const double cpuBefore = bbs.door().DoorCpuSeconds();
  std::optional<test::TelnetClient::Run> run = drive(caller);
  const double cpuAfter = bbs.door().DoorCpuSeconds();
  caller.Close();
  bbs.door().DoorExit(kStepMs);
  if (!run || run->status != 0 || cpuBefore < 0 || cpuAfter < 0) return std::nullopt;
  return DoorRun{run->seconds, cpuAfter - cpuBefore};
}

void BM_Transfer(benchmark::State& state) {
  const std::string socat = test::FindTool("socat");
  const std::string sz = test::FindTool("sz"), rz = test::FindTool("rz");
  if (socat.empty() || sz.empty() || rz.empty()) {
    state.SkipWithError("socat and lrzsz (sz, rz) are needed");
    return;
  }
  const size_t size = FileSize();
  const double megabytes = static_cast<double>(size) / (1 << 20);
  test::TempDir work("kvt-bench");
  for (const char* dir : {"copy", "direct"}) fs::create_directories(work / dir);
  const std::string source = work / "BIG.BIN";
  WriteRandom(source, size);
  const std::string transfer = test::BinaryDir() + "/korvante-transfer";
  const bool haveTransfer = ::access(transfer.c_str(), X_OK) == 0;

  for (auto _ : state) {
    const auto start = Clock::now();
    // One way, in large blocks: as fast as bytes cross the loopback at all.
    std::optional<double> copy =
        Pair(socat, {"-u", "-b", "131072"}, "CREATE:" + work / "copy/BIG.BIN", work.path(),
             {"-U", "-b", "131072"}, "OPEN:" + source);
    // sz and rz on the sockets themselves (nofork: socat only connects).
    std::optional<double> direct = Pair(socat, {}, "EXEC:" + rz + " -q -b -y,nofork", work / "direct",
                                        {}, "EXEC:" + sz + " -q -b " + source + ",nofork");
    if (!copy || !SameFile(source, work / "copy/BIG.BIN") || !direct ||
        !SameFile(source, work / "direct/BIG.BIN")) {
      state.SkipWithError("socat or lrzsz direct failed");
      return;
    }
    state.counters["socat_mb_s"] = megabytes / *copy;
    state.counters["lrzsz_mb_s"] = megabytes / *direct;

    // The relay alone: cat on the door's side, head on the caller's.
    {
      test::ZmodemBbs bbs("kvt-bc");
      const std::string size_text = std::to_string(size);
      bbs.WriteFile("down.sh", "#!/bin/sh\nexec cat '" + source + "'\n");
      ::chmod(bbs.Path("down.sh").c_str(), 0755);
      const int port = bbs.Listen(socat, bbs.Path("down.sh"));
      std::optional<DoorRun> down = ThroughDoor(bbs, port, [&](test::TelnetClient& caller) {
        return std::optional(caller.RunProgram(
            {"/bin/sh", "-c", "exec head -c " + size_text + " > '" + bbs.Path("got") + "'"}, "",
            bbs.Path("caller.err"), caller.data().size(), 0));
      });
      if (!down || !SameFile(source, bbs.Path("got"))) {
        state.SkipWithError("the plain copy through the door failed");
        return;
      }
      state.counters["door_copy_mb_s"] = megabytes / down->seconds;
      state.counters["door_copy_cpu_ms_per_mb"] = 1000 * down->cpuSeconds / megabytes;
    }

    if (haveTransfer) {
      test::ZmodemBbs bbs("kvt-bz");
      bbs.WriteFile("GAMES/BIG.BIN", test::ReadFileText(source));
      fs::create_directories(bbs.Path("caller"));
      const int port = bbs.Listen(socat, transfer);
      std::optional<DoorRun> down = ThroughDoor(bbs, port, [&](test::TelnetClient& caller) {
        std::optional<test::TelnetClient::Run> run;
        size_t at = caller.data().size();
        if (!caller.WaitFor("File to download", kStepMs, at) || !caller.Send("BIG.BIN\r") ||
            !caller.WaitFor("BIG.BIN", kStepMs, at) || !caller.Send("\r")) {
          return run;
        }
        const std::string start = "Start your ZMODEM download now.";
        if (!caller.WaitFor(start, kStepMs, at)) return run;
        const size_t from = caller.data().find(start, at) + start.size();
        run = caller.RunProgram({rz, "-q", "-b", "-y"}, bbs.Path("caller"), bbs.Path("caller.err"), from,
                                0);
        return run;
      });
      if (!down || !SameFile(source, bbs.Path("caller/BIG.BIN"))) {
        state.SkipWithError("the download through the door failed");
        return;
      }
      state.counters["door_down_mb_s"] = megabytes / down->seconds;
      state.counters["door_down_cpu_ms_per_mb"] = 1000 * down->cpuSeconds / megabytes;

      fs::copy_file(source, bbs.Path("caller/UP.BIN"));
      std::optional<DoorRun> up = ThroughDoor(bbs, port, [&](test::TelnetClient& caller) {
        std::optional<test::TelnetClient::Run> run;
        size_t at = caller.data().size();
        if (!caller.WaitFor("File to download", kStepMs, at) || !caller.Send("\r")) return run;
        const std::string start = "Start your ZMODEM upload now";
        if (!caller.WaitFor(start, kStepMs, at)) return run;
        const size_t from = caller.data().find(start, at) + start.size();
        run = caller.RunProgram({sz, "-q", "-b", "UP.BIN"}, bbs.Path("caller"), bbs.Path("caller.err"),
                                from, 0);
        return run;
      });
      if (!up || !SameFile(source, bbs.Path("UPLOADS/UP.BIN"))) {
        state.SkipWithError("the upload through the door failed");
        return;
      }
      state.counters["door_up_mb_s"] = megabytes / up->seconds;
      state.counters["door_up_cpu_ms_per_mb"] = 1000 * up->cpuSeconds / megabytes;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["megabytes"] = megabytes;
  state.counters["have_transfer"] = haveTransfer ? 1 : 0;
}
BENCHMARK(BM_Transfer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace korvante

BENCHMARK_MAIN();
