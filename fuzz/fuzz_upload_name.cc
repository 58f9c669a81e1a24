// Fuzz target: the name a caller's ZMODEM program gives an upload. Whatever
// it is, the stored name is a DOS 8.3 name of A-Z 0-9 _ - (one full stop at
// most, no leading '-', never a device name) or the name is refused, and a
// refused name's record is plain too.
#include <cstdlib>
#include <string>

#include "formats/upload_name.h"

namespace {

bool Plain(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sent(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::string> stored = korvante::StoredUploadName(sent)) {
    const size_t dot = stored->find('.');
    const std::string base = stored->substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : stored->substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 || !Plain(base) ||
        !Plain(extension) || base[0] == '-' || (dot != std::string::npos && extension.empty()) ||
        base == "CON" || base == "NUL" || base == "PRN" || base == "AUX") {
      std::abort();
    }
  }
  const std::string shown = korvante::RefusedUploadName(sent);
  const size_t dot = shown.find('.');
  const std::string shownBase = shown.substr(0, dot);
  const std::string shownExtension = dot == std::string::npos ? "" : shown.substr(dot + 1);
  if (shownBase.empty() || shownBase.size() > 8 || shownExtension.size() > 3 || !Plain(shownBase) ||
      !Plain(shownExtension) || (dot != std::string::npos && shownExtension.empty())) {
    std::abort();
  }
  return 0;
}
