// A file written whole or not at all: the new contents go into a new file
// beside it, which is then renamed over it, so a reader (a door starting, a
// node reading the last calls) sees the old file or the new one, never a mix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvante::node {

// Replaces hostPath with bytes, keeping its group and permission bits (its
// owner too under root; a new file gets the mode the umask allows). 0, or the
// errno of the step that failed (the file is then as it was, and no
// temporary file is left).
int ReplaceFileWhole(const std::string& hostPath, const std::vector<uint8_t>& bytes);

// The whole contents of a host file; false (errno set) when it cannot be read.
bool ReadWholeFile(const std::string& hostPath, std::vector<uint8_t>* bytes);

}  // namespace korvante::node
