// What every Korvante program answers before it touches any file: --help and
// --version (exit 0), and a usage line on standard error for an unknown
// option that starts with "--" (exit 2). Other arguments are the program's.
#pragma once

#include "platform/layer.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/version.h"

namespace korvante {

// What a program says about itself for --help and --version.
struct ProgramText {
  const char* name;   // "korvante"
  const char* usage;  // the usage line(s), without "usage: "
  const char* help;   // what --help prints after the usage line
};

// -1 when the program goes on; else the exit code, with the answer printed.
// known: long options the program parses itself (an option's value, the
// argument after it, is skipped when takesValue lists it).
inline int AnswerStandardOptions(int argc, char** argv, const ProgramText& text,
                                 std::initializer_list<std::string_view> known = {},
                                 std::initializer_list<std::string_view> takesValue = {}) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help") {
      std::printf("usage: %s\n%s", text.usage, text.help);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", text.name, KORVANTE_VERSION);
      return 0;
    }
    if (arg.substr(0, 2) != "--") continue;
    bool isKnown = false;
    for (std::string_view k : known) isKnown = isKnown || arg == k;
    if (!isKnown) {
      std::fprintf(stderr, "%s: unknown option %.*s\nusage: %s\n", text.name,
                   static_cast<int>(arg.size()), arg.data(), text.usage);
      return 2;
    }
    for (std::string_view v : takesValue) {
      if (arg == v) {
        ++i;
        break;
      }
    }
  }
  return -1;
}

}  // namespace korvante
