// CONFIG.SL2 and NODES.SL2: the search, the layout checks, the decoded
// fields, the node records kept up to the node count, and the failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/bbsdata/core_fixture.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante::coretest {
namespace {

namespace fx = korvante::fixture;

// Writes a CONFIG.SL2 and a NODES.SL2 to a fake C: drive, runs LoadBbsFiles and checks the decoded
// settings, the node file and the way a failure ends. Tests change spec_ first, since WriteConfig
// builds the file from it, then set the home directory and call Load. The load finds the config in
// the home directory, follows its data path to the node file, appends zeroed records until there
// is one for each number from 0 to the node count, and reads this node's own. Further tests let
// other handles and processes compete for the node file's lock during that append.
class ConfigTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    spec_.dataPath = "C:\\BBS\\DATA\\";
    spec_.textPath = "C:\\BBS\\TEXT\\";
    spec_.nodeNumber = 1;
    spec_.nodeCount = 1;
    std::filesystem::create_directories(Host("BBS/NODE1"));
    std::filesystem::create_directories(Host("BBS/DATA"));
  }

  void WriteConfig(const std::string& dir = "BBS/NODE1") {
    WriteHostFile(dir + "/CONFIG.SL2", fx::BuildConfig(spec_));
  }
  // Fills record n with the value n + 1, so a test can tell from the bytes which record was loaded
  // and a written record never looks like an appended zero one.
  void WriteNodes(int records, const std::string& dir = "BBS/DATA") {
    Bytes nodes(static_cast<size_t>(records) * 128);
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i] = static_cast<uint8_t>(i / 128 + 1);
    WriteHostFile(dir + "/NODES.SL2", nodes);
  }
  // Returns -1 when the load came back, otherwise the door's exit code; in that case *result keeps
  // the value the caller gave it.
  int Load(bool* result) {
    return ExitCodeOf([&] { *result = LoadBbsFiles(); });
  }

  fx::ConfigLayout spec_;
};

TEST_F(ConfigTest, LoadsConfigAndThisNodesRecord) {
  spec_.systemName = "Harbour Lights";
  spec_.nodeNumber = 2;
  spec_.nodeCount = 3;
  spec_.delayMethod = 2;
  spec_.currentUserNumber = 17;
  WriteConfig();
  // Three nodes need records 0 to 3, so four records are exactly enough and nothing is appended.
  WriteNodes(4);
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = false;
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_TRUE(ok);
  EXPECT_EQ(HomeDirectory(), "C:\\BBS\\NODE1\\");
  EXPECT_EQ(Config().systemName, "Harbour Lights");
  EXPECT_EQ(Config().currentUserNumber, 17);
  EXPECT_EQ(CurrentNode(), 2);
  EXPECT_TRUE(MultinodeLocking());
  EXPECT_EQ(DelayMethod(), 2);
  for (uint8_t b : NodeRecord()) EXPECT_EQ(b, 3);  // record 2
  EXPECT_EQ(Output(), "");
}

