// The sysop's log of a test: KORVANTE_LOG pointed at a file of the test's
// own for the helper's lifetime, and its lines read back.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvante::test {

class SysopLogFile {
 public:
  explicit SysopLogFile(const std::string& path) : path_(path) {
    std::filesystem::remove(path_);
    setenv("KORVANTE_LOG", path_.c_str(), 1);
  }
  ~SysopLogFile() { unsetenv("KORVANTE_LOG"); }
  SysopLogFile(const SysopLogFile&) = delete;
  SysopLogFile& operator=(const SysopLogFile&) = delete;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The lines that are neither a session's start nor its end.
  std::vector<std::string> Failures() const {
    std::vector<std::string> failures;
    for (const std::string& line : Lines()) {
      if (line.find("session start: ") == std::string::npos &&
          line.find("session end: ") == std::string::npos) {
        failures.push_back(line);
      }
    }
    return failures;
  }
  std::string Text() const {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
  }

 private:
  std::string path_;
};

}  // namespace korvante::test
