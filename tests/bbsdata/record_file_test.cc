// Record files: opening and its refusals, record numbering, the nested
// region lock with its DOS checks and waits, and allocation from the free
// list, including damaged lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tests/bbsdata/core_fixture.h"
#include "tests/support/sysop_log_file.h"

namespace korvante::coretest {
namespace {

// A record size well under the 256 byte limit that Open passes by default, so the layout is easy
// to work out by hand: record 1 starts at 44, record 2 at 76, record 5 at 172.
constexpr uint16_t kSize = 32;
constexpr int32_t kFirst = 44;  // 32 owner bytes after the header

class RecordFileTest : public CoreTest {
 protected:
  // Tests leave either descriptor open, closed or untouched, so CloseRecordFile has to accept all
  // three states. Closing here also gives up a header lock that a test still holds.
  void TearDown() override {
    CloseRecordFile(rf_);
    CloseRecordFile(other_);
    CoreTest::TearDown();
  }

  void Make(const Bytes& bytes) { WriteHostFile("DATA/FILE.SL2", bytes); }
  // Sets the path on each call, so rf_ and other_ can both be opened on the one file and stand for
  // two nodes. max is the largest record size the owner accepts; a header asking for more is
  // refused.
  bool Open(RecordFile& rf, uint16_t max = 256) {
    rf.file.path = "C:\\DATA\\FILE.SL2";
    return OpenRecordFile(rf, max);
  }
  // Reads the host file afresh, so expectations see the bytes that reached the disk and not the
  // header copy kept in a descriptor.
  Bytes Disk() const { return ReadHostFile("DATA/FILE.SL2"); }
  // Works out the offset independently of RecordPosition, so a fault there cannot hide itself.
  // Record numbers start at 1: At(3) is 44 + 2 * 32 = 108.
  size_t At(int32_t n) const { return kFirst + static_cast<size_t>(n - 1) * kSize; }

  RecordFile rf_;
  RecordFile other_;
};

TEST_F(RecordFileTest, OpenReadsTheHeader) {
  Make(RecordFileBytes(kSize, kFirst, 7, 10));
  ASSERT_TRUE(Open(rf_));
  EXPECT_TRUE(rf_.isOpen);
  // Opening reads the header under the lock, and the depth of 0 shows that the lock was given back
  // before Open returned.
  EXPECT_EQ(rf_.lockDepth, 0);
  EXPECT_EQ(rf_.recordSize, kSize);
  EXPECT_EQ(rf_.firstRecordOffset, kFirst);
  EXPECT_EQ(rf_.freeListHead(), 7);
  EXPECT_EQ(rf_.header[0], 0xAB);
  EXPECT_EQ(RecordCount(rf_), 10);
  EXPECT_EQ(RecordPosition(rf_, 1), 44);
  EXPECT_EQ(RecordPosition(rf_, 4), 44 + 3 * 32);
  // No position for a number below 1, nor for one past what DOS can seek to.
  EXPECT_EQ(RecordPosition(rf_, 0), -1);
  // INT32_MAX / 32 + 1 is 67108864. Its record would start at 44 + 67108863 * 32 = 2147483660,
  // which is 13 past INT32_MAX, so the result must be -1 and not a wrapped offset.
  EXPECT_EQ(RecordPosition(rf_, int64_t{INT32_MAX} / kSize + 1), -1);
  EXPECT_EQ(Output(), "");
}

TEST_F(RecordFileTest, PartialRecordAtTheEndIsNotCounted) {
  Bytes bytes = RecordFileBytes(kSize, kFirst, 0, 3);
  // Adds 31 bytes, one short of a fourth record. The count has to round down, or a read of record
  // 4 would run off the end of the file.
  bytes.resize(bytes.size() + kSize - 1, 0);
  Make(bytes);
  ASSERT_TRUE(Open(rf_));
  EXPECT_EQ(RecordCount(rf_), 3);
}

struct RefusalCase {
  const char* name;
  uint16_t recordSize;
  int32_t firstRecordOffset;
  int records;
  size_t truncateTo;  // 0: keep the whole file
  uint16_t maxRecordSize;
};

class OpenRefusalTest : public RecordFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OpenRefusalTest, RefusesCleanly) {
  const RefusalCase& c = GetParam();
  // The file is laid out with its records at 12 and the offset field at byte 4 is patched
  // afterwards. This way a case can claim -40 or 5000 while the real size stays 12 + records *
  // recordSize, 76 bytes for two records of 32.
  Bytes bytes = RecordFileBytes(c.recordSize, 12, 0, c.records);
  Put32(bytes, 4, static_cast<uint32_t>(c.firstRecordOffset));
  if (c.truncateTo != 0) bytes.resize(c.truncateTo);
  Make(bytes);
  // A refused file must stay byte for byte as it was: opening does not try to mend a header it
  // rejects.
  Bytes before = Disk();
  EXPECT_FALSE(Open(rf_, c.maxRecordSize));
  EXPECT_FALSE(rf_.isOpen);
  EXPECT_FALSE(rf_.file.open());
  EXPECT_EQ(rf_.file.handle.get(), nullptr);
  EXPECT_EQ(Disk(), before);
  EXPECT_EQ(Output(), "");
}

// Several cases sit right at a limit: 257 is one over the limit of 256, and 11 is one byte inside
// the 12 byte header. A truncateTo of 0 keeps the whole file, so the shortest file the table can
// ask for has 1 byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefusalTest,
    ::testing::Values(RefusalCase{"RecordSizeZero", 0, 12, 0, 0, 256},
                      RefusalCase{"RecordSizeOverTheOwnersLimit", 257, 12, 2, 0, 256},
                      RefusalCase{"FirstRecordInsideTheHeader", 32, 11, 2, 0, 256},
                      RefusalCase{"FirstRecordNegative", 32, -40, 2, 0, 256},
                      RefusalCase{"FirstRecordBeyondTheFile", 32, 5000, 2, 0, 256},
                      RefusalCase{"FileShorterThanItsHeader", 32, 12, 0, 7, 256},
                      RefusalCase{"EmptyFile", 32, 12, 0, 1, 256}),
    test::NameOfCase());