TEST_F(ConfigTest, DecodesEveryFieldAtItsOffset) {
  SystemConfig c;
  uint8_t* r = c.raw.data();
  auto put16 = [&](size_t at, uint16_t v) {
    r[at] = v & 0xFF;
    r[at + 1] = v >> 8;
  };
  r[0] = 4;
  std::memcpy(r + 1, "Nest", 4);
  put16(57, 3);
  put16(59, 0xFFFE);
  put16(61, 201);
  r[155] = 3;
  std::memcpy(r + 156, "D:\\", 3);
  r[293] = 2;
  std::memcpy(r + 294, "T\\", 2);
  r[431] = 1;
  r[432] = 'L';
  r[569] = 200;  // a length byte past the field is cut to the field
  r[616] = 0x04;
  r[617] = 0x03;
  r[618] = 0x02;
  r[619] = 0x01;
  r[684] = 23;
  r[685] = 59;
  r[686] = 92;
  r[687] = 7;
  r[688] = 4;
  r[691] = 9;
  r[693] = 1;
  put16(695, 0xFFF6);
  r[698] = 1;
  r[699] = 2;
  r[700] = 3;
  r[701] = 4;
  r[709] = 0x42;
  r[810] = 1;
  r[816] = 1;
  r[1167] = 5;
  for (int i = 2147; i <= 2157; ++i) r[i] = static_cast<uint8_t>(i - 2140);
  r[5922] = 1;
  DecodeSystemConfig(c);
  EXPECT_EQ(c.systemName, "Nest");
  EXPECT_EQ(c.nodeNumber, 3);
  EXPECT_EQ(c.nodeCount, -2);
  EXPECT_EQ(c.configVersion, 201);
  EXPECT_EQ(c.dataPath, "D:\\");
  EXPECT_EQ(c.textPath, "T\\");
  EXPECT_EQ(c.logFileName, "L");
  EXPECT_EQ(c.uploadDigestText.size(), 45u);
  EXPECT_EQ(c.currentUserNumber, 0x01020304);
  EXPECT_EQ(c.logonHour, 23);
  EXPECT_EQ(c.logonMinute, 59);
  EXPECT_EQ(c.lastCallDate, (PackedDate{92, 7, 4}));
  EXPECT_EQ(c.connectSpeed, 9);
  EXPECT_EQ(c.ansiGraphics, 1);
  EXPECT_EQ(c.timeLimit, -10);
  EXPECT_EQ(c.statusFlagA, 1);
  EXPECT_EQ(c.statusFlagN, 2);
  EXPECT_EQ(c.statusFlagC, 3);
  EXPECT_EQ(c.statusFlagS, 4);
  EXPECT_EQ(c.bimodemSetting, 0x42);
  EXPECT_EQ(c.bimodemSwitch, 1);
  EXPECT_EQ(c.delayMethod, 1);
  EXPECT_EQ(c.inactivityTimeout, 5);
  EXPECT_EQ(c.normalColor, 7);
  EXPECT_EQ(c.barForeground, 8);
  EXPECT_EQ(c.barBackground, 9);
  EXPECT_EQ(c.dataColor, 11);
  EXPECT_EQ(c.titleColor, 12);
  EXPECT_EQ(c.subtitleColor, 13);
  EXPECT_EQ(c.alertColor, 14);
  EXPECT_EQ(c.highlightColor, 16);
  EXPECT_EQ(c.promptColor, 17);
  EXPECT_EQ(c.statusFlagI, 1);
  EXPECT_EQ(c.barAttribute(), 8 + 16 * 9);
}

struct SizeCase {
  uint32_t size;
  int16_t version;
  int expectedExit;
};

class ConfigLayoutTest : public ConfigTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ConfigLayoutTest, WrongLayoutIsAVersionMismatch) {
  spec_.size = GetParam().size;
  spec_.configVersion = GetParam().version;
  WriteConfig();
  // One node needs records 0 and 1, so the node file is complete and a failure can only come from
  // the config.
  WriteNodes(2);
  SetHomeDirectory("C:\\BBS\\NODE1\\");
  bool ok = false;
  EXPECT_EQ(Load(&ok), GetParam().expectedExit);
  if (GetParam().expectedExit == 1) {
    EXPECT_EQ(Output(), "Version mismatch -- Please run CONFIG program\n");
  } else {
    EXPECT_TRUE(ok);
    EXPECT_EQ(Output(), "");
  }
}

// The size must be exactly 6858 bytes: one byte less or more is refused even with a good version.
// Versions 199 and -5 are refused, while 200 and the later 310 load.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigLayoutTest,
                         ::testing::Values(SizeCase{6857, 200, 1}, SizeCase{6859, 200, 1},
                                           SizeCase{0, 200, 1}, SizeCase{6858, 199, 1},
                                           SizeCase{6858, -5, 1}, SizeCase{6858, 200, -1},
                                           SizeCase{6858, 310, -1}),
                         [](const auto& info) {
                           // Test names must be unique and may not contain a minus sign, so both
                           // numbers go in and CaseName has to turn -5 into a legal name.
                           return "Size" + test::CaseName(info.param.size) + "Version" +
                                  test::CaseName(info.param.version);
                         });

TEST_F(ConfigTest, MissingConfigFailsSilently) {
  WriteNodes(2);
  SetHomeDirectory("C:\\BBS\\NODE1\\");
  // Starts as true so that the check for false proves the load really reported the failure.
  bool ok = true;
  EXPECT_EQ(Load(&ok), -1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Config().nodeCount, 0);
  EXPECT_EQ(Config().timeLimit, 0);
  EXPECT_TRUE(Config().dataPath.empty());
}

