// Our sender against our receiver over a line in memory, clean and faulty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/param_names.h"
#include "tests/zmodem/memory_peers.h"
#include "zmodem/file_info.h"
#include "zmodem/frame.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace korvante::zmodem {
namespace {

using test::Bytes;
using test::HeadersIn;
using test::LineFaults;
using test::MemorySink;
using test::MemorySource;
using test::SourceFile;

// Runs ZMODEM transfers in memory and checks how each side ends, what it reports for its files and
// which bytes arrive. Some tests couple a Sender and a Receiver through RunPair, with or without
// line faults; others drive one side by hand with frames built by an Encoder. Hand-driven tests
// call Start first, then Feed or Tick with a time of their own choosing, and call Consumed once
// the bytes in Output have been taken. The source keeps reports and read offsets, the sink keeps
// offers, reports and stored files, and the assertions read those records after the run.
std::vector<SourceFile> Batch() {
  return {{"EMPTY.TXT", {}},
          {"ONE.BIN", {0x18}},
          {"ALL256.BIN", test::AllByteValues(3)},
          {"RANDOM.BIN", test::RandomBytes(300000, 7)},
          {"BIG.BIN", test::RandomBytes(1100000, 8)}};
}

// The first match wins. The pointer leads into `files`, so it holds only while that vector lives
// unchanged; an unknown name gives null, which the caller must check.
const Bytes* FindFile(const std::vector<SourceFile>& files, const std::string& name) {
  for (const SourceFile& f : files) {
    if (f.name == name) return &f.data;
  }
  return nullptr;
}

// Every file the receiver called complete is exactly the sender's, and
// the receiver never got data out of order.
void ExpectNothingSilentlyWrong(const std::vector<SourceFile>& files, const MemorySink& sink) {
  EXPECT_EQ(sink.misplacedWrites, 0);
  for (const auto& [name, report] : sink.reports) {
    // A skipped or aborted file may rightly hold only part of the data, so only a claim of
    // completeness is compared.
    if (report.status != FileStatus::kComplete) continue;
    const Bytes* sent = FindFile(files, name);
    // Leaves this helper before the null pointer is used below; the calling test itself runs on.
    ASSERT_NE(sent, nullptr) << name;
    // at() throws when a file was reported complete but never stored, so a missing entry cannot
    // pass for an empty file.
    EXPECT_TRUE(test::SameBytes(sink.files.at(name), *sent))
        << name << " called complete but differs";
    EXPECT_EQ(report.bytes, sent->size()) << name;
  }
}

// Our sender and receiver with the default options on a clean line.
test::PairResult RunClean(MemorySource& source, MemorySink& sink) {
  // Both sessions end with this call, while the source and sink belong to the caller, who reads
  // their records afterwards.
  Sender sender(source, Options{});
  Receiver receiver(sink, Options{});
  return test::RunPair(sender, receiver, {}, 600000);
}

TEST(SessionTest, CleanLineMovesTheWholeBatch) {
  const auto files = Batch();
  MemorySource source(files);
  MemorySink sink;
  // toReceiver is measured at the end. The two largest files alone make 1,400,000 bytes, so the
  // bound of 1,500,000 leaves less than 100,000 for headers, CRCs and escapes.
  const auto result = RunClean(source, sink);
  EXPECT_EQ(result.sender, Outcome::kDone);
  EXPECT_EQ(result.receiver, Outcome::kDone);
  // The loop below indexes both report lists by batch position, so their lengths have to match
  // first.
  ASSERT_EQ(sink.reports.size(), files.size());
  ASSERT_EQ(source.reports.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(sink.reports[i].second.status, FileStatus::kComplete) << files[i].name;
    EXPECT_TRUE(test::SameBytes(sink.files[files[i].name], files[i].data)) << files[i].name;
    EXPECT_EQ(source.reports[i].status, FileStatus::kComplete) << files[i].name;
    EXPECT_EQ(source.reports[i].bytes, files[i].data.size()) << files[i].name;
    EXPECT_EQ(sink.offers[i].size, files[i].data.size());
    // The count includes the file being offered: the five offers carry 5, 4, 3, 2 and 1.
    EXPECT_EQ(sink.offers[i].filesLeft, files.size() - i);
  }
  // Large subpackets on a clean line: far fewer bytes than 1 KB blocks would need.
  EXPECT_LT(result.toReceiver.size(), 1500000u);
}

struct FaultCase {
  const char* name;
  // The first four values are drops, flips, repeats and inserts, in the order the single-fault
  // cases show. The seed follows them and is set by the test in each round.
  LineFaults faults;
  bool allArrive;  // the faults are light enough that every file must get through
};

// Holds no state of its own; it only carries the FaultCase to GetParam().
class FaultyLineTest : public ::testing::TestWithParam<FaultCase> {};

// Two levels of demand: in each case both sides must end and no file may be falsely called
// complete, while the light cases must also deliver the whole batch.
TEST_P(FaultyLineTest, EachFileCompleteAndCorrectOrReportedAborted) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    // Names the seed in each failure message of this round, so that a failing round can be picked
    // out and repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto files = Batch();
    MemorySource source(files);
    MemorySink sink;
    Options options;
    // Both sides get the same limit. Reaching it ends a session, as
    // TooManyErrorsEndsAndStopsThePeer shows with a limit of 5.
    options.maxErrors = 20;
    Sender sender(source, options);
    Receiver receiver(sink, options);
    // A copy, because GetParam() returns a const reference and the seed changes with each round.
    LineFaults faults = GetParam().faults;
    faults.seed = seed;
    const auto result = test::RunPair(sender, receiver, faults, 3600000);
    // Only the end itself is required here, not a particular outcome, since a very bad line may
    // rightly make either side give up.
    EXPECT_TRUE(sender.Done());
    EXPECT_TRUE(receiver.Done());
    ExpectNothingSilentlyWrong(files, sink);
    // The sender's account agrees: complete only what the receiver kept whole.
    for (size_t i = 0; i < source.reports.size() && i < sink.reports.size(); ++i) {
      // The check goes one way only: the receiver may have kept a file whole although the sender
      // never heard so. Pairing by index relies on both lists being in batch order, and the loop
      // stops at the shorter one because a broken session can leave them unequal.
      if (source.reports[i].status == FileStatus::kComplete) {
        EXPECT_EQ(sink.reports[i].second.status, FileStatus::kComplete) << files[i].name;
      }
    }
    if (GetParam().allArrive) {
      EXPECT_EQ(result.receiver, Outcome::kDone);
      ASSERT_EQ(sink.reports.size(), files.size());
      for (const auto& [name, report] : sink.reports) {
        EXPECT_EQ(report.status, FileStatus::kComplete) << name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultyLineTest,
                         ::testing::Values(FaultCase{"drops", {0.02, 0, 0, 0}, true},
                                           FaultCase{"flips", {0, 0.02, 0, 0}, true},
                                           FaultCase{"repeats", {0, 0, 0.02, 0}, true},
                                           FaultCase{"inserts", {0, 0, 0, 0.02}, true},
                                           FaultCase{"all three", {0.01, 0.01, 0.01, 0}, true},
                                           FaultCase{"all four", {0.01, 0.01, 0.01, 0.01}, true},
                                           FaultCase{"heavy", {0.2, 0.2, 0.2, 0.2}, false},
                                           FaultCase{"hopeless", {0.9, 0.9, 0.9, 0.9}, false}),
                         test::NameOfCase());

TEST(SessionTest, ReceiverResumesFromItsPartialCopy) {
  const Bytes data = test::RandomBytes(500000, 11);
  MemorySource source({{"PART.BIN", data}});
  MemorySink sink;
  // The sink already holds the true first 300,000 of 500,000 bytes, so 200,000 remain to be sent.
  // Comparing the whole file afterwards shows that the old and new parts join without a gap or an
  // overlap.
  sink.files["PART.BIN"] = Bytes(data.begin(), data.begin() + 300000);
  RunClean(source, sink);
  EXPECT_TRUE(test::SameBytes(sink.files["PART.BIN"], data));
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].second.status, FileStatus::kComplete);
  // The sender started where the copy ended, never at 0.
  ASSERT_FALSE(source.readOffsets.empty());
  EXPECT_EQ(source.readOffsets.front(), 300000u);
  // front() covers only the first read; the minimum also catches a later step back into the part
  // the receiver already had. The list must not be empty here, as min_element would then return
  // end().
  EXPECT_EQ(*std::min_element(source.readOffsets.begin(), source.readOffsets.end()), 300000u);
}

