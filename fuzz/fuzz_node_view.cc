// Fuzz target: what a watcher reads from a node's watch socket (anything
// may listen there) and what the door reads from the transfer program's
// progress pipe. Whatever the bytes, a view taken is whole: its cursor is on
// the screen, its texts hold no control character, and encoded again it
// reads back the same; a progress line likewise.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/node_state.h"

namespace {

bool Printable(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvante;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string buffer = input;
  NodeView view;
  bool bad = false;
  for (int taken = 0; TakeNodeView(&buffer, &view, &bad); ++taken) {
    if (view.screen.cursorRow < 1 || view.screen.cursorRow > 25 || view.screen.cursorColumn < 1 ||
        view.screen.cursorColumn > 80 || !Printable(view.state.name) ||
        !Printable(view.state.since) ||
        (view.state.transfer && !Printable(view.state.transfer->file))) {
      std::abort();
    }
    std::string again = EncodeNodeView(view);
    NodeView back;
    bool backBad = false;
    if (!TakeNodeView(&again, &back, &backBad) || !again.empty() || !(back.state == view.state) ||
        !(back.screen == view.screen)) {
      std::abort();
    }
    if (taken > 1000) std::abort();  // every view takes bytes
  }
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\n', start), input.size());
    if (auto p = ParseProgressLine(std::string_view(input).substr(start, end - start))) {
      if (!Printable(p->file)) std::abort();
      std::string line = EncodeProgressLine(*p);
      line.pop_back();
      if (ParseProgressLine(line) != p) std::abort();
    }
    start = end + 1;
  }
  return 0;
}
