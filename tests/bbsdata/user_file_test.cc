// USER.SL2: the caller's record by number, the field layout, the default
// record, refusals, the exit handler, and crediting against the stored record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/bbsdata/core_fixture.h"
#include "tests/support/sysop_log_file.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante::coretest {
namespace {

namespace fx = korvante::fixture;

// Exercises the user file module against a real USER.SL2 built in the test's host directory. The
// fixture keeps six users in memory, and nothing reaches the disk until a test calls WriteUsers,
// so a test can first alter a user or leave the file missing. From there the module's open, read,
// write and credit calls run, and results are checked against raw bytes, the caller's output, the
// sysop's log or a second handle. That second handle plays another node, changing records or
// holding the header lock while the module works.
class UserFileTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    MutableConfig().dataPath = "C:\\BBS\\DATA\\";
    InitUserFile();
    // Values follow from the record number, so a wrong record shows at once: user 3 has 30
    // downloads and 300 kilobytes uploaded.
    for (int i = 1; i <= 6; ++i) {
      fx::UserLayout u;
      u.name = "User " + std::to_string(i);
      u.downloadCount = i * 10;
      u.uploadKilobytes = i * 100;
      users_.push_back(u);
    }
  }
  // Both handles are closed before the base fixture is torn down, including when a test ended
  // early with node 2 still holding its lock.
  void TearDown() override {
    CloseUserFile();
    CloseRecordFile(node2_);
    CoreTest::TearDown();
  }
  // Record n starts at first + (n - 1) x recordSize. The defaults give the layout the module
  // accepts; other record sizes are for the refusal tests.
  void WriteUsers(uint16_t recordSize = 256, int32_t first = 12) {
    WriteHostFile("BBS/DATA/USER.SL2", fx::BuildUserFile(users_, recordSize, first));
  }
  Bytes Disk() const { return ReadHostFile("BBS/DATA/USER.SL2"); }
  // Another node's handle on USER.SL2.
  void OpenNode2() {
    node2_.file.path = "C:\\BBS\\DATA\\USER.SL2";
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(OpenRecordFile(node2_, 256));
  }

  std::vector<fx::UserLayout> users_;
  RecordFile node2_;
};

TEST_F(UserFileTest, DefaultRecordPagesEvery24Lines) {
  const UserRecord& d = DefaultUserRecord();
  EXPECT_EQ(d.pageLength(), 24);
  for (size_t i = 0; i < d.raw.size(); ++i) {
    if (i != 199) {
      EXPECT_EQ(d.raw[i], 0) << i;
    }
  }
}

TEST_F(UserFileTest, ReadsAndWritesTheRecordAtItsPosition) {
  WriteUsers();
  ASSERT_TRUE(OpenUserFile());
  UserRecord user;
  ReadUser(user, 5);
  Bytes disk = Disk();
  // Record 5: 12 + 4 x 256.
  EXPECT_TRUE(std::equal(user.raw.begin(), user.raw.end(), disk.begin() + 1036));
  EXPECT_EQ(user.userName(), "User 5");
  EXPECT_EQ(user.downloadCount(), 50);

  user.setDownloadCount(51);
  WriteUser(user, 5);
  Bytes after = Disk();
  // Going from 50 to 51 changes only the low byte of the little-endian count, so patching one byte
  // of the earlier image gives the whole expected file.
  EXPECT_EQ(after[1036 + 232], 51);
  disk[1036 + 232] = 51;
  EXPECT_EQ(after, disk) << "nothing else changed";
}

