// korvante-node, the launcher, with the real door behind it: callers on a
// BBS of two nodes, the CONFIG.SL2 it writes for each call, the last calls it
// keeps, the callers it turns away, and what it hands the door.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "platform/clock.h"
#include "tests/support/count.h"
#include "tests/support/door_process.h"
#include "tests/support/file_snapshot.h"
#include "tests/support/fork.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
namespace fx = korvante::fixture;
using test::DoorProcess;

using test::kWaitMs;
const char* const kMenu = "B)egin, N)ew, H)elp, Q)uit";
const char* const kBusy = "All nodes are busy.  Please call again later.";
const char* const kCannotStart = "Korvante cannot start now.  Please call again later.";

std::string Launcher() { return test::BinaryDir() + "/korvante-node"; }

// A demo BBS of two nodes, each with the stand-in BIMODEM.COM, and a
// sysop's log outside it.
struct TwoNodeBbs {
  test::DemoBbs demo;
  std::string node2;
  test::TempDir logDir;
  std::string log;
  fx::Bytes config1, config2;  // the sysop's CONFIG.SL2 files

  TwoNodeBbs() {
    const std::string bimodem = test::BinaryDir() + "/BIMODEM.COM";
    demo = test::MakeDemoBbs(
        std::vector<std::string>{"--node-count", "2", "--ansi", "0", "--bimodem", bimodem});
    EXPECT_TRUE(demo.ok) << demo.output;
    EXPECT_TRUE(test::MakeDemoBbs(demo.dir, {"--node", "2", "--node-count", "2", "--node-only",
                                             "--ansi", "0", "--bimodem", bimodem})
                    .ok);
    node2 = demo.dir + "/node2";
    log = logDir.path() + "/sysop.log";
    config1 = fx::ReadFileBytes(demo.nodeDir + "/CONFIG.SL2");
    config2 = fx::ReadFileBytes(node2 + "/CONFIG.SL2");
  }

  // A caller of korvante-node on a terminal of its own; the remote side of
  // its transfers plays `script`.
  test::DoorOptions Caller(const std::string& user, const std::string& script) const {
    test::DoorOptions o;
    o.program = Launcher();
    o.args = {"--user", user, "--minutes", "30", "--drives", demo.argument, demo.nodeDir, node2};
    for (const auto& setting : demo.env)
      if (setting.first != "VORUR") o.env.push_back(setting);
    o.env.emplace_back("KORVANTE_LOG", log);
    o.env.emplace_back("VORUR", "");  // the launcher sets it per node
    const std::string scriptPath = logDir.path() + "/script-" + user + ".txt";
    std::ofstream(scriptPath) << script;
    o.env.emplace_back("BIMODEM_REMOTE", scriptPath);
    return o;
  }
  // A caller through korvante-node, at the door's menu.
  std::unique_ptr<DoorProcess> AtTheMenu(const std::string& user, const std::string& script) const {
    auto door = std::make_unique<DoorProcess>(Caller(user, script));
    EXPECT_TRUE(door->started()) << door->startError();
    EXPECT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
    return door;
  }
  uint32_t UserField(int user, size_t offset) const {
    return fx::PeekU32(fx::ReadFileBytes(demo.dir + "/data/USER.SL2"),
                       12 + (user - 1) * 256 + offset);
  }
};

