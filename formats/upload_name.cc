// Upload names: what a caller's ZMODEM program sends is only ever a
// suggestion; the stored name is always a plain DOS name of the upload
// directory.
#include "formats/upload_name.h"

#include <algorithm>
#include <cctype>

namespace korvante {

namespace {

constexpr size_t kBaseMax = 8;
constexpr size_t kExtensionMax = 3;
// The DOS devices without a number (COMn and LPTn are checked by form).
constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};

bool IsDeviceName(const std::string& base) {
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

// Each character the DOS name keeps as it is (letters upper-cased); any
// other becomes '_'.
std::string MapCharacters(const std::string& text, size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() == max) break;
    auto u = static_cast<unsigned char>(c);
    if (u < 128 && std::isalnum(u))
      out.push_back(static_cast<char>(std::toupper(u)));
    else if (c == '-' || c == '_')
      out.push_back(c);
    else
      out.push_back('_');
  }
  return out;
}

std::string EightDotThree(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string base = MapCharacters(dot == std::string::npos ? name : name.substr(0, dot), kBaseMax);
  std::string extension =
      dot == std::string::npos ? std::string() : MapCharacters(name.substr(dot + 1), kExtensionMax);
  if (!base.empty() && base[0] == '-') base[0] = '_';
  return extension.empty() ? base : base + "." + extension;
}

}  // namespace

std::optional<std::string> StoredUploadName(const std::string& sent) {
  if (sent.empty() || sent.find_first_of("\\/:") != std::string::npos) return std::nullopt;
  if (sent[0] == '.') return std::nullopt;  // ".", "..", dot files
  for (char c : sent) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return std::nullopt;
  }
  std::string name = EightDotThree(sent);
  std::string base = name.substr(0, name.find('.'));
  // A device name as sent (CLOCK$) or as it would be stored (CON).
  std::string sentBase = sent.substr(0, sent.rfind('.'));
  for (char& c : sentBase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base.empty() || IsDeviceName(base) || IsDeviceName(sentBase)) return std::nullopt;
  return name;
}

std::string RefusedUploadName(const std::string& sent) {
  size_t cut = sent.find_last_of("\\/:");
  std::string last = cut == std::string::npos ? sent : sent.substr(cut + 1);
  // Leading dots (".", "..", a dot file) are no extension.
  for (char& c : last) {
    if (c != '.') break;
    c = '_';
  }
  std::string shown = EightDotThree(last);
  return shown.empty() ? "_" : shown;
}

}  // namespace korvante