// The values make byte order, width and sign visible in the raw record. For example, -3 is stored
// as FD FF, and 70000 (0x11170) needs a third byte, so r[234] is 1.
TEST_F(UserFileTest, FieldsSitAtTheirOffsets) {
  UserRecord u;
  u.setUserName("Ann");
  u.setPageLength(40);
  u.setUserFlags(0x80000001u);
  u.setUserLevel(-3);
  u.setFileLevel(300);
  u.setRatioLimit(7);
  u.setUploadKilobytes(0x01020304);
  u.setUploadCount(5);
  u.setDownloadKilobytes(-6);
  u.setDownloadCount(70000);
  const uint8_t* r = u.raw.data();
  EXPECT_EQ(r[17], 3);
  EXPECT_EQ(0, std::memcmp(r + 18, "Ann", 3));
  EXPECT_EQ(r[199], 40);
  EXPECT_EQ(r[202], 0x01);
  EXPECT_EQ(r[205], 0x80);
  EXPECT_EQ(r[206], 0xFD);
  EXPECT_EQ(r[207], 0xFF);
  EXPECT_EQ(r[208], 300 & 0xFF);
  EXPECT_EQ(r[209], 300 >> 8);
  EXPECT_EQ(r[210], 7);
  EXPECT_EQ(r[220], 0x04);
  EXPECT_EQ(r[223], 0x01);
  EXPECT_EQ(r[224], 5);
  EXPECT_EQ(r[228], 0xFA);
  EXPECT_EQ(r[231], 0xFF);
  EXPECT_EQ(r[232], 70000 & 0xFF);
  EXPECT_EQ(r[234], 70000 >> 16);
  EXPECT_EQ(u.userName(), "Ann");
  EXPECT_EQ(u.userFlags(), 0x80000001u);
  EXPECT_EQ(u.userLevel(), -3);
  EXPECT_EQ(u.fileLevel(), 300);
  EXPECT_EQ(u.downloadKilobytes(), -6);
  EXPECT_EQ(u.downloadCount(), 70000);

  UserRecord damaged;
  // The name's text starts at 18 and the page length sits at 199, which leaves 181 bytes. A length
  // of 255 must be cut to that, or the name would run into the fields behind it.
  damaged.raw[17] = 255;  // a length byte beyond the name field
  EXPECT_LE(damaged.userName().size(), 181u);
}

struct RefuseCase {
  const char* name;
  uint16_t recordSize;
};

class UserRefuseTest : public UserFileTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(UserRefuseTest, OtherRecordSizesAreRefused) {
  WriteUsers(GetParam().recordSize);
  EXPECT_FALSE(OpenUserFile());
  // A refusal shows the caller nothing; its reason goes to the sysop's log.
  EXPECT_EQ(Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, UserRefuseTest,
                         ::testing::Values(RefuseCase{"Larger", 300}, RefuseCase{"Smaller", 128},
                                           RefuseCase{"Zero", 0}),
                         test::NameOfCase());

// Each way USER.SL2 is refused leaves one line in the sysop's log, with the
// reason; a lock give-up only its own.
TEST_F(UserFileTest, RefusalsAreInTheSysopsLog) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* line;
  };
  const Case cases[] = {
      {"missing", [] {}, "USER.SL2 cannot be opened for reading and writing at "},
      {"records of 128 bytes", [this] { WriteUsers(128); }, " has records of 128 bytes, not 256"},
      {"header too short", [this] { WriteHostFile("BBS/DATA/USER.SL2", Bytes(8, 0)); },
       " is not a user file (header too short or wrong)"},
      {"header lock held",
       [this] {
         WriteUsers();
         SetMultinodeLocking(true);
         OpenNode2();
         ASSERT_TRUE(LockRecordFile(node2_));
       },
       "gave up waiting for the header lock "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous case wrote, so each case starts without a file and prepare alone
    // decides what is there.
    std::filesystem::remove(Host("BBS/DATA/USER.SL2"));
    c.prepare();
    test::SysopLogFile log(Host("sysop.log"));
    EXPECT_FALSE(OpenUserFile());
    const std::vector<std::string> lines = log.Failures();
    // Must be fatal, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(Host("BBS/DATA/USER.SL2")), std::string::npos) << lines[0];
    // Node 2 keeps its lock through the open above; closing it and switching locking off keeps
    // this case's state out of the next one.
    CloseRecordFile(node2_);
    SetMultinodeLocking(false);
  }
}

