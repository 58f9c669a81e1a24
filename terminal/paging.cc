// The page rule of the listings.
#include "terminal/paging.h"

#include <algorithm>

#include "bbsdata/config.h"
#include "terminal/console.h"
#include "terminal/input.h"

namespace korvante {

namespace {

// The first line written since the caller last saw the screen settle: its
// window row when marked, and how far the window had scrolled then.
struct PageStart {
  int row = 1;
  uint64_t scrolled = 0;
};
PageStart gPageStart;

// The page's first line as a window row now; 1 or less once it is at the
// window's top or gone from it.
int PageTopRow() {
  const uint64_t since = RowsScrolled() - gPageStart.scrolled;
  if (since >= static_cast<uint64_t>(gPageStart.row)) return 0;
  return gPageStart.row - static_cast<int>(since);
}

}  // namespace

void MorePrompt(uint8_t& counter) {
  SetTextColor(Config().alertColor);
  Write("--more--");
  WaitForKey(true);
  int row = CursorRow();
  MoveCursor(1, row);
  ClearToLineEnd();
  MoveCursor(1, row);
  counter = 0;
}

void MarkPageStart() { gPageStart = PageStart{CursorRow(), RowsScrolled()}; }

bool LineWouldScrollPageAway(size_t columns) {
  // The line feeds the line takes: one per wrap past the window's right
  // edge (the cursor wraps as soon as the last column is written), then the
  // line's own end. A line so long that no pause could save its own start
  // is bounded here so the count cannot overflow.
  const size_t width = static_cast<size_t>(std::max(WindowWidth(), 1));
  const size_t before = static_cast<size_t>(std::max(CursorColumn() - 1, 0));
  const size_t wraps =
      std::min<size_t>((before + std::min<size_t>(columns, 1u << 20)) / width, 1u << 16);
  const int lineFeeds = static_cast<int>(wraps) + 1;
  // Line feeds left before the window scrolls, and scrolls the page's first
  // line stays on screen through.
  const int scrolls = lineFeeds - (WindowHeight() - CursorRow());
  const int survivable = std::max(PageTopRow() - 1, 0);
  return scrolls > survivable;
}

Pager::Pager(uint8_t pageLength, uint8_t counted, Colour colour)
    : pageLength_(pageLength), counted_(counted), colour_(colour) {}

void Pager::BeforeLine(size_t columns) {
  if (LineWouldScrollPageAway(columns)) Pause();
}

void Pager::LineWritten() {
  Count(1);
  PauseIfCounted();
}

void Pager::Count(int lines) { counted_ = static_cast<uint8_t>(counted_ + lines); }

void Pager::PauseIfCounted() {
  // A page length of 0 asks for no count: the screen alone decides, as it
  // does for a page length longer than the screen.
  if (pageLength_ != 0 && counted_ >= pageLength_) Pause();
}

void Pager::Pause() {
  // A display file's colour stays in force across the pause, as it does
  // across lines; the listings set their own colours for every line.
  const uint8_t inForce = TextAttribute();
  MorePrompt(counted_);
  if (colour_ == Colour::kKeptAcrossPause) SetTextAttribute(inForce);
}

}  // namespace korvante
