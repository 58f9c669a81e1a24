// The BIOS text screen: cells, cursor and the video calls that change them.
// Observers hear of each call after the model has changed, in call order.
#include "platform/screen.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace korvante {
namespace {

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

// The wide stores share i, so each narrower loop takes up where the wider one stopped. With SSE2,
// 13 cells go as 8, then 4, then 1; a count of zero or less writes nothing.
void FillCells(Cell* out, int count, Cell fill) {
  int i = 0;
  if constexpr (CellGrid::kWideCells) {
#if defined(__SSE2__)
    const __m128i eight = _mm_set1_epi16(static_cast<short>(fill.ch | (fill.attr << 8)));
    for (; i + 8 <= count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), eight);
#endif
    // The multiplication copies one 16-bit cell into four lanes: blank 20h with attribute 07h is
    // 0720h, giving 0720072007200720h. A cell never exceeds FFFFh, so no lane carries into the
    // next.
    const uint64_t four = 0x0001000100010001ULL * (fill.ch | (uint64_t{fill.attr} << 8));
    for (; i + 4 <= count; i += 4) std::memcpy(static_cast<void*>(out + i), &four, sizeof four);
  }
  for (; i < count; ++i) out[i] = fill;
}

}  // namespace

CellGrid::CellGrid() {
  for (int r = 0; r < kScreenRows; ++r) slot_[r] = static_cast<uint8_t>(r);
}

void CellGrid::ScrollUp(const Rect& rect, int lines, Cell fill) {
  const int height = rect.bottom - rect.top + 1;
  if (lines <= 0 || lines >= height) lines = 0;
  const int first = rect.top - 1;
  const int keep = lines == 0 ? 0 : height - lines;
  if (rect.left == 1 && rect.right == kScreenColumns) {
    // Whole rows: the rows that stay keep their cells, only their slots move.
    if (keep > 0) {
      uint8_t* slots = slot_.data() + first;
      uint8_t leaving[kScreenRows];
      // The memmove overwrites the leaving slots, so they are saved and put back at the bottom.
      // Slots 0 1 2 3 4 scrolled by 2 become 2 3 4 0 1; slot_ must stay a permutation, or two
      // screen rows would share storage.
      std::memcpy(leaving, slots, static_cast<size_t>(lines));
      std::memmove(slots, slots + lines, static_cast<size_t>(keep));
      std::memcpy(slots + keep, leaving, static_cast<size_t>(lines));
    }
    for (int i = keep; i < height; ++i)
      FillCells(cells_[slot_[first + i]].data(), kScreenColumns, fill);
    return;
  }
  const int left = rect.left - 1;
  const int width = rect.right - rect.left + 1;
  // Slots can't move here, since cells outside the columns must stay put. Going top down reads
  // each source row before it is overwritten.
  for (int i = 0; i < keep; ++i) {
    const Cell* from = cells_[slot_[first + i + lines]].data() + left;
    std::copy(from, from + width, cells_[slot_[first + i]].data() + left);
  }
  for (int i = keep; i < height; ++i)
    FillCells(cells_[slot_[first + i]].data() + left, width, fill);
}

void CellGrid::Fill(Cell fill) {
  for (auto& row : cells_) FillCells(row.data(), kScreenColumns, fill);
}

Screen::Screen() = default;

void Screen::SetCursor(int row, int column) {
  // Clamping keeps the cursor on the screen, which the unchecked cell access in WriteCharAttr and
  // WriteRun depends on.
  row_ = Clamp(row, 1, kScreenRows);
  column_ = Clamp(column, 1, kScreenColumns);
  for (ScreenObserver* o : observers_) o->OnCursor(row_, column_);
}

void Screen::WriteCharAttr(uint8_t ch, uint8_t attr) {
  cells_.At(row_, column_) = Cell{ch, attr};
  for (ScreenObserver* o : observers_) o->OnGlyph(row_, column_, ch, attr);
}

void Screen::WriteRun(const uint8_t* chars, int count, uint8_t attr) {
  // A run is cut at the right edge, not wrapped: at column 78, ten glyphs become three. Observers
  // get the cut count.
  count = std::min(count, kScreenColumns - column_ + 1);
  if (count <= 0) return;
  cells_.WriteRun(row_, column_, chars, count, attr);
  for (ScreenObserver* o : observers_) o->OnGlyphs(row_, column_, chars, count, attr);
}

void Screen::ScrollUp(const Rect& rect, int lines, uint8_t attr) {
  Rect r;
  r.top = Clamp(rect.top, 1, kScreenRows);
  r.bottom = Clamp(rect.bottom, 1, kScreenRows);
  r.left = Clamp(rect.left, 1, kScreenColumns);
  r.right = Clamp(rect.right, 1, kScreenColumns);
  if (r.top > r.bottom || r.left > r.right) return;
  const int height = r.bottom - r.top + 1;
  if (lines <= 0 || lines >= height) lines = 0;  // the BIOS clears the rectangle
  cells_.ScrollUp(r, lines, Cell{' ', attr});
  // Observers receive the clamped rectangle and the normalised line count, so they need not repeat
  // these checks.
  for (ScreenObserver* o : observers_) o->OnScroll(r, lines, attr);
}

void Screen::Bell() {
  for (ScreenObserver* o : observers_) o->OnBell();
}

void Screen::WriteDirect(int row, int column, uint8_t ch, uint8_t attr) {
  // Positions off the screen are dropped, not clamped, so a stray write can't land on an edge
  // cell.
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
  cells_.At(row, column) = Cell{ch, attr};
  for (ScreenObserver* o : observers_) o->OnDirect(row, column, ch, attr);
}

const Cell& Screen::At(int row, int column) const {
  // The reference follows the storage, not the screen position: after a full-width scroll it may
  // belong to another row.
  return cells_.At(Clamp(row, 1, kScreenRows), Clamp(column, 1, kScreenColumns));
}

std::string Screen::RowText(int row) const {
  std::string text;
  text.reserve(kScreenColumns);
  const Cell* cells = cells_.Row(Clamp(row, 1, kScreenRows));
  for (int c = 0; c < kScreenColumns; ++c) {
    const Cell& cell = cells[c];
    // Code 0 becomes a space; other codes stay raw CP437 bytes, so the text is always 80 bytes
    // long.
    text.push_back(cell.ch == 0 ? ' ' : static_cast<char>(cell.ch));
  }
  return text;
}

void Screen::AddObserver(ScreenObserver* observer) {
  // Observers are not owned, and one added twice is still told once per call.
  if (observer != nullptr &&
      std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Screen::RemoveObserver(ScreenObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace korvante
