// The file errors of the shared formats below the console: the line is a
// report (ReportLine), which reaches the screen with no console installed,
// and the end is exit code 1 through the exit handlers.
#include <gtest/gtest.h>

#include <string>

#include "formats/bimodem_config.h"
#include "platform/exit.h"
#include "tests/bbsdata/core_fixture.h"

namespace korvante {
namespace {

using coretest::CoreTest;

class FileReportTest : public CoreTest {
 protected:
  std::string ScreenRows() {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += fake().screen().RowText(row) + "\n";
    return text;
  }
};

TEST_F(FileReportTest, EachErrorIsOneReportLineAndEndsWithOne) {
  struct Case {
    void (*report)(const std::string&);
    const char* line;
  } cases[] = {
      {ReportOpenError, "Error opening BIMODEM.CFG"},
      {ReportCloseError, "Error closing BIMODEM.CFG"},
      {ReportReadError, "Error Reading BIMODEM.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResetExitHandlers();
    int ran = 0;
    InstallExitHandler([&ran] { ++ran; });
    const unsigned before = ReportCount();
    EXPECT_EQ(coretest::ExitCodeOf([&c] { c.report("BIMODEM.CFG"); }), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ReportCount(), before + 1);
    EXPECT_EQ(LastReportLine(), c.line);
    EXPECT_NE(ScreenRows().find(c.line), std::string::npos) << ScreenRows();
  }
}

}  // namespace
}  // namespace korvante
