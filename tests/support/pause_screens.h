// What the caller's terminal showed at each "--more--" of a listing: the
// caller's stream fed into a real terminal emulator up to each prompt, and
// whether the first line written since the previous pause was still on the
// screen there (no line scrolled away unseen).
#pragma once

#include <string>
#include <vector>

#include "tests/support/vterm_screen.h"

namespace korvante::test {

// A line's tag: the prefix, this many digits, the suffix ("W", 3, ".ZIP"
// finds W017.ZIP).
struct LineTag {
  std::string prefix;
  int digits = 0;
  std::string suffix;

  // The first tag in text, empty when there is none.
  std::string FirstIn(const std::string& text) const {
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      const size_t end = at + prefix.size() + static_cast<size_t>(digits);
      if (end + suffix.size() > text.size()) break;
      bool digitsThere = true;
      for (size_t i = at + prefix.size(); i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') digitsThere = false;
      }
      if (digitsThere && text.compare(end, suffix.size(), suffix) == 0) {
        return text.substr(at, end + suffix.size() - at);
      }
    }
    return {};
  }
};

struct PauseView {
  std::string firstLine;  // the first tag written since the previous pause
  std::string screen;     // the emulator's rows at the prompt, one per line
  bool FirstLineShown() const { return screen.find(firstLine) != std::string::npos; }
};

// Lines are told apart by tags (a unique name at each line's start); a
// stretch between two prompts without a tag gets none. The
// stream is code page 437 (utf8: UTF-8) for a terminal of rows x columns.
inline std::vector<PauseView> PauseViews(const std::string& stream, const LineTag& tag,
                                         int rows = 24, int columns = 80, bool utf8 = false) {
  static const std::string kPrompt = "--more--";
  std::vector<PauseView> views;
  VtermScreen terminal(rows, columns);
  size_t fed = 0;
  for (size_t at = stream.find(kPrompt); at != std::string::npos;
       at = stream.find(kPrompt, at + kPrompt.size())) {
    const std::string stretch = stream.substr(fed, at + kPrompt.size() - fed);
    if (utf8) {
      terminal.FeedUtf8(stretch);
    } else {
      terminal.Feed(stretch);
    }
    PauseView view;
    view.firstLine = tag.FirstIn(stretch);
    for (int row = 1; row <= rows; ++row) view.screen += terminal.RowText(row) + "\n";
    views.push_back(view);
    fed = at + kPrompt.size();
  }
  return views;
}

// Every pause at which the first line since the previous one was gone from
// the screen, with that screen; empty when every pause kept it.
inline std::string PausesThatLostTheirFirstLine(const std::vector<PauseView>& views) {
  std::string lost;
  for (size_t i = 0; i < views.size(); ++i) {
    if (views[i].FirstLineShown()) continue;
    lost +=
        "pause " + std::to_string(i + 1) + " lost " + views[i].firstLine + ":\n" + views[i].screen;
  }
  return lost;
}

}  // namespace korvante::test
