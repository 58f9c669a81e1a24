// The short soak: eight nodes of one BBS running the real door at once, two
// of them killed mid-run, and korvante-soak's checks of what is left on disk.
// The long soak is the same program with more transfers (see the README).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

#include "tests/support/door_process.h"

namespace korvante {
namespace {

std::string RunSoak(const std::string& arguments, int* exitCode) {
  std::string command = test::BinaryDir() + "/korvante-soak " + arguments + " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, got);
  int status = pclose(p);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(SoakE2e, EightNodesWithKillsLeaveSoundFiles) {
  int code = -1;
  std::string out =
      RunSoak("--nodes 8 --transfers 48 --kills 10 --min-kills 2 --seed 20261223 --max-seconds 50",
              &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("korvante-soak: all checks passed"), std::string::npos) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(([0-9]+) kills)"))) << out;
  EXPECT_GE(std::stoi(m[1]), 2) << out;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(files logged ([0-9]+))"))) << out;
  EXPECT_GE(std::stoi(m[1]), 24) << out;
}

TEST(SoakE2e, WrongCommandLineIsRefused) {
  for (const char* arguments : {"--nodes 1", "--transfers x", "--bogus 3", "--seed"}) {
    SCOPED_TRACE(arguments);
    int code = -1;
    RunSoak(arguments, &code);
    EXPECT_EQ(code, 2);
  }
}

}  // namespace
}  // namespace korvante
