// The shipped texts against the code: each program's --help, its manual
// page and (for the door) the README's settings table name exactly the
// options its parser takes and the environment variables its code reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

Names Matches(const std::string& text, const std::regex& pattern, int group = 1) {
  Names found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
       ++it) {
    found.insert(Normalized((*it)[group].str()));
  }
  return found;
}

// The program's own sources and every project file they include, and the
// .cc beside each header, followed through.
std::vector<fs::path> SourcesOf(const std::vector<fs::path>& own) {
  std::vector<fs::path> files;
  std::set<std::string> seen;
  std::vector<fs::path> todo = own;
  const std::regex include(R"re(#include "([^"]+)")re");
  while (!todo.empty()) {
    fs::path file = todo.back();
    todo.pop_back();
    if (!fs::exists(file) || !seen.insert(fs::weakly_canonical(file).string()).second) continue;
    files.push_back(file);
    if (file.string().find("fake_platform") != std::string::npos) continue;  // tests only
    const std::string text = Read(file);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), include);
         it != std::sregex_iterator(); ++it) {
      fs::path header = fs::path(kSource) / (*it)[1].str();
      todo.push_back(header);
      todo.push_back(fs::path(header).replace_extension(".cc"));
    }
  }
  return files;
}

struct Program {
  std::string name;              // the executable
  std::vector<fs::path> own;     // its main sources
};

std::vector<Program> Programs() {
  std::vector<Program> programs = {{"korvante", {fs::path(kSource) / "session/main.cc"}}};
  for (const auto& dir : fs::directory_iterator(fs::path(kSource) / "tools")) {
    if (!fs::exists(dir.path() / "NAME")) continue;
    Program p;
    p.name = Read(dir.path() / "NAME");
    while (!p.name.empty() && std::isspace(static_cast<unsigned char>(p.name.back()))) p.name.pop_back();
    for (const auto& file : fs::directory_iterator(dir.path())) {
      if (file.path().extension() == ".cc") p.own.push_back(file.path());
    }
    programs.push_back(p);
  }
  return programs;
}

// What the code reads: variables by getenv or the platform's GetEnv, and the
// long options its parser compares arguments with or hands to the common
// option check. --help and --version, which every program answers, are left
// out on every side.
struct Mentioned {
  Names variables, options;
};

Mentioned WhatTheCodeReads(const Program& p) {
  Mentioned read;
  const std::regex getenvCall(R"re((?:getenv|GetEnv)\(\s*"([A-Z][A-Z0-9_]*)"\s*\))re");
  const std::regex compared(R"re(==\s*"(--[a-z][a-z0-9-]*)")re");
  const std::regex known(R"re(AnswerStandardOptions\([^;]*;)re");
  const std::regex literal(R"re("(--[a-z][a-z0-9-]*)")re");
  for (const fs::path& file : SourcesOf(p.own)) {
    const std::string text = Read(file);
    read.variables.merge(Matches(text, getenvCall));
    // A drive's variable: a name made from the prefix, read by getenv.
    if (text.find("\"KORVANTE_DRIVE_\"") != std::string::npos &&
        std::regex_search(text, std::regex(R"re(getenv\(\s*[a-z])re"))) {
      read.variables.insert("KORVANTE_DRIVE_<L>");
    }
  }
  for (const fs::path& file : p.own) {
    const std::string text = Read(file);
    read.options.merge(Matches(text, compared));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), known); it != std::sregex_iterator();
         ++it) {
      read.options.merge(Matches((*it)[0].str(), literal));
    }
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

// --help: options anywhere, variables in its "Environment:" block.
Mentioned WhatTheHelpSays(const std::string& help) {
  Mentioned said;
  said.options = Without(Matches(help, std::regex(R"re((?:^|[\s\[|(,])(--[a-z][a-z0-9-]*))re")));
  said.variables = Matches(Section(help, "\nEnvironment:\n", "\n\n"),
                           std::regex(R"re(\n  ([A-Z][A-Z0-9_]*(?:<L>)?))re"));
  return said;
}

// The manual page: options anywhere (written \-\-), variables as the tags
// of its ENVIRONMENT section.
Mentioned WhatTheManualSays(const std::string& page) {
  Mentioned said;
  for (const std::string& option : Matches(page, std::regex(R"re(\\-\\-([a-z][a-z0-9-]*))re"))) {
    said.options.insert("--" + option);
  }
  said.options = Without(said.options);
  said.variables = Matches(Section(page, "\n.SH ENVIRONMENT\n", "\n.SH "),
                           std::regex(R"re(\n\.TP\n\.B[IR]? ([A-Z][A-Z0-9_]*))re"));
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
    const test::CommandRun help = test::RunCommand(std::string(KORVANTE_BINARY_DIR) + "/" + p.name + " --help");
    if (help.code != 0) continue;  // a stand-in for tests, with no help of its own
    const Mentioned helped = WhatTheHelpSays(help.output);
    EXPECT_EQ(Listed(helped.options), Listed(code.options)) << "--help's options\n" << help.output;
    EXPECT_EQ(Listed(helped.variables), Listed(code.variables)) << "--help's variables\n" << help.output;
    const fs::path manual = fs::path(kSource) / "docs" / (p.name + ".1");
    if (!fs::exists(manual)) continue;
    const Mentioned manned = WhatTheManualSays(Read(manual));
    EXPECT_EQ(Listed(manned.options), Listed(code.options)) << manual;
    EXPECT_EQ(Listed(manned.variables), Listed(code.variables)) << manual;
  }
}

TEST(ShippedTextsTest, ReadmeSettingsTableNamesEachVariableOfTheDoorOnce) {
  const std::string readme = Read(fs::path(kSource) / "README.md");
  const size_t section = readme.find("\n## Settings\n");
  ASSERT_NE(section, std::string::npos);
  const std::string settings = readme.substr(section, readme.find("\n## ", section + 1) - section);
  const std::regex row(R"re(\n\| `([A-Z][A-Z0-9_]*(?:<L>)?)` \|)re");
  std::vector<std::string> rows;
  for (auto it = std::sregex_iterator(settings.begin(), settings.end(), row); it != std::sregex_iterator();
       ++it) {
    rows.push_back(Normalized((*it)[1].str()));
  }
  const Names listed(rows.begin(), rows.end());
  EXPECT_EQ(rows.size(), listed.size()) << "a variable with two rows";
  EXPECT_EQ(Listed(listed), Listed(WhatTheCodeReads(Programs().front()).variables));
}

}  // namespace
}  // namespace korvante
