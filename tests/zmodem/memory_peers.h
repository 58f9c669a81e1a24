// Files in memory for the ZMODEM sender and receiver, and a line in memory
// between them (fed_pair.h) that can drop, flip, repeat and insert bytes,
// on a clock of its own.
#pragma once

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/zmodem/fed_pair.h"
#include "zmodem/frame.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace korvante::test {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t size, uint32_t seed);
Bytes AllByteValues(size_t repeat = 1);

struct SourceFile {
  std::string name;
  Bytes data;
};

class MemorySource : public zmodem::FileSource {
 public:
  explicit MemorySource(std::vector<SourceFile> files) : files_(std::move(files)) {}
  bool NextFile(zmodem::FileInfo* info) override;
  long Read(uint64_t offset, uint8_t* buffer, size_t size) override;
  void FileDone(const zmodem::FileReport& report) override { reports.push_back(report); }

  std::vector<zmodem::FileReport> reports;
  // The offsets the sender read from, in order.
  std::vector<uint64_t> readOffsets;
  // Read fails for every offset from here on.
  uint64_t failFrom = UINT64_MAX;

 private:
  std::vector<SourceFile> files_;
  size_t next_ = 0;
  const SourceFile* current_ = nullptr;
};

class MemorySink : public zmodem::FileSink {
 public:
  zmodem::FileAnswer OfferFile(const zmodem::FileInfo& info) override;
  bool Write(uint64_t offset, std::span<const uint8_t> data) override;
  void FileDone(const zmodem::FileReport& report) override;

  // Decides about each offer (default: accept at the partial copy's size).
  std::function<zmodem::FileAnswer(const zmodem::FileInfo&)> decide;
  // Copies already here (resumed from their size when accepted by default).
  std::map<std::string, Bytes> files;
  std::vector<zmodem::FileInfo> offers;
  std::vector<std::pair<std::string, zmodem::FileReport>> reports;
  // Writes out of order (should stay empty).
  int misplacedWrites = 0;
  // Write fails once the file would grow beyond this.
  uint64_t fullAt = UINT64_MAX;

 private:
  std::string current_;
};

// The damage of RunPair's line (drops, flips, repeats, inserted bytes).
using LineFaults = LineDamage;
using PairResult = FedPairResult;

// Runs sender and receiver against each other until both are done or
// `limitMs` of line time passes, over a line that moves `chunk` bytes a
// millisecond each way with no delay, damaged a chunk at a time.
PairResult RunPair(zmodem::Session& sender, zmodem::Session& receiver, const LineFaults& faults,
                   uint64_t limitMs, size_t chunk = 4096);
// The headers in `bytes`, read as a peer would (data after ZFILE/ZDATA).
std::vector<zmodem::Header> HeadersIn(std::span<const uint8_t> bytes);

// What a sender puts on the line to start a file (ZFILE with its name and
// size, then ZDATA at 0), as the receiver reads it; CRC-16 framing.
void EncodeFileStart(const std::string& name, uint64_t size, zmodem::ByteQueue* out);

// The line of RunPair, as a LineSettings to change.
LineSettings PairLine(const LineFaults& faults, size_t chunk = 4096);

}  // namespace korvante::test

namespace korvante::zmodem {
// Outcomes by name in test failures.
inline void PrintTo(Outcome outcome, std::ostream* os) { *os << OutcomeName(outcome); }
inline void PrintTo(FileStatus status, std::ostream* os) {
  *os << (status == FileStatus::kComplete  ? "complete"
          : status == FileStatus::kSkipped ? "skipped"
                                           : "aborted");
}
}  // namespace korvante::zmodem

namespace korvante::test {
// Equal bytes, or where they first differ (not the whole of both).
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want);
::testing::AssertionResult SameBytes(const std::string& got, const Bytes& want);
}  // namespace korvante::test