TEST(SessionTest, ResumedOverAFaultyLineStaysCorrect) {
  const Bytes data = test::RandomBytes(400000, 12);
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    MemorySource source({{"PART.BIN", data}});
    MemorySink sink;
    // The length is deliberately uneven: 123457 is 120 * 1024 + 577, so the resume point does not
    // fall on a 1 KB boundary.
    sink.files["PART.BIN"] = Bytes(data.begin(), data.begin() + 123457);
    Options options;
    Sender sender(source, options);
    Receiver receiver(sink, options);
    // The fifth value is the seed, so each round meets different drops, flips and repeats; inserts
    // stay at zero.
    test::RunPair(sender, receiver, {0.02, 0.02, 0.02, 0, seed}, 3600000);
    ASSERT_EQ(sink.reports.size(), 1u) << seed;
    EXPECT_EQ(sink.reports[0].second.status, FileStatus::kComplete) << seed;
    EXPECT_TRUE(test::SameBytes(sink.files["PART.BIN"], data)) << seed;
  }
}

TEST(SessionTest, RefusedNameSkipsThatFileOnly) {
  const std::vector<SourceFile> files = {{"GOOD1.TXT", test::RandomBytes(5000, 1)},
                                         {"../EVIL.TXT", test::RandomBytes(70000, 2)},
                                         {".hidden", test::RandomBytes(10, 3)},
                                         {"GOOD2.TXT", test::RandomBytes(9000, 4)}};
  MemorySource source(files);
  MemorySink sink;
  sink.decide = [](const FileInfo& info) {
    // A dot at position 0 refuses both "../EVIL.TXT" and ".hidden"; the second test would also
    // catch ".." further along. In "GOOD1.TXT" the dot is at position 5, so that file is accepted.
    return info.name.find('.') == 0 || info.name.find("..") != std::string::npos
               ? FileAnswer::Skip()
               : FileAnswer::Accept();
  };
  const auto result = RunClean(source, sink);
  EXPECT_EQ(result.sender, Outcome::kDone);
  EXPECT_EQ(result.receiver, Outcome::kDone);
  // Refused files count as offers too, so all four names reached the decision although only two
  // files are received.
  EXPECT_EQ(sink.offers.size(), 4u);
  ASSERT_EQ(source.reports.size(), 4u);
  EXPECT_EQ(source.reports[0].status, FileStatus::kComplete);
  EXPECT_EQ(source.reports[1].status, FileStatus::kSkipped);
  EXPECT_EQ(source.reports[2].status, FileStatus::kSkipped);
  EXPECT_EQ(source.reports[3].status, FileStatus::kComplete);
  EXPECT_TRUE(test::SameBytes(sink.files["GOOD1.TXT"], files[0].data));
  EXPECT_TRUE(test::SameBytes(sink.files["GOOD2.TXT"], files[3].data));
  // count() looks without adding; operator[] would create the very entry whose absence is checked.
  EXPECT_EQ(sink.files.count("../EVIL.TXT"), 0u);
  // Only accepted files are reported by the receiver.
  EXPECT_EQ(sink.reports.size(), 2u);
}

