#include "platform/caller_stream.h"

#include <algorithm>

namespace korvante {
namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// the ANSI order of SGR 30-37.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr size_t kFlushAt = 8192;  // keep the buffer small during long listings

bool IsBlank(const Cell& cell) { return PrintableGlyph(cell.ch) == ' '; }
int Background(uint8_t attr) { return (attr >> 4) & 7; }

}  // namespace

std::string SgrSequence(uint8_t attr, int previous, bool brightCodes) {
  if (previous == attr) return {};
  const int fg = kAnsiColour[attr & 7];
  const int bg = kAnsiColour[(attr >> 4) & 7];
  const bool bright = (attr & 0x08) != 0;
  const bool blink = (attr & 0x80) != 0;
  std::string codes;
  auto add = [&codes](int code) {
    if (!codes.empty()) codes += ';';
    codes += std::to_string(code);
  };
  const bool wasBright = previous >= 0 && (previous & 0x08) != 0;
  const bool wasBlink = previous >= 0 && (previous & 0x80) != 0;
  const bool reset = previous < 0 || (!brightCodes && wasBright && !bright) || (wasBlink && !blink);
  if (reset) {
    add(0);
    if (bright && !brightCodes) add(1);
    if (blink) add(5);
    add((brightCodes && bright ? 90 : 30) + fg);
    add(40 + bg);
  } else {
    if (bright && !wasBright && !brightCodes) add(1);
    if (blink && !wasBlink) add(5);
    if ((attr & 7) != (previous & 7) || (brightCodes && bright != wasBright)) {
      add((brightCodes && bright ? 90 : 30) + fg);
    }
    if (((attr >> 4) & 7) != ((previous >> 4) & 7)) add(40 + bg);
  }
  if (codes.empty()) return {};
  return "\x1b[" + codes + "m";
}

uint8_t PrintableGlyph(uint8_t ch) { return ch < 0x20 || ch == 0x7F ? ' ' : ch; }

CallerStream::CallerStream(Sink sink) : sink_(std::move(sink)) {}

void CallerStream::SetAnsi(bool ansi) {
  if (ansi == ansi_) return;
  ansi_ = ansi;
  row_ = column_ = 0;
  attr_ = -1;
  regionTop_ = regionBottom_ = 0;
}

void CallerStream::Emit(std::string_view bytes) {
  if (dropped_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushAt) {
    std::string out;
    out.swap(buffer_);
    if (sink_) sink_(out);
  }
}

void CallerStream::EmitByte(uint8_t byte) {
  char c = static_cast<char>(byte);
  Emit(std::string_view(&c, 1));
}

void CallerStream::Flush() {
  if (dropped_) {
    buffer_.clear();
    return;
  }
  // The caller is about to wait at the model's cursor.
  if (ansi_) {
    MoveAnsi(modelRow_, modelColumn_);
  } else {
    MovePlain(modelRow_, modelColumn_);
  }
  if (buffer_.empty()) return;
  std::string out;
  out.swap(buffer_);
  if (sink_) sink_(out);
}

void CallerStream::Reset() {
  row_ = column_ = 0;
  attr_ = -1;
  regionTop_ = regionBottom_ = 0;
}

void CallerStream::Release() {
  // A region this stream set is taken back: the whole screen scrolls again.
  if (ansi_ && regionTop_ != 0 && (regionTop_ != 1 || regionBottom_ != kScreenRows)) {
    Emit("\x1b[r");
    row_ = column_ = 0;
    regionTop_ = 1;
    regionBottom_ = kScreenRows;
  }
  Flush();
}

void CallerStream::Drop() {
  dropped_ = true;
  buffer_.clear();
}

void CallerStream::SetAttribute(uint8_t attr) {
  std::string sgr = SgrSequence(attr, attr_);
  if (!sgr.empty()) Emit(sgr);
  attr_ = attr;
}

void CallerStream::MoveAnsi(int row, int column) {
  if (row == row_ && column == column_) return;
  std::string seq;
  if (row == row_ && column_ != 0) {
    if (column == 1) {
      seq = "\r";
    } else if (column == column_ - 1) {
      seq = "\b";
    } else if (column > column_) {
      seq = "\x1b[" + (column - column_ == 1 ? std::string() : std::to_string(column - column_)) + "C";
    } else {
      seq = "\x1b[" + std::to_string(column_ - column) + "D";
    }
  } else if (row == 1 && column == 1) {
    seq = "\x1b[H";
  } else if (column == 1) {
    seq = "\x1b[" + std::to_string(row) + "H";
  } else {
    seq = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  }
  Emit(seq);
  row_ = row;
  column_ = column;
}

void CallerStream::MovePlain(int row, int column) {
  if (row_ == 0 || column_ == 0) {  // nothing known: take the model's word
    row_ = row;
    column_ = column;
    return;
  }
  if (row == row_ && column == column_) return;
  if (row < row_) {  // plain text cannot go up: stay on this line
    row = row_;
  }
  if (row > row_) {
    if (column_ != 1) Emit("\r");
    for (int i = row_; i < row; ++i) Emit("\n");
    row_ = row;
    column_ = 1;
  }
  if (column == column_) return;
  if (column == 1) {
    Emit("\r");
  } else if (column < column_) {
    for (int c = column; c < column_; ++c) Emit("\b");
  } else {
    // Forward: repeat what the caller already has in those cells.
    for (int c = column_; c < column && c <= kScreenColumns; ++c) EmitByte(PrintableGlyph(Copy(row_, c).ch));
  }
  column_ = column;
}

