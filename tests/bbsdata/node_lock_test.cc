// The node's lock: a door takes it once CONFIG.SL2 is read, a second door on
// the node is turned away before it writes anything, a holder that is killed
// leaves the node free, and a lock file that cannot be had leaves the door
// running unguarded, with a line for the sysop.
#include <gtest/gtest.h>

#include <filesystem>

#include "bbsdata/node_lock.h"
#include "tests/bbsdata/core_fixture.h"
#include "tests/support/sysop_log_file.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante::coretest {
namespace {

namespace fx = korvante::fixture;

class NodeLockTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    spec_.dataPath = "C:\\BBS\\DATA\\";
    spec_.nodeNumber = 2;
    spec_.nodeCount = 3;
    WriteHostFile("BBS/NODE2/CONFIG.SL2", fx::BuildConfig(spec_));
    WriteHostFile("BBS/DATA/NODES.SL2", Bytes(128, 7));  // one record: grown to four on a load
    SetHomeDirectory("C:\\BBS\\NODE2");
  }
  void TearDown() override {
    InitNodeLock();
    CoreTest::TearDown();
  }
  int Load(bool* result) {
    return ExitCodeOf([&] { *result = LoadBbsFiles(); });
  }
  std::string LockFile() const { return Host("BBS/NODE2/KORVANTE.NOD"); }

  fx::ConfigLayout spec_;
};

TEST_F(NodeLockTest, FreeNodeIsTakenAndHeldForTheRun) {
  bool ok = false;
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(HoldsNodeLock());
  ASSERT_TRUE(std::filesystem::is_regular_file(LockFile()));
  EXPECT_EQ(std::filesystem::file_size(LockFile()), 0u);  // only locked, never written
  // A load repeated by the same door takes its own lock again.
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_TRUE(HoldsNodeLock());
  test::LockHolder other(LockFile(), kNodeLockOffset, kNodeLockLength);
  EXPECT_FALSE(other.locked());  // another door (or korvante-node) finds the node busy
}

TEST_F(NodeLockTest, BusyNodeEndsTheDoorBeforeAnythingIsWritten) {
  WriteHostFile("BBS/NODE2/KORVANTE.NOD", {});
  test::SysopLogFile log(Host("sysop.log"));
  test::LockHolder first(LockFile(), kNodeLockOffset, kNodeLockLength);
  ASSERT_TRUE(first.locked());
  bool ok = false;
  EXPECT_EQ(Load(&ok), 1);
  EXPECT_EQ(Output(), "Node 2 is in use.  Korvante terminating...\n");
  EXPECT_FALSE(HoldsNodeLock());
  EXPECT_EQ(HostFileSize("BBS/DATA/NODES.SL2"), 128u);  // not grown to the node count
  const std::vector<std::string> lines = log.Failures();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("node 2: node in use: another door holds the lock at " + LockFile()),
            std::string::npos)
      << lines[0];

  // The first door killed outright: its lock went with it, the node is free.
  first.Kill();
  InitDataModules();
  SetHomeDirectory("C:\\BBS\\NODE2");
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(HoldsNodeLock());
  EXPECT_EQ(HostFileSize("BBS/DATA/NODES.SL2"), 4 * 128u);
}

TEST_F(NodeLockTest, LockFileThatCannotBeOpenedLeavesTheDoorRunningAndSaysSo) {
  std::filesystem::create_directories(LockFile());  // a directory where the file belongs
  test::SysopLogFile log(Host("sysop.log"));
  bool ok = false;
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(HoldsNodeLock());
  EXPECT_EQ(Output(), "");
  const std::vector<std::string> lines = log.Failures();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("node lock file cannot be opened or created (the node is not guarded "
                          "against a second door) at " +
                          LockFile()),
            std::string::npos)
      << lines[0];
}

// A CONFIG.SL2 that is not there leaves the node alone: no lock file appears.
TEST_F(NodeLockTest, NoConfigurationTakesNoLock) {
  std::filesystem::remove(Host("BBS/NODE2/CONFIG.SL2"));
  bool ok = true;
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(HoldsNodeLock());
  EXPECT_FALSE(std::filesystem::exists(LockFile()));
}

}  // namespace
}  // namespace korvante::coretest
