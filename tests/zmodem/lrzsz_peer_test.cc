// Our sender against lrzsz's rz, lrzsz's sz against our receiver, on a
// socket pair: the files must arrive byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "tests/support/param_names.h"
#include "tests/support/temp_dir.h"
#include "tests/zmodem/line_driver.h"
#include "tests/zmodem/memory_peers.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace korvante::zmodem {
namespace {

using test::Bytes;
using test::MemorySink;
using test::MemorySource;
using test::PeerProcess;
using test::SourceFile;

// The most real time one Drive call may take. On reaching it Drive returns the outcome as it
// stands, so a stuck transfer fails the kDone check and does not hang the test.
constexpr uint64_t kLimitMs = 60000;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The order matters: the tests match reports to files by index. The set covers an empty file, a
// single control byte, each byte value once, control bytes next to their high-bit twins (0x11 and
// 0x91, 0x13 and 0x93), and 3 MiB of random data. The literal is given its length, 14, which must
// change along with its text.
std::vector<SourceFile> Batch() {
  return {{"empty.txt", {}},
          {"one.bin", {0x18}},
          {"all256.bin", test::AllByteValues(1)},
          {"controls.bin", Raw(std::string("@\r\x11\x13\x18\x10\x7f\xff\x8d\x91\x93@\r\r", 14))},
          {"random.bin", test::RandomBytes(3 << 20, 21)}};
}

// Googletest builds a new fixture for each test, so each has its own dir_. That directory is also
// the peer's working directory: files written there are what sz can send by bare name, and files
// rz receives are read back from it. A skip in SetUp keeps the test body from running.
class LrzszPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("sz") || !test::HaveProgram("rz"))
      GTEST_SKIP() << "lrzsz is not installed";
  }
  // Reads what the peer wrote to standard error, which PeerProcess sends to this file. The tests
  // attach it to their failure messages, as the peer's own words often tell why a transfer
  // stopped.
  std::string PeerLog() const { return dir_.Read("peer.log"); }
  test::TempDir dir_{"zmodem"};
};

// rzArgs is the peer's whole command line with the program name first; options go to our sender,
// not to rz.
struct DownloadCase {
  const char* name;
  std::vector<std::string> rzArgs;
  Options options;
};

class LrzszDownloadTest : public LrzszPeerTest,
                          public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(LrzszDownloadTest, RzReceivesEveryFileByteForByte) {
  const auto files = Batch();
  MemorySource source(files);
  Sender sender(source, GetParam().options);
  PeerProcess rz(GetParam().rzArgs, dir_.path());
  const auto result = test::Drive(sender, rz.fd(), kLimitMs);
  EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
  // Waiting for rz to exit comes before reading its files, so that it has finished writing and
  // closing them. A 0 also rules out a kill by Wait, which gives -1.
  EXPECT_EQ(rz.Wait(5000), 0) << PeerLog();
  // An assertion rather than an expectation, because the loop below indexes reports by file
  // number.
  ASSERT_EQ(source.reports.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(source.reports[i].status, FileStatus::kComplete) << files[i].name;
    EXPECT_TRUE(test::SameBytes(dir_.Read(files[i].name), files[i].data)) << files[i].name;
  }
}

Options Small() {
  Options o;
  o.blockSize = 1024;
  return o;
}
// Serves both suites: as the sender's options in the download cases and as the receiver's in the
// upload cases.
Options Escaping() {
  Options o;
  o.escapeControl = true;
  return o;
}
// rz refuses subpackets over 8 KB: the sender goes down to sizes it takes.
Options Oversized() {
  Options o;
  o.blockSize = 32768;
  return o;
}
// The largest file of the batch, 3 MiB, is 96 times this window, so a transfer has to get past the
// limit many times over.
Options Window() {
  Options o;
  o.window = 32768;
  return o;
}

// The last two cases differ in who wants the escaping: first our options ask for it and rz gets no
// flag, then rz is given -e and our options stay at their defaults, so the wish has to reach the
// sender over the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, LrzszDownloadTest,
    ::testing::Values(DownloadCase{"8k subpackets", {"rz", "-q"}, Options{}},
                      DownloadCase{"1k subpackets", {"rz", "-q"}, Small()},
                      DownloadCase{"small window", {"rz", "-q"}, Window()},
                      DownloadCase{"32k subpackets refused", {"rz", "-q"}, Oversized()},
                      DownloadCase{"we escape controls", {"rz", "-q"}, Escaping()},
                      DownloadCase{"rz asks for escaped controls", {"rz", "-q", "-e"}, Options{}}),
    test::NameOfCase());