TEST_F(ConfigTest, EmptyHomeDirectoryMeansTheCurrentDirectory) {
  WriteConfig();
  WriteNodes(2);
  // With no home directory the config is looked up in the current directory, which therefore has
  // to be set to the node's own.
  fake().SetCurrentDirectory("C:\\BBS\\NODE1");
  SetHomeDirectory("");
  bool ok = false;
  EXPECT_EQ(Load(&ok), -1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(HomeDirectory(), "");
}

TEST_F(ConfigTest, DriveOnlyHomeDirectoryStaysAsGiven) {
  std::filesystem::create_directories(Host("DRIVED"));
  fake().MapDrive('D', Host("DRIVED"));
  WriteConfig("DRIVED");
  WriteNodes(2);
  // In DOS "D:" means the current directory of drive D, while "D:\" means its root, so adding a
  // backslash would change the place that is searched.
  SetHomeDirectory("D:");
  bool ok = false;
  EXPECT_EQ(Load(&ok), -1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(HomeDirectory(), "D:");
}

struct NodesCase {
  const char* name;
  int records;
  int16_t nodeCount;
  int16_t nodeNumber;
  // The larger of the records present and nodeCount + 1, times 128 bytes.
  uintmax_t expectedSize;
};

class NodesTest : public ConfigTest, public ::testing::WithParamInterface<NodesCase> {};

TEST_P(NodesTest, KeepsARecordForEveryNode) {
  const NodesCase& c = GetParam();
  spec_.nodeCount = c.nodeCount;
  spec_.nodeNumber = c.nodeNumber;
  WriteConfig();
  WriteNodes(c.records);
  Bytes before = ReadHostFile("BBS/DATA/NODES.SL2");
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = false;
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_TRUE(ok);
  Bytes after = ReadHostFile("BBS/DATA/NODES.SL2");
  ASSERT_EQ(after.size(), c.expectedSize);
  // Growing the file may only append: the old bytes stay as they were and the new records are all
  // zero.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  for (size_t i = before.size(); i < after.size(); ++i) ASSERT_EQ(after[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, NodesTest,
                         ::testing::Values(NodesCase{"ThreeRecordsFiveNodes", 3, 5, 1, 768},
                                           NodesCase{"ThreeRecordsTwoNodes", 3, 2, 1, 384},
                                           NodesCase{"EmptyFileFourNodes", 0, 4, 0, 640},
                                           NodesCase{"ExactlyEnough", 3, 2, 2, 384},
                                           NodesCase{"NegativeNodeCount", 2, -7, 1, 256},
                                           // Node numbers stop at 255: no endless growth.
                                           NodesCase{"HugeNodeCount", 2, 32767, 1, 256 * 128}),
                         test::NameOfCase());

// Another node that writes its own record of NODES.SL2 (just past the end)
// under the node file's lock, as a starting node appends under it.
class OtherNode {
 public:
  explicit OtherNode(const std::string& hostPath) : fd_(::open(hostPath.c_str(), O_RDWR)) {}
  ~OtherNode() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Writes record n filled with `fill` if the lock is free now; false when
  // another node holds it.
  bool TryWriteRecord(int n, uint8_t fill) {
    if (!Lock(F_WRLCK)) return false;
    Bytes record(kNodeRecordSize, fill);
    bool written =
        ::pwrite(fd_, record.data(), record.size(), static_cast<off_t>(n) * kNodeRecordSize) ==
        static_cast<ssize_t>(record.size());
    Lock(F_UNLCK);
    return written;
  }

 private:
  // Takes or drops the lock without waiting. An OFD lock belongs to the open file description, not
  // to the process, so it also conflicts with a handle the same test process holds through the
  // fake platform; ordinary POSIX locks would not.
  bool Lock(short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kNodeFileLockOffset;
    fl.l_len = kNodeFileLockLength;
    return fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  int fd_;
};

// A node that starts while another writes the record it just appended: the
// start-up reads the size under the node file's lock, so the other node's
// record is never written over with zeros.
TEST_F(ConfigTest, StartingNodeKeepsTheRecordAnotherNodeWrites) {
  spec_.nodeCount = 4;
  spec_.nodeNumber = 1;
  WriteConfig();
  WriteNodes(2);
  const Bytes before = ReadHostFile("BBS/DATA/NODES.SL2");
  OtherNode other(Host("BBS/DATA/NODES.SL2"));
  bool heldUp = false;
  // Right after the starting node has read how many records the file holds.
  fake().Script("NODES.SL2")->afterSize = [&] { heldUp = !other.TryWriteRecord(3, 0xEE); };
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = false;
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(heldUp) << "the start-up read the size without the node file's lock";
  // Once the starting node is done, the other one writes its record.
  if (heldUp) {
    ASSERT_TRUE(other.TryWriteRecord(3, 0xEE));
  }

  Bytes after = ReadHostFile("BBS/DATA/NODES.SL2");
  ASSERT_EQ(after.size(), 5u * kNodeRecordSize);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  for (size_t i = 2 * kNodeRecordSize; i < after.size(); ++i) {
    ASSERT_EQ(after[i], i / kNodeRecordSize == 3 ? 0xEE : 0) << "byte " << i;
  }
}

// A node file whose append lock another node never lets go of: the LOCK
// line, and the missing records are appended all the same, as on one node.
TEST_F(ConfigTest, NodeFileLockNeverReleasedStillAppends) {
  spec_.nodeCount = 3;
  spec_.nodeNumber = 2;
  spec_.delayMethod = 3;  // no clock to wait on: the tries follow each other
  WriteConfig();
  WriteNodes(1);
  test::LockHolder node(Host("BBS/DATA/NODES.SL2"), kNodeFileLockOffset, kNodeFileLockLength);
  ASSERT_TRUE(node.locked());
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = false;
  ASSERT_EQ(Load(&ok), -1) << Output();
  EXPECT_TRUE(ok);
  // However many tries the lock takes, the error is printed once.
  EXPECT_EQ(test::CountOf(Output(), "LOCK Error 33 on file C:\\BBS\\DATA\\NODES.SL2"), 1)
      << Output();
  EXPECT_EQ(HostFileSize("BBS/DATA/NODES.SL2"), 4u * kNodeRecordSize);
}

// Nodes starting at once, each with a longer node list than the one before,
// while another node writes its own records: every record either kind
// wrote is there at the end.
TEST_F(ConfigTest, NodesStartingAtOnceWipeNoRecord) {
  WriteNodes(1);
  const Bytes before = ReadHostFile("BBS/DATA/NODES.SL2");
  constexpr int kStarters = 6;
  for (int i = 0; i < kStarters; ++i) {
    // The node counts are 2, 4, 6, 8, 10 and 12, so the nodes want different file sizes and their
    // appends overlap.
    spec_.nodeCount = static_cast<int16_t>(2 + i * 2);
    spec_.nodeNumber = 1;
    WriteConfig("BBS/NODE" + std::to_string(10 + i));
  }
  std::vector<pid_t> children;
  for (int i = 0; i < kStarters; ++i) {
    pid_t pid = test::ForkChild();
    if (pid == 0) {
      // Each child acts as a separate node with its own platform and modules. It leaves through
      // _exit, so the test framework's cleanup inherited from the parent does not run in it.
      FakePlatform platform(root_);
      InstallPlatform(&platform);
      ResetExitHandlers();
      InitDataModules();
      SetHomeDirectory("C:\\BBS\\NODE" + std::to_string(10 + i));
      int code = 0;
      try {
        code = LoadBbsFiles() ? 0 : 1;
      } catch (const ProgramExit& e) {
        // Keeps an ended door apart from a load that returned false: exit code 2 arrives as 102, a
        // plain failure as 1.
        code = 100 + e.code;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  // Node 1 writes its record (just past the end) while the others start,
  // node 3 its own as soon as one exists: each once, as a node does.
  OtherNode writer(Host("BBS/DATA/NODES.SL2"));
  bool first = false;
  bool third = false;
  size_t running = children.size();
  while (running > 0) {
    if (!first) first = writer.TryWriteRecord(1, 0xA1);
    // Record 3 exists once the file holds four records; writing earlier would extend the file
    // instead of using a record a starting node appended.
    if (!third && HostFileSize("BBS/DATA/NODES.SL2") >= 4 * kNodeRecordSize) {
      third = writer.TryWriteRecord(3, 0xA3);
    }
    int status = 0;
    // While a record is still to be written the wait only polls, so the loop can try the lock
    // again; after both it may block until a child ends.
    pid_t done = waitpid(-1, &status, first && third ? 0 : WNOHANG);
    if (done > 0) {
      --running;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a node failed to start";
    } else if (done == 0) {
      poll(nullptr, 0, 1);  // the other processes need real time to start
    } else {
      FAIL() << "waitpid";
    }
  }
  while (!first) first = writer.TryWriteRecord(1, 0xA1);
  while (!third) third = writer.TryWriteRecord(3, 0xA3);

  Bytes after = ReadHostFile("BBS/DATA/NODES.SL2");
  // The longest list has 2 + 5 * 2 = 12 nodes, which with record 0 makes 13 records, whatever
  // order the nodes started in.
  const size_t records = 2 + (kStarters - 1) * 2 + 1;
  ASSERT_EQ(after.size(), records * kNodeRecordSize);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  for (size_t i = kNodeRecordSize; i < after.size(); ++i) {
    const size_t n = i / kNodeRecordSize;
    ASSERT_EQ(after[i], n == 1 ? 0xA1 : n == 3 ? 0xA3 : 0) << "byte " << i;
  }
}

TEST_F(ConfigTest, NodeBeyondTheNodeFileIsReadError100) {
  spec_.nodeCount = 2;
  spec_.nodeNumber = 5;
  WriteConfig();
  WriteNodes(1);
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = false;
  EXPECT_EQ(Load(&ok), 2);
  EXPECT_NE(Output().find("READ Error 100 on file C:\\BBS\\DATA\\NODES.SL2\n"), std::string::npos)
      << Output();
  // The append for two nodes comes before the read of this node's record, so the file has grown to
  // three records although the load failed. Record 5 would start at byte 640, beyond its 384.
  EXPECT_EQ(HostFileSize("BBS/DATA/NODES.SL2"), 3u * 128);
}

TEST_F(ConfigTest, NegativeNodeNumberIsReadError100) {
  spec_.nodeCount = 2;
  spec_.nodeNumber = -1;
  WriteConfig();
  // Three records already satisfy the node count, so the negative node number alone causes the
  // error.
  WriteNodes(3);
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = false;
  EXPECT_EQ(Load(&ok), 2);
  EXPECT_NE(Output().find("READ Error 100 on file C:\\BBS\\DATA\\NODES.SL2"), std::string::npos);
}

TEST_F(ConfigTest, NodeFileFallsBackToTheHomeDirectory) {
  spec_.nodeNumber = 1;
  WriteConfig();
  WriteNodes(2, "BBS/NODE1");
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = false;
  EXPECT_EQ(Load(&ok), -1);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(std::filesystem::exists(Host("BBS/DATA/NODES.SL2"))) << "never created";
  // Node 1 owns record 1, which WriteNodes filled with 2.
  for (uint8_t b : NodeRecord()) EXPECT_EQ(b, 2);
}

TEST_F(ConfigTest, NoNodeFileFailsTheLoadButKeepsTheConfig) {
  spec_.timeLimit = 45;
  WriteConfig();
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = true;
  EXPECT_EQ(Load(&ok), -1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Output(), "");
  // The config was decoded before the search for the node file failed, and its values stay
  // available to the caller.
  EXPECT_EQ(Config().timeLimit, 45);
  EXPECT_FALSE(std::filesystem::exists(Host("BBS/DATA/NODES.SL2")));
  EXPECT_FALSE(std::filesystem::exists(Host("BBS/NODE1/NODES.SL2")));
}

TEST_F(ConfigTest, SingleNodeTurnsNoLockingOn) {
  spec_.nodeCount = 1;
  WriteConfig();
  WriteNodes(2);
  SetHomeDirectory("C:\\BBS\\NODE1");
  bool ok = false;
  ASSERT_EQ(Load(&ok), -1);
  EXPECT_FALSE(MultinodeLocking());
  CloseBbsFiles();
  CloseBbsFiles();  // a second call is harmless
}

TEST_F(ConfigTest, InitStartsFromZero) {
  // Leaves values behind on purpose, so the checks show that InitConfigModule clears them and not
  // that they were never set.
  MutableConfig().timeLimit = 30;
  SetHomeDirectory("X:\\");
  InitConfigModule();
  EXPECT_EQ(Config().timeLimit, 0);
  EXPECT_EQ(HomeDirectory(), "");
  EXPECT_EQ(CurrentNode(), 0);
}

struct NormalizeCase {
  const char* name;
  std::string in;
  std::string out;
};

// Needs neither files nor a platform, as NormalizeDirectory only edits the string it is given.
class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, AddsABackslashWhenNeeded) {
  std::string path = GetParam().in;
  NormalizeDirectory(path);
  EXPECT_EQ(path, GetParam().out);
}

// A path that ends in a colon, a backslash or a forward slash stays as it is; "BBS" becomes "BBS\"
// so that a file name can be appended directly.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeTest,
                         ::testing::Values(NormalizeCase{"Empty", "", ""},
                                           NormalizeCase{"DriveOnly", "D:", "D:"},
                                           NormalizeCase{"NoBackslash", "C:\\BBS", "C:\\BBS\\"},
                                           NormalizeCase{"Backslash", "C:\\BBS\\", "C:\\BBS\\"},
                                           NormalizeCase{"Relative", "BBS", "BBS\\"},
                                           NormalizeCase{"HostSlash", "/srv/bbs/", "/srv/bbs/"}),
                         test::NameOfCase());

}  // namespace
}  // namespace korvante::coretest