TEST(SessionTest, WriteFailureAbortsThatFileAndTheBatchGoesOn) {
  const std::vector<SourceFile> files = {{"FULL.BIN", test::RandomBytes(200000, 5)},
                                         {"NEXT.BIN", test::RandomBytes(1000, 6)}};
  MemorySource source(files);
  MemorySink sink;
  // FULL.BIN needs 200,000 bytes and so meets the limit part way, while NEXT.BIN with its 1,000
  // bytes stays below it.
  sink.fullAt = 50000;
  const auto result = RunClean(source, sink);
  EXPECT_EQ(result.receiver, Outcome::kDone);
  ASSERT_EQ(sink.reports.size(), 2u);
  EXPECT_EQ(sink.reports[0].second.status, FileStatus::kAborted);
  // An upper bound rather than an exact count, so the test does not depend on whether a write that
  // crosses the limit is stored in part.
  EXPECT_LE(sink.reports[0].second.bytes, 50000u);
  EXPECT_EQ(sink.reports[1].second.status, FileStatus::kComplete);
  EXPECT_TRUE(test::SameBytes(sink.files["NEXT.BIN"], files[1].data));
  ASSERT_EQ(source.reports.size(), 2u);
  // The two sides name one failure differently: the receiver aborted a file it had begun, while
  // the sender counts it as skipped and goes on. In these tests the sender reports kAborted where
  // the session itself ends.
  EXPECT_EQ(source.reports[0].status, FileStatus::kSkipped);
}

// The time limit on either side ends both, with the file under way aborted
// on both sides, and at the limit.
TEST(SessionTest, TimeLimitOfEitherSideEndsBothWithTheFileAborted) {
  for (const bool senderLimited : {false, true}) {
    SCOPED_TRACE(senderLimited ? "the sender's limit" : "the receiver's limit");
    // The file must still be under way when the 200 ms are over; a small one could finish first
    // and neither limit would be met.
    const std::vector<SourceFile> files = {{"HUGE.BIN", test::RandomBytes(4000000, 9)}};
    MemorySource source(files);
    MemorySink sink;
    Options limited;
    limited.timeLimitMs = 200;
    // Only one side carries the limit in each round. The other keeps the default options and has
    // to learn of the end from its peer, hence the kPeerCancelled expected below.
    Sender sender(source, senderLimited ? limited : Options{});
    Receiver receiver(sink, senderLimited ? Options{} : limited);
    // endMs may be at most 210: the limit of 200 ms plus 10 ms for the peer to hear the cancel and
    // stop.
    const auto result = test::RunPair(sender, receiver, {}, 600000, 1024);
    EXPECT_EQ(senderLimited ? result.sender : result.receiver, Outcome::kTimeLimit);
    EXPECT_EQ(senderLimited ? result.receiver : result.sender, Outcome::kPeerCancelled);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].second.status, FileStatus::kAborted);
    ASSERT_EQ(source.reports.size(), 1u);
    EXPECT_EQ(source.reports[0].status, FileStatus::kAborted);
    // At the limit, and the peer stopped at once (a stopping sender drops
    // the file data it had queued).
    EXPECT_LE(result.endMs, 210u);
  }
}

