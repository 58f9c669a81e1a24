// korvante-check run as the sysop runs it, on sound and on damaged files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixture/bbs_builder.h"

namespace {

namespace fs = std::filesystem;
using korvante::fixture::Bytes;
using korvante::fixture::Date3;
using korvante::fixture::EntryLayout;

// Runs the built korvante-check as a separate process and judges it by its exit code and printed
// text alone. The fixture builds one sound directory file in memory inside a fresh temporary
// directory. The tests write that image as it is, or a copy with a few bytes changed, pass the
// path through RunCheck and look for fixed pieces of text in the output. Exit code 0 stands for a
// sound run, 1 for damage or a file that could not be checked, 2 for a bad command line.
struct CheckRun {
  int code = -1;
  std::string output;
};

// The arguments go through the shell unquoted, so a path with spaces would split into several.
// Standard error is folded into the same pipe, which lets tests search one string for findings and
// error messages alike.
CheckRun RunCheck(const std::string& args) {
  CheckRun run;
  std::string command = std::string(KORVANTE_BINARY_DIR) + "/korvante-check " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  // The code stays -1, which no test expects, so a command that could not be started fails the
  // caller's check.
  if (p == nullptr) return run;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p) != nullptr) run.output += buffer;
  // Reading goes on to end of file before this wait. The status is in wait format, not the exit
  // code itself: an exit with 1 has to be unpacked by WEXITSTATUS, and a run that did not exit
  // normally becomes -1.
  int status = pclose(p);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Stores v low byte first at offset at; the four bytes must already exist in b. The cast to
// unsigned gives negative links a defined bit pattern: -4 is stored as FC FF FF FF.
void Put32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
// Byte offset of record n, counted from 1, behind 268 bytes of headers. Record 1 starts at 268,
// record 3 at 780. Tests add a field offset: 0 status, 1 left, 5 right, 9 prev, 13 next, 18 first
// letter of the name.
size_t At(int32_t n) { return 268 + static_cast<size_t>(n - 1) * 256; }

EntryLayout MakeEntry(const std::string& name, Date3 date) {
  EntryLayout e;
  e.fileName = name;
  e.dateAdded = date;
  return e;
}

class CheckToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvante-check-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so pattern has to be a writable array and is
    // copied to root_ only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_TRUE(fs::exists(std::string(KORVANTE_BINARY_DIR) + "/korvante-check"))
        << "build korvante-check first";
    // Tree: M(1) with F(2) left, T(3) right; F has A(4), H(5). Dates make
    // the list 1 2 3 4 5, newest first. Then three free records 6 -> 7 -> 8.
    good_ = korvante::fixture::BuildDirectoryFile(
        {}, {MakeEntry("M", {92, 1, 5}), MakeEntry("F", {92, 1, 4}), MakeEntry("T", {92, 1, 3}),
             MakeEntry("A", {92, 1, 2}), MakeEntry("H", {92, 1, 1})});
    // At(9) is 2316, the end of record 8, so the file grows by zeroed records 6 to 8 while the
    // five entries keep their bytes.
    good_.resize(At(9), 0);
    for (int32_t n = 6; n <= 8; ++n) {
      // Status 255 marks a record free, and its link to the next free one sits at offset 2, not at
      // the tree link offsets. The 0 in record 8 ends the list.
      good_[At(n)] = 255;
      Put32(good_, At(n) + 2, n == 8 ? 0 : n + 1);
    }
    // Header offset 8 holds the head of the free list; without it the three records would not be
    // reachable.
    Put32(good_, 8, 6);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The path
  // comes back even when the write failed.
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = root_ + "/" + name;
    EXPECT_TRUE(korvante::fixture::WriteFileBytes(path, bytes));
    return path;
  }

  std::string root_;
  Bytes good_;
};

