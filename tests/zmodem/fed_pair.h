// Two ZMODEM sessions (our sender and our receiver) over a FedLine each
// way, on a clock fed event by event: each side's output goes in as the
// line takes it, arrives after the line's rate and delay, and each side
// hears how much the line still holds. Header only: the tests, the
// benchmark and the fuzz target share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/fed_line.h"
#include "zmodem/core.h"

namespace korvante::test {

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
                                const LineSpec& forward, const LineSpec& back, uint64_t limitMs,
                                const std::function<bool(uint64_t)>& watch = {}) {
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
      from.LineHeld(line.Held(), ms());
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
