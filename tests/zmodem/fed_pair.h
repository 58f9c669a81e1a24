// Two ZMODEM sessions (our sender and our receiver) over a FedLine each
// way, on a clock fed event by event: each side's output goes in as the
// line takes it, arrives after the line's rate and delay, and each side
// hears how much the line still holds. Header only: the tests, the
// benchmark and the fuzz target share it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/fed_line.h"
#include "zmodem/core.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace korvante::test {

// Files of any size that are never held: their bytes are worked out from
// the offset (and the file's number), and the sink checks them so.
inline uint8_t PatternByte(uint64_t offset, uint32_t file = 0) {
  return static_cast<uint8_t>(((offset + file * 7919u) * 2654435761u) >> 13);
}

class PatternSource : public zmodem::FileSource {
 public:
  explicit PatternSource(uint64_t size) : sizes_{size} {}
  explicit PatternSource(std::vector<uint64_t> sizes) : sizes_(std::move(sizes)) {}
  bool NextFile(zmodem::FileInfo* info) override {
    if (next_ >= sizes_.size()) return false;
    current_ = static_cast<uint32_t>(next_++);
    info->name = "F" + std::to_string(current_) + ".BIN";
    info->sizeKnown = true;
    info->size = sizes_[current_];
    return true;
  }
  long Read(uint64_t offset, uint8_t* buffer, size_t size) override {
    const uint64_t end = sizes_[current_];
    if (offset >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, end - offset));
    for (size_t i = 0; i < n; ++i) buffer[i] = PatternByte(offset + i, current_);
    return static_cast<long>(n);
  }
  void FileDone(const zmodem::FileReport& report) override { reports.push_back(report); }
  std::vector<zmodem::FileReport> reports;

 private:
  std::vector<uint64_t> sizes_;
  size_t next_ = 0;
  uint32_t current_ = 0;
};

// Takes every file offered; counts bytes out of place or wrong.
class PatternSink : public zmodem::FileSink {
 public:
  zmodem::FileAnswer OfferFile(const zmodem::FileInfo& info) override {
    file = static_cast<uint32_t>(std::strtoul(info.name.c_str() + 1, nullptr, 10));
    held = 0;
    return zmodem::FileAnswer::Accept(0);
  }
  bool Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (offset != held) ++wrong;
    for (size_t i = 0; i < data.size(); ++i) wrong += data[i] != PatternByte(offset + i, file);
    held = offset + data.size();
    return true;
  }
  void FileDone(const zmodem::FileReport& report) override {
    reports.push_back(report);
    files.push_back(file);
    heldAtEnd.push_back(held);
  }
  uint32_t file = 0;
  uint64_t held = 0;
  uint64_t wrong = 0;
  std::vector<zmodem::FileReport> reports;
  std::vector<uint32_t> files;      // the file each report is for
  std::vector<uint64_t> heldAtEnd;  // and the bytes it held then
};

struct FedPairResult {
  zmodem::Outcome sender = zmodem::Outcome::kRunning;
  zmodem::Outcome receiver = zmodem::Outcome::kRunning;
  uint64_t endMs = 0;
  std::vector<uint8_t> toReceiver;  // what reached the receiver (the first MB)
  std::vector<uint8_t> toSender;
};

// Runs both until both are done and their last output has arrived, or
// `limitMs` passes. `watch`, when given, is called at each step with the
// time (ms), and may stop the run by returning false.
inline FedPairResult RunFedPair(zmodem::Session& sender, zmodem::Session& receiver,
                                const LineSettings& forward, const LineSettings& back,
                                uint64_t limitMs, const std::function<bool(uint64_t)>& watch = {}) {
  FedLine toReceiver(forward);
  FedLine toSender(back);
  FedPairResult result;
  uint64_t nowUs = 0;
  auto ms = [&] { return nowUs / 1000; };
  receiver.Start(0);
  sender.Start(0);
  auto keep = [](std::vector<uint8_t>* record, const std::vector<uint8_t>& bytes) {
    if (record->size() < (1u << 20)) record->insert(record->end(), bytes.begin(), bytes.end());
  };
  for (;;) {
    // Output goes in as far as each line takes it; what has arrived is fed.
    for (int pass = 0; pass < 2; ++pass) {
      zmodem::Session& from = pass == 0 ? sender : receiver;
      zmodem::Session& to = pass == 0 ? receiver : sender;
      FedLine& line = pass == 0 ? toReceiver : toSender;
      while (!from.Output().empty()) {
        const size_t n = line.Take(from.Output(), nowUs);
        if (n == 0) break;
        from.Consumed(n, ms());
      }
      from.LineHeld(line.HeldShown(), ms());
      const std::vector<uint8_t> arrived = line.Deliver(nowUs);
      if (!arrived.empty()) {
        keep(pass == 0 ? &result.toReceiver : &result.toSender, arrived);
        if (!to.Done()) to.Feed(arrived, ms());
      }
    }
    sender.Tick(ms());
    receiver.Tick(ms());
    if (watch && !watch(ms())) break;
    const bool quiet = sender.Output().empty() && receiver.Output().empty() &&
                       toReceiver.Held() == 0 && toSender.Held() == 0;
    if (sender.Done() && receiver.Done() && quiet) break;
    if (ms() >= limitMs) break;
    // The next event: an arrival, room for a waiting writer, a side's timer.
    uint64_t next = std::min(toReceiver.NextArrivalUs(), toSender.NextArrivalUs());
    if (!sender.Output().empty())
      next = std::min(next, toReceiver.RoomAtUs(nowUs, sender.Output().size()));
    if (!receiver.Output().empty())
      next = std::min(next, toSender.RoomAtUs(nowUs, receiver.Output().size()));
    for (const zmodem::Session* side : {&sender, &receiver}) {
      const uint64_t wake = side->WakeAtMs();
      if (!side->Done() && wake != UINT64_MAX) next = std::min(next, wake * 1000);
    }
    next = std::min(next, limitMs * 1000);
    nowUs = std::max(next, nowUs + 1);
  }
  result.sender = sender.outcome();
  result.receiver = receiver.outcome();
  result.endMs = ms();
  return result;
}

}  // namespace korvante::test
