// The stand-in BIMODEM.COM run as a process: what it serves, where uploads
// land, the records it writes and its exit codes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/fixture/bbs_builder.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;

std::string DosPath(const std::string& hostPath) {
  std::string dos = "C:" + hostPath;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

// One 256-byte record of the result file, decoded. The tests see direction 'S' for a download and
// 'R' for an upload, and status blank for a finished transfer, 'A' for an aborted or refused one
// and 'D' for a name that already exists.
struct Rec {
  char direction;
  char status;
  std::string name;
  std::string description;
  int32_t size;
  uint16_t year;
  uint8_t month, day, hour, minute;
};

class BimodemStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    // With an empty root, Path("node") would be "/node", and the set-up would write into the
    // host's root directory.
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"node", "OK", "REJ", "HIDDEN", "UP", "got"}) {
      fs::create_directories(Path(d));
    }
    // The size is checked again later, as the 1500 in the download's record.
    Write("OK/GOOD.ZIP", std::string(1500, 'g'));
    Write("REJ/BAD.ZIP", "bad");
    Write("HIDDEN/NOPE.ZIP", "nope");
    Write("UP/THERE.ZIP", "already");
    // OK and REJ may be downloaded from, but REJ is on the reject list.
    Write("node/KORVANTE.DIR", DosPath(Path("OK/")) + "\r\n" + DosPath(Path("REJ/")) + "\r\n");
    Write("node/KORVANTE.REJ", DosPath(Path("REJ/")) + "\r\n");
    fx::BimodemLayout cfg;
    cfg.downloadList = DosPath(Path("node/KORVANTE.DIR"));
    cfg.uploadDirectory = DosPath(Path("UP/"));
    cfg.rejectList = DosPath(Path("node/KORVANTE.REJ"));
    // Written last, from a layout that names both lists and the upload directory by their DOS
    // paths.
    fx::WriteFileBytes(Path("node/BIMODEM.CFG"), fx::BuildBimodemConfig(cfg));
  }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& bytes) {
    std::ofstream out(Path(relative), std::ios::binary);
    out << bytes;
  }

  // Runs BIMODEM.COM with the script; its exit code. Without a script, a
  // person at the terminal types `typed` (then the input ends).
  int Run(const std::string& script, bool interactive = false, const std::string& typed = {}) {
    // Written in both modes, but an interactive run does not get its path.
    Write("script.txt", script);
    std::string program = std::string(KORVANTE_BINARY_DIR) + "/BIMODEM.COM";
    std::string result = DosPath(Path("node/KORVANTE.LOG"));
    int keys[2];
    // The failures of the harness have codes of their own, -2 here and 120 and 121 in the child,
    // so they are not taken for the 0, 1 or 103 the tests expect.
    if (pipe(keys) != 0) return -2;
    pid_t pid = test::ForkChild();
    if (pid == 0) {
      // The child leaves by _exit, so that it does not run the exit handlers or flush the buffers
      // it shares with the test process.
      if (chdir(Path("node").c_str()) != 0) _exit(120);
      setenv("VORUR", DosPath(Path("node")).c_str(), 1);
      if (interactive) {
        // The variable may be inherited from the environment of the test run, so it is removed and
        // not just left unset.
        unsetenv("BIMODEM_REMOTE");
      } else {
        setenv("BIMODEM_REMOTE", Path("script.txt").c_str(), 1);
      }
      dup2(keys[0], 0);
      close(keys[0]);
      // The child must drop its copy of the writing end, or its own input would never come to an
      // end.
      close(keys[1]);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(program.c_str(), "BIMODEM.COM", "/E0", "/T", "29", "/I", result.c_str(),
            static_cast<char*>(nullptr));
      _exit(121);
    }
    close(keys[0]);
    ssize_t ignored = write(keys[1], typed.data(), typed.size());  // far less than a pipe holds
    (void)ignored;  // keys that did not go show in the checks below
    // Closing the last writing end is what gives the program the end of its input after the typed
    // keys.
    close(keys[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return test::ExitStatusOf(status);
  }

  // Takes whole 256-byte records only and leaves the count of bytes behind them in trailing: a
  // file of 356 bytes gives one record and 100 trailing bytes.
  std::vector<Rec> Records(size_t* trailing = nullptr) {
    fx::Bytes b = fx::ReadFileBytes(Path("node/KORVANTE.LOG"));
    std::vector<Rec> out;
    size_t at = 0;
    for (; at + 256 <= b.size(); at += 256) {
      auto text = [&](size_t offset, size_t width) {
        std::string s(b.begin() + static_cast<long>(at + offset),
                      b.begin() + static_cast<long>(at + offset + width));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
      };
      // The fields are not stored in the order of Rec: the day is at 0, the month at 1, the year
      // at 2, the minute at 6 and the hour at 7. The name is 79 bytes wide because the status byte
      // follows it at 88.
      out.push_back(Rec{static_cast<char>(b[at + 8]), static_cast<char>(b[at + 88]), text(9, 79),
                        text(89, 80), static_cast<int32_t>(fx::PeekU32(b, at + 245)),
                        fx::PeekU16(b, at + 2), b[at + 1], b[at], b[at + 7], b[at + 6]});
    }
    if (trailing != nullptr) *trailing = b.size() - at;
    return out;
  }

 private:
  test::TempDir dir_{"kvt-bim"};
  std::string root_;
};

TEST_F(BimodemStandInTest, ServesOnlyFromAllowedDirectoriesNotRejected) {
  // Six requests: one that is allowed, one on the reject list, one in a directory not listed, one
  // for a missing file, one that climbs out of OK through "..", and one aborted.
  ASSERT_EQ(Run("date 1992-03-15 14:32\n"
                "received " +
                Path("got") +
                "\n"
                "download " +
                DosPath(Path("OK/good.zip")) +
                "\n"
                "download " +
                DosPath(Path("REJ/BAD.ZIP")) +
                "\n"
                "download " +
                DosPath(Path("HIDDEN/NOPE.ZIP")) +
                "\n"
                "download " +
                DosPath(Path("OK/MISSING.ZIP")) +
                "\n"
                "download " +
                DosPath(Path("OK/..\\HIDDEN\\NOPE.ZIP")) +
                "\n"
                "abort-download " +
                DosPath(Path("OK/GOOD.ZIP")) + "\n"),
            0);
  std::vector<Rec> r = Records();
  // Only the finished and the aborted download leave a record; the four that are refused leave
  // none.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].direction, 'S');
  EXPECT_EQ(r[0].status, ' ');
  EXPECT_EQ(r[0].size, 1500);
  // The record keeps the name as it was asked for, while the copy in got has the name of the
  // stored file, GOOD.ZIP.
  EXPECT_EQ(r[0].name, DosPath(Path("OK/good.zip")));
  EXPECT_EQ(r[0].year, 1992);
  EXPECT_EQ(r[0].month, 3);
  EXPECT_EQ(r[0].day, 15);
  EXPECT_EQ(r[0].hour, 14);
  EXPECT_EQ(r[0].minute, 32);
  EXPECT_EQ(r[1].status, 'A');
  EXPECT_TRUE(fs::exists(Path("got/GOOD.ZIP")));
  EXPECT_FALSE(fs::exists(Path("got/BAD.ZIP")));
  EXPECT_FALSE(fs::exists(Path("got/NOPE.ZIP")));
}

TEST_F(BimodemStandInTest, UploadsStayInTheUploadDirectory) {
  // Only the part after the last slash or backslash counts, so both names with directories land in
  // UP. The plain ".." leaves no usable name and is refused.
  ASSERT_EQ(Run("upload new.zip 3000 Described here\n"
                "upload ../../ESCAPE.TXT 10\n"
                "upload C:\\ROOT\\DEEP.TXT 10\n"
                "upload .. 10\n"
                "upload THERE.ZIP 50\n"
                "upload there.zip 50\n"
                "abort-upload HALF.ZIP 400\n"
                "upload TAGGED.ZIP,games 20\n"),
            0);
  std::vector<Rec> r = Records();
  ASSERT_EQ(r.size(), 8u);
  const std::string up = DosPath(Path("UP/"));
  EXPECT_EQ(r[0].name, up + "NEW.ZIP");
  EXPECT_EQ(r[0].status, ' ');
  EXPECT_EQ(r[0].description, "Described here");
  EXPECT_EQ(r[0].size, 3000);
  EXPECT_EQ(r[0].direction, 'R');
  EXPECT_EQ(r[1].name, up + "ESCAPE.TXT");
  EXPECT_EQ(r[2].name, up + "DEEP.TXT");
  EXPECT_EQ(r[3].status, 'A');
  EXPECT_EQ(r[4].status, 'D');
  // Names are compared without regard to case, so there.zip meets THERE.ZIP.
  EXPECT_EQ(r[5].status, 'D');
  EXPECT_EQ(r[6].status, 'A');
  // The text after the comma stays in the record as typed, but the file on disk is stored without
  // it.
  EXPECT_EQ(r[7].name, up + "TAGGED.ZIP,games");
  EXPECT_EQ(fs::file_size(Path("UP/NEW.ZIP")), 3000u);
  EXPECT_TRUE(fs::exists(Path("UP/ESCAPE.TXT")));
  EXPECT_TRUE(fs::exists(Path("UP/DEEP.TXT")));
  EXPECT_FALSE(fs::exists(Path("ESCAPE.TXT")));
  // Two levels up from UP is the parent of the test's root, where "../../ESCAPE.TXT" would have
  // gone if taken literally.
  EXPECT_FALSE(fs::exists(Path("../ESCAPE.TXT")));
  EXPECT_FALSE(fs::exists(Path("UP/HALF.ZIP")));
  EXPECT_TRUE(fs::exists(Path("UP/TAGGED.ZIP")));
  std::ifstream there(Path("UP/THERE.ZIP"));
  std::string kept;
  there >> kept;
  // Neither duplicate may touch the stored file, so its first word is still there.
  EXPECT_EQ(kept, "already");
}

TEST_F(BimodemStandInTest, UploadsNeedAnEightThreeName) {
  // The door lists a file under its 8.3 short name; a file stored under a
  // longer name would be listed under a name it does not have.
  ASSERT_EQ(Run("upload NINELETTR.TX 10\n"
                "upload GAME.TEXT 10\n"
                "upload A.B.C 10\n"
                "upload .HIDDEN 10\n"
                "upload EIGHTLTR.TXT 10\n"
                "upload NOEXT 10\n"),
            0);
  std::vector<Rec> r = Records();
  ASSERT_EQ(r.size(), 6u);
  // The first four break the rule in different ways: nine letters before the dot, four after it,
  // two dots, and nothing before the dot.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r[i].status, 'A') << r[i].name;
  }
  EXPECT_EQ(r[4].status, ' ');
  EXPECT_EQ(r[5].status, ' ');
  EXPECT_FALSE(fs::exists(Path("UP/NINELETTR.TX")));
  EXPECT_FALSE(fs::exists(Path("UP/GAME.TEXT")));
  EXPECT_FALSE(fs::exists(Path("UP/A.B.C")));
  EXPECT_FALSE(fs::exists(Path("UP/.HIDDEN")));
  EXPECT_TRUE(fs::exists(Path("UP/EIGHTLTR.TXT")));
  EXPECT_TRUE(fs::exists(Path("UP/NOEXT")));
}

