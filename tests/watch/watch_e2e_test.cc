// The sysop watching nodes: the real door on a demo BBS with korvante-
// transfer as BIMODEM.COM and lrzsz's rz as the caller's program; the
// watchers are korvante-watch on a terminal emulator of 80 x 25, and
// korvante-who --json says who is on.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/node_state.h"
#include "platform/screen.h"
#include "platform/watch_client.h"
#include "tests/support/command.h"
#include "tests/support/door_process.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

using test::DoorOptions;
using test::DoorProcess;
using test::kWaitMs;

// Compares one node's screen as three programs see it: the caller's terminal, a watcher's
// terminal, and the model that ReadPublished takes straight from the node directory and that
// serves as the reference. The fixture builds a demo BBS for each test, and StartDoor has to run
// before the helpers that use the door. The programs run on their own time, so the tests wait for
// a text before they send the next key or compare. Who and Field add a fourth view, the JSON that
// names the caller, the activity and the transfer.
const char* const kMenu = "Begin Bimodem Transfer";
const char* const kCaller = "Demo Caller";

bool HaveLrzsz() { return access("/usr/bin/rz", X_OK) == 0; }

// The directories go through a shell in single quotes, so blanks in a path are harmless but a
// single quote would end the argument. Only the output comes back; tests that need the exit code
// call RunCommand themselves.
std::string Who(const std::vector<std::string>& dirs, bool json = true) {
  std::string command = test::BinaryDir() + "/korvante-who" + (json ? " --json" : "");
  for (const std::string& dir : dirs) command += " '" + dir + "'";
  return test::RunCommand(command).output;
}

// A field of the first object of korvante-who's JSON that has it.
std::string Field(const std::string& json, const std::string& key) {
  // The match needs exactly one blank after the colon, as korvante-who prints it. A missing key
  // gives an empty string.
  const std::string tag = "\"" + key + "\": ";
  const size_t at = json.find(tag);
  if (at == std::string::npos) return {};
  const size_t start = at + tag.size();
  // A string keeps its quotes: for "name": "Demo Caller" the result is 13 characters, 11 of them
  // the name. That keeps the string "null" apart from a bare null, and it is why expected texts
  // are built with quotes around them.
  if (json.compare(start, 1, "\"") == 0)
    return json.substr(start, json.find('"', start + 1) + 1 - start);
  // Numbers, true, false and null run up to the next comma or closing brace.
  return json.substr(start, json.find_first_of(",}", start) - start);
}

// The node's own screen model and state, as the door publishes them.
struct Published {
  bool ok = false;
  NodeView view;
  Screen model;
};

// Opens a new connection for each call, takes one view and closes it, so the result is the screen
// at that moment. The model is filled even when the read fails, so ok must be checked before the
// model is used.
Published ReadPublished(const std::string& nodeDir) {
  Published p;
  int fd = -1;
  if (ConnectToNode(nodeDir, &fd) != WatchConnect::kConnected) return p;
  std::string buffer;
  p.ok = ReadView(fd, &buffer, &p.view, kWaitMs) == WatchRead::kView;
  close(fd);
  ShowPicture(p.view.screen, &p.model);
  return p;
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so without rz the tests that transfer
    // nothing are skipped too.
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz (rz) is not installed";
    demo = test::MakeDemoBbs({"--bimodem", test::BinaryDir() + "/korvante-transfer"});
    ASSERT_TRUE(demo.ok) << demo.output;
  }

  // Returns once the menu is on the caller's screen, so a key sent next meets the menu.
  void StartDoor() {
    door = std::make_unique<DoorProcess>(test::DemoDoorOptions(demo));
    ASSERT_TRUE(door->started()) << door->startError();
    ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  }

  // Starts a separate watcher process on the fixture's node. The 25 rows are the caller's 24 and
  // the status line below them.
  std::unique_ptr<DoorProcess> Watcher(int rows = 25, int cols = 80) {
    DoorOptions o;
    o.program = test::BinaryDir() + "/korvante-watch";
    o.args = {demo.nodeDir};
    o.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    o.utf8Terminal = true;
    o.rows = rows;
    o.cols = cols;
    return std::make_unique<DoorProcess>(o);
  }

  // The watcher's screen equals the door's model, status line included,
  // once it has caught up (the minutes-used field may change meanwhile).
  void ExpectWatcherShowsModel(DoorProcess& watcher, const char* step) {
    std::string diff;
    // Watcher and model are sampled at different moments, so a difference may be mere lag. Each
    // round waits for 100 ms of quiet and fetches a new model; only a difference that outlasts 50
    // rounds fails, and the last one is reported.
    for (int attempt = 0; attempt < 50; ++attempt) {
      watcher.WaitForQuiet(100, kWaitMs);
      Published p = ReadPublished(demo.nodeDir);
      ASSERT_TRUE(p.ok) << step;
      // Takes in what reached the watcher while the model was being read.
      watcher.Pump(0);
      diff = watcher.Terminal().DiffAgainst(p.model, 1, 25, true, true);
      if (diff.empty()) return;
    }
    ADD_FAILURE() << step << ": " << diff << (watcher.Exited() ? "\n(the watcher ended)" : "");
  }
  // The caller's 24 rows are the model's too.
  void ExpectCallerShowsModel(const char* step) {
    // One comparison with no retry, so this belongs at steps where the door sits at a prompt. Row
    // 25 is left out because the caller has no status line.
    door->WaitForQuiet(100, kWaitMs);
    Published p = ReadPublished(demo.nodeDir);
    ASSERT_TRUE(p.ok) << step;
    EXPECT_EQ(door->Terminal().DiffAgainst(p.model, 1, 24, true), "") << step;
  }
  // Field looks only at the first match, which is enough here because a single node is asked for.
  void ExpectActivity(const char* activity) {
    const std::string json = Who({demo.nodeDir});
    EXPECT_EQ(Field(json, "busy"), "true") << json;
    EXPECT_EQ(Field(json, "name"), std::string("\"") + kCaller + "\"") << json;
    EXPECT_EQ(Field(json, "user"), "1") << json;
    EXPECT_EQ(Field(json, "activity"), std::string("\"") + activity + "\"") << json;
  }

  test::DemoBbs demo;
  std::unique_ptr<DoorProcess> door;
};

