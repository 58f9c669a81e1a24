// The node's 80 x 25 text screen as the BIOS video service keeps it. Console
// output changes it through the BIOS calls below; what the BBS would relay to
// the caller is produced from those same calls by a ScreenObserver (the caller
// stream), so the caller's terminal and this model agree after every call.
#pragma once

#include "platform/layer.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvante {

// The text screen's size.
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// One character cell: a CP437 code and its colour attribute.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;  // light grey on black
};

// Rows and columns here are 1-based screen positions.
struct Rect {
  int top = 1;
  int left = 1;
  int bottom = kScreenRows;
  int right = kScreenColumns;
};

// An 80 x 25 grid of cells whose rows are reached through a table of row
// slots: scrolling a full-width rectangle rotates slot numbers and blanks the
// rows that come in, instead of moving every cell of the rows that stay.
class CellGrid {
 public:
  CellGrid();  // blank cells, attribute 07h
  // 1-based; the caller keeps row and column on the screen.
  Cell& At(int row, int column) { return cells_[slot_[row - 1]][column - 1]; }
  const Cell& At(int row, int column) const { return cells_[slot_[row - 1]][column - 1]; }
  const Cell* Row(int row) const { return cells_[slot_[row - 1]].data(); }  // its 80 cells
  // count glyphs in one colour from (row, column) on; the caller keeps them
  // on the row.
  void WriteRun(int row, int column, const uint8_t* chars, int count, uint8_t attr) {
    Cell* out = &At(row, column);
    int i = 0;
    if constexpr (kWideCells) {
#if defined(__SSE2__)
      // Sixteen glyphs at a time: their bytes interleaved with the attribute.
      const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
      for (; i + 16 <= count; i += 16) {
        const __m128i glyphs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(glyphs, attrs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(glyphs, attrs));
      }
      if (i + 8 <= count) {
        const __m128i glyphs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chars + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(glyphs, attrs));
        i += 8;
      }
      if (i < count && count >= 8) {
        // The last few: the eight that end the run, over cells already done.
        i = count - 8;
        const __m128i glyphs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chars + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(glyphs, attrs));
        return;
      }
#endif
      // Four glyphs at a time: their bytes spread to the even bytes of a
      // word, the attribute in the odd ones.
      const uint64_t attrs4 = 0x0100010001000100ULL * attr;
      for (; i + 4 <= count; i += 4) {
        uint32_t four;
        std::memcpy(&four, chars + i, sizeof four);
        uint64_t v = four;
        v = (v | (v << 16)) & 0x0000FFFF0000FFFFULL;
        v = (v | (v << 8)) & 0x00FF00FF00FF00FFULL;
        v |= attrs4;
        std::memcpy(static_cast<void*>(out + i), &v, sizeof v);
      }
    }
    for (; i < count; ++i) out[i] = Cell{chars[i], attr};
  }

  // Cells may be moved eight bytes at a time: a cell is its character
  // byte, then its attribute byte, in a little-endian word.
  static constexpr bool kWideCells =
      std::endian::native == std::endian::little && sizeof(Cell) == 2 && offsetof(Cell, attr) == 1;
  // rect lies on the screen with top <= bottom, left <= right; lines 0 (or
  // the rectangle's height or more) clears it.
  void ScrollUp(const Rect& rect, int lines, Cell fill);
  void Fill(Cell fill);  // every cell

 private:
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells_{};
  std::array<uint8_t, kScreenRows> slot_{};
};

// Told of every BIOS video call, in order. Direct writes (video memory) are
// not relayed to the caller; a local-screen observer may still draw them.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // One call per BIOS function, as the function numbers say.
  virtual void OnCursor(int row, int column) = 0;                           // fn 02h
  virtual void OnGlyph(int row, int column, uint8_t ch, uint8_t attr) = 0;  // fn 09h
  // fn 09h for count glyphs in one colour at columns column, column + 1, ...
  // of one row (a run of text); by default one OnGlyph each.
  virtual void OnGlyphs(int row, int column, const uint8_t* chars, int count, uint8_t attr) {
    for (int i = 0; i < count; ++i) OnGlyph(row, column + i, chars[i], attr);
  }
  // fn 06h: lines 0 clears the rectangle.
  virtual void OnScroll(const Rect& rect, int lines, uint8_t attr) = 0;
  virtual void OnBell() = 0;  // fn 0Eh with code 7
  // A write into video memory (the status line).
  virtual void OnDirect(int row, int column, uint8_t ch, uint8_t attr) = 0;
};

// The 80 x 25 BIOS text screen: its cells and cursor, and the observers told
// of every change.
class Screen {
 public:
  Screen();  // blank, cursor home, no observer

  // --- BIOS video service (INT 10h)
  void SetCursor(int row, int column);    // fn 02h
  int CursorRow() const { return row_; }  // fn 03h, 1-based
  int CursorColumn() const { return column_; }
  // fn 09h: character and attribute at the cursor; the cursor does not move.
  void WriteCharAttr(uint8_t ch, uint8_t attr);
  // fn 09h for each glyph of a run, at the cursor's column and on along the
  // row (up to column 80), as teletype output writes text; the cursor is
  // left where it was, for the writer to place once after the run.
  void WriteRun(const uint8_t* chars, int count, uint8_t attr);
  // fn 06h: scroll the rectangle up by lines (0 = clear), filling with attr.
  void ScrollUp(const Rect& rect, int lines, uint8_t attr);
  void Bell();  // fn 0Eh with code 7

  // --- video memory: the local screen only
  void WriteDirect(int row, int column, uint8_t ch, uint8_t attr);

  const Cell& At(int row, int column) const;  // 1-based, on the screen
  // The text of a row, columns 1-80, for tests and the local renderer.
  std::string RowText(int row) const;

  // Observers are told of changes in the order they were added.
  void AddObserver(ScreenObserver* observer);
  void RemoveObserver(ScreenObserver* observer);

 private:
  CellGrid cells_;
  int row_ = 1;
  int column_ = 1;
  std::vector<ScreenObserver*> observers_;
};

}  // namespace korvante