TEST_F(RecordFileTest, OpenOfAMissingFileFailsAndCreatesNothing) {
  EXPECT_FALSE(Open(rf_));
  EXPECT_FALSE(rf_.isOpen);
  EXPECT_FALSE(std::filesystem::exists(Host("DATA/FILE.SL2")));
}

// The first record offset of 44 equals the file size here. That is a valid file with no records
// yet, unlike the offset of 5000 in the refusal cases, which lies past the end.
TEST_F(RecordFileTest, FirstRecordExactlyAtTheEndOpensEmpty) {
  Make(RecordFileBytes(kSize, kFirst, 0, 0));
  ASSERT_TRUE(Open(rf_));
  EXPECT_EQ(RecordCount(rf_), 0);
}

TEST_F(RecordFileTest, CloseOfANeverOpenedDescriptorDoesNothing) {
  CloseRecordFile(rf_);
  EXPECT_FALSE(rf_.isOpen);
  UnlockRecordFile(rf_);
  EXPECT_EQ(rf_.lockDepth, 0);
}

// Record 5 covers bytes 172 to 203. Checking its first and last byte and byte 171, the end of
// record 4, catches a write that is shifted or has the wrong length.
TEST_F(RecordFileTest, ReadsAndWritesRecordsByNumber) {
  Make(RecordFileBytes(kSize, kFirst, 0, 5));
  ASSERT_TRUE(Open(rf_));
  uint8_t record[kSize];
  ReadRecord(rf_, 3, record);
  Bytes disk = Disk();
  EXPECT_EQ(0, std::memcmp(record, disk.data() + At(3), kSize));

  std::memset(record, 0x77, kSize);
  WriteRecord(rf_, 5, record);
  disk = Disk();
  EXPECT_EQ(disk[At(5)], 0x77);
  EXPECT_EQ(disk[At(5) + kSize - 1], 0x77);
  EXPECT_NE(disk[At(4) + kSize - 1], 0x77);
}

// Record 6 of 5 would start exactly at the end of the file, so the position is valid but nothing
// can be read there. The door then ends with exit code 2 instead of going on with an unfilled
// buffer.
TEST_F(RecordFileTest, RecordBeyondTheLastIsReadError100) {
  Make(RecordFileBytes(kSize, kFirst, 0, 5));
  ASSERT_TRUE(Open(rf_));
  uint8_t record[kSize];
  EXPECT_EQ(ExitCodeOf([&] { ReadRecord(rf_, 6, record); }), 2);
  EXPECT_NE(Output().find("READ Error 100 on file C:\\DATA\\FILE.SL2"), std::string::npos);
}

