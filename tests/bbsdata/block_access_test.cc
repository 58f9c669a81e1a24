// Block reads and writes: retries while another node holds the bytes, the
// size refresh after another node appended, and the fatal error lines.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/bbsdata/core_fixture.h"

namespace korvante::coretest {
namespace {

// Drives block reads and writes, opening and the error reporters against a small file on a fake
// DOS drive. The fixture opens a 64-byte file whose byte i holds the value i, so a misplaced
// transfer shows in the data. Tests reach the handle's FileScript through Script to inject errors
// and count attempts. ExitCodeOf catches an ending door and gives its exit code, or -1 when the
// call returned normally; fake idle ticks measure the waiting.
class BlockAccessTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    Bytes bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    WriteHostFile("DATA/NODES.SL2", bytes);
    file_.path = "C:\\DATA\\NODES.SL2";
    ASSERT_EQ(OpenDosFile(file_), 0);
  }
  void TearDown() override {
    CloseDosFile(file_);
    CoreTest::TearDown();
  }
  DosFile file_;
};

TEST_F(BlockAccessTest, ReadsAndWritesAtPosition) {
  uint8_t out[4] = {0xF0, 0xF1, 0xF2, 0xF3};
  WriteBlock(file_, out, 10, 4);
  uint8_t in[6] = {};
  ReadBlock(file_, in, 9, 6);
  // Bytes 9 and 14 are the old neighbours of the four written at 10 to 13, so they show that the
  // write did not spill over.
  const uint8_t expected[6] = {9, 0xF0, 0xF1, 0xF2, 0xF3, 14};
  EXPECT_EQ(0, std::memcmp(in, expected, 6));
  EXPECT_EQ(FileSize(file_), 64u);
  EXPECT_EQ(Output(), "");
}

TEST_F(BlockAccessTest, ReadPastTheEndIsReadError100AndEndsTheDoor) {
  bool handlerRan = false;
  InstallExitHandler([&] { handlerRan = true; });
  uint8_t buffer[16];
  // Only bytes 60 to 63 exist, so 4 of the 16 requested could be read; a partial read is fatal
  // instead of being handed back.
  EXPECT_EQ(ExitCodeOf([&] { ReadBlock(file_, buffer, 60, 16); }), 2);
  EXPECT_NE(Output().find("READ Error 100 on file C:\\DATA\\NODES.SL2\n"), std::string::npos)
      << Output();
  EXPECT_TRUE(handlerRan);
}

TEST_F(BlockAccessTest, ReadSeesBytesAnotherHandleAppendedWithoutRewritingThem) {
  DosFile other;
  other.path = "c:/data/nodes.sl2";  // same file, another spelling
  ASSERT_EQ(OpenDosFile(other), 0);
  // The script counts operations of this handle alone, so the write through the other handle does
  // not show in it.
  std::shared_ptr<FileScript> mine = Script(file_);

  Bytes tail(128, 0x5A);
  WriteBlock(other, tail.data(), 64, static_cast<uint32_t>(tail.size()));
  uint8_t buffer[128] = {};
  ReadBlock(file_, buffer, 64, 128);
  EXPECT_EQ(0, std::memcmp(buffer, tail.data(), 128));
  // The refresh must not copy the tail back through this handle: that could
  // overwrite a record the other node writes meanwhile.
  EXPECT_EQ(mine->writes, 0);
  EXPECT_EQ(FileSize(file_), 192u);
  CloseDosFile(other);
}

struct RetryCase {
  const char* name;
  bool write;
  int error;
  int failures;  // -1: every attempt fails
  int expectedExit;
  int expectedAttempts;
  int expectedWaits;
  const char* expectedLine;
};

class BlockRetryTest : public BlockAccessTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(BlockRetryTest, RetriesAsTheErrorDemands) {
  const RetryCase& c = GetParam();
  std::shared_ptr<FileScript> scripted = Script(file_);
  (c.write ? scripted->writeFault : scripted->readFault) = {c.error, c.failures};
  uint32_t idleBefore = fake().idleTicks();
  uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int code = ExitCodeOf([&] {
    if (c.write) {
      WriteBlock(file_, buffer, 0, 8);
    } else {
      ReadBlock(file_, buffer, 0, 8);
    }
  });
  EXPECT_EQ(code, c.expectedExit);
  EXPECT_EQ(c.write ? scripted->writes : scripted->reads, c.expectedAttempts);
  if (c.expectedLine[0] != '\0') {
    EXPECT_NE(Output().find(std::string(c.expectedLine) + " on file C:\\DATA\\NODES.SL2\n"),
              std::string::npos)
        << Output();
  } else {
    EXPECT_EQ(Output(), "");
  }
  // Each wait is 9 ticks, plus at most a tick to reach the clock edge.
  uint32_t waited = fake().idleTicks() - idleBefore;
  // Three waits must take 27 to 33 ticks; with no waits both bounds are 0, so an error that is not
  // retried may not idle at all.
  EXPECT_GE(waited, 9u * static_cast<uint32_t>(c.expectedWaits));
  EXPECT_LE(waited, 11u * static_cast<uint32_t>(c.expectedWaits));
}