// From the menu through one transfer (uploads with their descriptions) back
// to the menu.
void Transfer(DoorProcess& door) {
  ASSERT_TRUE(door.Send("B"));
  ASSERT_TRUE(door.WaitForText("Enter Dir Name [? for List]:", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("UPLOADS\r"));
  ASSERT_TRUE(door.WaitForText("Press [ENTER]:", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("\r"));
  ASSERT_TRUE(door.WaitForText(kMenu, kWaitMs)) << door.ScreenText();
}

void Quit(DoorProcess& door) {
  ASSERT_TRUE(door.Send("Q"));
  ASSERT_TRUE(door.WaitForText("Press [ENTER]:", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("\r"));
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.ScreenText();
}

// The CONFIG.SL2 written for a call holds the sysop's bytes but for the
// call's fields.
void ExpectCallConfig(const fx::Bytes& sysop, const fx::Bytes& call, int user,
                      const fx::Bytes& lastCall) {
  ASSERT_EQ(call.size(), 6858u);
  const std::vector<std::pair<size_t, size_t>> callFields = {{616, 4}, {684, 1}, {685, 1},
                                                             {686, 3}, {693, 1}, {695, 2}};
  fx::Bytes masked = call, expected = sysop;
  for (const auto& [at, width] : callFields)
    for (size_t i = 0; i < width; ++i) masked[at + i] = expected[at + i] = 0;
  EXPECT_EQ(masked, expected);
  EXPECT_EQ(fx::PeekU32(call, 616), static_cast<uint32_t>(user));
  EXPECT_EQ(fx::PeekU16(call, 695), 30);  // --minutes
  EXPECT_EQ(call[693], 0);
  EXPECT_EQ(fx::Bytes(call.begin() + 686, call.begin() + 689), lastCall);
  const int logon = call[684] * 60 + call[685];
  EXPECT_LE((test::MinuteOfDay() - logon + 1440) % 1440, 2);
}

fx::Bytes Today() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return {static_cast<uint8_t>(local.tm_year % 100), static_cast<uint8_t>(local.tm_mon + 1),
          static_cast<uint8_t>(local.tm_mday)};
}

TEST(NodeLauncherTest, ThreeCallersOnTwoNodesAndTheSecondCallSeesWhatIsNew) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  const uint32_t demoUploads = bbs.UserField(1, 224), demoUploadKb = bbs.UserField(1, 220);
  const uint32_t janeUploads = bbs.UserField(3, 224), janeUploadKb = bbs.UserField(3, 220);
  const uint32_t janeDownloads = bbs.UserField(3, 232);

  auto first = bbs.AtTheMenu("1",
                             "upload AONE.ZIP 2048 First of caller one\n"
                             "upload ATWO.ZIP 3072 Second of caller one\n");
  auto second = bbs.AtTheMenu("jane MEMBER", "upload JANE.ZIP 4096 From Jane\n");
  ASSERT_FALSE(HasFailure());  // both at the menu

  // Both nodes taken: the third caller is turned away and nothing changes.
  const auto before = test::FileSnapshot(bbs.demo.dir);
  DoorProcess third(bbs.Caller("2", ""));
  ASSERT_TRUE(third.started()) << third.startError();
  EXPECT_EQ(third.WaitExit(kWaitMs), 1);
  EXPECT_NE(third.ScreenText().find(kBusy), std::string::npos) << third.ScreenText();
  EXPECT_EQ(test::FileSnapshot(bbs.demo.dir), before);

  // Two doors on two nodes, each with its caller.
  std::string log = test::ReadFileText(bbs.log);
  EXPECT_NE(log.find("node 1: session start: caller \"Demo Caller\" (user 1)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("node 2: session start: caller \"Jane Member\" (user 3)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("all nodes are busy: caller \"Sam Sysop\" (user 2) turned away"),
            std::string::npos)
      << log;
  const fx::Bytes noCallYet = {0, 0, 0};  // no date: every file is new on a first call
  ExpectCallConfig(bbs.config1, fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2"), 1, noCallYet);
  ExpectCallConfig(bbs.config2, fx::ReadFileBytes(bbs.node2 + "/CONFIG.SL2"), 3, noCallYet);

  // Each caller is credited with exactly their own transfer.
  Transfer(*second);
  Transfer(*first);
  Quit(*first);
  Quit(*second);
  EXPECT_EQ(bbs.UserField(1, 224), demoUploads + 2);
  EXPECT_EQ(bbs.UserField(1, 220), demoUploadKb + 5);
  EXPECT_EQ(bbs.UserField(3, 224), janeUploads + 1);
  EXPECT_EQ(bbs.UserField(3, 220), janeUploadKb + 4);
  EXPECT_EQ(bbs.UserField(3, 232), janeDownloads);
  const std::string calls = test::ReadFileText(bbs.demo.dir + "/data/KORVANTE.CAL");
  const fx::Bytes today = Today();
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2000 + today[0], today[1], today[2]);
  EXPECT_NE(calls.find("\n1 " + std::string(date) + "\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("\n3 " + std::string(date) + "\n"), std::string::npos) << calls;

  // The first caller again (on the first node, free now): the new files are
  // those added since the first call, today's uploads, and none of 1992.
  auto againProcess = bbs.AtTheMenu("1", "");
  DoorProcess& again = *againProcess;
  ExpectCallConfig(bbs.config1, fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2"), 1, today);
  ASSERT_TRUE(again.Send("N"));
  ASSERT_TRUE(again.WaitForText("Press [ENTER]:", kWaitMs)) << again.ScreenText();
  const std::string list = again.ScreenText();
  for (const char* name : {"AONE.ZIP", "ATWO.ZIP", "JANE.ZIP"})
    EXPECT_NE(list.find(name), std::string::npos) << name << "\n" << list;
  EXPECT_EQ(list.find("-92 "), std::string::npos) << list;
  ASSERT_TRUE(again.Send("\r"));
  ASSERT_TRUE(again.WaitForText(kMenu, kWaitMs)) << again.ScreenText();
  Quit(again);
}

// This process's login name in capitals (the map file ignores letter case).
std::string ShoutedLogin() {
  const std::string id = test::RunCommand("id -un").output;
  std::string login = id.substr(0, id.find('\n'));
  for (char& c : login) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return login;
}

// A probe in the door's place shows what the launcher hands over: the node
// directory as working directory, VORUR through the drive map, the drive
// argument, the character set and the node's lock file, still locked.
TEST(NodeLauncherTest, HandsTheDoorItsNodeTheLockAndTheCallersCharset) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  const std::string report = bbs.logDir.path() + "/probe.txt";
  const std::string probe = bbs.logDir.path() + "/probe.sh";
  // Another launcher meanwhile finds the node busy.
  std::ofstream(probe) << "#!/bin/sh\n"
                          "{ pwd; printf '%s\\n' \"$1\" \"$VORUR\" \"$KORVANTE_CHARSET\";\n"
                          "  readlink /proc/self/fd/$KORVANTE_NODE_LOCK_FD;\n"
                          "  " +
                              Launcher() + " --user 2 \"$PWD\" </dev/null; echo $?; } > " + report +
                              " 2>/dev/null\nexit 7\n";
  fs::permissions(probe, fs::perms::owner_all);
  const std::string map = bbs.logDir.path() + "/logins";
  std::ofstream(map) << "# login  record\n" << ShoutedLogin() << " 3\n";

  test::DoorOptions o = bbs.Caller("1", "");
  o.args = {"--login", "--map", map, "--door", probe, "--drives", "/DE", bbs.demo.nodeDir};
  o.env.emplace_back("LANG", "de_DE.UTF-8");
  o.usePty = false;
  DoorProcess run(o);
  ASSERT_TRUE(run.started()) << run.startError();
  EXPECT_EQ(run.WaitExit(kWaitMs), 7);  // the door's own exit code
  const std::string seen = test::ReadFileText(report);
  EXPECT_EQ(seen, bbs.demo.nodeDir + "\n/DE\nE:\\node1\nutf8\n" + bbs.demo.nodeDir +
                      "/KORVANTE.NOD\n" + kBusy + "\r\n1\n")
      << seen;
  EXPECT_EQ(fx::PeekU32(fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2"), 616), 3u);
}

// Callers who are not known are told so, logged and given no node; nothing
// is written.
TEST(NodeLauncherTest, UnknownCallersAreTurnedAwayWithoutAWrite) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  const std::string map = bbs.logDir.path() + "/logins";
  std::ofstream(map) << "somebody-else 1\n";
  const std::vector<std::vector<std::string>> cases = {
      {"--user", "99"}, {"--user", "No Such Name"}, {"--login", "--map", map}};
  const auto before = test::FileSnapshot(bbs.demo.dir);
  for (const auto& who : cases) {
    SCOPED_TRACE(who.back());
    test::DoorOptions o = bbs.Caller("1", "");
    o.args = who;
    o.args.push_back(bbs.demo.nodeDir);
    o.usePty = false;
    DoorProcess run(o);
    ASSERT_TRUE(run.started()) << run.startError();
    EXPECT_EQ(run.WaitExit(kWaitMs), 1);
    EXPECT_EQ(run.Output(),
              "You are not known on this BBS.  Please ask the sysop for an account.\r\n");
  }
  EXPECT_EQ(test::FileSnapshot(bbs.demo.dir), before);
  const std::string log = test::ReadFileText(bbs.log);
  EXPECT_EQ(test::CountOf(log, "unknown caller turned away: "), 3) << log;
  EXPECT_NE(log.find("korvante-node["), std::string::npos) << log;
}

// A damaged KORVANTE.CAL is read around (only whole lines of a record
// number and a date count) and written back whole with this call's date;
// callers on four nodes at once all get theirs kept.
TEST(NodeLauncherTest, LastCallsSurviveDamageAndCallsOnSeveralNodesAtOnce) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  std::vector<std::string> nodes = {bbs.demo.nodeDir, bbs.node2};
  for (const char* n : {"3", "4"}) {
    ASSERT_TRUE(
        test::MakeDemoBbs(bbs.demo.dir, {"--node", n, "--node-count", "4", "--node-only"}).ok);
    nodes.push_back(bbs.demo.dir + "/node" + n);
  }
  const std::string calls = bbs.demo.dir + "/data/KORVANTE.CAL";
  std::ofstream(calls, std::ios::binary)
      << "3 2001-02-03\n1 2026-13-40\n\xff\xfe garbage\n2 1999-12-31 extra\n4\n"
      << std::string(5000, 'x') << "\n 7 2000-01-01\n";
  const std::string probe = bbs.logDir.path() + "/probe.sh";
  std::ofstream(probe) << "#!/bin/sh\nexit 0\n";
  fs::permissions(probe, fs::perms::owner_all);
  auto call = [&](const std::string& user, const std::vector<std::string>& on) {
    test::DoorOptions o = bbs.Caller(user, "");
    o.args = {"--user", user, "--door", probe};
    o.args.insert(o.args.end(), on.begin(), on.end());
    o.usePty = false;
    return std::make_unique<DoorProcess>(o);
  };
  auto first = call("3", {bbs.demo.nodeDir});
  EXPECT_EQ(first->WaitExit(kWaitMs), 0);
  EXPECT_EQ(fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2")[686], 1);  // 2001-02-03
  EXPECT_EQ(fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2")[687], 2);
  EXPECT_EQ(fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2")[688], 3);

  std::vector<std::unique_ptr<DoorProcess>> callers;
  for (const char* user : {"1", "2", "4", "jane member"}) callers.push_back(call(user, nodes));
  for (auto& caller : callers) EXPECT_EQ(caller->WaitExit(kWaitMs), 0) << caller->Output();
  const fx::Bytes today = Today();
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2000 + today[0], today[1], today[2]);
  std::string expected = "# korvante-node: each caller's USER.SL2 record and last call\n";
  for (const char* user : {"1", "2", "3", "4"}) expected += std::string(user) + " " + date + "\n";
  EXPECT_EQ(test::ReadFileText(calls), expected);
  // The damage was named once, by the call that read it.
  EXPECT_EQ(test::CountOf(test::ReadFileText(bbs.log),
                          "6 damaged line(s) of " + calls + " left out (line 2, 3, 4, 5, 6, 7)"),
            1)
      << test::ReadFileText(bbs.log);
  for (const auto& entry : fs::directory_iterator(bbs.demo.dir + "/data"))
    EXPECT_EQ(entry.path().filename().string().find("KORVANTE.CAL."), std::string::npos)
        << "a temporary file was left: " << entry.path();
}

// Neither the door nor the launcher keeps the sysop's log open: a log renamed
// away in the middle of a call (as logrotate does) gets no more lines, and the
// next ones start a new file under the old name.
TEST(NodeLauncherTest, SysopLogRenamedDuringACallStartsAgainUnderItsName) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  auto door = bbs.AtTheMenu("1", "");
  fs::rename(bbs.log, bbs.log + ".1");
  Quit(*door);
  const std::string rotated = test::ReadFileText(bbs.log + ".1");
  const std::string fresh = test::ReadFileText(bbs.log);
  EXPECT_NE(rotated.find("session start: caller \"Demo Caller\""), std::string::npos) << rotated;
  EXPECT_EQ(rotated.find("session end: "), std::string::npos) << rotated;
  EXPECT_NE(fresh.find("session end: quit"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("korvante-node["), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("call end: the door's exit code 0"), std::string::npos) << fresh;
}

// Nodes of the list that cannot take a call are passed over, each with one
// line for the sysop; the caller gets the next one that can.
TEST(NodeLauncherTest, NodesThatCannotBeUsedArePassedOverOnce) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  fx::Bytes cut = bbs.config1;
  cut.pop_back();
  fx::WriteFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2", cut);
  const std::string probe = bbs.logDir.path() + "/probe.sh";
  std::ofstream(probe) << "#!/bin/sh\npwd\n";
  fs::permissions(probe, fs::perms::owner_all);
  test::DoorOptions o = bbs.Caller("1", "");
  // A relative --door is found from where the launcher starts, not from the node.
  o.args = {"--user",         "1",      "--door", "./probe.sh", bbs.demo.dir + "/nowhere",
            bbs.demo.nodeDir, bbs.node2};
  o.cwd = bbs.logDir.path();
  o.usePty = false;
  DoorProcess run(o);
  EXPECT_EQ(run.WaitExit(kWaitMs), 0);
  EXPECT_EQ(run.Output(), bbs.node2 + "\n");
  EXPECT_EQ(fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2"), cut);  // left as it was
  const std::string log = test::ReadFileText(bbs.log);
  EXPECT_EQ(test::CountOf(log, "node left out: its directory cannot be reached at " + bbs.demo.dir +
                                   "/nowhere: No such file or directory"),
            1)
      << log;
  EXPECT_EQ(test::CountOf(log, "node left out: CONFIG.SL2 of another layout at " +
                                   bbs.demo.nodeDir + "/CONFIG.SL2"),
            1)
      << log;
}

// The front end stopping the call (SIGTERM to the launcher, as systemd does):
// the door ends as on a hang-up, and the call is still kept.
TEST(NodeLauncherTest, StoppedByItsFrontEndTheDoorEndsAndTheCallIsKept) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  auto call = bbs.AtTheMenu("1", "");
  call->Signal(SIGTERM);
  EXPECT_EQ(call->WaitExit(kWaitMs), 0);
  const std::string log = test::ReadFileText(bbs.log);
  EXPECT_NE(log.find("session end: lost carrier"), std::string::npos) << log;
  EXPECT_NE(log.find("call end: the door's exit code 0"), std::string::npos) << log;
  EXPECT_NE(test::ReadFileText(bbs.demo.dir + "/data/KORVANTE.CAL").find("\n1 "),
            std::string::npos);
}

// The sysop's own files missing: the caller is told the door cannot start
// now, the log says which file, the exit code is 2.
TEST(NodeLauncherTest, UnreadableSettingsOrMapEndTheCallWithExitCode2) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  const std::string missing = bbs.logDir.path() + "/missing";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--user", "1", "--env", missing, bbs.demo.nodeDir},
        std::vector<std::string>{"--login", "--map", missing, bbs.demo.nodeDir}}) {
    SCOPED_TRACE(args[2]);
    test::DoorOptions o = bbs.Caller("1", "");
    o.args = args;
    o.usePty = false;
    DoorProcess run(o);
    EXPECT_EQ(run.WaitExit(kWaitMs), 2);
    EXPECT_EQ(run.Output(), "Korvante cannot start now.  Please call again later.\r\n");
  }
  const std::string log = test::ReadFileText(bbs.log);
  EXPECT_NE(log.find("settings file (--env) cannot be read at " + missing + ": No such file"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("map file (--map) cannot be read at " + missing + ": No such file"),
            std::string::npos)
      << log;
}

// A call's --minutes and --ansi are that call's alone: the next call gets
// the sysop's settings, which the first call on a node keeps in KORVANTE.CFG.
TEST(NodeLauncherTest, ACallsSettingsNeverBecomeTheNextCallsDefaults) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  const fx::Bytes sysop = bbs.config1;
  ASSERT_GT(fx::PeekU16(sysop, 695), 0);  // the sysop's time limit
  auto call = [&](const std::vector<std::string>& settings) {
    test::DoorOptions o = bbs.Caller("1", "");
    o.args = {"--user", "1", "--drives", bbs.demo.argument};
    o.args.insert(o.args.end(), settings.begin(), settings.end());
    o.args.push_back(bbs.demo.nodeDir);
    return std::make_unique<DoorProcess>(o);
  };
  {
    auto none = call({"--minutes", "0", "--ansi", "1"});
    EXPECT_TRUE(none->WaitForText("You do not have enough time to run this door", kWaitMs))
        << none->ScreenText();
    EXPECT_EQ(none->WaitExit(kWaitMs), 0);
  }
  EXPECT_EQ(fx::ReadFileBytes(bbs.demo.nodeDir + "/KORVANTE.CFG"), sysop);
  auto next = call({});
  ASSERT_TRUE(next->WaitForText(kMenu, kWaitMs)) << next->ScreenText();
  const fx::Bytes config = fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2");
  EXPECT_EQ(fx::PeekU16(config, 695), fx::PeekU16(sysop, 695));
  EXPECT_EQ(config[693], sysop[693]);
  Quit(*next);
  EXPECT_EQ(fx::ReadFileBytes(bbs.demo.nodeDir + "/KORVANTE.CFG"), sysop);  // no call writes it
  const std::string log = test::ReadFileText(bbs.log);
  EXPECT_EQ(test::CountOf(log, "the sysop's settings of this node are kept in " + bbs.demo.nodeDir +
                                   "/KORVANTE.CFG from now on"),
            1)
      << log;

  // The sysop's edit of KORVANTE.CFG is what the next call runs with.
  fx::Bytes edited = sysop;
  edited[695] = 7;
  edited[696] = 0;
  fx::WriteFileBytes(bbs.demo.nodeDir + "/KORVANTE.CFG", edited);
  auto edit = call({});
  ASSERT_TRUE(edit->WaitForText(kMenu, kWaitMs)) << edit->ScreenText();
  EXPECT_EQ(fx::PeekU16(fx::ReadFileBytes(bbs.demo.nodeDir + "/CONFIG.SL2"), 695), 7);
  Quit(*edit);
}

// A set-up that keeps every node from running is no busy BBS: the caller
// hears that the door cannot start now, the sysop's log names the cause.
TEST(NodeLauncherTest, SetUpFaultsThatKeepEveryNodeFromRunningAreNamed) {
  struct Case {
    const char* name;
    std::function<void(TwoNodeBbs&, test::DoorOptions&)> setUp;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"both node directories unwritable",
       [](TwoNodeBbs& bbs, test::DoorOptions& o) {
         for (const std::string& dir : {bbs.demo.nodeDir, bbs.node2})
           fs::permissions(
               dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
               fs::perm_options::remove);
         if (geteuid() != 0) return;
         // Root writes anywhere: the call runs as an account that may not.
         fs::permissions(bbs.logDir.path(), fs::perms::all);
         for (const std::string& dir : {bbs.demo.dir, bbs.demo.dir + "/data"})
           fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec,
                           fs::perm_options::add);
         o.args.insert(o.args.begin(),
                       {"--reuid=65534", "--regid=65534", "--clear-groups", Launcher()});
         const std::string found = test::RunCommand("command -v setpriv").output;
         o.program = found.substr(0, found.find('\n'));  // util-linux
       },
       {"node left out: its lock file cannot be opened or created (the node directory and "
        "KORVANTE.NOD must be writable for the launcher's account) at ",
        "/KORVANTE.NOD: Permission denied", "no node can take a call"}},
      {"no usable CONFIG.SL2",
       [](TwoNodeBbs& bbs, test::DoorOptions&) {
         fs::remove(bbs.demo.nodeDir + "/CONFIG.SL2");
         fx::WriteFileBytes(bbs.node2 + "/CONFIG.SL2", fx::Bytes(100, 0));
       },
       {"node left out: CONFIG.SL2 cannot be read at ", "/node1/CONFIG.SL2: No such file",
        "node left out: CONFIG.SL2 of another layout at ",
        "no node directory holds a CONFIG.SL2 the door can run with"}},
      {"the data drive unmapped",
       [](TwoNodeBbs&, test::DoorOptions& o) { o.env.emplace_back("KORVANTE_DRIVE_E", ""); },
       {"caller turned away: USER.SL2 cannot be found at E:",
        "drive E: is not mapped (KORVANTE_DRIVE_E is not set)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoNodeBbs bbs;
    ASSERT_TRUE(bbs.demo.ok);
    test::DoorOptions o = bbs.Caller("1", "");
    o.args = {"--user", "1", bbs.demo.nodeDir, bbs.node2};
    o.usePty = false;
    c.setUp(bbs, o);
    DoorProcess run(o);
    ASSERT_TRUE(run.started()) << run.startError();
    EXPECT_EQ(run.WaitExit(kWaitMs), 1);
    EXPECT_EQ(run.Output(), std::string(kCannotStart) + "\r\n");
    const std::string log = test::ReadFileText(bbs.log);
    for (const std::string& text : c.logged)
      EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_EQ(log.find("busy"), std::string::npos) << log;
  }
}

// Under sshd standard error is the caller's own channel: without a sysop's
// log that can be opened, no failure line goes there (they go to the system
// log), and the caller hears the one line.
TEST(NodeLauncherTest, UnderSshdNoFailureLineReachesTheCallersErrorChannel) {
  for (const char* log : {"", "/nonexistent/dir/sysop.log"}) {
    SCOPED_TRACE(log);
    TwoNodeBbs bbs;
    ASSERT_TRUE(bbs.demo.ok);
    fs::remove(bbs.demo.nodeDir + "/CONFIG.SL2");
    test::DoorOptions o = bbs.Caller("1", "");
    o.args = {"--user", "1", bbs.demo.nodeDir};
    o.env.emplace_back("KORVANTE_LOG", log);
    o.env.emplace_back("SSH_CONNECTION", "127.0.0.1 40000 127.0.0.1 22");
    o.usePty = false;
    DoorProcess run(o);
    ASSERT_TRUE(run.started()) << run.startError();
    EXPECT_EQ(run.WaitExit(kWaitMs), 1);
    EXPECT_EQ(run.Output(), std::string(kCannotStart) + "\r\n");
    EXPECT_EQ(run.ErrorOutput(), "");
  }
}

// The map file's faults are named in the sysop's log each call; a login on
// lines that name different records is no caller at all.
TEST(NodeLauncherTest, MapFileFaultsAreNamedAndAnAmbiguousLoginIsTurnedAway) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  const std::string map = bbs.logDir.path() + "/logins";
  const std::string probe = bbs.logDir.path() + "/probe.sh";
  std::ofstream(probe) << "#!/bin/sh\nexit 0\n";
  fs::permissions(probe, fs::perms::owner_all);
  auto call = [&](const std::string& text) {
    std::ofstream(map) << text;
    test::DoorOptions o = bbs.Caller("1", "");
    o.args = {"--login", "--map", map, "--door", probe, bbs.demo.nodeDir};
    o.usePty = false;
    DoorProcess run(o);
    return std::make_pair(run.WaitExit(kWaitMs).value_or(-1), run.Output());
  };
  const std::string login = ShoutedLogin();
  EXPECT_EQ(call("# login record\n" + login + " 3\nsomeone\n\nother 4 5\n" + login + " 3\n"),
            std::make_pair(0, std::string()));
  std::string log = test::ReadFileText(bbs.log);
  for (const std::string& line : std::vector<std::string>{
           "line 3 is not LOGIN NUMBER; left out", "line 5 is not LOGIN NUMBER; left out",
           "login " + login + " is on line 2 and again on line 6"})
    EXPECT_EQ(test::CountOf(log, "map file " + map + ": " + line), 1) << line << "\n" << log;
  EXPECT_NE(log.find("call: caller \"Jane Member\" (user 3)"), std::string::npos) << log;

  EXPECT_EQ(call(login + " 3\n" + login + " 1\n"),
            std::make_pair(1, std::string("You are not known on this BBS.  Please ask the sysop "
                                          "for an account.\r\n")));
  log = test::ReadFileText(bbs.log);
  EXPECT_NE(log.find("unknown caller turned away: login \""), std::string::npos) << log;
  EXPECT_NE(log.find("names different records in the map file " + map), std::string::npos) << log;
}