TEST_F(CheckToolTest, SoundFilesPass) {
  CheckRun run = RunCheck(Write("UPLOADS.SL2", good_));
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("OK, 5 entries in 8 records, 3 free"), std::string::npos) << run.output;

  korvante::fixture::AreaLayout a, b;
  a.name = "GAMES";
  b.name = "UPLOADS";
  run = RunCheck(Write("FILEDIR.SL2", korvante::fixture::BuildFileDir({b, a})));
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("OK, 2 areas"), std::string::npos) << run.output;
}

// Each case breaks one thing in the sound image. For example, day 9 in record 4 makes it
// 1992-01-09, newer than record 3 (1992-01-03) ahead of it in the list. A next link of 0 in record
// 4 ends the list early and strands record 5.
TEST_F(CheckToolTest, EachKindOfDamageIsReported) {
  struct Case {
    const char* what;
    // A plain function pointer suffices as the lambdas capture nothing.
    void (*damage)(Bytes&);
    const char* reported;
  } cases[] = {
      {"record size", [](Bytes& b) { b[2] = 128; b[3] = 0; }, "record size 128"},
      {"first record inside the header", [](Bytes& b) { Put32(b, 4, 100); }, "inside the headers"},
      {"name order", [](Bytes& b) { b[At(4) + 18] = 'Z'; }, "name tree out of order"},
      {"duplicate name", [](Bytes& b) { b[At(5) + 18] = 'F'; }, "repeats the name"},
      {"tree cycle", [](Bytes& b) { Put32(b, At(3) + 5, 1); }, "reached twice in the name tree"},
      {"tree link outside", [](Bytes& b) { Put32(b, At(2) + 1, 40); }, "outside 1..8"},
      {"date order", [](Bytes& b) { b[At(4) + 206] = 9; }, "date list out of order"},
      {"prev link", [](Bytes& b) { Put32(b, At(3) + 9, 1); }, "prev link is 1"},
      {"date cycle", [](Bytes& b) { Put32(b, At(5) + 13, 2); }, "reached twice in the date list"},
      {"entry missing from the date list", [](Bytes& b) { Put32(b, At(4) + 13, 0); },
       "not in the date list"},
      {"entryCount", [](Bytes& b) { Put32(b, 20, 6); }, "entryCount is 6"},
      {"free record in use", [](Bytes& b) { b[At(7)] = 0; }, "not 255"},
      {"free list cycle", [](Bytes& b) { Put32(b, At(8) + 2, 6); }, "free list: record 6 reached twice"},
      {"free list into the tree", [](Bytes& b) { Put32(b, At(8) + 2, 3); },
       "in the name tree and on the free list"},
      {"free list link outside", [](Bytes& b) { Put32(b, 8, -4); }, "outside 1..8"},
      {"tree record marked free", [](Bytes& b) { b[At(3)] = 255; }, "status marks it free"},
      {"truncated", [](Bytes& b) { b.resize(100); }, "shorter than its headers"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's damage out of the next.
    Bytes b = good_;
    c.damage(b);
    CheckRun run = RunCheck(Write("DAMAGED.SL2", b));
    EXPECT_EQ(run.code, 1) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.reported), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find("damage found in 1 of 1 file"), std::string::npos) << run.output;
  }
}

