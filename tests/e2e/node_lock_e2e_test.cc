// One door at a time on a node, with the real door: a second door on a busy
// node tells its caller so, changes no file and ends with exit code 1; a
// first door killed with SIGKILL leaves the node free for the next one.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/count.h"
#include "tests/support/door_process.h"
#include "tests/support/file_snapshot.h"
#include "tests/support/sysop_log_file.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using test::DoorProcess;

using test::kWaitMs;
const char* const kMenu = "B)egin, N)ew, H)elp, Q)uit";

TEST(NodeLockE2eTest, SecondDoorOnABusyNodeTouchesNothingAndAKilledDoorFreesTheNode) {
  test::DemoBbs demo = test::MakeDemoBbs(std::vector<std::string>{"--ansi", "0"});
  ASSERT_TRUE(demo.ok) << demo.output;
  const test::TempDir logDir;
  const std::string logPath = logDir.path() + "/sysop.log";
  test::DoorOptions options = test::DemoDoorOptions(demo);
  options.env.emplace_back("KORVANTE_LOG", logPath);

  DoorProcess first(options);
  ASSERT_TRUE(first.started()) << first.startError();
  ASSERT_TRUE(first.WaitForText(kMenu, kWaitMs)) << first.ScreenText();
  const auto before = test::FileSnapshot(demo.dir);

  DoorProcess second(options);
  ASSERT_TRUE(second.started()) << second.startError();
  EXPECT_EQ(second.WaitExit(kWaitMs), 1);
  EXPECT_NE(second.ScreenText().find("Node 1 is in use.  Korvante terminating..."),
            std::string::npos)
      << second.ScreenText();
  EXPECT_EQ(second.ScreenText().find(kMenu), std::string::npos) << second.ScreenText();
  EXPECT_EQ(test::FileSnapshot(demo.dir), before);
  const std::string log = test::ReadFileText(logPath);
  EXPECT_NE(log.find("node 1: node in use: another door holds the lock at " + demo.nodeDir +
                     "/KORVANTE.NOD"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("session end: Node 1 is in use.  Korvante terminating..., 0 minutes, 0 KB "
                     "downloaded, 0 KB uploaded, exit code 1"),
            std::string::npos)
      << log;
  // Only the first door started a session.
  EXPECT_EQ(test::CountOf(log, "session start: "), 1) << log;

  // SIGKILL runs no clean-up; the lock goes with the process all the same.
  first.Signal(SIGKILL);
  EXPECT_EQ(first.WaitExit(kWaitMs), 128 + SIGKILL);
  DoorProcess third(options);
  ASSERT_TRUE(third.started()) << third.startError();
  EXPECT_TRUE(third.WaitForText(kMenu, kWaitMs)) << third.ScreenText();
}

}  // namespace
}  // namespace korvante
