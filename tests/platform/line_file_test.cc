// Line files: how each mode writes, and one report for the first failure.
#include "platform/line_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fault_file.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

// Checks what LineFile leaves on disk and what it reports when a file operation fails. SetUp
// installs a FaultPlatform over a temporary directory, so the DOS name C:\LIST.TXT that LineFile
// opens and the host file that Host names are the same file. The tests prepare and read it through
// the host name and write it through LineFile. Recorder's callback collects failures in reports_,
// and a fault script decides which operation fails.
class LineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<test::FaultPlatform>(dir_.path());
    InstallPlatform(fake_.get());
  }
  // Uninstalled while fake_ still exists, so the installed pointer does not outlive the platform.
  void TearDown() override { InstallPlatform(nullptr); }
  LineFile::FailureReport Recorder() {
    return [this](const std::string& path, const char* what, int error) {
      reports_.push_back(path + " " + what + " " + std::to_string(error));
    };
  }
  std::string Host(const std::string& name) { return dir_.path() + "/" + name; }

  test::TempDir dir_;
  std::unique_ptr<test::FaultPlatform> fake_;
  std::vector<std::string> reports_;
};

TEST_F(LineFileTest, AppendExtendsAndReplaceStartsEmpty) {
  struct Case {
    LineFile::Mode mode;
    std::string expected;
  } cases[] = {
      {LineFile::Mode::kAppend, "an older, longer line\r\none\r\ntwo\r\n"},
      {LineFile::Mode::kReplace, "one\r\ntwo\r\n"},
  };
  for (const Case& c : cases) {
    std::ofstream(Host("LIST.TXT"), std::ios::binary) << "an older, longer line\r\n";
    LineFile file(Recorder());
    file.Open("C:\\LIST.TXT", c.mode);
    file.AppendLine("one");
    file.AppendLine("two");
    file.Close();
    EXPECT_TRUE(file.whole());
    EXPECT_EQ(test::ReadFileText(Host("LIST.TXT")), c.expected);
  }
  EXPECT_TRUE(reports_.empty());
}

// Whatever fails first is reported, once; nothing is written after it, and
// a new Open starts clear.
TEST_F(LineFileTest, FirstFailureReportedOnce) {
  struct Case {
    const char* what;
    void (*fail)(test::FileScript&);
    std::string report;
    std::string written;
  } cases[] = {
      {"open",
       [](test::FileScript& s) {
         s.openFault = {dos::kAccessDenied, -1};
       },
       "C:\\LIST.TXT cannot open 5", ""},
      {"second write",
       [](test::FileScript& s) {
         // The last 1 lets one write through: "one" reaches the file, "two" fails, and "three"
         // must not follow.
         s.writeFault = {dos::kAccessDenied, -1, 1};
       },
       "C:\\LIST.TXT cannot write 5", "one\r\n"},
      {"close",
       [](test::FileScript& s) {
         // The lines are already written when the close fails, so the text is complete while
         // whole() is false.
         s.closeFault = {dos::kGeneralFailure, 1};
       },
       "C:\\LIST.TXT cannot close 31", "one\r\ntwo\r\nthree\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports_.clear();
    // Empties the file, since append mode would keep the previous case's lines.
    std::ofstream(Host("LIST.TXT"), std::ios::binary).flush();
    test::FileScript& script = *fake_->Script("LIST.TXT");
    script = test::FileScript{};
    c.fail(script);
    LineFile file(Recorder());
    file.Open("C:\\LIST.TXT", LineFile::Mode::kAppend);
    for (const char* line : {"one", "two", "three"}) file.AppendLine(line);
    file.Close();
    EXPECT_FALSE(file.whole());
    EXPECT_EQ(reports_, std::vector<std::string>{c.report});
    EXPECT_EQ(test::ReadFileText(Host("LIST.TXT")), c.written);

    // With the faults gone, the same object must reopen and add no second report.
    script = test::FileScript{};
    file.Open("C:\\LIST.TXT", LineFile::Mode::kReplace);
    EXPECT_TRUE(file.whole());
    file.Close();
    EXPECT_EQ(reports_.size(), 1u);
  }
}

}  // namespace
}  // namespace korvante
