// Fuzz target: the ZMODEM receiver fed by a hostile sender. Input:
// [choices][the sender's bytes]. The choices byte picks the escaping, how
// files are answered (accept, resume from a partial copy, skip) and how
// the bytes are split. What must hold whatever arrives: data is handed
// over in order from the accepted offset; each accepted file ends once;
// nothing is handed over after the end; the same bytes give the same
// result however the reads split them; the answers stay in proportion to
// what came; and once the time limits pass the session has ended.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zmodem/receiver.h"

using namespace korvante;
using namespace korvante::fuzz;
using namespace korvante::zmodem;

namespace {

class CheckingSink : public FileSink {
 public:
  explicit CheckingSink(uint8_t choices) : choices_(choices) {}

  FileAnswer OfferFile(const FileInfo& info) override {
    if (ended_) Fail("a file offered after the end");
    if (inFile_) Fail("a new file before the last one ended");
    log_ += "offer " + info.name + "\n";
    switch ((choices_ >> 1) % 4) {
      case 0: break;
      case 1:
        if (offers_++ % 2) {
          log_ += "skip\n";
          return FileAnswer::Skip();
        }
        break;
      case 2: next_ = 1000; break;
      default: log_ += "skip\n"; return FileAnswer::Skip();
    }
    inFile_ = true;
    log_ += "accept " + std::to_string(next_) + "\n";
    return FileAnswer::Accept(next_);
  }

  bool Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (ended_) Fail("data after the end");
    if (!inFile_) Fail("data for no accepted file");
    if (offset != next_) Fail("data out of order");
    if (data.empty()) Fail("an empty write");
    next_ += data.size();
    log_ += "data " + std::to_string(offset) + " " + std::to_string(data.size()) + "\n";
    // Every so often the disk is full.
    return !((choices_ & 0x20) && next_ > 5000);
  }

  void FileDone(const FileReport& report) override {
    if (ended_) Fail("a file ended after the end");
    if (!inFile_) Fail("an end of no accepted file");
    if (report.bytes != next_) Fail("the reported size is not what was written");
    inFile_ = false;
    next_ = 0;
    log_ += "done " + std::to_string(static_cast<int>(report.status)) + "\n";
  }

  void End() { ended_ = true; }
  const std::string& log() const { return log_; }

 private:
  uint8_t choices_;
  bool inFile_ = false;
  bool ended_ = false;
  uint64_t next_ = 0;
  int offers_ = 0;
  std::string log_;
};

struct Run {
  std::string log;
  std::vector<uint8_t> out;
  Outcome outcome;
};

Run Receive(uint8_t choices, std::span<const uint8_t> in, size_t piece) {
  Options options;
  options.escapeControl = choices & 1;
  options.maxErrors = 1 + (choices >> 6) * 5;
  CheckingSink sink(choices);
  Receiver receiver(sink, options);
  Run run;
  const uint64_t now = 1000;
  receiver.Start(now);
  for (size_t i = 0; i < in.size() && !receiver.Done(); i += piece) {
    receiver.Feed(in.subspan(i, std::min(piece, in.size() - i)), now);
    const auto out = receiver.Output();
    run.out.insert(run.out.end(), out.begin(), out.end());
    receiver.Consumed(out.size(), now);
  }
  if (run.out.size() > 64 * (in.size() + 8)) Fail("the answers outgrow what came");
  // The time limits are hard: a session always ends once they pass.
  uint64_t later = now;
  for (int step = 0; step < 10000 && !receiver.Done(); ++step) {
    later = std::max(later + 1, receiver.WakeAtMs());
    receiver.Tick(later);
    receiver.Consumed(receiver.Output().size(), later);
  }
  if (!receiver.Done()) Fail("the session outlived its time limits");
  if (later - now > options.waitMs + options.silenceMs * 2) Fail("the session ended late");
  sink.End();
  receiver.Tick(later + 100000);
  run.log = sink.log();
  run.outcome = receiver.outcome();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choices = data[0];
  const std::span<const uint8_t> in(data + 1, size - 1);
  const Run whole = Receive(choices, in, in.size() + 1);
  const Run pieces = Receive(choices, in, 1 + (choices >> 3) % 5);
  if (whole.log != pieces.log) Fail("the files depend on how the reads split the bytes");
  if (whole.out != pieces.out) Fail("the answers depend on how the reads split the bytes");
  if (whole.outcome != pieces.outcome) Fail("the end depends on how the reads split the bytes");
  return 0;
}