TEST_F(WatchTest, AFreeNodeAndADirectoryThatIsNoNode) {
  test::TempDir empty("kvnonode");
  // Standard error is dropped, so the directory that is no node cannot mix a message into the
  // JSON. The demo node comes first and its fields are the ones Field finds.
  const test::CommandRun who =
      test::RunCommand("{ " + test::BinaryDir() + "/korvante-who --json " + demo.nodeDir + " " +
                       empty.path() + " 2>/dev/null; }");
  EXPECT_EQ(who.code, 0);
  EXPECT_EQ(Field(who.output, "busy"), "false") << who.output;
  EXPECT_EQ(Field(who.output, "node"), "1") << who.output;
  EXPECT_EQ(Field(who.output, "transfer"), "null") << who.output;
  // Here standard output is dropped instead, so the path found below can only have come from
  // standard error.
  const test::CommandRun named = test::RunCommand("{ " + test::BinaryDir() + "/korvante-who " +
                                                  empty.path() + " >/dev/null; }");
  EXPECT_EQ(named.code, 0);
  EXPECT_NE(named.output.find(empty.path()), std::string::npos) << named.output;

  std::unique_ptr<DoorProcess> watcher = Watcher();
  EXPECT_TRUE(watcher->WaitForText("Node 1 is free.", kWaitMs)) << watcher->ScreenText();
  // No key was sent: on a free node the watcher ends by itself.
  EXPECT_EQ(watcher->WaitExit(kWaitMs), 0);
}

TEST_F(WatchTest, ATerminalSmallerThan80By25IsToldSo) {
  // The node has to be busy, or the watcher would report it free, as in the test above. 24 rows is
  // one short.
  StartDoor();
  std::unique_ptr<DoorProcess> watcher = Watcher(24, 80);
  EXPECT_TRUE(watcher->WaitForText("needs 80 x 25", kWaitMs)) << watcher->ScreenText();
  EXPECT_EQ(watcher->WaitExit(kWaitMs), 1);
}

