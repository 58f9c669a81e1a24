// Fuzz target: the ZMODEM sender fed by a hostile receiver. Input:
// [choices][the receiver's bytes]. The choices byte picks the escaping,
// the block size and window, how the bytes are split and how fast time
// passes. What must hold whatever arrives: every data subpacket the
// sender writes carries the file's own bytes at the position its frame
// says; every offer names a file with its size; each offered file ends
// once; and once the time limits pass the session has ended.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zmodem/file_info.h"
#include "zmodem/frame.h"
#include "zmodem/sender.h"

using namespace korvante;
using namespace korvante::fuzz;
using namespace korvante::zmodem;

namespace {

const std::map<std::string, Bytes>& Files() {
  static const std::map<std::string, Bytes> files = [] {
    std::map<std::string, Bytes> f;
    Bytes all;
    for (int r = 0; r < 40; ++r) {
      for (int c = 0; c < 256; ++c) all.push_back(static_cast<uint8_t>(c * 7 + r));
    }
    f["A.BIN"] = all;
    f["B.TXT"] = ToBytes("@\r\x18\x11\x13 hello");
    f["EMPTY"] = {};
    return f;
  }();
  return files;
}

class CheckingSource : public FileSource {
 public:
  bool NextFile(FileInfo* info) override {
    if (inFile_) Fail("a new file before the last one ended");
    if (next_ == Files().end()) return false;
    current_ = next_++;
    inFile_ = true;
    info->name = current_->first;
    info->sizeKnown = true;
    info->size = current_->second.size();
    return true;
  }
  long Read(uint64_t offset, uint8_t* buffer, size_t size) override {
    if (!inFile_) Fail("a read with no file");
    const Bytes& data = current_->second;
    if (offset >= data.size()) return 0;
    const size_t n = std::min<uint64_t>(size, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, n);
    return static_cast<long>(n);
  }
  void FileDone(const FileReport& report) override {
    if (!inFile_) Fail("an end of no file");
    if (report.bytes > current_->second.size()) Fail("more confirmed than the file holds");
    inFile_ = false;
  }

 private:
  std::map<std::string, Bytes>::const_iterator next_ = Files().begin();
  std::map<std::string, Bytes>::const_iterator current_ = Files().end();
  bool inFile_ = false;
};

// Reads what the sender wrote as a receiver would and checks every data
// subpacket against the file its frame belongs to.
class OutputCheck {
 public:
  void Check(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      size_t used = 0;
      const auto event = reader_.Read(bytes, &used);
      bytes = bytes.subspan(used);
      if (event == FrameReader::Event::kHeader) {
        const Header& h = reader_.header();
        if (h.type == kZFile) {
          reader_.ExpectData();
          wantName_ = true;
        } else if (h.type == kZData) {
          reader_.ExpectData();
          position_ = h.position();
        }
      } else if (event == FrameReader::Event::kData) {
        const auto data = reader_.data();
        if (wantName_) {
          wantName_ = false;
          FileInfo info;
          if (!ParseFileInfo(data, &info)) Fail("an offer the receiver cannot read");
          const auto it = Files().find(info.name);
          if (it == Files().end()) Fail("an offer of no such file");
          file_ = &it->second;
          if (!info.sizeKnown || info.size != file_->size()) Fail("an offer with the wrong size");
          continue;
        }
        if (file_ == nullptr) Fail("data before any offer");
        if (position_ + data.size() > file_->size() ||
            !std::equal(data.begin(), data.end(),
                        file_->begin() + static_cast<std::ptrdiff_t>(position_))) {
          Fail("data that is not the file's at its position");
        }
        position_ += data.size();
      }
      // A frame cut short where the sender went back to a position the
      // receiver asked for reads as damaged; the next header is whole.
    }
  }

 private:
  FrameReader reader_;
  const Bytes* file_ = nullptr;
  bool wantName_ = false;
  uint64_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choices = data[0];
  const std::span<const uint8_t> in(data + 1, size - 1);
  Options options;
  options.escapeControl = choices & 1;
  options.blockSize = (choices & 2) ? 1024 : 8192;
  options.window = (choices & 4) ? 16384 : 256 * 1024;
  options.sendRzCommand = false;
  CheckingSource source;
  Sender sender(source, options);
  OutputCheck check;
  const size_t piece = 1 + (choices >> 3) % 7;
  const uint64_t step = (choices >> 6) * 700;
  uint64_t now = 0;
  sender.Start(now);
  for (size_t i = 0; i < in.size() && !sender.Done(); i += piece) {
    sender.Feed(in.subspan(i, std::min(piece, in.size() - i)), now);
    // Take at most some output per piece, so the line is sometimes slow.
    for (int k = 0; k < 4 && !sender.Output().empty(); ++k) {
      const auto out = sender.Output();
      const size_t n = std::min<size_t>(out.size(), 20000);
      check.Check(out.first(n));
      sender.Consumed(n, now);
    }
    now += step;
    sender.Tick(now);
  }
  uint64_t later = now;
  for (int step = 0; step < 100000 && !sender.Done(); ++step) {
    const auto out = sender.Output();
    check.Check(out);
    sender.Consumed(out.size(), later);
    later = std::max(later + 1, sender.WakeAtMs());
    sender.Tick(later);
  }
  if (!sender.Done()) Fail("the session outlived its time limits");
  check.Check(sender.Output());
  return 0;
}
