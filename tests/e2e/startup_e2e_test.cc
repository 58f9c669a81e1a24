// The real door's start-up against damaged or unusual BBS files: the layout
// check of CONFIG.SL2, the growth of NODES.SL2 and the fatal READ line for a
// node or caller record that is not in its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
namespace fx = korvante::fixture;
using test::DoorProcess;

using test::kWaitMs;

// What one run of the door leaves for a test to judge. RunDoor fills both fields, and exitCode
// stays empty when the door is still running after the last wait, so a comparison with any number
// then fails.
struct RunResult {
  std::optional<int> exitCode;
  std::string screen;
};

// Runs the door on the demo BBS and quits at the menu if it gets there.
RunResult RunDoor(const test::DemoBbs& demo) {
  DoorProcess door(test::DemoDoorOptions(demo));
  EXPECT_TRUE(door.started()) << door.startError();
  RunResult result;
  // A door that refuses its files ends by itself within this short wait. One still running is
  // taken to be on its way to the menu; a slow refusal is still caught by the second WaitExit.
  result.exitCode = door.WaitExit(1500);
  if (!result.exitCode) {
    if (door.WaitForText("Begin Bimodem Transfer", kWaitMs)) {
      door.Send("Q");
      door.WaitForText("Press [", kWaitMs);
      door.Send("\r");
    }
    result.exitCode = door.WaitExit(kWaitMs);
  }
  // Read after the wait for the exit, so that the door's last lines are included.
  result.screen = door.ScreenText();
  return result;
}

test::DemoBbs MakeDemo(const std::vector<std::string>& options) {
  test::DemoBbs demo = test::MakeDemoBbs(options);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // has to return the demo.
  EXPECT_TRUE(demo.ok) << demo.output;
  return demo;
}

TEST(StartupE2eTest, ConfigOfAnotherLayoutIsRefused) {
  // The sizes lie one byte either side of the 6858 that loads, and version 199 is one below the
  // 200 accepted in the next test.
  const std::vector<std::vector<std::string>> cases = {
      {"--config-size", "6857"},
      {"--config-size", "6859"},
      {"--config-version", "199"},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    test::DemoBbs demo = MakeDemo(options);
    RunResult run = RunDoor(demo);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.screen.find("Version mismatch -- Please run CONFIG program"), std::string::npos)
        << run.screen;
    EXPECT_EQ(run.screen.find("Bimodem Transfer Area"), std::string::npos);
  }
}

TEST(StartupE2eTest, ConfigVersionTwoHundredLoads) {
  test::DemoBbs demo = MakeDemo({"--config-version", "200"});
  RunResult run = RunDoor(demo);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.screen.find("Version mismatch"), std::string::npos) << run.screen;
}

TEST(StartupE2eTest, NodeFileGrowsToTheNodeCountKeepingItsRecords) {
  test::DemoBbs demo = MakeDemo({"--node-count", "5"});
  const std::string nodes = demo.dir + "/data/NODES.SL2";
  // Records take 128 bytes and start at record 0: these 384 bytes are records 0 to 2, and five
  // nodes need records 0 to 5, which is 768 bytes.
  fx::Bytes old(384);
  // Values run from 1 to 251, never 0, so a cleared byte shows. As 251 is no multiple of 128, a
  // record moved to another place shows too: byte 0 holds 1, byte 128 holds 129.
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i % 251 + 1);
  ASSERT_TRUE(fx::WriteFileBytes(nodes, old));

  RunResult run = RunDoor(demo);
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  fx::Bytes now = fx::ReadFileBytes(nodes);
  // Fatal, since the checks below read 384 bytes and more into the file.
  ASSERT_EQ(now.size(), 768u);
  EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin()));
  EXPECT_TRUE(std::all_of(now.begin() + 384, now.end(), [](uint8_t b) { return b == 0; }));
}

TEST(StartupE2eTest, RecordOutsideItsFileEndsWithTheReadLine) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    uint32_t userNumber;  // 0: keep the demo's
    const char* file;
  };
  const std::vector<Case> cases = {
      // Node 7 of a one-node BBS: NODES.SL2 holds records 0 and 1 only.
      {"node beyond NODES.SL2", {"--node", "7"}, 0, "NODES.SL2"},
      {"caller beyond USER.SL2", {}, 40, "USER.SL2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::DemoBbs demo = MakeDemo(c.options);
    if (c.userNumber != 0) {
      const std::string config = demo.nodeDir + "/CONFIG.SL2";
      fx::Bytes bytes = fx::ReadFileBytes(config);
      ASSERT_EQ(bytes.size(), 6858u);
      // Overwrites the caller's number in place, so the file keeps its size and still passes the
      // layout check.
      fx::PatchU32(bytes, 616, c.userNumber);
      ASSERT_TRUE(fx::WriteFileBytes(config, bytes));
    }
    const fx::Bytes usersBefore = fx::ReadFileBytes(demo.dir + "/data/USER.SL2");
    RunResult run = RunDoor(demo);
    EXPECT_EQ(run.exitCode, 2);
    const size_t at = run.screen.find("READ Error 100 on file ");
    ASSERT_NE(at, std::string::npos) << run.screen;
    // Cut to the one line, so that a file name elsewhere on the screen cannot satisfy the check.
    const std::string line = run.screen.substr(at, run.screen.find('\n', at) - at);
    EXPECT_NE(line.find(c.file), std::string::npos) << line;
    // The failed start must leave the callers' records byte for byte as they were.
    EXPECT_EQ(fx::ReadFileBytes(demo.dir + "/data/USER.SL2"), usersBefore);
  }
}

}  // namespace
}  // namespace korvante