void CallerStream::SendCell(int row, int column) {
  const Cell& cell = Copy(row, column);
  if (ansi_) {
    MoveAnsi(row, column);
    SetAttribute(cell.attr);
  } else {
    MovePlain(row, column);
  }
  EmitByte(PrintableGlyph(cell.ch));
  if (column == kScreenColumns) {
    // A terminal now waits to wrap (or has wrapped): position explicitly next.
    row_ = column_ = 0;
  } else {
    column_ = column + 1;
  }
}

void CallerStream::OnCursor(int row, int column) {
  modelRow_ = row;
  modelColumn_ = column;
  if (!ansi_) MovePlain(row, column);
}

void CallerStream::OnGlyph(int row, int column, uint8_t ch, uint8_t attr) {
  Copy(row, column) = Cell{ch, attr};
  SendCell(row, column);
}

void CallerStream::OnBell() { Emit("\a"); }

void CallerStream::OnDirect(int, int, uint8_t, uint8_t) {
  // Video memory is the local screen's alone.
}

void CallerStream::OnScroll(const Rect& rect, int lines, uint8_t attr) {
  // The last used column of a one-row rectangle, before it is cleared: the
  // plain stream can only blank it by writing over it.
  int lastUsed = 0;
  if (rect.top == rect.bottom) {
    for (int c = rect.left; c <= rect.right; ++c) {
      if (!IsBlank(Copy(rect.top, c))) lastUsed = c;
    }
  }
  const int height = rect.bottom - rect.top + 1;
  const int keep = lines == 0 ? 0 : height - lines;
  for (int i = 0; i < height; ++i) {
    for (int c = rect.left; c <= rect.right; ++c) {
      Copy(rect.top + i, c) = i < keep ? Copy(rect.top + i + lines, c) : Cell{' ', attr};
    }
  }
  if (ansi_) {
    ScrollAnsi(rect, lines, attr);
  } else {
    ScrollPlain(rect, lines, lastUsed);
  }
}

void CallerStream::SetRegion(int top, int bottom) {
  if (regionTop_ == top && regionBottom_ == bottom) return;
  if (top == 1 && bottom == kScreenRows) {
    Emit("\x1b[r");
  } else {
    Emit("\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r");
  }
  regionTop_ = top;
  regionBottom_ = bottom;
  row_ = column_ = 0;  // setting the region homes the cursor on some terminals
}

void CallerStream::ScrollAnsi(const Rect& rect, int lines, uint8_t attr) {
  const bool fullWidth = rect.left == 1 && rect.right == kScreenColumns;
  if (lines == 0) {
    if (fullWidth) {
      // Erase the whole screen when nothing outside the rectangle would be lost.
      bool restBlank = true;
      for (int r = 1; r <= kScreenRows && restBlank; ++r) {
        if (r >= rect.top && r <= rect.bottom) continue;
        for (int c = 1; c <= kScreenColumns; ++c) {
          const Cell& cell = Copy(r, c);
          if (!IsBlank(cell) || Background(cell.attr) != Background(attr)) {
            restBlank = false;
            break;
          }
        }
      }
      if (restBlank) {
        SetAttribute(attr);
        Emit("\x1b[2J");
        row_ = column_ = 0;  // ANSI.SYS homes the cursor, a VT100 does not
        for (int r = 1; r <= kScreenRows; ++r) {
          for (int c = 1; c <= kScreenColumns; ++c) Copy(r, c) = Cell{' ', attr};
        }
        return;
      }
    }
    if (rect.right == kScreenColumns) {
      for (int r = rect.top; r <= rect.bottom; ++r) {
        MoveAnsi(r, rect.left);
        SetAttribute(attr);
        Emit("\x1b[K");
      }
      return;
    }
    for (int r = rect.top; r <= rect.bottom; ++r) {
      for (int c = rect.left; c <= rect.right; ++c) SendCell(r, c);
    }
    return;
  }
  if (fullWidth) {
    SetRegion(rect.top, rect.bottom);
    MoveAnsi(rect.bottom, row_ == rect.bottom && column_ != 0 ? column_ : 1);
    SetAttribute(attr);  // the new lines take the current background
    for (int i = 0; i < lines; ++i) Emit("\n");
    return;
  }
  // A narrow rectangle has no terminal scroll: redraw it.
  for (int r = rect.top; r <= rect.bottom; ++r) {
    for (int c = rect.left; c <= rect.right; ++c) SendCell(r, c);
  }
}

void CallerStream::ScrollPlain(const Rect& rect, int lines, int lastUsed) {
  if (lines == 0) {
    if (rect.top == rect.bottom) {
      // One line (clear to the line's end): blank what the caller has there.
      if (lastUsed < rect.left || row_ != rect.top) return;
      MovePlain(rect.top, rect.left);
      for (int c = rect.left; c <= lastUsed; ++c) Emit(" ");
      column_ = lastUsed + 1;
      return;
    }
    Emit("\f");
    for (auto& row : copy_) row.fill(Cell{' ', 0x07});
    row_ = rect.top;
    column_ = rect.left;
    return;
  }
  if (row_ == rect.bottom) {
    for (int i = 0; i < lines; ++i) Emit("\n");
  }
}

}  // namespace korvante
