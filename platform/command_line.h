// The one parser of every Korvante program's command line. Each program
// answers --help (or -h) and --version before it touches any file (exit 0),
// and an unknown option that starts with "--", or one whose value is
// missing, with a usage line on standard error (exit 2). Other arguments
// are the program's operands, in order.
#pragma once

#include "platform/layer.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvante {

// What a program says about itself for --help and --version.
struct ProgramText {
  const char* name;   // "korvante"
  const char* usage;  // the usage line(s), without "usage: "
  const char* help;   // what --help prints after the usage line
};

// A long option a program takes: its name with the dashes ("--user") and
// whether the argument after it is its value.
struct LongOption {
  std::string_view name;
  bool takesValue = false;
};

// What the command line gave: the options in the order given, each with its
// value (empty for one that takes none), and the other arguments.
struct ParsedArguments {
  struct Given {
    std::string_view name;  // as in the program's table
    std::string value;
  };
  std::vector<Given> options;
  std::vector<std::string> operands;
};

// Parses argv[1..] against options, one argument after another. -1 when the
// program goes on (with *parsed filled, if given); else the exit code, the
// answer or the usage line printed.
[[nodiscard]] int ParseArguments(int argc, char** argv, const ProgramText& text,
                                 const std::vector<LongOption>& options,
                                 ParsedArguments* parsed = nullptr);

// "<name>: <why>" and the usage line on standard error; 2, the exit code of
// a wrong command line.
int UsageError(const ProgramText& text, std::string_view why);

}  // namespace korvante
