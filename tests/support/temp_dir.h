// A scratch host directory for one test (the fixture's TempDir, shared with
// the benchmarks, the fuzz support and the soak) and the reading of a whole
// host file.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "tools/fixture/temp_dir.h"

namespace korvante::test {

// A host file's whole content; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using fixture::TempDir;

}  // namespace korvante::test
