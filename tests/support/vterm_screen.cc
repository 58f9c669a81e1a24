// A libvterm terminal fed the door's output, read back cell by cell.
#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <sstream>

#include "platform/cp437.h"
#include "platform/screen.h"

namespace korvante::test {
namespace {

// ANSI colour index (SGR 30-37 order) to the PC's colour number.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Control codes and DEL become a blank, so a model cell holding 0 compares equal to a terminal
// cell never written, which CodeOf also turns into a blank.
uint8_t Printable(uint8_t ch) { return ch < 0x20 || ch == 0x7F ? ' ' : ch; }

// The CP437 code of the character a cell holds: blank when empty, '?'
// for one code page 437 has not.
uint8_t CodeOf(uint32_t ch) {
  if (ch == 0 || ch == ' ') return ' ';
  if (auto code = UnicodeToCp437(ch)) return *code;
  return '?';
}

// The default tests come first because libvterm marks a default colour with a flag on top of its
// indexed or RGB kind. Testing the kind first could report a palette number for a colour that was
// never set.
int ColourIndex(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;  // a direct RGB colour: the door never sends one
}

std::string Hex(int value) {
  std::ostringstream s;
  s << std::hex << std::uppercase << value;
  return s.str();
}

}  // namespace

// UTF-8 mode is set before any input, since Feed hands over multi-byte sequences. The screen layer
// is obtained and hard reset here so cells can be read even before the first Feed. It belongs to
// vt_, so the destructor frees only vt_.
VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  // Answers to terminal queries are not passed back: the caller's keys are
  // only what a test sends.
  vterm_output_set_callback(
      vt_, [](const char*, size_t, void*) {}, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

// Bytes below 80h pass unchanged, which keeps escape sequences intact; the rest become UTF-8, for
// example B0h becomes U+2591, sent as E2 96 91. One byte is one whole character, so a caller may
// split its stream anywhere.
void VtermScreen::Feed(std::string_view cp437Bytes) {
  std::string utf8;
  for (char c : cp437Bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      AppendUtf8(Cp437ToUnicode(byte), &utf8);
    }
  }
  FeedUtf8(utf8);
}

void VtermScreen::FeedUtf8(std::string_view utf8Bytes) {
  vterm_input_write(vt_, utf8Bytes.data(), utf8Bytes.size());
}

VtermScreen::CellView VtermScreen::At(int row, int column) const {
  VTermScreenCell cell;
  VTermPos pos{row - 1, column - 1};
  CellView view;
  // A position outside the screen gives the default view, a blank with attribute 07h.
  if (vterm_screen_get_cell(screen_, pos, &cell) == 0) return view;
  view.ch = CodeOf(cell.chars[0]);
  uint8_t fg = 7;
  uint8_t bg = 0;
  if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
    // Palette 0-7 maps directly and higher indexes add the bright bit: 9 gives kPcColour[1] | 8,
    // which is 12.
    fg = cell.fg.indexed.idx < 8 ? kPcColour[cell.fg.indexed.idx]
                                 : static_cast<uint8_t>(kPcColour[cell.fg.indexed.idx & 7] | 8);
  }
  if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
    // Only three bits are kept, because bit 7 of the attribute is blink and leaves no room for a
    // bright background.
    bg = kPcColour[cell.bg.indexed.idx & 7];
  }
  if (cell.attrs.bold) fg |= 8;
  // Bold yellow on blue is 6 | 8 with background 1, so 1Eh, or 9Eh when it blinks.
  view.attr = static_cast<uint8_t>(fg | (bg << 4) | (cell.attrs.blink ? 0x80 : 0));
  return view;
}

ScreenCell VtermScreen::Cell(int row, int column) const {
  ScreenCell view;
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return view;
  VTermScreenCell cell{};
  VTermPos pos{row - 1, column - 1};
  if (vterm_screen_get_cell(screen_, pos, &cell) == 0) return view;
  view.ch = CodeOf(cell.chars[0]);
  view.fg = ColourIndex(cell.fg, true);
  view.bg = ColourIndex(cell.bg, false);
  view.bold = cell.attrs.bold != 0;
  view.blink = cell.attrs.blink != 0;
  view.reverse = cell.attrs.reverse != 0;
  return view;
}

int ScreenCell::PcForeground() const {
  // Both negative results of ColourIndex, default and RGB, fall back to light grey.
  int base = fg < 0 ? 7 : kPcColour[fg & 7] + (fg >= 8 && fg < 16 ? 8 : 0);
  return bold ? (base | 8) : base;
}

int ScreenCell::PcBackground() const {
  // Unlike At, this keeps a bright background: index 12 gives 1 + 8 = 9.
  return bg < 0 ? 0 : kPcColour[bg & 7] + (bg >= 8 && bg < 16 ? 8 : 0);
}

std::string VtermScreen::RowText(int row) const {
  std::string text;
  for (int c = 1; c <= columns_; ++c) text.push_back(static_cast<char>(At(row, c).ch));
  return text;
}

int VtermScreen::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

std::string VtermScreen::DiffAgainst(const Screen& model, int firstRow, int lastRow,
                                     bool checkCursor, bool controlGlyphs) const {
  std::ostringstream out;
  int reported = 0;
  for (int r = firstRow; r <= lastRow && r <= rows_; ++r) {
    for (int c = 1; c <= columns_ && c <= kScreenColumns; ++c) {
      const korvante::Cell& want = model.At(r, c);
      const CellView got = At(r, c);
      // Code 0 stays a blank even with controlGlyphs.
      const uint8_t wantCh = controlGlyphs && want.ch != 0 ? want.ch : Printable(want.ch);
      bool same = wantCh == got.ch;
      if (same) {
        // The foreground and blink of a blank cannot be seen.
        const uint8_t mask = wantCh == ' ' ? 0x70 : 0xFF;
        same = (want.attr & mask) == (got.attr & mask);
      }
      // The count rises for each differing cell but only the first 12 are printed; with 15
      // differences the summary below says 3 more.
      if (!same && reported++ < 12) {
        out << "row " << r << " col " << c << ": model '" << static_cast<char>(wantCh) << "'/"
            << Hex(want.attr) << " terminal '" << static_cast<char>(got.ch) << "'/" << Hex(got.attr)
            << "\n";
      }
    }
  }
  if (reported > 12) out << "... " << reported - 12 << " more cells differ\n";
  // The cursor is compared over the whole screen, even when it lies outside firstRow to lastRow.
  if (checkCursor && (CursorRow() != model.CursorRow() || CursorColumn() != model.CursorColumn())) {
    out << "cursor: model " << model.CursorRow() << "," << model.CursorColumn() << " terminal "
        << CursorRow() << "," << CursorColumn() << "\n";
  }
  return out.str();
}

}  // namespace korvante::test
