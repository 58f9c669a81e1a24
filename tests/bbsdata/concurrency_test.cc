// Several nodes adding to one directory file at once: real processes (and
// two descriptors in one process) with multinode locking on.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/modules.h"
#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "tests/bbsdata/core_fixture.h"
#include "tests/support/command.h"
#include "tools/fixture/bbs_builder.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;

// The fake world, but a wait for another node really sleeps: the node that
// holds the lock is another process and needs real time to finish.
class SleepingPlatform : public FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  void Idle(int ticks) override {
    poll(nullptr, 0, std::max(ticks, 1) * 55);
    FakePlatform::Idle(ticks);
  }
};

std::string NameFor(int node, int i) {
  // A bijective scramble, so the names are distinct and arrive in no order.
  uint32_t v = static_cast<uint32_t>(node * 100000 + i) * 2654435761u;
  char name[13];
  snprintf(name, sizeof name, "%08X.ZP", v);
  return name;
}

FileEntry Entry(const std::string& name, PackedDate date) {
  FileEntry e;
  e.setFileName(name);
  e.setDescription("from a node");
  e.setDateAdded(date);
  return e;
}

// Starts the door's modules as a node would, on the test's files.
void StartNodeOn(const std::string& dataPath) {
  ResetExitHandlers();
  InitDataModules();
  MutableConfig().dataPath = dataPath;
  SetMultinodeLocking(true);
  LoadFileAreas();
}

// Kills and reaps a child still running when a test ends early.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class ConcurrencyTest : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fs::create_directory(root_ + "/DATA");
    fixture::AreaLayout up;
    up.name = "UPLOADS";
    up.dirFilePath = "C:\\DATA\\";
    ASSERT_TRUE(fixture::WriteFileBytes(root_ + "/DATA/FILEDIR.SL2", fixture::BuildFileDir({up})));
    ASSERT_TRUE(fixture::WriteFileBytes(DirPath(), fixture::BuildDirectoryFile({}, {})));
    StartNodeOn("C:\\DATA\\");
  }
  void TearDown() override {
    CloseDirectory();
    FreeFileAreas();
    CoreTest::TearDown();
  }
  std::string DirPath() const { return root_ + "/DATA/UPLOADS.SL2"; }

  // Runs fn in a child process; the child's result is its exit code.
  template <typename Fn>
  pid_t Fork(Fn fn) {
    pid_t pid = test::ForkChild();
    if (pid == 0) {
      int code;
      try {
        code = fn();
      } catch (const ProgramExit& e) {
        code = 100 + e.code;
      }
      _exit(code);
    }
    return pid;
  }

  // Names along the date list, read through the door.
  std::vector<std::string> DateListNames() {
    std::vector<std::string> names;
    FileEntry e;
    for (int32_t n = NewestEntry(); n != 0 && names.size() < 100000; n = e.next()) {
      ReadEntry(n, e);
      names.push_back(e.fileName());
    }
    return names;
  }

  // korvante-check's verdict on the directory file.
  int RunCheck(std::string* output) {
    test::CommandRun run =
        test::RunCommand(std::string(KORVANTE_BINARY_DIR) + "/korvante-check " + DirPath());
    *output += run.output;
    return run.code;
  }
};

TEST_F(ConcurrencyTest, NodesAddingAtOnceLoseNothing) {
  constexpr int kNodes = 6;
  constexpr int kEach = 120;
  std::vector<ChildGuard> children(kNodes);
  for (int node = 1; node <= kNodes; ++node) {
    children[node - 1].pid = (Fork([&, node] {
      SleepingPlatform platform(root_);
      InstallPlatform(&platform);
      StartNodeOn("C:\\DATA\\");
      if (!OpenDirectory("UPLOADS")) return 10;
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        // Mostly today, some older days, so the date list is walked too.
        PackedDate date{92, 3, static_cast<uint8_t>(i % 7 == 0 ? 1 + i % 5 : 9)};
        FileEntry e = Entry(NameFor(node, i), date);
        if (AddEntry(e) == 0) ++failures;
      }
      CloseDirectory();
      return failures == 0 ? 0 : 1;
    }));
  }
  for (ChildGuard& child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a node failed to add its entries";
  }

  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  std::vector<std::string> listed = DateListNames();
  std::multiset<std::string> seen(listed.begin(), listed.end());
  EXPECT_EQ(listed.size(), static_cast<size_t>(kNodes * kEach));
  for (int node = 1; node <= kNodes; ++node) {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen.count(NameFor(node, i)), 1u);
  }
  EXPECT_EQ(OpenedDirectory().header.entryCount(), kNodes * kEach);
  CloseDirectory();

  std::string output;
  EXPECT_EQ(RunCheck(&output), 0) << output;
}