// One call from the menu through a new-files pause and the upload area to a
// 64 MB download: at each step both watchers show the door's model and
// korvante-who names the activity; one watcher joins in the middle, and one
// is stopped for the whole download, which still completes.
TEST_F(WatchTest, EveryStepOfACallIsWatchedAsTheDoorShowsIt) {
  const std::string big = demo.dir + "/files/general/BIG.BIN";
  {
    // The inner block closes the file before the door starts. The pattern begins 0, 16, 32, 49 and
    // repeats after 2048 bytes, holding all 256 byte values, so the control bytes that ZMODEM
    // escapes are in it.
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
    for (int i = 0; i < 64; ++i) out << block;
  }
  StartDoor();
  ExpectActivity("main menu");
  std::unique_ptr<DoorProcess> first = Watcher();
  ASSERT_TRUE(first->WaitForText(std::string("User: ") + kCaller, kWaitMs)) << first->ScreenText();
  EXPECT_TRUE(first->WaitForText(kMenu, kWaitMs));
  ExpectWatcherShowsModel(*first, "main menu");
  ExpectCallerShowsModel("main menu");

  door->Send("N");
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  ExpectActivity("new files");
  // Nothing new is drawn during the pause, so this watcher must be given the screen as it stands,
  // not just later changes.
  std::unique_ptr<DoorProcess> second = Watcher();  // joins in the middle
  ASSERT_TRUE(second->WaitForText("--more--", kWaitMs)) << second->ScreenText();
  ExpectWatcherShowsModel(*first, "new files pause");
  ExpectWatcherShowsModel(*second, "new files pause, joined there");
  ExpectCallerShowsModel("new files pause");
  // The menu is looked for before each blank, so no blank is sent once it shows. The 50 rounds
  // bound a listing that never ends.
  for (int i = 0; i < 50 && !door->WaitForText(kMenu, 300); ++i) door->Send(" ");
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();

  door->Send("B");
  ASSERT_TRUE(door->WaitForText("Enter Dir Name [? for List]:", kWaitMs)) << door->ScreenText();
  ExpectActivity("choosing an upload area");
  ExpectWatcherShowsModel(*first, "upload area prompt");
  ExpectCallerShowsModel("upload area prompt");
  door->Send("UPLOADS\r");
  ASSERT_TRUE(door->WaitForText("File to download (Enter when done):", kWaitMs))
      << door->ScreenText();
  ExpectActivity("transfer");
  ExpectWatcherShowsModel(*second, "upload area chosen");

  door->Send("BIG.BIN\r");
  ASSERT_TRUE(door->WaitForText("File to download (Enter when done):", kWaitMs));
  // An empty name ends the list of files.
  door->Send("\r");
  ASSERT_TRUE(door->WaitForText("Start your ZMODEM download", kWaitMs)) << door->ScreenText();
  test::TempDir received("kvrecv");
  first->Signal(SIGSTOP);  // a watcher that reads nothing for the whole transfer
  const pid_t rz = door->StartOnLine({"rz", "-b", "-y"}, received.path());
  ASSERT_GT(rz, 0);
  // The bytes grow toward the size while the caller's program receives.
  std::vector<unsigned long long> seen;
  std::string json;
  // Stops at three samples, or after 2000 tries with 20 ms between them, at least 40 seconds.
  for (int i = 0; i < 2000 && seen.size() < 3; ++i) {
    json = Who({demo.nodeDir});
    const std::string bytes = Field(json, "bytes");
    if (!bytes.empty() && Field(json, "size") == std::to_string(64ull << 20)) {
      const unsigned long long b = std::stoull(bytes);
      // A count equal to the size is left out, since a finished transfer shows no growth.
      if (b < (64ull << 20) && (seen.empty() || b > seen.back())) seen.push_back(b);
    }
    poll(nullptr, 0, 20);
  }
  // Two samples already prove growth; the third is only tried for.
  EXPECT_GE(seen.size(), 2u) << "bytes growing toward the size; last: " << json;
  EXPECT_EQ(Field(json, "file"), "\"BIG.BIN\"") << json;
  EXPECT_NE(Field(json, "rate"), "0") << json;
  EXPECT_EQ(Field(json, "activity"), "\"transfer\"") << json;
  second->Pump(0);
  ExpectWatcherShowsModel(*second, "transfer under way");
  EXPECT_NE(second->ScreenRow(25).find("Transfer: BIG.BIN"), std::string::npos)
      << second->ScreenRow(25);

  EXPECT_EQ(door->WaitOnLine(rz, 120000), 0);
  // Opened at its end, so tellg gives the size; a file that is missing gives -1 and fails the
  // comparison.
  std::ifstream got(received.path() + "/BIG.BIN", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<long long>(got.tellg()), 64ll << 20) << "complete with a stopped watcher";
  ASSERT_TRUE(door->WaitForText("press Enter to finish.", kWaitMs)) << door->ScreenText();
  door->Send("\r");
  ASSERT_TRUE(door->WaitForText("Press [ENTER]", kWaitMs)) << door->ScreenText();
  // It must run again before the comparison, and then has to reach the current screen after
  // missing the whole transfer.
  first->Signal(SIGCONT);
  ExpectWatcherShowsModel(*first, "after the transfer, the stopped watcher caught up");
  EXPECT_EQ(Field(Who({demo.nodeDir}), "transfer"), "null");

  door->Send("\r");
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs));
  door->Send("H");
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  ExpectActivity("help");
  ExpectWatcherShowsModel(*second, "help");

  // The line drops while help is paused, not at the menu. Only the door's ending is checked, not
  // its exit code, while both watchers must end by themselves with 0.
  door->HangUp();
  EXPECT_TRUE(door->WaitExit(kWaitMs).has_value());
  for (DoorProcess* w : {first.get(), second.get()}) {
    EXPECT_TRUE(w->WaitForText("The call on node 1 has ended.", kWaitMs)) << w->ScreenText();
    EXPECT_EQ(w->WaitExit(kWaitMs), 0);
  }
  EXPECT_EQ(Field(Who({demo.nodeDir}), "busy"), "false");
}