// szArgs holds the program and its flags but no file names; the test appends those after writing
// the files.
struct UploadCase {
  const char* name;
  std::vector<std::string> szArgs;
  Options options;
};

class LrzszUploadTest : public LrzszPeerTest, public ::testing::WithParamInterface<UploadCase> {};

// The files have to be on disk before sz is started, since it opens them by the names on its
// command line. Those names are relative and resolve because PeerProcess changes to dir_ before
// running the program.
TEST_P(LrzszUploadTest, SzSendsEveryFileByteForByte) {
  const auto files = Batch();
  std::vector<std::string> argv = GetParam().szArgs;
  for (const SourceFile& f : files) {
    dir_.Write(f.name, Text(f.data));
    argv.push_back(f.name);
  }
  MemorySink sink;
  Receiver receiver(sink, GetParam().options);
  PeerProcess sz(argv, dir_.path());
  const auto result = test::Drive(receiver, sz.fd(), kLimitMs);
  EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
  EXPECT_EQ(sz.Wait(5000), 0) << PeerLog();
  ASSERT_EQ(sink.reports.size(), files.size()) << PeerLog();
  // Offers, reports and files are walked with one index, which holds because sz sends in command
  // line order and the sink appends to both lists as calls arrive.
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(sink.reports[i].first, files[i].name);
    EXPECT_EQ(sink.reports[i].second.status, FileStatus::kComplete) << files[i].name;
    EXPECT_TRUE(test::SameBytes(sink.files[files[i].name], files[i].data)) << files[i].name;
    EXPECT_EQ(sink.offers[i].size, files[i].data.size());
    EXPECT_GT(sink.offers[i].modified, 0u) << "sz gives the file's time";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LrzszUploadTest,
    ::testing::Values(UploadCase{"plain", {"sz", "-q"}, Options{}},
                      UploadCase{"8k blocks", {"sz", "-q", "-8"}, Options{}},
                      UploadCase{"sz escapes controls", {"sz", "-q", "-e"}, Options{}},
                      UploadCase{"we ask for escaped controls", {"sz", "-q"}, Escaping()}),
    test::NameOfCase());

// bytesPerSecond must not be zero here: the time limit is computed by dividing by it. The rate
// holds separately for each direction.
struct SlowCase {
  const char* name;
  bool upload;  // sz to our receiver, else our sender to rz
  std::vector<std::string> args;
  uint64_t bytesPerSecond;
  size_t size;
};

class LrzszSlowLineTest : public LrzszPeerTest, public ::testing::WithParamInterface<SlowCase> {};

// A slow line with the socket's buffers between: whatever waits there, no
// side gives up, and the file arrives whole.
TEST_P(LrzszSlowLineTest, FileArrivesWhole) {
  const SlowCase& c = GetParam();
  const Bytes data = test::RandomBytes(c.size, 9);
  // Twice the ideal transfer time plus 30 seconds for start and finish. For 2000 bytes at 240 per
  // second that is 8333 * 2 + 30000 = 46666 ms; for 100000 bytes at 2000 per second it is 130000
  // ms.
  const uint64_t limitMs = c.size * 1000 / c.bytesPerSecond * 2 + 30000;
  std::vector<std::string> argv = c.args;
  if (c.upload) {
    dir_.Write("slow.bin", Text(data));
    argv.push_back("slow.bin");
    MemorySink sink;
    Receiver receiver(sink, Options{});
    PeerProcess sz(argv, dir_.path());
    const auto result = test::Drive(receiver, sz.fd(), limitMs, c.bytesPerSecond);
    EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
    EXPECT_EQ(sz.Wait(5000), 0) << PeerLog();
    ASSERT_EQ(sink.reports.size(), 1u) << PeerLog();
    EXPECT_EQ(sink.reports[0].second.status, FileStatus::kComplete);
    EXPECT_TRUE(test::SameBytes(sink.files["slow.bin"], data));
  } else {
    MemorySource source({{"slow.bin", data}});
    Sender sender(source, Options{});
    PeerProcess rz(argv, dir_.path());
    const auto result = test::Drive(sender, rz.fd(), limitMs, c.bytesPerSecond);
    EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
    EXPECT_EQ(rz.Wait(5000), 0) << PeerLog();
    ASSERT_EQ(source.reports.size(), 1u);
    EXPECT_EQ(source.reports[0].status, FileStatus::kComplete);
    EXPECT_TRUE(test::SameBytes(dir_.Read("slow.bin"), data));
  }
}