// rf_ is opened while the file has two records, and record 3 is added through other_ afterwards.
// Reading it through rf_ works only if the size seen at open time is not used as a limit.
TEST_F(RecordFileTest, RecordAppendedByAnotherNodeIsReadable) {
  Make(RecordFileBytes(kSize, kFirst, 0, 2));
  ASSERT_TRUE(Open(rf_));
  ASSERT_TRUE(Open(other_));
  uint8_t written[kSize];
  std::memset(written, 0x3C, kSize);
  WriteRecord(other_, 3, written);
  uint8_t read[kSize] = {};
  ReadRecord(rf_, 3, read);
  EXPECT_EQ(0, std::memcmp(read, written, kSize));
}

// Plain arithmetic would put record 0 at byte 12, in the owner bytes, and record -1 at -20, while
// INT32_MAX overflows a 32 bit offset. Reads and writes both have to stop before they seek, with
// the file unchanged.
TEST_F(RecordFileTest, RecordNumbersOutsideTheFileNeverTouchTheHeader) {
  Make(RecordFileBytes(kSize, kFirst, 0, 2));
  ASSERT_TRUE(Open(rf_));
  Bytes before = Disk();
  uint8_t record[kSize];
  std::memset(record, 0xEE, kSize);
  for (int32_t n : {0, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(ExitCodeOf([&] { WriteRecord(rf_, n, record); }), 2) << n;
    EXPECT_EQ(ExitCodeOf([&] { ReadRecord(rf_, n, record); }), 2) << n;
  }
  EXPECT_EQ(Disk(), before);
  EXPECT_NE(Output().find("WRITE Error 25 on file C:\\DATA\\FILE.SL2"), std::string::npos);
}

// ---- locking

class LockTest : public RecordFileTest {
 protected:
  // The script is attached after Open, so its counters start at zero for the test's own calls and
  // leave out the locking done by opening. Holding it by shared_ptr lets a test read the counts
  // after rf_ has been closed.
  void SetUp() override {
    RecordFileTest::SetUp();
    Make(RecordFileBytes(kSize, kFirst, 0, 4));
    ASSERT_TRUE(Open(rf_));
    scripted_ = Script(rf_.file);
  }
  std::shared_ptr<FileScript> scripted_;
};

// With one node the depth is still kept, so callers can pair lock and unlock the same way in both
// modes. The DOS version is not checked either: 3.20 passes here and ends the door in the
// multinode test below.
TEST_F(LockTest, SingleNodeOnlyCountsAndNeverAsksDos) {
  fake().SetVersion(DosVersion{3, 20});
  InitRecordFiles();
  ASSERT_FALSE(MultinodeLocking());
  EXPECT_TRUE(LockRecordFile(rf_));
  EXPECT_TRUE(LockRecordFile(rf_));
  EXPECT_EQ(rf_.lockDepth, 2);
  UnlockRecordFile(rf_);
  UnlockRecordFile(rf_);
  EXPECT_EQ(rf_.lockDepth, 0);
  EXPECT_EQ(scripted_->locks + scripted_->unlocks, 0);
  EXPECT_EQ(Output(), "");
}

TEST_F(LockTest, MultinodeOnDos320EndsTheDoor) {
  fake().SetVersion(DosVersion{3, 20});
  InitRecordFiles();
  // Comes after InitRecordFiles, because multinode locking is off once that has run, as the single
  // node test asserts.
  SetMultinodeLocking(true);
  EXPECT_EQ(ExitCodeOf([&] { LockRecordFile(rf_); }), 2);
  EXPECT_NE(Output().find("DOS 3.3 or higher is required for running multinode systems.\n"),
            std::string::npos);
  EXPECT_EQ(scripted_->locks, 0);
}

TEST_F(LockTest, MultinodeOnDos330Proceeds) {
  fake().SetVersion(DosVersion{3, 30});
  InitRecordFiles();
  SetMultinodeLocking(true);
  EXPECT_TRUE(LockRecordFile(rf_));
  EXPECT_EQ(scripted_->locks, 1);
  UnlockRecordFile(rf_);
  EXPECT_EQ(scripted_->unlocks, 1);
}

// Only the step from depth 0 to 1 asks DOS for the region; the second and third lock just count.
// Closing at depth 3 makes one unlock call and sets the depth to 0, so a caller that closes early
// need not unwind its locks first.
TEST_F(LockTest, NestedLocksReachDosOnceAndCloseReleasesThem) {
  SetMultinodeLocking(true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(LockRecordFile(rf_));
  EXPECT_EQ(rf_.lockDepth, 3);
  EXPECT_EQ(scripted_->locks, 1);
  CloseRecordFile(rf_);
  EXPECT_EQ(scripted_->unlocks, 1);
  EXPECT_FALSE(rf_.isOpen);
  EXPECT_EQ(rf_.lockDepth, 0);
}

// A surplus unlock must not take the depth to -1, as the nesting count would then be wrong for the
// next lock.
TEST_F(LockTest, UnlockAtDepthZeroDoesNothing) {
  SetMultinodeLocking(true);
  UnlockRecordFile(rf_);
  EXPECT_EQ(rf_.lockDepth, 0);
  EXPECT_EQ(scripted_->unlocks, 0);
}

struct ShareCase {
  int error;
  const char* message;
};

class ShareErrorTest : public LockTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareErrorTest, EndsWithTheMessage) {
  SetMultinodeLocking(true);
  // The second value is how many calls fail, with -1 for no end to it. The fault would therefore
  // meet a retry too, and the count of one lock call below proves that these errors end the door
  // at once, where a lock violation is waited for.
  scripted_->lockFault = {GetParam().error, -1};
  test::SysopLogFile log(fake().HostPath("C:\\DATA") + "/sysop.log");
  EXPECT_EQ(ExitCodeOf([&] { LockRecordFile(rf_); }), 2);
  EXPECT_EQ(Output(), std::string("\n") + GetParam().message + "\n");
  EXPECT_EQ(scripted_->locks, 1);
  // The sysop's line names the file.
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(std::string(GetParam().message) + " (a region lock failed"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(fake().HostPath("C:\\DATA\\FILE.SL2")), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareErrorTest,
    ::testing::Values(ShareCase{1, "Share not detected.  Load SHARE.EXE or equivalent."},
                      ShareCase{6, "Invalid file handle"}, ShareCase{36, "SHARE buffer overflow"}),
    [](const auto& info) { return "Error" + test::CaseName(info.param.error); });

TEST_F(LockTest, LockHeldElsewhereIsWaitedForAbout23Seconds) {
  SetMultinodeLocking(true);
  ASSERT_TRUE(Open(other_));
  ASSERT_TRUE(LockRecordFile(other_));
  // Waiting is measured in ticks of the fake platform, so the test covers a wait of some 23
  // seconds without taking that long. The lock is held through other_, which conflicts with rf_
  // although both belong to this process.
  uint32_t before = fake().idleTicks();
  EXPECT_FALSE(LockRecordFile(rf_));
  double seconds = (fake().idleTicks() - before) / kTicksPerSecond;
  EXPECT_GE(seconds, 22.7);
  EXPECT_LE(seconds, 24.0);
  EXPECT_EQ(rf_.lockDepth, 0);
  EXPECT_EQ(Output(), "LOCK Error 33 on file C:\\DATA\\FILE.SL2\n");
}

// The give-up is the sysop's to know about: the host file and why.
TEST_F(LockTest, GiveUpIsInTheSysopsLog) {
  SetMultinodeLocking(true);
  ASSERT_TRUE(Open(other_));
  ASSERT_TRUE(LockRecordFile(other_));
  test::SysopLogFile log(fake().HostPath("C:\\DATA") + "/sysop.log");
  EXPECT_FALSE(LockRecordFile(rf_));
  const std::vector<std::string> lines = log.Failures();
  // One line for the whole wait, not one for each failed try.
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(
      lines[0].find("gave up waiting for the header lock " + fake().HostPath("C:\\DATA\\FILE.SL2") +
                    ": another process (node) holds the region"),
      std::string::npos)
      << lines[0];
}

TEST_F(LockTest, ShortCollisionCostsAboutATick) {
  SetMultinodeLocking(true);
  // The first two tries fail and the third succeeds, hence three lock calls. The wait before
  // giving up must not be spent on so brief a collision: 6 ticks are allowed for both retries
  // together.
  scripted_->lockFault = {dos::kLockViolation, 2};
  uint32_t before = fake().idleTicks();
  EXPECT_TRUE(LockRecordFile(rf_));
  EXPECT_LE(fake().idleTicks() - before, 6u);
  EXPECT_EQ(scripted_->locks, 3);
  EXPECT_EQ(Output(), "");
}

// Delay method 3 lets no ticks pass between tries, so elapsed time cannot end the loop. The limit
// of 46 tries does, and without it a region that stays locked would hang the door.
TEST_F(LockTest, WithoutAClockTheTriesFollowEachOther) {
  SetMultinodeLocking(true);
  SetDelayMethod(3);
  scripted_->lockFault = {dos::kLockViolation, -1};
  uint32_t before = fake().idleTicks();
  EXPECT_FALSE(LockRecordFile(rf_));
  EXPECT_EQ(scripted_->locks, 46);
  EXPECT_EQ(fake().idleTicks(), before);
}

TEST_F(LockTest, FailedUnlockIsReportedAndTheDepthStillDrops) {
  SetMultinodeLocking(true);
  ASSERT_TRUE(LockRecordFile(rf_));
  // Set after the lock has been taken, since the same fault applies to unlock calls. The depth
  // must drop even so: if it stayed at 1, the next LockRecordFile would only count and not ask DOS
  // for the region.
  scripted_->lockFault = {158, -1};
  SetDelayMethod(3);  // keep the retries short
  UnlockRecordFile(rf_);
  EXPECT_EQ(rf_.lockDepth, 0);
  EXPECT_EQ(Output(), "UNLOCK Error 158 on file C:\\DATA\\FILE.SL2\n");
}

TEST_F(LockTest, HeaderReadIsSkippedWhenTheLockFails) {
  SetMultinodeLocking(true);
  SetDelayMethod(3);
  // 99 is a marker held in memory alone, as the file's own head is 0. If the header were read
  // without the lock it would turn into 0, and if it were written without the lock the 99 would
  // reach the disk.
  rf_.setFreeListHead(99);
  scripted_->lockFault = {dos::kLockViolation, -1};
  ReadFileHeader(rf_);
  EXPECT_EQ(rf_.freeListHead(), 99);
  Bytes before = Disk();
  WriteFileHeader(rf_);
  EXPECT_EQ(Disk(), before);
}

// Opening needs the header, so a lock that cannot be had makes the open fail after the usual wait.
// The door is not ended: the caller gets false and a descriptor that is not open.
TEST_F(RecordFileTest, OpenFailsWhenTheHeaderLockCannotBeTaken) {
  Make(RecordFileBytes(kSize, kFirst, 0, 4));
  SetMultinodeLocking(true);
  ASSERT_TRUE(Open(other_));
  ASSERT_TRUE(LockRecordFile(other_));
  EXPECT_FALSE(Open(rf_));
  EXPECT_FALSE(rf_.isOpen);
  EXPECT_EQ(Output(), "LOCK Error 33 on file C:\\DATA\\FILE.SL2\n");
}

TEST_F(RecordFileTest, LockOfAKilledProcessIsReleased) {
  Make(RecordFileBytes(kSize, kFirst, 0, 4));
  SetMultinodeLocking(true);
  SetDelayMethod(3);
  // Another node holds the header region until it is killed; however this
  // test ends, it does not outlive it.
  test::LockHolder node(Host("DATA/FILE.SL2"), 0, 12);
  ASSERT_TRUE(node.locked());

  // The header cannot be read while the other node holds it.
  EXPECT_FALSE(Open(other_));
  EXPECT_NE(Output().find("LOCK Error 33"), std::string::npos);

  node.Kill();
  ASSERT_TRUE(Open(other_));
  EXPECT_TRUE(LockRecordFile(other_));
  EXPECT_EQ(other_.lockDepth, 1);
}

TEST_F(RecordFileTest, LockReleasedSoonIsTakenWithoutWaitingATick) {
  Make(RecordFileBytes(kSize, kFirst, 0, 4));
  SetMultinodeLocking(true);
  ASSERT_TRUE(Open(rf_));
  // Another node in a short update: holds the header for 30 ms.
  test::LockHolder node(Host("DATA/FILE.SL2"), 0, 12, 30);
  ASSERT_TRUE(node.locked());
  // The holder's 30 ms are real time, while idleTicks counts the fake clock. Equal ticks before
  // and after mean that the lock was picked up on release, before the loop fell back on idling.
  uint32_t before = fake().idleTicks();
  EXPECT_TRUE(LockRecordFile(rf_));
  EXPECT_EQ(fake().idleTicks(), before) << "the lock should pass on as the other node ends";
  EXPECT_EQ(Output(), "");
}

// ---- allocation

class AllocateTest : public RecordFileTest {
 protected:
  // A free record has 255 in its first byte and 0 in its second, then the number of the next free
  // record as 32 bits at offset 2. A link of 0 ends the list.
  int32_t FreeNext(const Bytes& disk, int32_t n) const {
    return static_cast<int32_t>(Get32(disk, At(n) + 2));
  }
  // The head as stored at byte 8 of the file. Tests compare it apart from rf_.freeListHead(),
  // which is the descriptor's copy.
  int32_t DiskHead(const Bytes& disk) const { return static_cast<int32_t>(Get32(disk, 8)); }
  size_t SizeFor(int records) const { return kFirst + static_cast<size_t>(records) * kSize; }
};

// Traced with 3 records: the file grows to 19 records, 44 + 19 * 32 = 652 bytes. Record 4 is
// handed out, the head becomes 5, and the links run from 4 to 5 and on to 19, which holds 0.
TEST_F(AllocateTest, EmptyListGrowsTheFileBySixteen) {
  const int c = 3;
  Make(RecordFileBytes(kSize, kFirst, 0, c));
  ASSERT_TRUE(Open(rf_));
  std::shared_ptr<FileScript> scripted = Script(rf_.file);
  EXPECT_EQ(AllocateRecord(rf_), c + 1);
  Bytes disk = Disk();
  ASSERT_EQ(disk.size(), SizeFor(c + 16));
  EXPECT_EQ(DiskHead(disk), c + 2);
  EXPECT_EQ(rf_.freeListHead(), c + 2);
  for (int32_t n = c + 1; n < c + 16; ++n) {
    EXPECT_EQ(disk[At(n)], 255) << n;
    EXPECT_EQ(disk[At(n) + 1], 0) << n;
    EXPECT_EQ(FreeNext(disk, n), n + 1) << n;
  }
  EXPECT_EQ(disk[At(c + 16)], 255);
  EXPECT_EQ(FreeNext(disk, c + 16), 0);
  // The taken record stays marked free until its owner writes it.
  EXPECT_EQ(disk[At(c + 1)], 255);
  // Owner bytes and earlier records are untouched; the growth is committed.
  Bytes original = RecordFileBytes(kSize, kFirst, 0, c);
  // The comparison starts at byte 12 because the list head in bytes 8 to 11 has to change.
  EXPECT_TRUE(std::equal(original.begin() + 12, original.end(), disk.begin() + 12));
  EXPECT_EQ(disk[0], 0xAB);
  EXPECT_EQ(disk[1], 0xCD);
  EXPECT_GE(scripted->commits, 1);
}

// The list is 2, then 4. Taking 2 moves the head to 4 and clears the status byte of record 2 on
// disk, unlike a record handed out straight from a growth, which keeps its 255. Record 4 is still
// free, so the file does not grow.
TEST_F(AllocateTest, FreeRecordIsTakenFromTheList) {
  Bytes bytes = RecordFileBytes(kSize, kFirst, 2, 5);
  MarkFree(bytes, kSize, kFirst, 2, 4);
  MarkFree(bytes, kSize, kFirst, 4, 0);
  Make(bytes);
  ASSERT_TRUE(Open(rf_));
  EXPECT_EQ(AllocateRecord(rf_), 2);
  Bytes disk = Disk();
  EXPECT_EQ(disk.size(), SizeFor(5));
  EXPECT_EQ(disk[At(2)], 0);
  EXPECT_EQ(DiskHead(disk), 4);
}

// Taking record 4 empties the list, so the same call adds records 6 to 21 and sets the head to 6.
// The next allocation then takes 6 from the list and leaves 7 as the head.
TEST_F(AllocateTest, TakingTheLastFreeRecordExtendsInTheSameCall) {
  Bytes bytes = RecordFileBytes(kSize, kFirst, 4, 5);
  MarkFree(bytes, kSize, kFirst, 4, 0);
  Make(bytes);
  ASSERT_TRUE(Open(rf_));
  EXPECT_EQ(AllocateRecord(rf_), 4);
  Bytes disk = Disk();
  EXPECT_EQ(disk.size(), SizeFor(5 + 16));
  EXPECT_EQ(disk[At(4)], 0);
  EXPECT_EQ(DiskHead(disk), 6);
  EXPECT_EQ(FreeNext(disk, 21), 0);
  EXPECT_EQ(AllocateRecord(rf_), 6);
  EXPECT_EQ(DiskHead(Disk()), 7);
}

// Room made ahead: a list short of n grows by 16 (or what is missing) now;
// a list that holds n, or a disk that takes nothing, leaves the file as it
// was, the latter with its DOS error.
TEST_F(AllocateTest, ReserveGrowsOnlyAListShortOfTheRecordsAsked) {
  const struct {
    const char* what;
    int freeRecords;  // at the end of a file of 5 records
    int asked;
    bool diskFull;
    size_t records;  // afterwards
    int error;
  } cases[] = {
      {"empty list", 0, 1, false, 5 + 16, dos::kOk},
      {"list that holds them", 2, 2, false, 5, dos::kOk},
      {"list one short", 2, 3, false, 5 + 16, dos::kOk},
      {"more missing than a growth", 0, 20, false, 5 + 20, dos::kOk},
      {"full disk", 0, 1, true, 5, dos::kShortWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The free records are the last ones of the five: with 2 free the head is 6 - 2 = 4, and the
    // loop links 4 to 5 and 5 to 0. With none free the head is 0 and the loop marks nothing.
    const int32_t head = c.freeRecords == 0 ? 0 : 6 - c.freeRecords;
    Bytes bytes = RecordFileBytes(kSize, kFirst, head, 5);
    for (int32_t n = head; n != 0 && n <= 5; ++n)
      MarkFree(bytes, kSize, kFirst, n, n < 5 ? n + 1 : 0);
    Make(bytes);
    ASSERT_TRUE(Open(rf_));
    std::shared_ptr<FileScript> scripted = Script(rf_.file);
    if (c.diskFull) scripted->writeFault = {dos::kShortWrite, -1};
    EXPECT_EQ(ReserveFreeRecords(rf_, c.asked), c.error);
    scripted->writeFault = {};
    const Bytes disk = Disk();
    EXPECT_EQ(disk.size(), SizeFor(static_cast<int>(c.records)));
    if (c.records == 5) {
      EXPECT_EQ(disk, bytes);
    }
    // The cases share rf_, so it is closed before the next one rewrites the file and opens it
    // again.
    CloseRecordFile(rf_);
  }
}

// A full disk when taking the last free record empties the list: the record
// is still handed out, the sysop's log says the file could not grow, and the
// next allocation grows it.
TEST_F(AllocateTest, TakingTheLastFreeRecordOnAFullDiskStillGivesIt) {
  Bytes bytes = RecordFileBytes(kSize, kFirst, 4, 5);
  MarkFree(bytes, kSize, kFirst, 4, 0);
  Make(bytes);
  ASSERT_TRUE(Open(rf_));
  test::SysopLogFile log(fake().HostPath("C:\\DATA") + "/sysop.log");
  std::shared_ptr<FileScript> scripted = Script(rf_.file);
  // The free link and the header are written; the growth is not.
  scripted->writeFault = {dos::kShortWrite, 1, 2};
  EXPECT_EQ(AllocateRecord(rf_), 4);
  EXPECT_EQ(Disk().size(), SizeFor(5));
  EXPECT_EQ(DiskHead(Disk()), 0);
  const std::vector<std::string> lines = log.Failures();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].find("record file cannot grow (its next new record must grow it) at " +
                          fake().HostPath("C:\\DATA\\FILE.SL2")),
            std::string::npos)
      << lines[0];
  // The head on disk is 0 by now, so this call takes the path of an empty list: it adds records 6
  // to 21 and hands out 6.
  EXPECT_EQ(AllocateRecord(rf_), 6);
  EXPECT_EQ(Disk().size(), SizeFor(5 + 16));
}

// Starting from an empty file, 40 allocations need three growths, to 16, 32 and 48 records.
// Getting exactly 1 to 40 shows that no number is skipped or repeated where one growth ends and
// the next begins.
TEST_F(AllocateTest, SuccessiveAllocationsAreDistinct) {
  Make(RecordFileBytes(kSize, kFirst, 0, 0));
  ASSERT_TRUE(Open(rf_));
  std::vector<int32_t> got;
  for (int i = 0; i < 40; ++i) {
    int32_t n = AllocateRecord(rf_);
    uint8_t used[kSize] = {};  // the owner writes it: status 0
    WriteRecord(rf_, n, used);
    got.push_back(n);
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(got[i], i + 1);
}

struct DamageCase {
  const char* name;
  int32_t head;
};

class DamagedListTest : public AllocateTest, public ::testing::WithParamInterface<DamageCase> {};

// Three of the heads lie outside records 1 to 5, and the fourth names record 2, which exists but
// was not marked free. Following one would hand out a live record or a place outside the file, so
// the list is dropped and the file grows as if it were empty, giving 6 with 7 as the new head.
TEST_P(DamagedListTest, IsNotFollowed) {
  const DamageCase& c = GetParam();
  Bytes bytes = RecordFileBytes(kSize, kFirst, c.head, 5);
  Make(bytes);
  ASSERT_TRUE(Open(rf_));
  int32_t n = AllocateRecord(rf_);
  EXPECT_EQ(n, 6);
  Bytes disk = Disk();
  EXPECT_EQ(disk.size(), SizeFor(5 + 16));
  // The live records are exactly as they were.
  EXPECT_TRUE(std::equal(bytes.begin() + 12, bytes.end(), disk.begin() + 12));
  EXPECT_EQ(DiskHead(disk), 7);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedListTest,
                         ::testing::Values(DamageCase{"HeadBeyondTheFile", 999},
                                           DamageCase{"HeadNegative", -5},
                                           DamageCase{"HeadAtARecordInUse", 2},
                                           DamageCase{"HeadHuge", INT32_MAX}),
                         test::NameOfCase());

// Record 3 is free but names itself as the next one. Once it has been taken and written as in use,
// it must not be handed out again; the second call gives 5, and the file has grown once, from 4 to
// 20 records.
TEST_F(AllocateTest, CyclicListEndsInAnExtension) {
  Bytes bytes = RecordFileBytes(kSize, kFirst, 3, 4);
  MarkFree(bytes, kSize, kFirst, 3, 3);  // links to itself
  Make(bytes);
  ASSERT_TRUE(Open(rf_));
  EXPECT_EQ(AllocateRecord(rf_), 3);
  uint8_t used[kSize] = {};
  WriteRecord(rf_, 3, used);
  EXPECT_EQ(AllocateRecord(rf_), 5);
  EXPECT_EQ(Disk().size(), SizeFor(4 + 16));
}

// AllocateRecord run inside the caller's lock must nest in it. A second DOS lock, or an unlock
// when the allocation returns, would open the region before the caller has written its record.
TEST_F(AllocateTest, AllocationUnderTheLockTakesItOnce) {
  Make(RecordFileBytes(kSize, kFirst, 0, 1));
  SetMultinodeLocking(true);
  ASSERT_TRUE(Open(rf_));
  std::shared_ptr<FileScript> scripted = Script(rf_.file);
  ASSERT_TRUE(LockRecordFile(rf_));
  EXPECT_EQ(AllocateRecord(rf_), 2);
  UnlockRecordFile(rf_);
  EXPECT_EQ(scripted->locks, 1);
  EXPECT_EQ(scripted->unlocks, 1);
}

TEST_F(AllocateTest, TwoNodesAllocateDifferentRecords) {
  Make(RecordFileBytes(kSize, kFirst, 0, 2));
  SetMultinodeLocking(true);
  ASSERT_TRUE(Open(rf_));
  ASSERT_TRUE(Open(other_));
  uint8_t used[kSize] = {};
  std::vector<int32_t> got;
  for (int i = 0; i < 20; ++i) {
    // The two descriptors take turns and each has its own copy of the header, which is out of date
    // after the other's turn. Distinct numbers depend on the head being read again from disk under
    // the lock.
    RecordFile& node = i % 2 ? other_ : rf_;
    ASSERT_TRUE(LockRecordFile(node));
    int32_t n = AllocateRecord(node);
    WriteRecord(node, n, used);
    UnlockRecordFile(node);
    got.push_back(n);
  }
  // adjacent_find sees only neighbours, so the numbers are sorted first. Twenty distinct numbers
  // with 3 as the lowest and 22 as the highest leave no gap, so no record was lost between the
  // nodes.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  EXPECT_EQ(got.front(), 3);
  EXPECT_EQ(got.back(), 22);
}

}  // namespace
}  // namespace korvante::coretest
