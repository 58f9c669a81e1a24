/*
 * Keeps files in memory behind the sender's source and receiver's sink interfaces, and records the
 * calls made so that tests can check them. A source hands out its files in order and serves reads
 * from the current one; a sink picks its current file when an offer is accepted, and later writes
 * and reports go to that name. Other helpers make test data, encode and decode frames, and join
 * two sessions by a line that can damage bytes.
 */
#include "tests/zmodem/memory_peers.h"

#include <algorithm>
#include <cstring>

#include "zmodem/file_info.h"

namespace korvante::test {

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// platform.
Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

Bytes AllByteValues(size_t repeat) {
  Bytes bytes;
  for (size_t r = 0; r < repeat; ++r) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

bool MemorySource::NextFile(zmodem::FileInfo* info) {
  if (next_ >= files_.size()) return false;
  current_ = &files_[next_++];
  info->name = current_->name;
  info->sizeKnown = true;
  info->size = current_->data.size();
  info->modified = 1700000000;
  info->mode = 0100644;
  // Counts the file being offered too: next_ has already moved on, so the first of 5 files gives 5
  // - 1 + 1 = 5 and the last gives 1.
  info->filesLeft = static_cast<uint32_t>(files_.size() - next_ + 1);
  return true;
}

long MemorySource::Read(uint64_t offset, uint8_t* buffer, size_t size) {
  // Recorded before the checks, so failed reads and reads at the end are listed as well.
  readOffsets.push_back(offset);
  if (offset >= failFrom) return -1;
  const Bytes& data = current_->data;
  if (offset >= data.size()) return 0;
  const size_t n = std::min<uint64_t>(size, data.size() - offset);
  std::memcpy(buffer, data.data() + offset, n);
  return static_cast<long>(n);
}

zmodem::FileAnswer MemorySink::OfferFile(const zmodem::FileInfo& info) {
  offers.push_back(info);
  zmodem::FileAnswer answer =
      decide ? decide(info) : zmodem::FileAnswer::Accept(files[info.name].size());
  if (answer.kind == zmodem::FileAnswer::kAccept) {
    current_ = info.name;
    Bytes& file = files[current_];
    // Cuts the copy back to the offset but does not lengthen it: 400000 bytes accepted at 0 become
    // empty.
    file.resize(std::min<uint64_t>(file.size(), answer.offset));
  }
  return answer;
}

bool MemorySink::Write(uint64_t offset, std::span<const uint8_t> data) {
  Bytes& file = files[current_];
  if (offset != file.size()) ++misplacedWrites;
  if (offset + data.size() > fullAt) return false;
  // Makes the data land at its offset, dropping what lay beyond or filling a gap with zeros.
  file.resize(offset);
  file.insert(file.end(), data.begin(), data.end());
  return true;
}

void MemorySink::FileDone(const zmodem::FileReport& report) {
  reports.emplace_back(current_, report);
}

void EncodeFileStart(const std::string& name, uint64_t size, zmodem::ByteQueue* out) {
  using namespace zmodem;
  FileInfo info;
  info.name = name;
  info.sizeKnown = true;
  info.size = size;
  Encoder encoder;
  encoder.HexHeader(Header::Flags(kZFile, kZCBin), out);
  encoder.Subpacket(FormatFileInfo(info), kZCrcW, false, out);
  encoder.BinaryHeader(Header::At(kZData, 0), false, out);
}

std::vector<zmodem::Header> HeadersIn(std::span<const uint8_t> bytes) {
  zmodem::FrameReader reader;
  std::vector<zmodem::Header> headers;
  while (!bytes.empty()) {
    size_t used = 0;
    const auto event = reader.Read(bytes, &used);
    bytes = bytes.subspan(used);
    if (event == zmodem::FrameReader::Event::kHeader) {
      headers.push_back(reader.header());
      const uint8_t type = reader.header().type;
      // Tells the reader that a subpacket follows, so its bytes are not searched for headers.
      if (type == zmodem::kZFile || type == zmodem::kZData) reader.ExpectData();
    }
  }
  return headers;
}

LineSettings PairLine(const LineFaults& faults, size_t chunk) {
  LineSettings settings;
  settings.bytesPerSecond = chunk * 1000;
  settings.buffer = chunk;
  settings.piece = chunk;
  settings.damage = faults;
  return settings;
}

PairResult RunPair(zmodem::Session& sender, zmodem::Session& receiver, const LineFaults& faults,
                   uint64_t limitMs, size_t chunk) {
  LineSettings forward = PairLine(faults, chunk);
  LineSettings back = forward;
  // Gives the way back its own seed, so both directions are not damaged alike: seed 1 becomes
  // 7920.
  back.damage.seed = faults.seed * 7919 + 1;
  return RunFedPair(sender, receiver, forward, back, limitMs);
}

}  // namespace korvante::test

namespace korvante::test {

::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // Stops at the shorter end: if got is a prefix of want, the position shown is got's size.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; first difference at " << (diff.first - got.begin());
}

::testing::AssertionResult SameBytes(const std::string& got, const Bytes& want) {
  return SameBytes(Bytes(got.begin(), got.end()), want);
}

}  // namespace korvante::test