// The rates are in bytes: 240 per second stands for 2400 bit/s at ten bits a byte, while 2000 per
// second is 16 kbit/s at eight.
INSTANTIATE_TEST_SUITE_P(
    Cases, LrzszSlowLineTest,
    ::testing::Values(
        SlowCase{"2400 bit/s download", false, {"rz", "-q"}, 240, 2000},
        SlowCase{"2400 bit/s upload", true, {"sz", "-q"}, 240, 2000},
        SlowCase{"16 kbit/s download", false, {"rz", "-q"}, 2000, 100000},
        SlowCase{"16 kbit/s upload of 8k subpackets", true, {"sz", "-q", "-8"}, 2000, 48000}),
    test::NameOfCase());

// Refuses the middle one of three files and checks that the files on both sides of it still arrive
// whole.
TEST_F(LrzszPeerTest, SkippedUploadLeavesTheRestOfTheBatch) {
  const std::vector<SourceFile> files = {{"first.txt", test::RandomBytes(20000, 1)},
                                         {"refused.txt", test::RandomBytes(300000, 2)},
                                         {"last.txt", test::RandomBytes(5000, 3)}};
  std::vector<std::string> argv = {"sz", "-q"};
  for (const SourceFile& f : files) {
    dir_.Write(f.name, Text(f.data));
    argv.push_back(f.name);
  }
  MemorySink sink;
  // Replaces the sink's default answer, which would look the name up in files and so create an
  // entry even for the refused one.
  sink.decide = [](const FileInfo& info) {
    return info.name == "refused.txt" ? FileAnswer::Skip() : FileAnswer::Accept();
  };
  Receiver receiver(sink, Options{});
  PeerProcess sz(argv, dir_.path());
  const auto result = test::Drive(receiver, sz.fd(), kLimitMs);
  EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
  // The exit status is left unchecked, as the test makes no claim about what sz returns after a
  // skip. The call still gives sz time to end and reaps it.
  sz.Wait(5000);
  EXPECT_EQ(sink.offers.size(), 3u);
  EXPECT_TRUE(test::SameBytes(sink.files["first.txt"], files[0].data));
  EXPECT_TRUE(test::SameBytes(sink.files["last.txt"], files[2].data));
  // count() is used because operator[] would insert the missing name.
  EXPECT_EQ(sink.files.count("refused.txt"), 0u);
  // Three offers but two reports: the receiver reports no result for a file that was refused at
  // the offer. Index 1 is therefore last.txt.
  ASSERT_EQ(sink.reports.size(), 2u);
  EXPECT_EQ(sink.reports[1].second.status, FileStatus::kComplete);
}

// A file we cannot store (a full disk, say) is given up with ZSKIP in the
// middle of its data; sz goes on with the next.
TEST_F(LrzszPeerTest, UploadWeCannotStoreIsSkippedAndTheBatchGoesOn) {
  const std::vector<SourceFile> files = {{"large.bin", test::RandomBytes(2 << 20, 1)},
                                         {"small.bin", test::RandomBytes(3000, 2)}};
  std::vector<std::string> argv = {"sz", "-q"};
  for (const SourceFile& f : files) {
    dir_.Write(f.name, Text(f.data));
    argv.push_back(f.name);
  }
  MemorySink sink;
  // The limit applies to each file by itself. large.bin has 2097152 bytes, so the first write that
  // would take it past 100000 fails, while small.bin with 3000 stays far below.
  sink.fullAt = 100000;
  Receiver receiver(sink, Options{});
  PeerProcess sz(argv, dir_.path());
  const auto result = test::Drive(receiver, sz.fd(), kLimitMs);
  EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
  sz.Wait(5000);
  ASSERT_EQ(sink.reports.size(), 2u) << PeerLog();
  // A file given up after it was accepted is reported as aborted, unlike one refused at the offer,
  // which gets no report.
  EXPECT_EQ(sink.reports[0].second.status, FileStatus::kAborted);
  EXPECT_EQ(sink.reports[1].second.status, FileStatus::kComplete);
  EXPECT_TRUE(test::SameBytes(sink.files["small.bin"], files[1].data));
}

TEST_F(LrzszPeerTest, RzSkipsAFileItHasAndTheBatchGoesOn) {
  // rz without overwrite refuses a name that exists (ZSKIP); our sender
  // goes on to the next file.
  const std::vector<SourceFile> files = {{"have.txt", test::RandomBytes(4000, 1)},
                                         {"new.txt", test::RandomBytes(4000, 2)}};
  // Must be in place before rz starts. Its content differs from what we send, so the check at the
  // end can tell whether rz left it alone.
  dir_.Write("have.txt", "old");
  MemorySource source(files);
  Sender sender(source, Options{});
  PeerProcess rz({"rz", "-q"}, dir_.path());
  const auto result = test::Drive(sender, rz.fd(), kLimitMs);
  EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
  rz.Wait(5000);
  // Here the skipped file does get a report: the sender accounts for both files, whereas the
  // receiver reports no refused offer.
  ASSERT_EQ(source.reports.size(), 2u);
  EXPECT_EQ(source.reports[0].status, FileStatus::kSkipped);
  EXPECT_EQ(source.reports[1].status, FileStatus::kComplete);
  EXPECT_EQ(dir_.Read("have.txt"), "old");
  EXPECT_TRUE(test::SameBytes(dir_.Read("new.txt"), files[1].data));
}