// What a session says to its peer when it gives up: cancels and a ZFIN.
void ExpectStopsThePeer(std::span<const uint8_t> out) {
  // One reader serves the whole span, because a cancel or a header is recognised from several
  // bytes and the reader's state must last between calls.
  FrameReader reader;
  bool cancel = false, fin = false;
  while (!out.empty()) {
    size_t used = 0;
    const auto event = reader.Read(out, &used);
    // Moves past the bytes Read took. The loop ends only when the span is used up, so it relies on
    // Read making progress.
    out = out.subspan(used);
    if (event == FrameReader::Event::kCancel) cancel = true;
    // Assigning `cancel` instead of true checks the order: a ZFIN seen before the cancel leaves
    // fin false, one after it sets fin.
    if (event == FrameReader::Event::kHeader && reader.header().type == kZFin) fin = cancel;
  }
  EXPECT_TRUE(cancel);
  EXPECT_TRUE(fin) << "no ZFIN after the cancel bytes";
}

// Drains what `side` writes, collecting the last bytes, until it ends.
template <typename Side>
Bytes RunAlone(Side& side, uint64_t limitMs, uint64_t* endMs) {
  // Overwritten in each round, so on return it holds only the output of the final tick, where the
  // goodbye to the peer is expected.
  Bytes last;
  uint64_t now = 0;
  side.Start(now);
  while (!side.Done() && now < limitMs) {
    // Jumps straight to the next time the side asks for, so a wait of 30 seconds takes few rounds.
    // With now at 0, a wake time of 30000 gives 30000, and one of 0 gives 1; the now + 1 keeps the
    // clock moving when the wake time is already past.
    now = std::max(now + 1, side.WakeAtMs());
    side.Tick(now);
    // Copied before Consumed, which releases the bytes that Output shows.
    last.assign(side.Output().begin(), side.Output().end());
    side.Consumed(side.Output().size(), now);
  }
  *endMs = now;
  return last;
}

// A side whose peer never starts ends at its wait time, stopping the peer,
// with no error counted.
template <typename Side>
void ExpectEndsAtTheWaitTime(Side& side, uint64_t waitMs) {
  uint64_t end = 0;
  // The limit lies far beyond both wait times used, so a side that never ends fails on its outcome
  // instead of looping for ever.
  const Bytes last = RunAlone(side, 1000000, &end);
  EXPECT_EQ(side.outcome(), Outcome::kNotStarted);
  // Exact equality is possible because RunAlone lands on the wake time itself rather than stepping
  // past it.
  EXPECT_EQ(end, waitMs);
  EXPECT_EQ(side.errors(), 0);
  ExpectStopsThePeer(last);
}

TEST(SessionTest, EitherSideWithNoPeerEndsAtTheWaitTime) {
  MemorySink sink;
  Options options;
  options.waitMs = 30000;
  Receiver receiver(sink, options);
  ExpectEndsAtTheWaitTime(receiver, 30000);
  MemorySource source({{"A", {1, 2, 3}}});
  // The receiver has already finished with its 30000, so this change concerns only the sender
  // built next. The differing values show that each side follows its own options.
  options.waitMs = 20000;
  Sender sender(source, options);
  ExpectEndsAtTheWaitTime(sender, 20000);
}

// Starts `sender` as a receiver would: ZRINIT, then ZRPOS 0 for its file.
// The receiver's ZRINIT, then (once the offer has left) its ZRPOS at 0.
void StartFromZero(Sender& sender, uint64_t now) {
  sender.Start(now);
  Encoder encoder;
  ByteQueue in;
  // Announces full duplex, overlapped I/O and CRC-32, on which the sender can make its offer.
  encoder.HexHeader(Header::Flags(kZRInit, kCanFdx | kCanOvIo | kCanFc32), &in);
  sender.Feed(in.bytes(), now);
  // ZRPOS answers the offer, so the offer has to leave the queue first. The input is then cleared
  // so that ZRINIT is not fed a second time.
  sender.Consumed(sender.Output().size(), now);
  in.Clear();
  encoder.HexHeader(Header::At(kZRPos, 0), &in);
  sender.Feed(in.bytes(), now);
}

