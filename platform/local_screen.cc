// The sysop's local view: the whole 80 x 25 screen model, status line
// included, redrawn on the controlling terminal where it changed.
#include "platform/local_screen.h"

#include "platform/caller_stream.h"
#include "platform/cp437.h"

namespace korvante {

// Compares the screen model with a copy of what the terminal shows and sends only differing cells,
// gathered into one string per flush. Cursor and colour are tracked too, so neighbouring changed
// cells need no new positioning. Zero or -1 there means unknown and forces a full sequence.
LocalScreen::LocalScreen(const Screen& screen, Sink sink, bool utf8)
    : screen_(screen), sink_(std::move(sink)), utf8_(utf8) {}

void LocalScreen::Invalidate() {
  for (auto& row : shown_) row.fill(Shown{});
  row_ = column_ = 0;
  attr_ = -1;
}

void LocalScreen::MoveTo(int row, int column, std::string* out) {
  if (row == row_ && column == column_) return;
  *out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  row_ = row;
  column_ = column;
}

void LocalScreen::AppendGlyph(uint8_t ch, std::string* out) const {
  if (utf8_) {
    AppendUtf8(Cp437ToUnicode(ch), out);
  } else {
    out->push_back(static_cast<char>(PrintableGlyph(ch)));
  }
}

void LocalScreen::Flush() {
  std::string out;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      const Cell& cell = screen_.At(r, c);
      // Code 0 is drawn and remembered as a space, so a change between the two sends nothing.
      const uint16_t ch = cell.ch == 0 ? ' ' : cell.ch;
      Shown& shown = shown_[r - 1][c - 1];
      if (shown.ch == ch && shown.attr == cell.attr) continue;
      MoveTo(r, c, &out);
      out += SgrSequence(cell.attr, attr_, /*brightCodes=*/true);
      attr_ = cell.attr;
      AppendGlyph(static_cast<uint8_t>(ch), &out);
      shown = Shown{ch, cell.attr};
      if (c == kScreenColumns) {
        // After column 80 terminals differ on where the cursor stands, so the next MoveTo must
        // send an absolute position.
        row_ = column_ = 0;  // pending wrap
      } else {
        column_ = c + 1;
      }
    }
  }
  if (bell_) {
    out += '\a';
    bell_ = false;
  }
  MoveTo(screen_.CursorRow(), screen_.CursorColumn(), &out);
  if (!out.empty() && sink_) sink_(out);
}

void LocalScreen::Release() {
  // shown_ still holds the old picture afterwards, though the line feed on row 25 scrolls the
  // terminal; drawing again needs Invalidate first.
  Flush();
  std::string out = "\x1b[0m\x1b[" + std::to_string(kScreenRows) + ";1H\r\n";
  attr_ = -1;
  row_ = column_ = 0;
  if (sink_) sink_(out);
}

}  // namespace korvante
