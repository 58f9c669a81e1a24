// DOS path text.
#include "platform/dos_path.h"

namespace korvante {

namespace {

// Splits path text at its last backslash or colon; a forward slash does not split.
size_t LastSeparator(std::string_view path) { return path.find_last_of("\\:"); }

}  // namespace

std::string DirectoryPart(std::string_view path) {
  size_t at = LastSeparator(path);
  if (at == std::string_view::npos) return {};
  // "C:\X" keeps "C:\" and "C:X" keeps "C:", while "C:\BBS\X" gives "C:\BBS".
  if (path[at] == ':' || at == 0 || path[at - 1] == ':') {
    return std::string(path.substr(0, at + 1));
  }
  return std::string(path.substr(0, at));
}

std::string FileNamePart(std::string_view path) {
  size_t at = LastSeparator(path);
  std::string_view name = at == std::string_view::npos ? path : path.substr(at + 1);
  return std::string(name.substr(0, 64));
}

}  // namespace korvante
