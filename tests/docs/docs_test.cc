// The shipped texts against the code: each program's --help, its manual
// page and (for the door) the README's settings table name exactly the
// options its parser takes and the environment variables its code reads.
// And DEVELOPERS.md names exactly the fuzz targets there are.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

const std::string kSource = KORVANTE_SOURCE_DIR;

std::string Read(const fs::path& path) { return test::ReadFileText(path.string()); }

// A drive's variable is read by a name made at run time.
std::string Normalized(std::string name) {
  if (name.rfind("KORVANTE_DRIVE_", 0) == 0) return "KORVANTE_DRIVE_<L>";
  return name;
}

bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool IsOptionChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Every run of `allowed` characters right after `before` in text (and, when
// `after` is given, right before it), as a name; `keep` is put in front.
Names Runs(const std::string& text, const std::string& before, bool (*allowed)(char),
           const std::string& after = {}, const std::string& keep = {}) {
  Names found;
  for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
    size_t end = at + before.size();
    while (end < text.size() && allowed(text[end])) ++end;
    const size_t start = at + before.size();
    if (end == start || text.compare(end, after.size(), after) != 0) continue;
    found.insert(Normalized(keep + text.substr(start, end - start)));
  }
  return found;
}

// The program's own sources and every project file they include, and the
// .cc beside each header, followed through.
std::vector<fs::path> SourcesOf(const std::vector<fs::path>& own) {
  std::vector<fs::path> files;
  std::set<std::string> seen;
  std::vector<fs::path> todo = own;
  while (!todo.empty()) {
    fs::path file = todo.back();
    todo.pop_back();
    if (!fs::exists(file) || !seen.insert(fs::weakly_canonical(file).string()).second) continue;
    files.push_back(file);
    if (file.string().find("fake_platform") != std::string::npos) continue;  // tests only
    const std::string text = Read(file);
    const std::string include = "#include \"";
    for (size_t at = text.find(include); at != std::string::npos; at = text.find(include, at + 1)) {
      const size_t start = at + include.size();
      const size_t end = text.find('"', start);
      if (end == std::string::npos) break;
      fs::path header = fs::path(kSource) / text.substr(start, end - start);
      todo.push_back(header);
      todo.push_back(fs::path(header).replace_extension(".cc"));
    }
  }
  return files;
}

struct Program {
  std::string name;           // the executable
  std::vector<fs::path> own;  // its main sources
};

std::vector<Program> Programs() {
  std::vector<Program> programs = {{"korvante", {fs::path(kSource) / "session/main.cc"}}};
  for (const auto& dir : fs::directory_iterator(fs::path(kSource) / "tools")) {
    if (!fs::exists(dir.path() / "NAME")) continue;
    Program p;
    p.name = Read(dir.path() / "NAME");
    while (!p.name.empty() && std::isspace(static_cast<unsigned char>(p.name.back())))
      p.name.pop_back();
    for (const auto& file : fs::directory_iterator(dir.path())) {
      if (file.path().extension() == ".cc") p.own.push_back(file.path());
    }
    programs.push_back(p);
  }
  return programs;
}

// What the code reads: variables by getenv or the platform's GetEnv, and the
// long options of the table its parser (ParseArguments) matches arguments
// with. --help and --version, which every program answers, are left
// out on every side.
struct Mentioned {
  Names variables, options;
};

Mentioned WhatTheCodeReads(const Program& p) {
  Mentioned read;
  for (const fs::path& file : SourcesOf(p.own)) {
    const std::string text = Read(file);
    for (const char* call : {"getenv(\"", "GetEnv(\""})
      read.variables.merge(Runs(text, call, IsNameChar, "\")"));
    // A drive's variable: a name made from the prefix, read by getenv.
    if (text.find("\"KORVANTE_DRIVE_\"") != std::string::npos &&
        !Runs(text, "getenv(", [](char c) { return c >= 'a' && c <= 'z'; }).empty()) {
      read.variables.insert("KORVANTE_DRIVE_<L>");
    }
  }
  for (const fs::path& file : p.own) {
    const std::string text = Read(file);
    // The names of the option table handed to ParseArguments ({"--user",
    // true}), and any the program compares a parsed name with.
    read.options.merge(Runs(text, "{\"--", IsOptionChar, "\"", "--"));
    read.options.merge(Runs(text, "== \"--", IsOptionChar, "\"", "--"));
  }
  for (const char* standard : {"--help", "--version"}) read.options.erase(standard);
  return read;
}

Names Without(Names names) {
  for (const char* standard : {"--help", "--version"}) names.erase(standard);
  return names;
}