TEST_F(WatchTest, TheWatcherLeavesWithQAndNothingTypedReachesTheCaller) {
  StartDoor();
  std::unique_ptr<DoorProcess> watcher = Watcher();
  ASSERT_TRUE(watcher->WaitForText(kMenu, kWaitMs)) << watcher->ScreenText();
  // Menu choices, were they the caller's; the q after them leaves, so the
  // watcher has read them all by its end.
  watcher->Send("NH\rq");
  EXPECT_EQ(watcher->WaitExit(kWaitMs), 0);
  // Had N or H got through, the activity would be "new files" or "help".
  ExpectActivity("main menu");
  ExpectCallerShowsModel("main menu after the watcher left");
}

// Two nodes behind korvante-node: the caller's node is busy with the caller
// and the activity, the other free, and the watcher shows the menu with the
// status line.
TEST_F(WatchTest, ThroughTheLauncherTheBusyNodeNamesItsCallerAndTheFreeOneIsFree) {
  // A BBS of its own with two nodes; the second call adds node 2 to the same directory. The
  // fixture's demo is not used here.
  test::DemoBbs two = test::MakeDemoBbs(std::vector<std::string>{"--node-count", "2"});
  ASSERT_TRUE(two.ok) << two.output;
  ASSERT_TRUE(test::MakeDemoBbs(two.dir, {"--node", "2", "--node-count", "2", "--node-only"}).ok);
  const std::string node2 = two.dir + "/node2";
  DoorOptions o;
  o.program = test::BinaryDir() + "/korvante-node";
  o.args = {"--user", "1", "--minutes", "30", "--drives", two.argument, two.nodeDir, node2};
  // VORUR is left out of the copy so that the list holds it once, with the empty value added
  // below.
  for (const auto& setting : two.env)
    if (setting.first != "VORUR") o.env.push_back(setting);
  o.env.emplace_back("VORUR", "");
  DoorProcess caller(o);
  ASSERT_TRUE(caller.WaitForText(kMenu, kWaitMs)) << caller.ScreenText();

  const std::string json = Who({two.nodeDir, node2});
  // Field finds only the first match, so the JSON is cut where node 2 begins and each part is
  // searched alone. This relies on "node" standing ahead of the object's other fields.
  const size_t second = json.find("\"node\": 2");
  ASSERT_NE(second, std::string::npos) << json;
  const std::string first = json.substr(0, second), other = json.substr(second);
  EXPECT_EQ(Field(first, "node"), "1") << json;
  EXPECT_EQ(Field(first, "busy"), "true") << json;
  EXPECT_EQ(Field(first, "user"), "1") << json;
  EXPECT_EQ(Field(first, "name"), std::string("\"") + kCaller + "\"") << json;
  EXPECT_EQ(Field(first, "activity"), "\"main menu\"") << json;
  // The minutes given to the launcher above.
  EXPECT_EQ(Field(first, "minutes_left"), "30") << json;
  EXPECT_EQ(Field(other, "busy"), "false") << json;
  EXPECT_EQ(Field(other, "user"), "null") << json;

  // Set up by hand because Watcher() points at the fixture's node.
  DoorOptions w;
  w.program = test::BinaryDir() + "/korvante-watch";
  w.args = {two.nodeDir};
  DoorProcess watcher(w);
  ASSERT_TRUE(watcher.WaitForText(kMenu, kWaitMs)) << watcher.ScreenText();
  ASSERT_TRUE(watcher.WaitForText(std::string(" User: ") + kCaller, kWaitMs));
  // Position 0 means that the status line begins with this text, leading blank included.
  EXPECT_EQ(watcher.ScreenRow(25).find(std::string(" User: ") + kCaller), 0u)
      << watcher.ScreenRow(25);
  EXPECT_NE(watcher.ScreenRow(25).find("Node 1"), std::string::npos) << watcher.ScreenRow(25);
  const std::string table = Who({two.nodeDir, node2}, false);
  EXPECT_NE(table.find("   1  in use      1  Demo Caller"), std::string::npos) << table;
  EXPECT_NE(table.find("   2  free"), std::string::npos) << table;
  caller.HangUp();
  EXPECT_TRUE(watcher.WaitForText("The call on node 1 has ended.", kWaitMs))
      << watcher.ScreenText();
}

}  // namespace
}  // namespace korvante