// A receiver that said ZRINIT and then died: the window runs full, the
// sender notices within the silence time.
TEST(SessionTest, SenderNoticesADeadReceiverWithinTheSilenceTime) {
  // Large enough that the window fills long before the file ends; otherwise the sender would be
  // waiting at the end of the file instead.
  MemorySource source({{"LONG.BIN", test::RandomBytes(20000000, 3)}});
  Options options;
  options.silenceMs = 5000;
  Sender sender(source, options);
  uint64_t now = 0;
  StartFromZero(sender, now);
  uint64_t written = 0;
  while (!sender.Done() && now < 600000) {
    written += sender.Output().size();
    // The line takes everything at once and nothing is ever fed back, so only the missing
    // acknowledgements can hold the sender up.
    sender.Consumed(sender.Output().size(), now);
    now += 10;
    sender.Tick(now);
  }
  EXPECT_EQ(sender.outcome(), Outcome::kPeerSilent);
  // The clock moves in steps of 10 ms, so the end may be seen one step late; the 100 ms leave room
  // for that.
  EXPECT_LE(now, 5000u + 100u);
  // No acknowledgement ever opened the window beyond its start.
  EXPECT_LE(sender.sentBytes(), sender.window() + options.blockSize);
  // The window, and once more when the retry goes on from the last acknowledgement.
  EXPECT_LT(written, 3u * sender.window());
  ASSERT_EQ(source.reports.size(), 1u);
  EXPECT_EQ(source.reports[0].status, FileStatus::kAborted);
}

TEST(SessionTest, SenderHonoursARepositionAtAnyOffset) {
  const Bytes data = test::RandomBytes(600000, 4);
  MemorySource source({{"R.BIN", data}});
  Sender sender(source, Options{});
  uint64_t now = 0;
  StartFromZero(sender, now);
  sender.Consumed(sender.Output().size(), now);
  Encoder encoder;
  ByteQueue in;
  // Takes what the sender queued after the first take, so that it gets beyond 7777 and the request
  // really makes it go back.
  sender.Consumed(sender.Output().size(), now);
  ASSERT_GT(sender.sentBytes(), 7777u);
  in.Clear();
  // 7777 is 7 * 1024 + 609, a point inside a 1 KB block, so the sender cannot merely return to
  // such a boundary.
  encoder.HexHeader(Header::At(kZRPos, 7777), &in);
  sender.Feed(in.bytes(), now);
  EXPECT_NE(std::find(source.readOffsets.begin(), source.readOffsets.end(), 7777u),
            source.readOffsets.end());
  // The new frame starts there.
  FrameReader reader;
  // Reading starts at the first byte of the output, so old file data still queued ahead of the new
  // header would fail the test.
  std::span<const uint8_t> out = sender.Output();
  size_t used = 0;
  ASSERT_EQ(reader.Read(out, &used), FrameReader::Event::kHeader);
  EXPECT_EQ(reader.header().type, kZData);
  EXPECT_EQ(reader.header().position(), 7777u);
  // File data follows a ZDATA header as subpackets, and the reader has to be told to expect them
  // before the next Read.
  reader.ExpectData();
  // subspan still sees the header's length in `used`, because the arguments are evaluated before
  // Read writes the new count.
  ASSERT_EQ(reader.Read(out.subspan(used), &used), FrameReader::Event::kData);
  EXPECT_TRUE(std::equal(reader.data().begin(), reader.data().end(), data.begin() + 7777));
}

TEST(SessionTest, TooManyErrorsEndsAndStopsThePeer) {
  MemorySink sink;
  Options options;
  options.maxErrors = 5;
  Receiver receiver(sink, options);
  uint64_t now = 0;
  receiver.Start(now);
  Encoder encoder;
  ByteQueue in;
  // Opens as a sender would. The receiver's reply is consumed below, before the damaged offers
  // begin.
  encoder.HexHeader(Header::At(kZRQInit, 0), &in);
  receiver.Feed(in.bytes(), now);
  receiver.Consumed(receiver.Output().size(), now);
  // The offer's data fails its CRC every time: each is answered with a
  // ZNAK and counted, and the fifth ends the session.
  int tries = 0;
  for (; tries < 10 && !receiver.Done(); ++tries) {
    in.Clear();
    encoder.BinaryHeader(Header::At(kZFile, 0), true, &in);
    // The queue holds just the header at this point, so its size is the offset of the first
    // subpacket byte.
    const size_t data = in.size();
    const uint8_t name[] = {'A', 0};
    encoder.Subpacket(name, kZCrcW, true, &in);
    Bytes wire(in.bytes().begin(), in.bytes().end());
    // Turns the 'A' (0x41) into 0x40 after the CRC was computed over 0x41. Neither value is a
    // control byte, so the framing stays intact and only the CRC fails.
    wire[data] ^= 0x01;
    receiver.Feed(wire, ++now);
    // The output of the last round stays queued, because ExpectStopsThePeer reads it at the end.
    if (!receiver.Done()) receiver.Consumed(receiver.Output().size(), now);
  }
  EXPECT_EQ(receiver.outcome(), Outcome::kTooManyErrors);
  // The increment also runs after the round that ended the session, so five bad offers give 5. The
  // bound of 10 stops the loop if the limit is never applied.
  EXPECT_EQ(tries, 5);
  EXPECT_TRUE(sink.offers.empty());
  ExpectStopsThePeer(receiver.Output());
}