// Errors 5 and 33 are retried, while 6 and 29 end the door at the first attempt. The limit is 121
// attempts: after 120 failures the last one can still succeed, but endless failure also waits
// after attempt 121, hence 121 waits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRetryTest,
    ::testing::Values(
        RetryCase{"ReadLockViolationThenSuccess", false, 33, 3, -1, 4, 3, ""},
        RetryCase{"ReadAccessDeniedThenSuccess", false, 5, 2, -1, 3, 2, ""},
        RetryCase{"ReadLockViolationForever", false, 33, -1, 2, 121, 121, "READ Error 33"},
        RetryCase{"WriteAccessDeniedForever", true, 5, -1, 2, 121, 121, "WRITE Error 5"},
        RetryCase{"WriteLockViolationThenSuccess", true, 33, 120, -1, 121, 120, ""},
        RetryCase{"ReadInvalidHandleAtOnce", false, 6, -1, 2, 1, 0, "READ Error 6"},
        RetryCase{"WriteDiskErrorAtOnce", true, 29, -1, 2, 1, 0, "WRITE Error 29"}),
    test::NameOfCase());

TEST_F(BlockAccessTest, WriteGivesUpAfterAboutAMinute) {
  Script(file_)->writeFault = {dos::kAccessDenied, -1};
  uint32_t before = fake().idleTicks();
  uint8_t b = 0;
  EXPECT_EQ(ExitCodeOf([&] { WriteBlock(file_, &b, 0, 1); }), 2);
  // 121 waits of 9 ticks are 1089 ticks, about 59.8 seconds at the PC's 18.2 ticks a second.
  double seconds = (fake().idleTicks() - before) / kTicksPerSecond;
  EXPECT_GT(seconds, 59.0);
  EXPECT_LT(seconds, 70.0);
}

TEST_F(BlockAccessTest, ShortWriteIsDiskFull) {
  std::shared_ptr<FileScript> script = Script(file_);
  script->shortWrite = 4;  // half of the write below
  uint8_t b[8] = {};
  EXPECT_EQ(ExitCodeOf([&] { WriteBlock(file_, b, 0, 8); }), 2);
  EXPECT_NE(Output().find("WRITE Error 101 on file C:\\DATA\\NODES.SL2"), std::string::npos);
  EXPECT_EQ(script->writes, 1) << "a full disk is not retried";
}

// TearDown closes file_ once more after this test, so CloseDosFile has to accept a file that is
// already closed.
TEST_F(BlockAccessTest, ClosedFileIsError103) {
  CloseDosFile(file_);
  uint8_t b[4] = {};
  EXPECT_EQ(ExitCodeOf([&] { WriteBlock(file_, b, 0, 4); }), 2);
  EXPECT_NE(Output().find("WRITE Error 103 on file C:\\DATA\\NODES.SL2"), std::string::npos);
  EXPECT_EQ(ExitCodeOf([&] { ReadBlock(file_, b, 0, 4); }), 2);
  EXPECT_NE(Output().find("READ Error 103 on file C:\\DATA\\NODES.SL2"), std::string::npos);
}

// Unlike the block errors, a lock error is only printed and the door goes on, hence -1 from both
// calls.
TEST_F(BlockAccessTest, LockAndUnlockLinesReturn) {
  EXPECT_EQ(ExitCodeOf([&] { ReportLockError(file_, FileOperation::kLock, 33); }), -1);
  EXPECT_EQ(ExitCodeOf([&] { ReportLockError(file_, FileOperation::kUnlock, 158); }), -1);
  EXPECT_EQ(Output(),
            "LOCK Error 33 on file C:\\DATA\\NODES.SL2\n"
            "UNLOCK Error 158 on file C:\\DATA\\NODES.SL2\n");
}

TEST_F(BlockAccessTest, FatalIoErrorEndsWithTheDosNumber) {
  // The error number itself becomes the exit code here, where the block errors above end the door
  // with 2.
  EXPECT_EQ(ExitCodeOf([&] { FatalIoError(100, "C:\\CONFIG.SL2"); }), 100);
  EXPECT_EQ(ExitCodeOf([&] { FatalIoError(5, "C:\\CONFIG.SL2"); }), 5);
  // Never a success code, whatever number arrives.
  EXPECT_EQ(ExitCodeOf([&] { FatalIoError(0, "x"); }), 1);
  EXPECT_NE(Output().find("100"), std::string::npos);
}

TEST_F(BlockAccessTest, OpenMissingFileReportsDosError) {
  DosFile missing;
  missing.path = "C:\\DATA\\NOPE.SL2";
  EXPECT_EQ(OpenDosFile(missing), dos::kFileNotFound);
  EXPECT_FALSE(missing.open());
}

}  // namespace
}  // namespace korvante::coretest
