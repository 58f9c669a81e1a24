// The sysop's mistakes, made as a sysop makes them and met as the BBS starts
// the door: each leaves one line in the sysop's log that names the file and
// the host's reason, and the caller sees only the usual texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/door_process.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using test::DoorProcess;

using test::kWaitMs;
const char* const kNoTime = "You do not have enough time to run this door.  Sorry.";
const char* const kPlainMenu = "B)egin, N)ew, H)elp, Q)uit";

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that are not the session's own start and end lines.
std::vector<std::string> FailureLines(const std::vector<std::string>& lines) {
  std::vector<std::string> failures;
  for (const std::string& line : lines) {
    if (line.find("session start: ") == std::string::npos &&
        line.find("session end: ") == std::string::npos) {
      failures.push_back(line);
    }
  }
  return failures;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

enum class Mistake {
  kConfigMissing,
  kConfigReadOnly,
  kDriveNotMapped,
  kWrongDirectory,
  kUserFileReadOnly,
  kNodesReadOnly,
  kNodeDirectoryClosed
};

struct MistakeCase {
  const char* what;
  Mistake mistake;
  int exitCode;
  bool reachesMenu;       // the caller still gets a session
  const char* fileInLog;  // relative to the demo directory
  const char* reason;
  const char* words;            // how the line begins, as the guide has it
  const char* shown = nullptr;  // what the caller is told; nullptr: the no-time line
};

void PrintTo(const MistakeCase& c, std::ostream* os) { *os << c.what; }

class SysopMistakeTest : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(SysopMistakeTest, LeavesOneLineNamingTheFileAndTheReason) {
  const MistakeCase& c = GetParam();
  const bool readOnly =
      c.mistake == Mistake::kConfigReadOnly || c.mistake == Mistake::kUserFileReadOnly ||
      c.mistake == Mistake::kNodesReadOnly || c.mistake == Mistake::kNodeDirectoryClosed;
  // Root writes through any permission bits: the door then runs as nobody.
  const bool asNobody = readOnly && geteuid() == 0;
  if (asNobody && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv as root";

  const test::TempDir dirScratch;
  const std::string dir = dirScratch.path();
  ASSERT_FALSE(dir.empty());
  test::DemoBbs demo = test::MakeDemoBbs(dir, {"--ansi", "0"});
  ASSERT_TRUE(demo.ok) << demo.output;
  const std::string log = dir + "/sysop.log";
  test::DoorOptions options = test::DemoDoorOptions(demo);
  options.env.emplace_back("KORVANTE_LOG", log);

  const std::string readOnlyFile =
      c.mistake == Mistake::kConfigReadOnly     ? demo.nodeDir + "/CONFIG.SL2"
      : c.mistake == Mistake::kUserFileReadOnly ? dir + "/data/USER.SL2"
      : c.mistake == Mistake::kNodesReadOnly    ? dir + "/data/NODES.SL2"
                                                : std::string();
  switch (c.mistake) {
    case Mistake::kConfigMissing: fs::remove(demo.nodeDir + "/CONFIG.SL2"); break;
    case Mistake::kNodesReadOnly:
    case Mistake::kNodeDirectoryClosed: break;  // below, once the rest is open to nobody
    case Mistake::kConfigReadOnly:
    case Mistake::kUserFileReadOnly:
      fs::permissions(readOnlyFile,
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
    case Mistake::kDriveNotMapped:
      for (auto& [name, value] : options.env) {
        if (name == "KORVANTE_DRIVE_E") value.clear();  // removed from the door's environment
      }
      break;
    case Mistake::kWrongDirectory:
      // The BBS forgot to change to the node's directory and sets no VORUR.
      options.cwd = dir;
      for (auto& [name, value] : options.env) {
        if (name == "VORUR") value.clear();
      }
      break;
  }
  if (asNobody) {
    // Everything but the one read-only file is open to the other user.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.path() == readOnlyFile) continue;
      fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    }
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    if (c.mistake == Mistake::kNodesReadOnly) {
      fs::permissions(readOnlyFile,
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    if (c.mistake == Mistake::kNodeDirectoryClosed) {
      // Readable, but its files cannot be reached.
      fs::permissions(demo.nodeDir, fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
    }
    std::ofstream(log).close();
    fs::permissions(log, fs::perms::all, fs::perm_options::add);
    options.args.insert(options.args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", test::DoorBinary()});
    options.program = "/usr/bin/setpriv";
  }

  DoorProcess door(options);
  ASSERT_TRUE(door.started()) << door.startError();
  if (c.reachesMenu) {
    ASSERT_TRUE(door.WaitForText(kPlainMenu, kWaitMs)) << door.ScreenText();
    door.Send("Q");
    ASSERT_TRUE(door.WaitForText("Press [", kWaitMs)) << door.ScreenText();
    door.Send("\r");
  } else {
    EXPECT_TRUE(door.WaitForText(c.shown != nullptr ? c.shown : kNoTime, kWaitMs))
        << door.ScreenText();
  }
  EXPECT_EQ(door.WaitExit(kWaitMs), c.exitCode);
  // The caller sees nothing of it.
  EXPECT_EQ(door.Output().find(c.reason), std::string::npos) << door.Output();

  const std::vector<std::string> lines = ReadLines(log);
  const std::vector<std::string> failures = FailureLines(lines);
  ASSERT_EQ(failures.size(), 1u) << Joined(lines);
  const std::string file = fs::weakly_canonical(dir + "/" + c.fileInLog).string();
  EXPECT_NE(
      failures[0].find(c.mistake == Mistake::kDriveNotMapped ? "E:\\node1\\CONFIG.SL2" : file),
      std::string::npos)
      << failures[0] << "\n(file " << file << ")";
  EXPECT_NE(failures[0].find(c.reason), std::string::npos) << failures[0];
  // The words follow the stamp ("korvante[PID] " or "node N: ").
  const size_t words = failures[0].find(c.words);
  EXPECT_TRUE(words != std::string::npos && words >= 2 && failures[0][words - 1] == ' ' &&
              (failures[0][words - 2] == ']' || failures[0][words - 2] == ':'))
      << failures[0];
  // And the session's own start and end lines.
  ASSERT_EQ(lines.size(), 3u) << Joined(lines);
  EXPECT_NE(lines.back().find("exit code " + std::to_string(c.exitCode)), std::string::npos)
      << lines.back();
  if (c.mistake == Mistake::kNodeDirectoryClosed) fs::permissions(demo.nodeDir, fs::perms::all);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopMistakeTest,
    ::testing::Values(
        MistakeCase{"CONFIG.SL2 missing", Mistake::kConfigMissing, 1, false, "node1/CONFIG.SL2",
                    "No such file or directory", "CONFIG.SL2 not found at"},
        MistakeCase{"CONFIG.SL2 not writable", Mistake::kConfigReadOnly, 1, false,
                    "node1/CONFIG.SL2", "Permission denied",
                    "CONFIG.SL2 cannot be opened for reading and writing at"},
        // A permission, not a wrong VORUR.
        MistakeCase{"node directory not searchable", Mistake::kNodeDirectoryClosed, 1, false,
                    "node1/CONFIG.SL2", "Permission denied",
                    "CONFIG.SL2 cannot be opened for reading and writing at"},
        MistakeCase{"drive not mapped", Mistake::kDriveNotMapped, 1, false, "node1/CONFIG.SL2",
                    "drive E: is not mapped (KORVANTE_DRIVE_E is not set)",
                    "CONFIG.SL2 not found at"},
        MistakeCase{"wrong working directory", Mistake::kWrongDirectory, 1, false, "CONFIG.SL2",
                    "No such file or directory", "CONFIG.SL2 not found at"},
        // The credits could not be written back: the door refuses to start.
        MistakeCase{"USER.SL2 not writable", Mistake::kUserFileReadOnly, 2, false, "data/USER.SL2",
                    "Permission denied", "USER.SL2 cannot be opened for reading and writing at",
                    "READ Error 5 on file E:\\data\\USER.SL2"},
        // As on a data directory mounted read-only: one line, naming both places.
        MistakeCase{"NODES.SL2 not writable", Mistake::kNodesReadOnly, 2, false, "data/NODES.SL2",
                    "Permission denied", "NODES.SL2 cannot be opened for reading and writing at",
                    "READ Error 5 on file E:\\data\\NODES.SL2"}),
    [](const ::testing::TestParamInfo<MistakeCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// A session that reaches the menu and quits, with one setting that is a
// sysop's mistake: exactly one line for it.
//  - Areas whose files lie on a drive the sysop forgot to map: one line for
//    the drive, naming its areas, when the transfer lists are built.
//  - A character set the door does not know: the session goes on in code
//    page 437, the default.
TEST(SysopLogTest, SettingMistakesOfASessionThatRuns) {
  struct Case {
    const char* variable;
    const char* value;  // empty: removed from the demo's environment
    const char* line;
  } cases[] = {
      {"KORVANTE_DRIVE_D", "",
       "the files of area(s) ARCHIVE, GAMES are on drive D:, which is not mapped (KORVANTE_DRIVE_D "
       "is not set)"},
      {"KORVANTE_CHARSET", "latin1",
       "KORVANTE_CHARSET=latin1 is neither cp437 nor utf8; the caller gets code page 437"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const test::TempDir dirScratch;
    const std::string dir = dirScratch.path();
    test::DemoBbs demo = test::MakeDemoBbs(dir, {"--ansi", "0"});
    ASSERT_TRUE(demo.ok) << demo.output;
    const std::string log = dir + "/sysop.log";
    test::DoorOptions options = test::DemoDoorOptions(demo);
    options.env.emplace_back("KORVANTE_LOG", log);
    options.env.emplace_back(c.variable, c.value);
    DoorProcess door(options);
    ASSERT_TRUE(door.started()) << door.startError();
    ASSERT_TRUE(door.WaitForText(kPlainMenu, kWaitMs)) << door.ScreenText();
    door.Send("Q");
    ASSERT_TRUE(door.WaitForText("Press [", kWaitMs)) << door.ScreenText();
    door.Send("\r");
    EXPECT_EQ(door.WaitExit(kWaitMs), 0);
    const std::vector<std::string> failures = FailureLines(ReadLines(log));
    ASSERT_EQ(failures.size(), 1u) << Joined(failures);
    EXPECT_NE(failures[0].find(c.line), std::string::npos) << failures[0];
    fs::remove_all(dir);
  }
}

// Without KORVANTE_LOG the same line goes to standard error when that is
// not the caller's line, and nowhere when it is.
TEST(SysopLogFallbackTest, StandardErrorUnlessItIsTheCallersLine) {
  const test::TempDir dirScratch;
  const std::string dir = dirScratch.path();
  test::DemoBbs demo = test::MakeDemoBbs(dir, {"--ansi", "0"});
  ASSERT_TRUE(demo.ok) << demo.output;
  fs::remove(demo.nodeDir + "/CONFIG.SL2");
  const std::string expected = "CONFIG.SL2 not found at " +
                               fs::weakly_canonical(demo.nodeDir + "/CONFIG.SL2").string() +
                               ": No such file or directory";
  {
    test::DoorOptions options = test::DemoDoorOptions(demo);
    options.usePty = false;
    DoorProcess door(options);
    ASSERT_TRUE(door.started()) << door.startError();
    EXPECT_EQ(door.WaitExit(kWaitMs), 1);
    EXPECT_NE(door.ErrorOutput().find(expected), std::string::npos) << door.ErrorOutput();
    EXPECT_EQ(door.Output().find("CONFIG.SL2 not found"), std::string::npos) << door.Output();
    EXPECT_NE(door.Output().find(kNoTime), std::string::npos) << door.Output();
    // Failure lines only: the session's lines are for the log file.
    EXPECT_EQ(door.ErrorOutput().find("session "), std::string::npos) << door.ErrorOutput();
  }
  {
    DoorProcess door(test::DemoDoorOptions(demo));  // stderr is the pty too
    ASSERT_TRUE(door.started()) << door.startError();
    EXPECT_EQ(door.WaitExit(kWaitMs), 1);
    EXPECT_EQ(door.Output().find("CONFIG.SL2 not found"), std::string::npos) << door.Output();
  }
  fs::remove_all(dir);
}

// The answers of the command line come before any file is touched: a
// missing CONFIG.SL2 is not even noticed.
TEST(CommandLineTest, AnsweredBeforeAnyFile) {
  const test::TempDir dirScratch;
  const std::string dir = dirScratch.path();
  const std::string log = dir + "/sysop.log";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // in the output (pipes: stdout)
    const char* err;  // in standard error
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: korvante [/DRIVES]", ""},
      {{"--version"}, 0, "korvante ", ""},
      {{"/CD", "--version"}, 0, "korvante ", ""},
      {{"--drives"}, 2, "", "usage: korvante [/DRIVES]"},
      {{"--"}, 2, "", "unknown option --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    test::DoorOptions options;
    options.cwd = dir;  // no BBS here at all
    options.args = c.args;
    options.usePty = false;
    options.env = {{"KORVANTE_LOG", log}};
    DoorProcess door(options);
    ASSERT_TRUE(door.started()) << door.startError();
    EXPECT_EQ(door.WaitExit(kWaitMs), c.code);
    EXPECT_NE(door.Output().find(c.out), std::string::npos) << door.Output();
    EXPECT_NE(door.ErrorOutput().find(c.err), std::string::npos) << door.ErrorOutput();
    EXPECT_EQ(door.Output().find(kNoTime), std::string::npos) << door.Output();
    EXPECT_FALSE(fs::exists(log));
  }
  // The version is the build's, the same in every program.
  for (const char* tool : {"korvante-check", "korvante-demo-bbs"}) {
    SCOPED_TRACE(tool);
    for (const char* option : {"--help", "--version"}) {
      test::DoorOptions options;
      options.program = test::BinaryDir() + "/" + tool;
      options.args = {option};
      options.usePty = false;
      options.cwd = dir;
      DoorProcess door(options);
      ASSERT_TRUE(door.started()) << door.startError();
      EXPECT_EQ(door.WaitExit(kWaitMs), 0);
      EXPECT_NE(door.Output().find(std::string(option) == "--help" ? "usage: " : tool),
                std::string::npos)
          << door.Output();
    }
    test::DoorOptions options;
    options.program = test::BinaryDir() + "/" + tool;
    options.args = {"--no-such-option"};
    options.usePty = false;
    DoorProcess door(options);
    ASSERT_TRUE(door.started()) << door.startError();
    EXPECT_EQ(door.WaitExit(kWaitMs), 2);
    EXPECT_NE(door.ErrorOutput().find("usage: "), std::string::npos) << door.ErrorOutput();
  }
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvante
