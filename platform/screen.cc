// The BIOS text screen: cells, cursor and the video calls that change them.
// Observers hear of each call after the model has changed, in call order.
#include "platform/screen.h"

#include <algorithm>

namespace korvante {
namespace {

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

}  // namespace

Screen::Screen() = default;

void Screen::SetCursor(int row, int column) {
  row_ = Clamp(row, 1, kScreenRows);
  column_ = Clamp(column, 1, kScreenColumns);
  for (ScreenObserver* o : observers_) o->OnCursor(row_, column_);
}

void Screen::WriteCharAttr(uint8_t ch, uint8_t attr) {
  cells_[row_ - 1][column_ - 1] = Cell{ch, attr};
  for (ScreenObserver* o : observers_) o->OnGlyph(row_, column_, ch, attr);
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
  const int keep = lines == 0 ? 0 : height - lines;
  for (int i = 0; i < height; ++i) {
    auto& dest = cells_[r.top - 1 + i];
    for (int c = r.left - 1; c < r.right; ++c) {
      dest[c] = i < keep ? cells_[r.top - 1 + i + lines][c] : Cell{' ', attr};
    }
  }
  for (ScreenObserver* o : observers_) o->OnScroll(r, lines, attr);
}

void Screen::Bell() {
  for (ScreenObserver* o : observers_) o->OnBell();
}

void Screen::WriteDirect(int row, int column, uint8_t ch, uint8_t attr) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
  cells_[row - 1][column - 1] = Cell{ch, attr};
  for (ScreenObserver* o : observers_) o->OnDirect(row, column, ch, attr);
}

const Cell& Screen::At(int row, int column) const {
  return cells_[Clamp(row, 1, kScreenRows) - 1][Clamp(column, 1, kScreenColumns) - 1];
}

std::string Screen::RowText(int row) const {
  std::string text;
  text.reserve(kScreenColumns);
  for (const Cell& cell : cells_[Clamp(row, 1, kScreenRows) - 1]) {
    text.push_back(cell.ch == 0 ? ' ' : static_cast<char>(cell.ch));
  }
  return text;
}

void Screen::AddObserver(ScreenObserver* observer) {
  if (observer != nullptr && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Screen::RemoveObserver(ScreenObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace korvante