TEST(SessionTest, PeerCancelEndsTheSession) {
  MemorySink sink;
  Receiver receiver(sink, Options{});
  receiver.Start(0);
  // Five CAN bytes in a row are ZMODEM's cancel sequence. A single 0x18 is also the escape byte
  // ZDLE, so it is the run that matters; the two backspaces add nothing to it.
  const uint8_t cans[] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x08, 0x08};
  receiver.Feed(cans, 1);
  EXPECT_TRUE(receiver.Done());
  EXPECT_EQ(receiver.outcome(), Outcome::kPeerCancelled);
}

TEST(SessionTest, LocalAbortStopsThePeerAndReportsTheFile) {
  const std::vector<SourceFile> files = {{"X.BIN", test::RandomBytes(3000000, 1)}};
  MemorySource source(files);
  MemorySink sink;
  Sender sender(source, Options{});
  Receiver receiver(sink, Options{});
  uint64_t now = 0;
  receiver.Start(now);
  sender.Start(now);
  // Stops with at least 100,000 of 3,000,000 bytes stored, so that the abort falls inside the
  // file. The lookup yields an empty entry, size 0, until data arrives, and the time bound ends a
  // transfer that stalls.
  while (sink.files["X.BIN"].size() < 100000 && now < 10000) {
    receiver.Feed(sender.Output(), now);
    // Consumed comes after the peer's Feed, because Output shows the sender's own queue and these
    // bytes leave it here.
    sender.Consumed(sender.Output().size(), now);
    sender.Feed(receiver.Output(), now);
    receiver.Consumed(receiver.Output().size(), now);
    ++now;
  }
  sender.Abort(now);
  EXPECT_EQ(sender.outcome(), Outcome::kLocalAbort);
  ASSERT_EQ(source.reports.size(), 1u);
  EXPECT_EQ(source.reports[0].status, FileStatus::kAborted);
  // The sender has already reported its file; the receiver learns of the abort only from these
  // bytes.
  receiver.Feed(sender.Output(), now);
  EXPECT_EQ(receiver.outcome(), Outcome::kPeerCancelled);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].second.status, FileStatus::kAborted);
}

}  // namespace
}  // namespace korvante::zmodem

namespace korvante::zmodem {
namespace {

TEST(SessionTest, SenderEscapesControlsWhenTheReceiverAsks) {
  const Bytes data = test::AllByteValues(64);
  MemorySource source({{"CTL.BIN", data}});
  MemorySink sink;
  Options asking;
  asking.escapeControl = true;
  // The sender has no wish of its own to escape, so the escaping on the line must come from the
  // receiver's request.
  Sender sender(source, Options{});
  Receiver receiver(sink, asking);
  const auto result = test::RunPair(sender, receiver, {}, 60000);
  EXPECT_EQ(result.receiver, Outcome::kDone);
  EXPECT_TRUE(test::SameBytes(sink.files["CTL.BIN"], data));
  // After the session's opening, no plain control byte but the XON that
  // ends a header or ZCRCW, and the CR LF of hex headers.
  size_t plain = 0;
  for (uint8_t c : result.toReceiver) {
    // Dropping the top bit counts 0x80 to 0x9f as controls too: 0x83 becomes 0x03 and is counted,
    // 0x91 becomes 0x11 and passes as XON. ZDLE is compared unmasked, so 0x98 is still counted.
    const uint8_t low = c & 0x7f;
    if (low < 0x20 && c != kZDle && low != 0x11 && low != '\r' && low != '\n') ++plain;
  }
  EXPECT_EQ(plain, 0u);
}

TEST(SessionTest, RepeatedOfferOfASkippedFileIsAnsweredWithoutAskingAgain) {
  MemorySink sink;
  sink.decide = [](const FileInfo&) { return FileAnswer::Skip(); };
  Receiver receiver(sink, Options{});
  receiver.Start(0);
  // Removes the receiver's opening, so that the output read later holds only the answers to the
  // offers.
  receiver.Consumed(receiver.Output().size(), 0);
  Encoder encoder;
  ByteQueue offer;
  FileInfo info;
  info.name = "NOPE.TXT";
  encoder.BinaryHeader(Header::At(kZFile, 0), true, &offer);
  encoder.Subpacket(FormatFileInfo(info), kZCrcW, true, &offer);
  receiver.Feed(offer.bytes(), 1);
  receiver.Feed(offer.bytes(), 2);
  // The same bytes went in twice, as when a sender misses the answer and repeats itself. The sink
  // was asked once, yet both offers get a ZSKIP, so the receiver remembers the decision.
  EXPECT_EQ(sink.offers.size(), 1u);
  const auto answers = HeadersIn(receiver.Output());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].type, kZSkip);
  EXPECT_EQ(answers[1].type, kZSkip);
}

