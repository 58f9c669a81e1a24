// The ZMODEM library's speed: our sender and receiver in memory (the cost
// of the protocol alone), and on a socket pair against lrzsz, with lrzsz's
// sz to rz measured in the same run as the reference (the door's transfers
// should be no slower than lrzsz direct).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/run_length.h"
#include "tests/support/temp_dir.h"
#include "tests/zmodem/line_driver.h"
#include "tests/zmodem/memory_peers.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace korvante {
namespace {

using namespace korvante::zmodem;

// Every benchmark here sends this many bytes, 32 * 1,048,576 = 33,554,432. DiskSource announces it
// as the file's size and the speeds are worked out from it, so it must match what Data() holds.
constexpr size_t kFileSize = 32 << 20;

// Made on the first call and kept until the program ends, so the in-memory run and the file on
// disk have the same bytes.
const test::Bytes& Data() {
  static const test::Bytes data = test::RandomBytes(kFileSize, 64);
  return data;
}

// A directory with the file to send, and one to receive into, made once
// for the whole run (outside the timings); what a run received is removed
// before the next.
struct Dirs {
  test::TempDir from{"zmodem-bench"};
  test::TempDir to{"zmodem-bench"};
  // Both directories are members, so they exist before this body runs. The stream is a temporary:
  // it closes at the end of the statement, and the file is flushed before a sender opens it.
  Dirs() {
    std::ofstream(from / "data.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(Data().data()),
               static_cast<std::streamsize>(Data().size()));
  }
};

Dirs& TheDirs() {
  static Dirs dirs;
  // Removing a file that is not there is no error, so the first call passes here too.
  std::filesystem::remove(dirs.to / "data.bin");
  return dirs;
}

// Reads the file with pread, as a transfer program would.
class DiskSource : public FileSource {
 public:
  explicit DiskSource(const std::string& path) : path_(path) {}
  ~DiskSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Offers one file: the second call returns false, which ends the batch. given_ is set before the
  // open, so a file that cannot be opened is not tried again.
  bool NextFile(FileInfo* info) override {
    if (given_) return false;
    given_ = true;
    fd_ = ::open(path_.c_str(), O_RDONLY);
    info->name = "data.bin";
    info->sizeKnown = true;
    info->size = kFileSize;
    return fd_ >= 0;
  }
  // The offset comes with each call and no file position is kept, so a read may go back to an
  // earlier place. A failed read gives -1.
  long Read(uint64_t offset, uint8_t* buffer, size_t size) override {
    return static_cast<long>(::pread(fd_, buffer, size, static_cast<off_t>(offset)));
  }
  void FileDone(const FileReport& report) override {
    complete = report.status == FileStatus::kComplete;
  }
  bool complete = false;

 private:
  std::string path_;
  int fd_ = -1;
  bool given_ = false;
};

class DiskSink : public FileSink {
 public:
  explicit DiskSink(const std::string& path) : path_(path) {}
  ~DiskSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // The offered name is not used; the data goes to path_, emptied first. A file that cannot be
  // opened is answered with a skip.
  FileAnswer OfferFile(const FileInfo&) override {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return fd_ >= 0 ? FileAnswer::Accept() : FileAnswer::Skip();
  }
  // A short write counts as a failure, just as -1 does.
  bool Write(uint64_t offset, std::span<const uint8_t> data) override {
    return ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(data.size());
  }
  void FileDone(const FileReport& report) override {
    complete = report.status == FileStatus::kComplete;
  }
  bool complete = false;

 private:
  std::string path_;
  int fd_ = -1;
};

void Check(benchmark::State& state, bool ok, const char* what) {
  if (!ok) state.SkipWithError(what);
}

void BM_ZmodemInMemory(benchmark::State& state) {
  // Makes the data before the loop, so that the first round's time does not include it.
  Data();
  for (auto _ : state) {
    test::MemorySource source({{"data.bin", Data()}});
    test::MemorySink sink;
    Sender sender(source, Options{});
    Receiver receiver(sink, Options{});
    const auto result = test::RunPair(sender, receiver, {}, 10000000, 1 << 20);
    // Compares the whole content, within the timed part.
    Check(state, result.receiver == Outcome::kDone && sink.files["data.bin"] == Data(),
          "not received");
  }
  // Three rounds give 3 * 33,554,432 = 100,663,296 bytes, which the library divides by the elapsed
  // time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
// Real time, as in the benchmarks below, where another process does part of the work and its CPU
// time would not show in this one's.
BENCHMARK(BM_ZmodemInMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(3))
    ->UseRealTime();

// lrzsz's sz to its rz on a socket pair: the reference.
void BM_LrzszSzToRz(benchmark::State& state) {
  if (!test::HaveProgram("sz") || !test::HaveProgram("rz")) return state.SkipWithError("no lrzsz");
  for (auto _ : state) {
    // The first call of TheDirs() writes the whole file, and later ones delete the received copy;
    // neither belongs in the figure.
    state.PauseTiming();
    Dirs& dirs = TheDirs();
    state.ResumeTiming();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
      return state.SkipWithError("no socket pair");
    // Each program gets one end, and this process closes its own copies once both are started: an
    // end left open here would keep the other program from seeing end of file.
    test::PeerProcess rz({"rz", "-q", "-y"}, dirs.to.path(), pair[0]);
    test::PeerProcess sz({"sz", "-q", "data.bin"}, dirs.from.path(), pair[1]);
    ::close(pair[0]);
    ::close(pair[1]);
    // sz is waited for first, with the long limit, since it runs as long as the transfer does; rz
    // then only has to finish.
    Check(state, sz.Wait(600000) == 0 && rz.Wait(5000) == 0, "lrzsz failed");
    Check(state, test::ReadFileText(dirs.to / "data.bin").size() == kFileSize, "not received");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LrzszSzToRz)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(3))
    ->UseRealTime();

void BM_OurSenderToRz(benchmark::State& state) {
  if (!test::HaveProgram("rz")) return state.SkipWithError("no lrzsz");
  for (auto _ : state) {
    state.PauseTiming();
    Dirs& dirs = TheDirs();
    state.ResumeTiming();
    DiskSource source(dirs.from / "data.bin");
    Sender sender(source, Options{});
    test::PeerProcess rz({"rz", "-q", "-y"}, dirs.to.path());
    const auto result = test::Drive(sender, rz.fd(), 600000);
    // Three things must hold: the session ended in order, the file itself was reported complete,
    // and rz exited with 0.
    Check(state, result.outcome == Outcome::kDone && source.complete && rz.Wait(5000) == 0,
          "not sent");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_OurSenderToRz)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(3))
    ->UseRealTime();

void BM_SzToOurReceiver(benchmark::State& state) {
  if (!test::HaveProgram("sz")) return state.SkipWithError("no lrzsz");
  for (auto _ : state) {
    state.PauseTiming();
    Dirs& dirs = TheDirs();
    state.ResumeTiming();
    // The file is created only when sz offers it, in OfferFile.
    DiskSink sink(dirs.to / "data.bin");
    Receiver receiver(sink, Options{});
    test::PeerProcess sz({"sz", "-q", "data.bin"}, dirs.from.path());
    const auto result = test::Drive(receiver, sz.fd(), 600000);
    Check(state, result.outcome == Outcome::kDone && sink.complete && sz.Wait(5000) == 0,
          "not received");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_SzToOurReceiver)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(3))
    ->UseRealTime();

}  // namespace
}  // namespace korvante

// Stands outside the namespaces because it defines main.
BENCHMARK_MAIN();