// A caller turned away on a socket hears the whole line, and the line is
// closed as soon as the client has it, though the client keeps its side
// open and has sent bytes the launcher never read.
TEST(NodeLauncherTest, ABusyCallersConnectionClosesOnceTheLineIsTaken) {
  TwoNodeBbs bbs;
  ASSERT_TRUE(bbs.demo.ok);
  const std::string lockFile = bbs.demo.nodeDir + "/KORVANTE.NOD";
  std::ofstream(lockFile).close();
  test::LockHolder otherDoor(lockFile, 0, 1);
  ASSERT_TRUE(otherDoor.locked());

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int line = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(line, 0);
  ASSERT_EQ(::write(client, "\xff\xfd\x01hello", 8), 8);  // a client's opening offers

  std::vector<std::string> env;
  for (const auto& [name, value] : bbs.demo.env)
    if (name != "VORUR") env.push_back(name + "=" + value);
  env.push_back("KORVANTE_LOG=" + bbs.log);
  const pid_t pid = test::ForkChild();
  if (pid == 0) {
    ::dup2(line, 0);
    ::dup2(line, 1);
    for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
    const std::string launcher = Launcher();
    ::execl(launcher.c_str(), launcher.c_str(), "--user", "1", bbs.demo.nodeDir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(line);
  auto nowMs = [] { return static_cast<long long>(NowMs()); };
  std::string heard;
  long long lineAt = -1, closedAt = -1;
  const long long deadline = nowMs() + kWaitMs;
  while (nowMs() < deadline) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    ASSERT_GE(n, 0) << "the connection was reset: " << std::strerror(errno);
    if (n == 0) {
      closedAt = nowMs();
      break;
    }
    heard.append(buffer, static_cast<size_t>(n));
    if (lineAt < 0 && heard.find("\r\n") != std::string::npos) lineAt = nowMs();
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(client);
  ::close(listener);
  EXPECT_EQ(heard, std::string(kBusy) + "\r\n");
  ASSERT_GE(closedAt, 0);
  // The old way lingered two seconds after the line, holding a front end's slot.
  EXPECT_LT(closedAt - lineAt, 1000);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(NodeLauncherTest, WrongCommandLinesAreRefused) {
  const std::vector<std::string> bad = {
      "",                                 // no caller, no node
      "--user 1",                         // no node
      "/srv/bbs/node1",                   // no caller
      "--user 1 --login /srv/bbs/node1",  // both
      "--user 1 --map m /srv/bbs/node1",  // --map without --login
      "--user 1 --minutes x /srv/bbs/node1",
      "--user 1 --minutes 40000 /srv/bbs/node1",
      "--user 1 --ansi 2 /srv/bbs/node1",
      "--user 1 --charset latin1 /srv/bbs/node1",
      "--user 1 --bogus /srv/bbs/node1",
      "--user",
  };
  for (const std::string& args : bad) {
    test::CommandRun run = test::RunCommand(Launcher() + " " + args + " </dev/null");
    EXPECT_EQ(run.code, 2) << args << "\n" << run.output;
    EXPECT_NE(run.output.find("usage: korvante-node"), std::string::npos) << args;
  }
  test::CommandRun help = test::RunCommand(Launcher() + " --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("--charset cp437|utf8"), std::string::npos) << help.output;
  test::CommandRun version = test::RunCommand(Launcher() + " --version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.output.rfind("korvante-node ", 0), 0u) << version.output;
}

}  // namespace
}  // namespace korvante