// No file was written, so the open fails. The write must then end the door with exit code 2 and
// must not create USER.SL2 as a side effect.
TEST_F(UserFileTest, WriteAfterAFailedOpenIsWriteError103) {
  EXPECT_FALSE(OpenUserFile());
  UserRecord user;
  EXPECT_EQ(ExitCodeOf([&] { WriteUser(user, 1); }), 2);
  EXPECT_NE(Output().find("WRITE Error 103 on file C:\\BBS\\DATA\\USER.SL2\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Host("BBS/DATA/USER.SL2")));
}

TEST_F(UserFileTest, FatalErrorInsideTheLockedUpdateStillReleasesTheLock) {
  WriteUsers();
  SetMultinodeLocking(true);
  ASSERT_TRUE(OpenUserFile());
  OpenNode2();
  UserRecord user;
  // Record 99 does not exist: the read inside the locked update ends the door.
  EXPECT_EQ(ExitCodeOf([&] { CreditUser(user, 99, UserCredits{1, 0, 0, 0}); }), 2);
  EXPECT_NE(Output().find("READ Error 100 on file C:\\BBS\\DATA\\USER.SL2"), std::string::npos);
  SetDelayMethod(3);
  EXPECT_TRUE(LockRecordFile(node2_)) << "the exit handler left the lock held";
  // And the file was closed: reading through the module fails as closed.
  EXPECT_EQ(ExitCodeOf([&] { ReadUser(user, 1); }), 2);
  EXPECT_NE(Output().find("READ Error 103"), std::string::npos);
}

// The caller's copy is stale by the time the credit is made. Writing it back whole would undo the
// other node's level change, so the credit has to be added to the record as stored.
TEST_F(UserFileTest, CreditKeepsWhatAnotherNodeChanged) {
  WriteUsers();
  ASSERT_TRUE(OpenUserFile());
  UserRecord caller;
  ReadUser(caller, 3);  // start of the session

  // Another node changes the same record meanwhile.
  OpenNode2();
  UserRecord changed;
  ReadRecord(node2_, 3, changed.raw.data());
  changed.setUserLevel(99);
  changed.setDownloadCount(changed.downloadCount() + 2);
  WriteRecord(node2_, 3, changed.raw.data());

  // The credits are, in order, downloads, uploads, kilobytes downloaded and kilobytes uploaded.
  CreditUser(caller, 3, UserCredits{4, 1, 250, 37});
  UserRecord stored;
  ReadRecord(node2_, 3, stored.raw.data());
  EXPECT_EQ(stored.userLevel(), 99);
  // 30 at the start, 2 from the other node, 4 from this session; adding to the stale copy would
  // give 34.
  EXPECT_EQ(stored.downloadCount(), 30 + 2 + 4);
  EXPECT_EQ(stored.uploadCount(), 1);
  EXPECT_EQ(stored.downloadKilobytes(), 250);
  EXPECT_EQ(stored.uploadKilobytes(), 300 + 37);
  EXPECT_EQ(stored.raw, caller.raw) << "the session's copy follows the file";
  // The neighbours are untouched.
  UserRecord neighbour;
  ReadRecord(node2_, 4, neighbour.raw.data());
  EXPECT_EQ(neighbour.downloadCount(), 40);
}

TEST_F(UserFileTest, CreditTakesTheFileLock) {
  WriteUsers();
  SetMultinodeLocking(true);
  ASSERT_TRUE(OpenUserFile());
  OpenNode2();
  ASSERT_TRUE(LockRecordFile(node2_));
  UserRecord caller;
  ReadUser(caller, 2);
  // Taken after the open and the read, so only the ticks spent in CreditUser count.
  uint32_t before = fake().idleTicks();
  CreditUser(caller, 2, UserCredits{1, 1, 1, 1});
  // It waited out the other node's lock (about 23 s) before writing.
  EXPECT_GE(fake().idleTicks() - before, 414u);
  // Node 2 never lets go during the test, so the wait ends in a reported lock error, and the
  // credit is still applied: 20 + 1 = 21.
  EXPECT_NE(Output().find("LOCK Error 33 on file C:\\BBS\\DATA\\USER.SL2"), std::string::npos);
  EXPECT_EQ(caller.downloadCount(), 21) << "credits are not lost";
}

TEST_F(UserFileTest, CreditsStopAtTheLimit) {
  // Changed before WriteUsers so that record 1 on disk is 5 short of the limit; adding 100 would
  // overflow, and the total must stay at INT32_MAX.
  users_[0].downloadKilobytes = INT32_MAX - 5;
  WriteUsers();
  ASSERT_TRUE(OpenUserFile());
  UserRecord caller;
  ReadUser(caller, 1);
  CreditUser(caller, 1, UserCredits{0, 0, 100, 0});
  EXPECT_EQ(caller.downloadKilobytes(), INT32_MAX);
}

TEST_F(UserFileTest, InitIsRepeatable) {
  WriteUsers();
  ASSERT_TRUE(OpenUserFile());
  InitUserFile();
  UserRecord user;
  EXPECT_EQ(ExitCodeOf([&] { ReadUser(user, 1); }), 2) << "a fresh start has the file closed";
}

}  // namespace
}  // namespace korvante::coretest
