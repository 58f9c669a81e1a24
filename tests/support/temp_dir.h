// A scratch host directory for one test, removed with everything in it when
// the object goes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvante::test {

// A host file's whole content; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir {
 public:
  // Made as /tmp/<prefix>-XXXXXX: a fixed, short root, because some tests
  // build DOS paths from it that have a length limit. path() is empty when
  // the directory could not be made.
  explicit TempDir(const std::string& prefix = "korvante") {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
  void Write(const std::string& rel, const std::string& content, int mode = 0644) const {
    std::ofstream(*this / rel, std::ios::binary) << content;
    ::chmod((*this / rel).c_str(), static_cast<mode_t>(mode));
  }
  std::string Read(const std::string& rel) const { return ReadFileText(*this / rel); }

 private:
  std::string path_;
};

}  // namespace korvante::test