TEST_F(CheckToolTest, WholeBbsFromItsDataDirectory) {
  fs::create_directory(root_ + "/data");
  korvante::fixture::AreaLayout a, b, c;
  a.name = "GAMES";
  b.name = "UPLOADS";
  c.name = "EMPTY";  // no directory file
  // Loops over pointers so that the paths land in a, b and c themselves, before BuildFileDir takes
  // them.
  for (auto* area : {&a, &b, &c}) area->dirFilePath = "C:" + root_ + "/data/";
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/FILEDIR.SL2",
                                                korvante::fixture::BuildFileDir({b, a, c})));
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/UPLOADS.SL2", good_));
  // Found whatever the letter case on disk.
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(
      root_ + "/data/games.sl2", korvante::fixture::BuildDirectoryFile({}, {MakeEntry("X", {})})));

  // The area without a directory file could not be checked: not "OK".
  CheckRun run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("GAMES ("), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("OK, 1 entries"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("OK, 5 entries"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("EMPTY ("), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("cannot be read (No such file or directory); not checked"),
            std::string::npos)
      << run.output;
  // The three are FILEDIR.SL2, UPLOADS.SL2 and games.sl2; the absent file of EMPTY is counted
  // apart.
  EXPECT_NE(run.output.find("korvante-check: no damage in 3 files checked; 1 file could not be "
                            "checked"),
            std::string::npos)
      << run.output;
  // Lines for sound files read "OK, ..." with a comma, so this pattern matches only a line that
  // ends in OK, as the summary of a clean run does.
  EXPECT_EQ(run.output.find(" OK\n"), std::string::npos) << run.output;

  // With every named file there and sound, the summary is "OK".
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/EMPTY.SL2", good_));
  run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("korvante-check: 4 files OK"), std::string::npos) << run.output;

  Bytes damaged = good_;
  // Offset 20 is entryCount: 9 is claimed where the tree holds 5.
  Put32(damaged, 20, 9);
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/UPLOADS.SL2", damaged));
  run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("UPLOADS ("), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("entryCount is 9"), std::string::npos) << run.output;
}

TEST_F(CheckToolTest, CommandLineErrors) {
  EXPECT_EQ(RunCheck("").code, 2);
  EXPECT_EQ(RunCheck("--bogus").code, 2);
  EXPECT_EQ(RunCheck("--bbs").code, 2);
  CheckRun run = RunCheck(root_ + "/NOSUCH.SL2");
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.output.find("cannot be read"), std::string::npos) << run.output;
  // The missing path would give "cannot be read" if it were tried, so its absence shows that these
  // options answer without going on to the files.
  for (const char* answered : {"--help", "--version"}) {
    run = RunCheck(std::string(answered) + " " + root_ + "/NOSUCH.SL2");
    EXPECT_EQ(run.code, 0) << answered;
    EXPECT_EQ(run.output.find("cannot be read"), std::string::npos) << run.output;
  }
}

// A file named but not checkable is never "OK", whatever else was sound.
TEST_F(CheckToolTest, FilesThatCouldNotBeCheckedFailTheRun) {
  const std::string sound = Write("GOOD.SL2", good_);
  // A directory exists under the name, so this case fails differently from a missing file.
  fs::create_directory(root_ + "/ADIR.SL2");
  struct Case {
    const char* what;
    std::string args;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"missing", sound + " " + root_ + "/MISSING.SL2", "No such file or directory"},
      {"a directory", sound + " " + root_ + "/ADIR.SL2", "Is a directory"},
  };
  for (const Case& c : cases) {
    CheckRun run = RunCheck(c.args);
    EXPECT_EQ(run.code, 1) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.reported), std::string::npos) << c.what << "\n" << run.output;
    // The sound file is still checked and counted beside the one that failed.
    EXPECT_NE(run.output.find("no damage in 1 file checked; 1 file could not be checked"),
              std::string::npos)
        << c.what << "\n" << run.output;
  }
  // Root reads files whatever their permission bits, so the refusal can be provoked only as
  // another user. TearDown can still delete the locked file, since that depends on the directory's
  // permissions.
  if (geteuid() != 0) {
    const std::string locked = Write("LOCKED.SL2", good_);
    fs::permissions(locked, fs::perms::none);
    CheckRun run = RunCheck(locked);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
  }
}

// The child inherits the test's environment, so this holds only while KORVANTE_DRIVE_Q is unset
// there. The reported path is the area's directory path, its name and ".SL2" joined, still in its
// DOS form because no host path was found.
TEST_F(CheckToolTest, AreaOnADriveWithoutMappingIsNotChecked) {
  fs::create_directory(root_ + "/data");
  korvante::fixture::AreaLayout a;
  a.name = "GAMES";
  a.dirFilePath = "Q:\\GAMES\\";
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/FILEDIR.SL2",
                                                korvante::fixture::BuildFileDir({a})));
  CheckRun run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("GAMES (Q:\\GAMES\\GAMES.SL2): the path maps to no host file"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("1 file could not be checked"), std::string::npos) << run.output;
}

}  // namespace
