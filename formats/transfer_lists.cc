// The transfer lists' lines: DOS text, one directory a line.
#include "formats/transfer_lists.h"

#include "platform/text.h"

namespace korvante {

std::vector<std::string> TransferListLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(TrimBlanks(std::string(bytes.substr(start, end - start))));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace korvante
