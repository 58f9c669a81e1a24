// DOS paths over host directories: drives, letter case, the current directory.
#include "platform/dos_namespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

using test::TempDir;

// Checks how DosNamespace turns DOS paths into host paths and back, using a real temporary tree.
// SetUp maps C: to the top of the tree and D: to its data directory, then makes bbs current, so
// each test starts on C: inside bbs. D: lies within C:, so one host path can fall under both
// roots. Host folds Resolve's error code into the text it returns, which lets paths and errors be
// compared alike; a test that needs parentExists calls Resolve itself.
class DosNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.MakeDir("bbs/Files/up");
    dir.MakeDir("data");
    dir.Write("bbs/USER.SL2", "u");
    dir.Write("bbs/config.sl2", "c");
    dir.Write("bbs/Files/up/Foo.Zip", "z");
    // Three names that differ only in letter case, so these tests need a case-sensitive host file
    // system.
    dir.Write("data/Twin.txt", "1");
    dir.Write("data/twin.TXT", "2");
    dir.Write("data/TWIN.TXT", "3");
    names.MapDrive('C', dir.path());
    names.MapDrive('D', dir / "data");
    names.SetCurrentFromHost(dir / "bbs");
  }

  std::string Host(const std::string& dos) {
    DosNamespace::Resolved r;
    int rc = names.Resolve(dos, &r);
    return rc == 0 ? r.hostPath : "error " + std::to_string(rc);
  }

  TempDir dir;
  DosNamespace names;
};

TEST_F(DosNamespaceTest, CurrentDriveAndDirectoryFromTheWorkingDirectory) {
  EXPECT_EQ(names.CurrentDrive(), 3);
  EXPECT_EQ(names.CurrentDirectory(), "C:\\bbs");
  names.SetCurrentFromHost(dir / "data");
  EXPECT_EQ(names.CurrentDrive(), 4) << "the longest matching root wins";
  EXPECT_EQ(names.CurrentDirectory(), "D:\\");
  names.SetCurrentFromHost("/nowhere/else");
  EXPECT_EQ(names.CurrentDirectory(), "C:\\");
}

TEST_F(DosNamespaceTest, ResolutionTable) {
  const std::string b = dir / "bbs";
  // Relative names start at bbs. For twin.txt no stored name matches exactly, and TWIN.TXT wins
  // because capital W sorts before small w. The explicit length 5 keeps the NUL inside the last
  // path; without it the string would end at "US".
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {"USER.SL2", b + "/USER.SL2"},
      {"user.sl2", b + "/USER.SL2"},
      {"CONFIG.SL2", b + "/config.sl2"},
      {"C:\\BBS\\USER.SL2", b + "/USER.SL2"},
      {"c:/bbs/user.sl2", b + "/USER.SL2"},
      {"\\BBS\\FILES\\UP\\FOO.ZIP", b + "/Files/up/Foo.Zip"},
      {"files/UP\\foo.zip", b + "/Files/up/Foo.Zip"},
      {"C:FILES\\UP\\FOO.ZIP", b + "/Files/up/Foo.Zip"},
      {"FILES\\UP\\NEW.ZIP", b + "/Files/up/NEW.ZIP"},  // a new file keeps the name as given
      {"files\\up\\new.zip", b + "/Files/up/new.zip"},
      {"D:\\TWIN.TXT", dir / "data/TWIN.TXT"},  // exact name first
      {"D:\\twin.txt", dir / "data/TWIN.TXT"},  // else the smallest case variant
      {"D:\\twin.TXT", dir / "data/twin.TXT"},
      {"D:TWIN.TXT", dir / "data/TWIN.TXT"},
      {".\\USER.SL2", b + "/USER.SL2"},
      {"FILES\\..\\USER.SL2", b + "/USER.SL2"},
      {"C:\\..\\..\\..\\BBS\\USER.SL2", b + "/USER.SL2"},  // never above the drive's root
      {"\\\\BBS\\\\USER.SL2", b + "/USER.SL2"},
      {"C:\\BBS\\", b},
      {"E:\\X", "error 3"},
      {"", "error 3"},
      {std::string("US\0ER", 5), "error 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Host(c.dos), c.host) << "DOS path " << c.dos;
}

TEST_F(DosNamespaceTest, SamePathSameFileWhateverTheLetterCase) {
  const std::vector<std::string> spellings = {
      "C:\\BBS\\FILES\\UP\\FOO.ZIP", "c:\\bbs\\files\\up\\foo.zip", "C:/Bbs/fILES/Up/fOO.zIP",
      "\\bbs\\FILES\\up\\Foo.Zip"};
  for (const std::string& s : spellings) EXPECT_EQ(Host(s), dir / "bbs/Files/up/Foo.Zip") << s;
}

TEST_F(DosNamespaceTest, MissingDirectoryIsReported) {
  DosNamespace::Resolved r;
  // Resolve still returns 0 when the directory is missing; only parentExists tells the caller.
  ASSERT_EQ(names.Resolve("NODIR\\FILE.TXT", &r), 0);
  EXPECT_FALSE(r.parentExists);
  ASSERT_EQ(names.Resolve("FILES\\NEW.TXT", &r), 0);
  EXPECT_TRUE(r.parentExists);
  ASSERT_EQ(names.Resolve("USER.SL2\\X", &r), 0);
  EXPECT_FALSE(r.parentExists) << "a file is no directory";
}

TEST_F(DosNamespaceTest, HostPathsInDosForm) {
  EXPECT_EQ(names.ToDos(dir / "bbs/USER.SL2"), "C:\\bbs\\USER.SL2");
  // This path is under both roots, and the longer one, D:, gives the name. The file x need not
  // exist.
  EXPECT_EQ(names.ToDos(dir / "data/x"), "D:\\x");
  EXPECT_EQ(names.ToDos(dir.path()), "C:\\");
  DosNamespace host;
  host.MapDrive('C', "/");
  EXPECT_EQ(host.ToDos("/opt/korvante/bin/korvante"), "C:\\opt\\korvante\\bin\\korvante");
  // A sibling with the same prefix is not under the root.
  EXPECT_EQ(names.ToDos(dir.path() + "x/file"), dir.path() + "x/file");
}

TEST_F(DosNamespaceTest, HostPathAsStoredWhenTheCurrentDriveIsBelowTheRoot) {
  names.SetCurrentFromHost(dir / "data");  // current drive D:
  // Read as a DOS path, the leading slash would mean the root of D:, where nothing of that name
  // exists, so the text is taken as a host path.
  EXPECT_EQ(Host(dir / "bbs/USER.SL2"), dir / "bbs/USER.SL2");
  EXPECT_EQ(Host(dir / "bbs/NEW.TXT"), dir / "bbs/NEW.TXT");
  EXPECT_EQ(Host("/twin.txt"), dir / "data/TWIN.TXT") << "a DOS path that exists stays a DOS path";
}

TEST_F(DosNamespaceTest, SetCurrentMovesRelativeResolution) {
  ASSERT_TRUE(names.SetCurrent("C:\\BBS\\FILES"));
  // The directory keeps the spelling given to SetCurrent, while resolution below still finds the
  // stored bbs/Files.
  EXPECT_EQ(names.CurrentDirectory(), "C:\\BBS\\FILES");
  EXPECT_EQ(Host("UP\\FOO.ZIP"), dir / "bbs/Files/up/Foo.Zip");
  // An unmapped drive is refused and the current directory stays as it was.
  EXPECT_FALSE(names.SetCurrent("Q:\\"));
  EXPECT_EQ(names.CurrentDirectory(), "C:\\BBS\\FILES");
}

}  // namespace
}  // namespace korvante
