// The page rule of the listings.
#include "terminal/paging.h"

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

bool PageFull() { return CursorRow() >= WindowHeight() && PageTopRow() <= 1; }

Pager::Pager(uint8_t pageLength, uint8_t counted, Colour colour)
    : pageLength_(pageLength), counted_(counted), colour_(colour) {}

void Pager::BeforeLine() {
  if (PageFull()) Pause();
}

void Pager::LineWritten() {
  Count(1);
  PauseIfCounted();
}

void Pager::Count(int lines) { counted_ = static_cast<uint8_t>(counted_ + lines); }

void Pager::PauseIfCounted() {
  if (counted_ >= pageLength_) Pause();
}

void Pager::Pause() {
  // A display file's colour stays in force across the pause, as it does
  // across lines; the listings set their own colours for every line.
  const uint8_t inForce = TextAttribute();
  MorePrompt(counted_);
  if (colour_ == Colour::kKeptAcrossPause) SetTextAttribute(inForce);
}

}  // namespace korvante