TEST_F(BimodemStandInTest, RawRecordsPartialTailAndExitCode) {
  // A record line writes its fields unchecked, so the door can be given odd data. Only \x with two
  // hex digits is decoded; the other backslashes of the path stay.
  ASSERT_EQ(Run("record X Q -7 C:\\A\\\\x1b[2JB.ZIP|desc\\x0d\\x0atext\n"
                "garbage 100\n"
                "exit 103\n"),
            103);
  size_t trailing = 0;
  std::vector<Rec> r = Records(&trailing);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].direction, 'X');
  EXPECT_EQ(r[0].status, 'Q');
  EXPECT_EQ(r[0].size, -7);
  EXPECT_EQ(r[0].name, "C:\\A\\\x1b[2JB.ZIP");
  EXPECT_EQ(r[0].description, "desc\r\ntext");
  // The 100 bytes are less than a record, so they are counted as the tail and not decoded.
  EXPECT_EQ(trailing, 100u);
}

TEST_F(BimodemStandInTest, AppendsToTheResultFile) {
  ASSERT_EQ(Run("upload ONE.ZIP 1\n"), 0);
  ASSERT_EQ(Run("upload TWO.ZIP 1\n"), 0);
  // Each run is a new process, so the second must add to the file that the first one left.
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(BimodemStandInTest, MalformedScriptTransfersNothing) {
  // The first line is good, yet nothing is transferred: the script is checked as a whole before
  // any of it is carried out.
  EXPECT_EQ(Run("upload FIRST.ZIP 10\nfly away\n"), 1);
  EXPECT_FALSE(fs::exists(Path("node/KORVANTE.LOG")));
  EXPECT_FALSE(fs::exists(Path("UP/FIRST.ZIP")));
  // An exit code has to fit in one byte, so 300 is an error in the script and gives 1.
  EXPECT_EQ(Run("exit 300\n"), 1);
  EXPECT_EQ(Run("upload X.ZIP lots\n"), 1);
}

// The person at the terminal ends each answer as a raw terminal or a telnet
// client does.
TEST_F(BimodemStandInTest, InteractiveAnswersEndAtAnyLineEnd) {
  struct Case {
    const char* name;
    std::string typed;
  };
  // The answers are 1 for the file to download, then the name and the description of an upload.
  // The CR NUL case gives its length, 24, because a plain literal would end at the first NUL.
  const std::vector<Case> cases = {
      {"CR", "1\rNEW.ZIP\rTyped here\r"},
      {"CR NUL", std::string("1\r\0NEW.ZIP\r\0Typed here\r\0", 24)},
      {"CR LF", "1\r\nNEW.ZIP\r\nTyped here\r\n"},
      {"LF", "1\nNEW.ZIP\nTyped here\n"},
      {"no end after the last", "1\rNEW.ZIP\rTyped here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records are appended, and a NEW.ZIP left from the case before would make this upload a
    // duplicate, so both files go first.
    fs::remove(Path("node/KORVANTE.LOG"));
    fs::remove(Path("UP/NEW.ZIP"));
    ASSERT_EQ(Run("", true, c.typed), 0);
    std::vector<Rec> r = Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].direction, 'S');
    EXPECT_EQ(r[0].name, DosPath(Path("OK/")) + "GOOD.ZIP");
    EXPECT_EQ(r[1].direction, 'R');
    EXPECT_EQ(r[1].name, DosPath(Path("UP/")) + "NEW.ZIP");
    EXPECT_EQ(r[1].description, "Typed here");
  }
}

}  // namespace
}  // namespace korvante
