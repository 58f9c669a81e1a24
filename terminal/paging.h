// The page rule of the listings: the "--more--" pause, where the page the
// caller has not seen whole yet starts, and the Pager that one listing pass
// (the text-file display, the area list, the new-files list) pages with.
#pragma once

#include "terminal/layer.h"

#include <cstddef>
#include <cstdint>

namespace korvante {

// "--more--" and a wait for any key, which is taken; the prompt is wiped and
// the next line takes its row; counter back to 0. The colour is left at the
// alert colour. Ends the session as WaitForKey does.
void MorePrompt(uint8_t& counter);

// The page the caller has not seen whole yet starts at the cursor's row
// (every wait for a key marks it; a clear or a new window puts it at the top).
void MarkPageStart();
// Writing a line of `columns` glyphs from the cursor and ending it would
// scroll the page's first line away unseen: the rows it takes on the screen
// are counted, its wraps at the window's edge included.
bool LineWouldScrollPageAway(size_t columns);

// One listing's pages: the line counter it keeps since the last pause and
// the screen rule. Lives for one pass of the listing.
class Pager {
 public:
  enum class Colour : uint8_t { kAlertAfterPause, kKeptAcrossPause };

  // Pauses when the count reaches pageLength (0: only when the screen is
  // full); the count starts at counted.
  Pager(uint8_t pageLength, uint8_t counted, Colour colour = Colour::kAlertAfterPause);

  // Before a line of `columns` glyphs: pauses first when writing and ending
  // it would scroll the page's first line away unseen.
  void BeforeLine(size_t columns);
  // A line has been written: counts it and pauses when the count has
  // reached the page length.
  void LineWritten();
  // Lines that count without a pause check of their own (a heading).
  void Count(int lines);
  // Pauses when the count has reached the page length.
  void PauseIfCounted();

 private:
  void Pause();

  uint8_t pageLength_;
  uint8_t counted_;
  Colour colour_;
};

}  // namespace korvante
