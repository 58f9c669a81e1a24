// A scratch host directory removed after the test.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvante::testing {

// Makes a uniquely named directory under the system's temporary path on construction and deletes
// it with its contents on destruction. The other methods take names relative to it, joined by
// operator/.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvante-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    // With an error code given, remove_all reports failure there, so the destructor doesn't throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
  void Write(const std::string& rel, const std::string& content, int mode = 0644) const {
    // The temporary stream closes at the end of this statement, so the content is on file before
    // chmod sets the exact mode, whatever the umask.
    std::ofstream(*this / rel, std::ios::binary) << content;
    ::chmod((*this / rel).c_str(), static_cast<mode_t>(mode));
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(*this / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

}  // namespace korvante::testing