// The text from the line `heading` up to `next` (or the end); empty when
// there is no such line.
std::string Section(const std::string& text, const std::string& heading, const std::string& next) {
  const size_t at = text.find(heading);
  if (at == std::string::npos) return {};
  const size_t end = text.find(next, at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// --help: options anywhere (after a blank or a bracket), variables in its
// "Environment:" paragraph: the names there with an underscore (a
// variable's shape), and the code's own names wherever they stand in it
// (VORUR, PATH).
Mentioned WhatTheHelpSays(const std::string& help, const Names& read) {
  Mentioned said;
  for (const char* before : {" --", "[--", "|--", "(--", "\n--"}) {
    said.options.merge(Runs(help, before, IsOptionChar, {}, "--"));
  }
  said.options = Without(said.options);
  const std::string block = Section(help, "\nEnvironment:", "\n\n");
  for (size_t at = 0; at < block.size();) {
    if (!IsNameChar(block[at]) || (at > 0 && IsNameChar(block[at - 1]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < block.size() && IsNameChar(block[end])) ++end;
    const std::string name = Normalized(block.substr(at, end - at));
    if (name.find('_') != std::string::npos || read.count(name) > 0) said.variables.insert(name);
    at = end;
  }
  return said;
}

// The manual page: options anywhere (written \-\-), variables as the tags
// of its ENVIRONMENT section.
Mentioned WhatTheManualSays(const std::string& page) {
  Mentioned said;
  said.options = Without(Runs(page, "\\-\\-", IsOptionChar, {}, "--"));
  const std::string section = Section(page, "\n.SH ENVIRONMENT\n", "\n.SH ");
  for (const char* tag : {"\n.TP\n.B ", "\n.TP\n.BI ", "\n.TP\n.BR "}) {
    said.variables.merge(Runs(section, tag, IsNameChar));
  }
  return said;
}

std::string Listed(const Names& names) {
  std::string text;
  for (const std::string& n : names) text += " " + n;
  return text.empty() ? " (none)" : text;
}

TEST(ShippedTextsTest, EveryProgramsHelpAndManualNameWhatItsCodeReads) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    const Mentioned code = WhatTheCodeReads(p);
    const test::CommandRun help =
        test::RunCommand(std::string(KORVANTE_BINARY_DIR) + "/" + p.name + " --help");
    ASSERT_EQ(help.code, 0) << help.output;
    const Mentioned helped = WhatTheHelpSays(help.output, code.variables);
    EXPECT_EQ(Listed(helped.options), Listed(code.options)) << "--help's options\n" << help.output;
    EXPECT_EQ(Listed(helped.variables), Listed(code.variables)) << "--help's variables\n"
                                                                << help.output;
    const fs::path manual = fs::path(kSource) / "docs" / (p.name + ".1");
    if (!fs::exists(manual)) continue;
    const Mentioned manned = WhatTheManualSays(Read(manual));
    EXPECT_EQ(Listed(manned.options), Listed(code.options)) << manual;
    EXPECT_EQ(Listed(manned.variables), Listed(code.variables)) << manual;
  }
}

// Every program answers --help, -h and --version with exit code 0 and an
// unknown option or one without its value with a usage line and 2, in a
// directory it leaves as it was (it touches no file first).
TEST(ShippedTextsTest, EveryProgramAnswersTheStandardOptionsBeforeAnyFile) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    const test::TempDir scratch;
    const std::string run = "cd '" + scratch.path() + "' && " + KORVANTE_BINARY_DIR + "/" + p.name;
    const test::CommandRun version = test::RunCommand(run + " --version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.output, p.name + " " + KORVANTE_VERSION + "\n");
    const test::CommandRun help = test::RunCommand(run + " -h");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.output.rfind("usage: ", 0), 0u) << help.output;
    EXPECT_EQ(help.output, test::RunCommand(run + " --help").output);
    const test::CommandRun unknown = test::RunCommand(run + " --no-such-option");
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.output.find(p.name + ": unknown option --no-such-option\nusage: "),
              std::string::npos)
        << unknown.output;
    EXPECT_TRUE(fs::is_empty(scratch.path()));
  }
}

TEST(ShippedTextsTest, ReadmeSettingsTableNamesEachVariableOfTheDoorOnce) {
  const std::string readme = Read(fs::path(kSource) / "README.md");
  const size_t section = readme.find("\n## Settings\n");
  ASSERT_NE(section, std::string::npos);
  const std::string settings = readme.substr(section, readme.find("\n## ", section + 1) - section);
  std::vector<std::string> rows;
  const std::string row = "\n| `";
  for (size_t at = settings.find(row); at != std::string::npos; at = settings.find(row, at + 1)) {
    const size_t start = at + row.size();
    rows.push_back(Normalized(settings.substr(start, settings.find('`', start) - start)));
  }
  const Names listed(rows.begin(), rows.end());
  EXPECT_EQ(rows.size(), listed.size()) << "a variable with two rows";
  EXPECT_EQ(Listed(listed), Listed(WhatTheCodeReads(Programs().front()).variables));
}

// The targets are listed in the guide's bullet on fuzzing, each as its
// `name` (fuzz/fuzz_<name>.cc).
TEST(DeveloperGuideTest, NamesEveryFuzzTargetAndNoOther) {
  const std::string guide = Read(fs::path(kSource) / "DEVELOPERS.md");
  const size_t bullet = guide.find("\n- Every reader of bytes the door did not write");
  ASSERT_NE(bullet, std::string::npos);
  const std::string text = guide.substr(bullet, guide.find("\n- ", bullet + 1) - bullet);
  Names listed;
  for (size_t open = text.find('`'); open != std::string::npos;
       open = text.find('`', text.find('`', open + 1) + 1)) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    if (!name.empty() &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos) {
      listed.insert(name);
    }
  }
  Names targets;
  for (const auto& entry : fs::directory_iterator(fs::path(kSource) / "fuzz")) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with("fuzz_") && file.ends_with(".cc") && file != "fuzz_support.cc") {
      targets.insert(file.substr(5, file.size() - 8));
    }
  }
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(Listed(listed), Listed(targets));
}

}  // namespace
}  // namespace korvante
