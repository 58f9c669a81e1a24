// Fuzz target: our ZMODEM sender against our receiver over a line that
// drops, flips, repeats and inserts bytes for a while, with the time fed
// in. Input: [sizes][rate, buffer][delay][damage each way][damage length]
// [seed...].
// What must hold whatever the damage:
// - a file the sender calls complete the receiver called complete, holding
//   it whole; a file the receiver calls complete is the sender's, whole;
// - once the damage stops, a session still under way is back to at least
//   half the line's rate within 10 seconds, so it ends soon after.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/zmodem/fed_pair.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

using namespace korvante;
using namespace korvante::fuzz;
using namespace korvante::zmodem;

namespace {

constexpr uint64_t kSizes[] = {0, 1, 255, 1024, 8192, 8193, 65536, 300000};
constexpr uint64_t kRates[] = {2000, 20000, 100000, 1000000};
constexpr uint64_t kDelays[] = {0, 20, 80, 250};

double Chance(uint8_t byte) { return byte / 255.0 * 0.4; }

test::LineDamage Damage(const uint8_t* d, uint32_t seed, uint64_t untilMs) {
  test::LineDamage damage;
  damage.drop = Chance(d[0]);
  damage.flip = Chance(d[1]);
  damage.repeat = Chance(d[2]);
  damage.insert = Chance(d[3]);
  damage.seed = seed;
  damage.untilMs = untilMs;
  return damage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  // Two files: a damaged end of one must not pass for the next one's.
  const std::vector<uint64_t> sizes = {kSizes[data[0] & 7], kSizes[(data[0] >> 3) & 7]};
  const uint64_t rate = kRates[data[1] & 3];
  const uint64_t delayMs = kDelays[data[2] & 3];
  // Damage for up to 25.5 s, never for ever.
  const uint64_t damageEndMs = 100 * uint64_t{data[11]} + 1;
  uint32_t seed = 0;
  for (size_t i = 12; i < size; ++i) seed = seed * 131 + data[i];

  test::LineSettings forward;
  forward.bytesPerSecond = rate;
  forward.delayMs = delayMs;
  // The line's buffers: a quarter of a second of its rate up to eight
  // seconds (a slow line's socket buffers hold many seconds of data).
  constexpr uint64_t kBufferEighths[] = {2, 8, 24, 64};
  forward.buffer =
      static_cast<size_t>(std::max<uint64_t>(4096, rate * kBufferEighths[(data[1] >> 2) & 3] / 8));
  forward.piece = std::min<size_t>(1024, forward.buffer);
  test::LineSettings back = forward;
  forward.damage = Damage(data + 3, seed, damageEndMs);
  back.damage = Damage(data + 7, seed ^ 0x5a5a5a5a, damageEndMs);

  test::PatternSource source(sizes);
  test::PatternSink sink;
  Options options;
  options.maxErrors = 1 + data[2] / 16;
  Sender sender(source, options);
  Receiver receiver(sink, options);
  // Half the line's rate, the round trips of the batch's ends, the retry
  // and the window's opening: a session under way at the damage's end is
  // over by then.
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  const uint64_t rttMs = 2 * delayMs + 1;
  const uint64_t deadlineMs =
      damageEndMs + 10000 + 2 * total * 1000 / rate + 20 * rttMs + 2 * options.retryMs + 1000;
  bool runningAtDamageEnd = false;
  const auto result =
      test::RunFedPair(sender, receiver, forward, back, deadlineMs + 1, [&](uint64_t ms) {
        if (ms < damageEndMs) runningAtDamageEnd = !sender.Done() && !receiver.Done();
        return true;
      });

  if (sink.wrong != 0) Fail("the receiver took bytes out of place or wrong");
  // The receiver's account.
  for (size_t i = 0; i < sink.reports.size(); ++i) {
    const uint32_t file = sink.files[i];
    if (sink.reports[i].status != FileStatus::kComplete) continue;
    if (file >= sizes.size() || sink.heldAtEnd[i] != sizes[file] ||
        sink.reports[i].bytes != sizes[file])
      Fail("the receiver called complete a file it does not hold whole");
  }
  // The sender's account: complete only what the receiver holds whole.
  for (size_t file = 0; file < source.reports.size(); ++file) {
    if (source.reports[file].status != FileStatus::kComplete) continue;
    bool held = false;
    for (size_t i = 0; i < sink.reports.size(); ++i) {
      held = held || (sink.files[i] == file && sink.reports[i].status == FileStatus::kComplete);
    }
    if (!held) Fail("the sender called complete a file the receiver does not hold");
    if (source.reports[file].bytes != sizes[file]) Fail("complete at less than the full length");
  }
  // Recovery: what was under way when the damage stopped has ended since.
  if (runningAtDamageEnd && (!sender.Done() || !receiver.Done()))
    Fail("the session crawled on after the damage stopped");
  if (runningAtDamageEnd && result.sender == Outcome::kDone &&
      source.reports.size() == sizes.size()) {
    for (const FileReport& r : source.reports) {
      if (r.status != FileStatus::kComplete) Fail("a clean line's batch lost a file");
    }
  }
  return 0;
}
