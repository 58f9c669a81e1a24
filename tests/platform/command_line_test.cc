// The one command-line parser: options matched whole against the program's
// table, values taken from the next argument, --help/-h and --version
// answered where they stand, everything else an operand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/version.h"

namespace korvante {
namespace {

// Runs ParseArguments over small argument lists and checks what its caller can observe: the return
// code, the options and operands, and the text on each output stream. Parse builds an argv as main
// would get it and flattens the outcome into an Outcome, which the tables of cases compare field
// by field. The code is -1 when parsing went through, 0 when help or version was answered, and 2
// on a usage error.
constexpr ProgramText kText = {"korvante-x", "korvante-x [--user N] [--login] DIR...",
                               "\nWhat it does.\n"};
// Only --user takes a value: in "--login node2" the second word stays an operand.
const std::vector<LongOption> kOptions = {{"--user", true}, {"--login"}};

struct Outcome {
  int code;
  std::string given;  // "--user=5 --login=" for the options, in order
  std::vector<std::string> operands;
  std::string out, err;
};

// Takes its list by value, because the program name goes in front and argv points into these very
// strings; args must not grow once the pointers are taken.
Outcome Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "korvante-x");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The closing null is not counted in argc, which comes from args.
  argv.push_back(nullptr);
  ParsedArguments parsed;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome o;
  o.code = ParseArguments(static_cast<int>(args.size()), argv.data(), kText, kOptions, &parsed);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  for (const ParsedArguments::Given& g : parsed.options) {
    // The "=" is written even without a value, so --login gives "--login=", and an empty value for
    // --user looks the same way.
    o.given += (o.given.empty() ? "" : " ") + std::string(g.name) + "=" + g.value;
  }
  o.operands = parsed.operands;
  return o;
}

TEST(ParseArgumentsTest, OptionsValuesAndOperandsInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string given;
    std::vector<std::string> operands;
  } cases[] = {
      {{}, "", {}},
      {{"--user", "5", "node1", "--login", "node2"}, "--user=5 --login=", {"node1", "node2"}},
      {{"/CD", "-x"}, "", {"/CD", "-x"}},           // DOS arguments, single dashes
      {{"--user", "--help"}, "--user=--help", {}},  // a value is never an option
      {{"--user", ""}, "--user=", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = Parse(c.args);
    EXPECT_EQ(o.code, -1) << o.err;
    EXPECT_EQ(o.given, c.given);
    EXPECT_EQ(o.operands, c.operands);
    EXPECT_EQ(o.out + o.err, "");
  }
}

TEST(ParseArgumentsTest, HelpAndVersionAnsweredWhereTheyStand) {
  // The blank line comes from the newline that opens the last string of kText.
  const std::string help = "usage: korvante-x [--user N] [--login] DIR...\n\nWhat it does.\n";
  const std::string version = std::string("korvante-x ") + KORVANTE_VERSION + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"/CD", "--version"}, version},
      {{"--login", "--version", "--bogus"}, version},  // the first answer wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = Parse(c.args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

// Arguments are read left to right, so --bogus ends the parse before a later --help is answered.
TEST(ParseArgumentsTest, UnknownOrValuelessOptionIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--us"}, "unknown option --us"},  // no abbreviations
      {{"--"}, "unknown option --"},
      {{"--user=5"}, "unknown option --user=5"},
      {{"--bogus", "--help"}, "unknown option --bogus"},
      {{"node1", "--user"}, "--user needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = Parse(c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    // An error shows the usage line alone, on stderr, without the longer help text.
    EXPECT_EQ(o.err, "korvante-x: " + c.why + "\nusage: korvante-x [--user N] [--login] DIR...\n");
  }
}

}  // namespace
}  // namespace korvante