// Whether or not sz asks for crash recovery, it sends from where our copy ends.
TEST_F(LrzszPeerTest, UploadResumesFromOurPartialCopy) {
  const Bytes data = test::RandomBytes(1 << 20, 5);
  dir_.Write("big.bin", Text(data));
  // Each pass has its own sink, so the second starts again from the partial copy and not from the
  // file completed by the first.
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "sz --resume" : "sz");
    MemorySink sink;
    // The sink's default answer accepts at the size of this copy, 400000, which leaves 648576 of
    // the 1048576 bytes to send. Comparing the whole file afterwards also checks the seam.
    sink.files["big.bin"] = Bytes(data.begin(), data.begin() + 400000);
    Receiver receiver(sink, Options{});
    std::vector<std::string> argv = {"sz", "-q", "big.bin"};
    // Inserted right after the program name, giving sz --resume -q big.bin.
    if (asked) argv.insert(argv.begin() + 1, "--resume");
    PeerProcess sz(argv, dir_.path());
    const auto result = test::Drive(receiver, sz.fd(), kLimitMs);
    EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
    sz.Wait(5000);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].second.status, FileStatus::kComplete);
    EXPECT_TRUE(test::SameBytes(sink.files["big.bin"], data));
    ASSERT_EQ(sink.offers.size(), 1u);
    EXPECT_EQ(sink.offers[0].resumeAsked, asked);
  }
}

TEST_F(LrzszPeerTest, DownloadResumesFromTheCallersPartialCopy) {
  const Bytes data = test::RandomBytes(1 << 20, 6);
  // The first 300000 bytes of the same data, so the finished file can match only if rz keeps or
  // replaces them correctly and the rest joins on without a gap.
  dir_.Write("big.bin", Text(Bytes(data.begin(), data.begin() + 300000)));
  MemorySource source({{"big.bin", data}});
  Sender sender(source, Options{});
  PeerProcess rz({"rz", "-q", "--resume"}, dir_.path());
  const auto result = test::Drive(sender, rz.fd(), kLimitMs);
  EXPECT_EQ(result.outcome, Outcome::kDone) << PeerLog();
  rz.Wait(5000);
  ASSERT_EQ(source.reports.size(), 1u);
  EXPECT_EQ(source.reports[0].status, FileStatus::kComplete);
  EXPECT_TRUE(test::SameBytes(dir_.Read("big.bin"), data));
  // rz asks from a whole number of its blocks at most as far as its copy goes.
  ASSERT_FALSE(source.readOffsets.empty());
  // Takes the smallest offset read, whatever the order of the reads. Above 0 means the file's
  // start was not read again; at most 300000 means no bytes were left out after rz's copy.
  const uint64_t first = *std::min_element(source.readOffsets.begin(), source.readOffsets.end());
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, 300000u);
}

// Stopping lrzsz while it waits for us: the cancel bytes and the ZFIN end
// it within seconds (it ignores the cancel bytes alone).
TEST_F(LrzszPeerTest, StopEndsAWaitingRz) {
  MemorySource source({{"x.bin", test::RandomBytes(100, 1)}});
  Sender sender(source, Options{});
  PeerProcess rz({"rz", "-q"}, dir_.path());
  test::StartAndAbort(sender, rz.fd());
  // -1 would mean that Wait ran out of time and killed rz. How rz ends is left open: an exit code
  // or a signal both pass.
  EXPECT_NE(rz.Wait(5000), -1) << "rz still running\n" << PeerLog();
}

// The same stop in the other direction. The empty offers list at the end shows that the abort came
// before the receiver put sz's file to the sink.
TEST_F(LrzszPeerTest, StopEndsAWaitingSz) {
  dir_.Write("x.bin", "data");
  MemorySink sink;
  Receiver receiver(sink, Options{});
  PeerProcess sz({"sz", "-q", "x.bin"}, dir_.path());
  test::StartAndAbort(receiver, sz.fd());
  EXPECT_NE(sz.Wait(5000), -1) << "sz still running\n" << PeerLog();
  EXPECT_TRUE(sink.offers.empty());
}

}  // namespace
}  // namespace korvante::zmodem