TEST(SessionTest, RepeatedRepositionIsObeyedOnlyAfterTheRetryTime) {
  MemorySource source({{"R.BIN", test::RandomBytes(600000, 4)}});
  Options options;
  Sender sender(source, options);
  StartFromZero(sender, 0);
  sender.Consumed(sender.Output().size(), 0);
  Encoder encoder;
  ByteQueue again;
  encoder.HexHeader(Header::At(kZRPos, 5000), &again);
  sender.Feed(again.bytes(), 10);
  // Clears the frame that the first request caused; a header found after the echo would then have
  // to be a second restart.
  sender.Consumed(sender.Output().size(), 10);
  // The echo of the same request, while the line still held old data.
  sender.Feed(again.bytes(), 20);
  EXPECT_TRUE(HeadersIn(sender.Output()).empty()) << "went back a second time at once";
  sender.Consumed(sender.Output().size(), 20);
  // Asked again after the retry time: obeyed.
  sender.Feed(again.bytes(), 10 + options.retryMs);
  // The retry time counts from the request obeyed at 10. Had the echo at 20 restarted it, this
  // request would come 10 ms too early and find no header.
  const auto headers = HeadersIn(sender.Output());
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[0].type, kZData);
  EXPECT_EQ(headers[0].position(), 5000u);
}

}  // namespace
}  // namespace korvante::zmodem

namespace korvante::zmodem {
namespace {

TEST(SessionTest, SenderAnswersACrcRequestWithTheFilesCrc) {
  const Bytes data = test::RandomBytes(70000, 8);
  MemorySource source({{"C.BIN", data}});
  Sender sender(source, Options{});
  sender.Start(0);
  Encoder encoder;
  ByteQueue in;
  encoder.HexHeader(Header::Flags(kZRInit, kCanFdx | kCanFc32), &in);
  sender.Feed(in.bytes(), 0);
  sender.Consumed(sender.Output().size(), 0);
  // Length 0 asks for the CRC of the whole file, here 70,000 bytes. Asking for 0 again after 1000
  // shows that a partial answer does not replace the full one.
  for (uint32_t length : {0u, 1000u, 0u}) {
    in.Clear();
    encoder.HexHeader(Header::At(kZCrc, length), &in);
    sender.Feed(in.bytes(), 1);
    const auto answers = HeadersIn(sender.Output());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, kZCrc);
    const size_t n = length == 0 ? data.size() : length;
    // The answer carries the 32-bit CRC in the header field that other frames use for a position.
    EXPECT_EQ(answers[0].position(), Crc32(std::span<const uint8_t>(data.data(), n))) << length;
    sender.Consumed(sender.Output().size(), 1);
  }
}

}  // namespace
}  // namespace korvante::zmodem

namespace korvante::zmodem {
namespace {

// A sender that stops in the middle of a file: the receiver ends at the
// silence time, the file aborted, the sender told to stop.
TEST(SessionTest, ReceiverNoticesASilentSenderWithinTheSilenceTime) {
  MemorySource source({{"S.BIN", test::RandomBytes(100000, 2)}});
  MemorySink sink;
  Options options;
  options.silenceMs = 4000;
  Sender sender(source, Options{});
  Receiver receiver(sink, options);
  uint64_t now = 0;
  receiver.Start(now);
  sender.Start(now);
  while (sink.files["S.BIN"].size() < 30000 && now < 1000) {
    // At most 4096 bytes pass in a round, so 30,000 file bytes need at least eight rounds (seven
    // carry 28,672) and the loop stops well inside the file.
    receiver.Feed(sender.Output().first(std::min<size_t>(sender.Output().size(), 4096)), now);
    sender.Consumed(std::min<size_t>(sender.Output().size(), 4096), now);
    sender.Feed(receiver.Output(), now);
    receiver.Consumed(receiver.Output().size(), now);
    ++now;
  }
  // The clock has already moved 1 ms past the last Feed, so the bound below allows 4001 ms after
  // the last bytes.
  const uint64_t lastHeard = now;
  Bytes last;
  while (!receiver.Done() && now < 100000) {
    now = std::max(now + 1, receiver.WakeAtMs());
    receiver.Tick(now);
    last.assign(receiver.Output().begin(), receiver.Output().end());
    receiver.Consumed(receiver.Output().size(), now);
  }
  EXPECT_EQ(receiver.outcome(), Outcome::kPeerSilent);
  EXPECT_LE(now, lastHeard + options.silenceMs);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].second.status, FileStatus::kAborted);
  // The reported count equals what the sink really holds, the partial copy that a later session
  // could resume from.
  EXPECT_EQ(sink.reports[0].second.bytes, sink.files["S.BIN"].size());
  ExpectStopsThePeer(last);
}

TEST(SessionTest, SenderEndsAfterTooManyRefusals) {
  MemorySource source({{"N.BIN", test::RandomBytes(1000, 2)}});
  Options options;
  options.maxErrors = 4;
  Sender sender(source, options);
  sender.Start(0);
  Encoder encoder;
  ByteQueue in;
  encoder.HexHeader(Header::Flags(kZRInit, kCanFdx | kCanFc32), &in);
  // Ten refusals go in with one Feed although four are allowed. Those left over after the end must
  // not change the outcome or add a second report.
  for (int i = 0; i < 10; ++i) encoder.HexHeader(Header::At(kZNak, 0), &in);
  sender.Feed(in.bytes(), 1);
  EXPECT_EQ(sender.outcome(), Outcome::kTooManyErrors);
  ASSERT_EQ(source.reports.size(), 1u);
  EXPECT_EQ(source.reports[0].status, FileStatus::kAborted);
  ExpectStopsThePeer(sender.Output());
}

}  // namespace
}  // namespace korvante::zmodem

