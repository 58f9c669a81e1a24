// DOS path text: the one rule every layer uses for a directory's end, and
// a path's directory and file-name parts.
#pragma once

#include "platform/layer.h"

#include <string>
#include <string_view>

namespace korvante {

// The directory with its trailing backslash, so a file name can follow it
// directly. A bare drive ("D:"), an empty path and one that already ends in
// a separator (\ or, in a host path, /) are kept as they are.
inline std::string WithBackslash(std::string_view dir) {
  std::string out(dir);
  if (!out.empty() && out.back() != ':' && out.back() != '\\' && out.back() != '/') {
    out.push_back('\\');
  }
  return out;
}

// The path up to its last backslash or colon, dropping that backslash
// unless a colon precedes it or it is the first character; empty if none.
std::string DirectoryPart(std::string_view path);
// The part after the last backslash or colon, at most 64 characters.
std::string FileNamePart(std::string_view path);

}  // namespace korvante