TEST_F(ConcurrencyTest, KilledNodeHoldingTheLockBlocksNobody) {
  // Opened first: an open reads the header under the lock, which the other
  // node is about to hold.
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  ChildGuard holder{Fork([&] {
    FakePlatform platform(root_);
    InstallPlatform(&platform);
    StartNodeOn("C:\\DATA\\");
    if (!OpenDirectory("UPLOADS") || !LockRecordFile(OpenedDirectory().file)) return 10;
    char c = 'L';
    if (write(ready[1], &c, 1) != 1) return 11;
    for (;;) pause();  // holds the lock until killed
  })};
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder did not take the lock";
  close(ready[0]);

  // While the holder lives, this node gives up (on its clock) and writes nothing.
  const fixture::Bytes before = fixture::ReadFileBytes(DirPath());
  FileEntry blocked = Entry("BLOCKED.ZIP", {92, 3, 9});
  EXPECT_EQ(AddEntry(blocked), 0);
  EXPECT_EQ(fixture::ReadFileBytes(DirPath()), before);
  EXPECT_GE(fake().idleTicks(), 46u * 9u);

  ASSERT_EQ(kill(holder.pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(holder.pid, &status, 0), holder.pid);
  holder.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status));

  uint32_t idle = fake().idleTicks();
  FileEntry e = Entry("AFTER.ZIP", {92, 3, 9});
  EXPECT_GT(AddEntry(e), 0);
  EXPECT_EQ(fake().idleTicks(), idle) << "the lock should come at once";
  EXPECT_EQ(DateListNames(), (std::vector<std::string>{"AFTER.ZIP"}));
}

// Two handles of one file in one process are two nodes: the lock of one
// holds up the other. And a directory kept open sees the entries another
// node adds between its own (nothing cached).
TEST_F(ConcurrencyTest, TwoDescriptorsInOneProcess) {
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  RecordFile second;
  second.file.path = "C:\\DATA\\UPLOADS.SL2";
  ASSERT_TRUE(OpenRecordFile(second, 256));

  ASSERT_TRUE(LockRecordFile(second));
  const fixture::Bytes before = fixture::ReadFileBytes(DirPath());
  FileEntry blocked = Entry("BLOCKED.ZIP", {92, 3, 9});
  EXPECT_EQ(AddEntry(blocked), 0);
  EXPECT_EQ(fixture::ReadFileBytes(DirPath()), before);
  EXPECT_EQ(OpenedDirectory().file.lockDepth, 0);
  UnlockRecordFile(second);

  for (int i = 0; i < 40; ++i) {
    FileEntry e = Entry(NameFor(i % 2, i), {92, 3, static_cast<uint8_t>(1 + i % 9)});
    if (i % 2 == 0) {
      ASSERT_GT(AddEntry(e), 0) << i;
    } else {
      ChildGuard node{Fork([&] {
        FakePlatform platform(root_);
        InstallPlatform(&platform);
        StartNodeOn("C:\\DATA\\");
        if (!OpenDirectory("UPLOADS")) return 10;
        return AddEntry(e) > 0 ? 0 : 1;
      })};
      int status = 0;
      ASSERT_EQ(waitpid(node.pid, &status, 0), node.pid);
      node.pid = -1;
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0) << i;
    }
  }
  // A name the other handle added is a duplicate here.
  FileEntry dup = Entry(NameFor(1, 1), {92, 3, 9});
  EXPECT_EQ(AddEntry(dup), 0);
  EXPECT_EQ(DateListNames().size(), 40u);
  CloseRecordFile(second);
  CloseDirectory();

  std::string output;
  EXPECT_EQ(RunCheck(&output), 0) << output;
}

}  // namespace
}  // namespace korvante