namespace korvante::zmodem {
namespace {

// A file of the batch that cannot be read ends the session as that: the
// file aborted, the receiver stopped.
TEST(SessionTest, UnreadableFileEndsWithItsOwnOutcome) {
  MemorySource source({{"U.BIN", test::RandomBytes(100000, 6)}});
  source.failFrom = 40000;
  MemorySink sink;
  Sender sender(source, Options{});
  Receiver receiver(sink, Options{});
  const auto result = test::RunPair(sender, receiver, {}, 600000);
  EXPECT_EQ(result.sender, Outcome::kReadFailed);
  // The receiver sees only the cancel; that a read failed is known to the sender alone.
  EXPECT_EQ(result.receiver, Outcome::kPeerCancelled);
  ASSERT_EQ(source.reports.size(), 1u);
  EXPECT_EQ(source.reports[0].status, FileStatus::kAborted);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].second.status, FileStatus::kAborted);
}

// Each way a receiver ends a download in the middle of a file has its own
// outcome for the sender.
TEST(SessionTest, EachEndOfTheReceiverHasItsOwnOutcome) {
  struct {
    uint8_t type;
    Outcome outcome;
  } cases[] = {
      {kZFErr, Outcome::kPeerFileError},
      {kZFin, Outcome::kPeerEnded},
      {kZAbort, Outcome::kPeerCancelled},
      {kZCan, Outcome::kPeerCancelled},
  };
  for (const auto& c : cases) {
    // The cast makes the type print as a number, since a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.type));
    MemorySource source({{"E.BIN", test::RandomBytes(100000, 2)}});
    Sender sender(source, Options{});
    StartFromZero(sender, 0);
    sender.Consumed(sender.Output().size(), 0);
    Encoder encoder;
    ByteQueue in;
    encoder.HexHeader(Header::At(c.type, 0), &in);
    sender.Feed(in.bytes(), 1);
    EXPECT_EQ(sender.outcome(), c.outcome);
    ASSERT_EQ(source.reports.size(), 1u);
    EXPECT_EQ(source.reports[0].status, FileStatus::kAborted);
  }
}

}  // namespace
}  // namespace korvante::zmodem

namespace korvante::zmodem {
namespace {

// A file ended short of the size its offer gave is not whole: the
// receiver reports it aborted (and is ready for the next file), and a
// sender whose file shrank while it was sent reports it aborted too.
TEST(SessionTest, FileEndedShortOfItsSizeIsNotComplete) {
  MemorySink sink;
  Receiver receiver(sink, Options{});
  receiver.Start(0);
  Encoder encoder;
  ByteQueue in;
  test::EncodeFileStart("SHORT.BIN", 100, &in);
  encoder.Subpacket(test::RandomBytes(50, 1), kZCrcE, false, &in);
  // The end position of 50 agrees with the bytes sent, so only the 100 given in the offer shows
  // that the file is short.
  encoder.BinaryHeader(Header::At(kZEof, 50), false, &in);
  // Takes the opening ZRINIT out of the queue, so that the one looked for below must follow the
  // short file.
  receiver.Consumed(receiver.Output().size(), 0);
  receiver.Feed(in.bytes(), 1);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].second.status, FileStatus::kAborted);
  EXPECT_EQ(sink.reports[0].second.bytes, 50u);
  const auto answers = HeadersIn(receiver.Output());
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back().type, kZRInit);

  // The sender's file says 100 000 bytes and has 40 000 when read.
  class ShrunkSource : public MemorySource {
   public:
    using MemorySource::MemorySource;
    // Changes only the size that is announced; the stored data keep their true length. The false
    // at the end of the batch passes through, so no size is set for a file that does not exist.
    bool NextFile(FileInfo* i) override {
      if (!MemorySource::NextFile(i)) return false;
      i->size = 100000;
      return true;
    }
  };
  ShrunkSource source({{"SHRUNK.BIN", test::RandomBytes(40000, 2)}});
  MemorySink whole;
  Sender sender(source, Options{});
  Receiver peer(whole, Options{});
  test::RunPair(sender, peer, {}, 600000);
  ASSERT_EQ(source.reports.size(), 1u);
  EXPECT_EQ(source.reports[0].status, FileStatus::kAborted);
  ASSERT_EQ(whole.reports.size(), 1u);
  EXPECT_EQ(whole.reports[0].second.status, FileStatus::kAborted);
}

}  // namespace
}  // namespace korvante::zmodem
