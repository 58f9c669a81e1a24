// The short soak: eight nodes of one BBS running the real door at once, two
// of them killed mid-run, and korvante-soak's checks of what is left on disk.
// The long soak is the same program with more transfers (see the README).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/command.h"
#include "tests/support/door_process.h"

namespace korvante {
namespace {

std::string RunSoak(const std::string& arguments, int* exitCode) {
  test::CommandRun run = test::RunCommand(test::BinaryDir() + "/korvante-soak " + arguments);
  *exitCode = run.code;
  return run.output;
}

// The figure written just before or just after a text in the report; -1
// when the text is not there.
int NumberBefore(const std::string& out, const std::string& text) {
  size_t at = out.find(text);
  if (at == std::string::npos) return -1;
  size_t begin = at;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(out[begin - 1]))) --begin;
  return begin == at ? -1 : std::stoi(out.substr(begin, at - begin));
}
int NumberAfter(const std::string& out, const std::string& text) {
  size_t at = out.find(text);
  if (at == std::string::npos) return -1;
  at += text.size();
  size_t end = at;
  while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
  return end == at ? -1 : std::stoi(out.substr(at, end - at));
}

TEST(SoakE2eTest, EightNodesWithKillsLeaveSoundFiles) {
  int code = -1;
  std::string out = RunSoak(
      "--nodes 8 --transfers 48 --kills 10 --min-kills 2 --seed 20261223 --max-seconds 50", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("korvante-soak: all checks passed"), std::string::npos) << out;
  EXPECT_GE(NumberBefore(out, " kills"), 2) << out;
  EXPECT_GE(NumberAfter(out, "files logged "), 24) << out;
}

// Each check fails when the files carry the harm it is there to find.
TEST(SoakE2eTest, ChecksFindWhatAFaultWouldLeave) {
  struct Case {
    const char* damage;
    const char* finding;
  } cases[] = {
      {"log-line", "transfers are in the BBS log"},
      {"torn-line", "the BBS log ends in a partial line"},
      {"listing", "logged by a whole run but not listed"},
      {"credit", "the caller's record changed after the last run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    int code = -1;
    std::string out = RunSoak(
        std::string("--nodes 2 --transfers 4 --kills 0 --seed 7 --damage ") + c.damage, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find(c.finding), std::string::npos) << out;
    // A failed soak keeps its BBS for a look; this one is not needed.
    size_t kept = out.find("the BBS is kept in ");
    if (kept != std::string::npos) {
      std::string dir = out.substr(kept + 19, out.find('\n', kept) - kept - 19);
      if (dir.rfind("/tmp/kvsoak-", 0) == 0) std::filesystem::remove_all(dir);
    }
  }
}

TEST(SoakE2eTest, WrongCommandLineIsRefused) {
  for (const char* arguments :
       {"--nodes 1", "--transfers x", "--bogus 3", "--seed", "--damage all"}) {
    SCOPED_TRACE(arguments);
    int code = -1;
    RunSoak(arguments, &code);
    EXPECT_EQ(code, 2);
  }
}

}  // namespace
}  // namespace korvante
