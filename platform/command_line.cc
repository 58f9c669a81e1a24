// Options are matched whole: an abbreviation or "--" alone is an unknown
// option, so what a program takes is exactly what its table names.
#include "platform/command_line.h"

#include <cstdio>

#include "platform/version.h"

namespace korvante {

// Returns 2 so that ParseArguments can hand the result straight on as its own.
int UsageError(const ProgramText& text, std::string_view why) {
  // The precision bounds the print, since a string_view need not end in a zero byte.
  std::fprintf(stderr, "%s: %.*s\nusage: %s\n", text.name, static_cast<int>(why.size()), why.data(),
               text.usage);
  return 2;
}

// Gives -1 when the program should go on, 0 after help or version, 2 after a usage error; *parsed
// is written only with -1. Arguments are taken left to right, so a bad option before --help wins.
int ParseArguments(int argc, char** argv, const ProgramText& text,
                   const std::vector<LongOption>& options, ParsedArguments* parsed) {
  ParsedArguments found;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s\n%s", text.usage, text.help);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", text.name, KORVANTE_VERSION);
      return 0;
    }
    // A single dash does not make an option: "-x" and "-" land among the operands.
    if (arg.substr(0, 2) != "--") {
      found.operands.emplace_back(arg);
      continue;
    }
    const LongOption* option = nullptr;
    for (const LongOption& o : options) {
      if (o.name == arg) option = &o;
    }
    if (option == nullptr) return UsageError(text, "unknown option " + std::string(arg));
    ParsedArguments::Given given{option->name, {}};
    if (option->takesValue) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        return UsageError(text, std::string(arg) + " needs a value");
      }
      // The value is taken whatever it looks like, even "--help", and ++i keeps the loop from
      // reading it again.
      given.value = argv[++i];
    }
    found.options.push_back(std::move(given));
  }
  if (parsed != nullptr) *parsed = std::move(found);
  return -1;
}

}  // namespace korvante
