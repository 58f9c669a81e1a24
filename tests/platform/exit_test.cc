// The one exit path: handlers newest first, each once.
#include "platform/exit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace korvante {
namespace {

class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetExitHandlers();
    InstallPlatform(&platform);
  }
  void TearDown() override {
    ResetExitHandlers();
    InstallPlatform(nullptr);
  }
  FakePlatform platform{"/tmp"};
};

TEST_F(ExitTest, HandlersRunNewestFirstThenThePlatformEnds) {
  std::vector<int> order;
  InstallExitHandler([&] { order.push_back(1); });
  InstallExitHandler([&] { order.push_back(2); });
  InstallExitHandler([&] { order.push_back(3); });
  try {
    ExitProgram(7);
    FAIL() << "ExitProgram returned";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 7);
  }
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // Each ran once: a second end runs none of them.
  order.clear();
  EXPECT_THROW(ExitProgram(0), ProgramExit);
  EXPECT_TRUE(order.empty());
}

TEST_F(ExitTest, FatalErrorInsideAHandlerDoesNotRunItAgain) {
  std::vector<std::string> order;
  InstallExitHandler([&] { order.push_back("first"); });
  InstallExitHandler([&] {
    order.push_back("closing");
    ExitProgram(2);  // e.g. a write error while closing a file
  });
  try {
    ExitProgram(0);
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 2);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"closing", "first"}));
}

// The handlers can tell the code the process ends with: the later end's,
// when a handler ends the door again.
TEST_F(ExitTest, HandlersSeeTheCodeTheProcessEndsWith) {
  std::vector<int> seen;
  InstallExitHandler([&] { seen.push_back(ExitCodeInProgress()); });
  InstallExitHandler([&] {
    seen.push_back(ExitCodeInProgress());
    ExitProgram(2);
  });
  EXPECT_EQ(ExitCodeInProgress(), -1);
  try {
    ExitProgram(0);
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 2);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 2}));
}

TEST_F(ExitTest, LastReportLineIsTheLastNonEmptyOne) {
  ReportLine("READ Error 5 on file C:\\USER.SL2");
  ReportLine();
  EXPECT_EQ(LastReportLine(), "READ Error 5 on file C:\\USER.SL2");
  ResetExitHandlers();
  EXPECT_EQ(LastReportLine(), "");
}

TEST_F(ExitTest, ResetForgetsHandlers) {
  int runs = 0;
  InstallExitHandler([&] { ++runs; });
  ResetExitHandlers();
  EXPECT_THROW(ExitProgram(0), ProgramExit);
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace korvante
