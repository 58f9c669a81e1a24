// A real terminal emulator (libvterm) for tests: feed it what the caller or
// the local terminal would receive, then read back rows, cells, colours and
// the cursor, in the PC's terms (CP437 codes, attribute bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace korvante {
class Screen;
}  // namespace korvante

namespace korvante::test {

// One screen cell as the caller's terminal shows it.
struct ScreenCell {
  uint8_t ch = ' ';  // code page 437 byte (the door's own character)
  int fg = -1;       // ANSI palette index 0-7 (8-15 when set bright), -1 default
  int bg = -1;
  bool bold = false, blink = false, reverse = false;
  // The PC text colour (0-15) the ANSI colour stands for: default
  // foreground is light grey (7), bold makes it bright; default background 0.
  int PcForeground() const;
  int PcBackground() const;
};

class VtermScreen {
 public:
  explicit VtermScreen(int rows = 25, int columns = 80);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Bytes as a code page 437 terminal receives them (bytes 80h-FFh are CP437
  // characters; the stream's control and escape bytes are below 80h).
  void Feed(std::string_view cp437Bytes);
  // Bytes as a UTF-8 terminal receives them.
  void FeedUtf8(std::string_view utf8Bytes);

  struct CellView {
    uint8_t ch = ' ';     // the CP437 code shown ('?' when it has none)
    uint8_t attr = 0x07;  // PC attribute: fg | bright 08h | bg << 4 | blink 80h
  };
  // 1-based positions.
  CellView At(int row, int column) const;
  // The cell in the terminal's own terms (a blank outside the screen).
  ScreenCell Cell(int row, int column) const;
  std::string RowText(int row) const;  // CP437 codes, one per column
  int CursorRow() const;
  int CursorColumn() const;

  // Differences between this terminal and the model in rows first..last:
  // characters (code 0 and control codes count as blanks), attributes (of
  // a blank only the background, since its foreground cannot be seen) and,
  // when checkCursor, the cursor. Empty when they agree. controlGlyphs:
  // codes 1-31 and 127 are shown as the PC's glyphs (the local screen).
  std::string DiffAgainst(const Screen& model, int firstRow, int lastRow, bool checkCursor = true,
                          bool controlGlyphs = false) const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
};

}  // namespace korvante::test
