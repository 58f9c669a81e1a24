// What a directory tree holds: every regular file with its modification time
// and contents, so a test can show that a run changed no file (rewriting a
// file with the same bytes counts as a change).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace korvante::test {

inline std::map<std::string, std::string> FileSnapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    const std::string path = entry.path().string();
    if (::stat(path.c_str(), &st) != 0) continue;
    files[path] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                  " " + ReadFileText(path);
  }
  return files;
}

}  // namespace korvante::test
