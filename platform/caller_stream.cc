// The caller's view of the screen: ANSI-BBS or plain text produced from the
// screen model's BIOS calls, sending only what changed.
#include "platform/caller_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/cp437.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvante {
namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// the ANSI order of SGR 30-37.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsBlank(const Cell& cell) { return PrintableGlyph(cell.ch) == ' '; }
int Background(int attr) { return (attr >> 4) & 7; }

// A count or position (0-999) in decimal, straight onto the output.
template <typename Out>
void AppendNumber(Out& out, int n) {
  char digits[4];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && length < 4);
  while (length > 0) out.push_back(digits[--length]);
}

// The glyphs as the terminal gets them into out (room for count): sixteen
// (or eight) at a time while none of them is a control code.
void PutGlyphs(char* out, const uint8_t* chars, int count) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    // A byte is a control code when it is at most 1Fh (its unsigned minimum
    // with 1Fh is itself) or is 7Fh.
    const __m128i controls =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, lastControl), x), _mm_cmpeq_epi8(x, del));
    if (_mm_movemask_epi8(controls) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    } else {
      for (int k = i; k < i + 16; ++k) out[k] = static_cast<char>(PrintableGlyph(chars[k]));
    }
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  for (; i + 8 <= count; i += 8) {
    uint64_t x;
    std::memcpy(&x, chars + i, sizeof x);
    const uint64_t below = (x - kOnes * 0x20) & ~x & kHighs;  // a byte under 20h
    const uint64_t y = x ^ (kOnes * 0x7F);
    const uint64_t del = (y - kOnes) & ~y & kHighs;  // a 7Fh byte
    if ((below | del) == 0) {
      std::memcpy(out + i, &x, sizeof x);
    } else {
      for (int k = i; k < i + 8; ++k) out[k] = static_cast<char>(PrintableGlyph(chars[k]));
    }
  }
  if (i < count && count >= 8) {
    // The last few: the word that ends the run, over glyphs already done.
    i = count - 8;
    uint64_t x;
    std::memcpy(&x, chars + i, sizeof x);
    const uint64_t below = (x - kOnes * 0x20) & ~x & kHighs;
    const uint64_t y = x ^ (kOnes * 0x7F);
    const uint64_t del = (y - kOnes) & ~y & kHighs;
    if ((below | del) == 0) {
      std::memcpy(out + i, &x, sizeof x);
      return;
    }
  }
  for (; i < count; ++i) out[i] = static_cast<char>(PrintableGlyph(chars[i]));
}

// The SGR sequence into out (room for kSgrMax bytes); returns its length.
constexpr size_t kSgrMax = 16;  // ESC [ 0;1;5;97;47 m is the longest
size_t FormatSgr(char* out, uint8_t attr, int previous, bool brightCodes) {
  if (previous == attr) return 0;
  size_t n = 2;
  auto add = [out, &n](int code) {
    if (n != 2) out[n++] = ';';
    if (code >= 10) out[n++] = static_cast<char>('0' + code / 10);
    out[n++] = static_cast<char>('0' + code % 10);
  };
  const int fg = kAnsiColour[attr & 7];
  const int bg = kAnsiColour[(attr >> 4) & 7];
  const bool bright = (attr & 0x08) != 0;
  const bool blink = (attr & 0x80) != 0;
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
  if (n == 2) return 0;
  out[0] = '\x1b';
  out[1] = '[';
  out[n++] = 'm';
  return n;
}

}  // namespace

std::string SgrSequence(uint8_t attr, int previous, bool brightCodes) {
  char bytes[kSgrMax];
  return std::string(bytes, FormatSgr(bytes, attr, previous, brightCodes));
}

uint8_t PrintableGlyph(uint8_t ch) { return ch < 0x20 || ch == 0x7F ? ' ' : ch; }

void CallerStream::Pending::Grow(size_t n) {
  const size_t capacity = std::max(capacity_ * 2, size_ + n);
  std::unique_ptr<char[]> bytes(new char[capacity]);
  if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

CallerStream::CallerStream(Sink sink) : sink_(std::move(sink)) {}

void CallerStream::SetAnsi(bool ansi) {
  if (ansi == ansi_) return;
  ansi_ = ansi;
  Reset();
}

void CallerStream::SendBuffer() {
  // Once the line is gone the bytes are simply forgotten.
  if (!dropped_ && sink_ && !buffer_.empty()) {
    const std::string_view bytes = buffer_.view();
    if (utf8_ && std::any_of(bytes.begin(), bytes.end(),
                             [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) {
      utf8Bytes_.clear();
      AppendCp437AsUtf8(bytes, &utf8Bytes_);
      sink_(utf8Bytes_);
    } else {
      sink_(bytes);
    }
  }
  buffer_.clear();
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
    PayCr();
  }
  SendBuffer();
}

void CallerStream::Reset() {
  row_ = column_ = 0;
  wrapRow_ = 0;
  phantom_ = false;
  crOwed_ = false;
  attr_ = -1;
  regionTop_ = regionBottom_ = 0;
}

void CallerStream::Release() {
  // A region this stream set is taken back: the whole screen scrolls again.
  if (ansi_ && regionTop_ != 0 && (regionTop_ != 1 || regionBottom_ != kScreenRows)) {
    Emit("\x1b[r");
    row_ = column_ = 0;
    wrapRow_ = 0;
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
  if (attr == attr_) return;
  // A listing switches among a few colours: their sequences are kept.
  SgrMemo& memo = sgrMemo_[static_cast<size_t>(attr * 5 + attr_ + 1) % sgrMemo_.size()];
  if (memo.previous != attr_ || memo.attr != attr) {
    static_assert(sizeof memo.bytes >= kSgrMax);
    memo.length = static_cast<uint8_t>(FormatSgr(memo.bytes, attr, attr_, false));
    memo.previous = static_cast<int16_t>(attr_);
    memo.attr = attr;
  }
  // The whole memo is copied, the sequence's length kept.
  std::memcpy(buffer_.Room(sizeof memo.bytes), memo.bytes, sizeof memo.bytes);
  buffer_.Added(memo.length);
  attr_ = attr;
}

void CallerStream::MoveAnsi(int row, int column) {
  if (row == row_ && column == column_) return;
  if (row == row_ && column_ != 0) {
    if (column == 1) {
      buffer_.push_back('\r');
    } else if (column == column_ - 1) {
      buffer_.push_back('\b');
    } else if (column > column_) {
      buffer_.append("\x1b[", 2);
      if (column - column_ != 1) AppendNumber(buffer_, column - column_);
      buffer_.push_back('C');
    } else {
      buffer_.append("\x1b[", 2);
      AppendNumber(buffer_, column_ - column);
      buffer_.push_back('D');
    }
  } else if (column == 1 && row == row_ + 1 && column_ != 0 && regionTop_ != 0 &&
             row_ != regionBottom_ && row_ < kScreenRows) {
    // The next line's start: a line end, where the line feed cannot scroll.
    if (column_ != 1) buffer_.push_back('\r');
    buffer_.push_back('\n');
  } else if (row == 1 && column == 1) {
    buffer_.append("\x1b[H", 3);
  } else {
    buffer_.append("\x1b[", 2);
    AppendNumber(buffer_, row);
    if (column != 1) {
      buffer_.push_back(';');
      AppendNumber(buffer_, column);
    }
    buffer_.push_back('H');
  }
  row_ = row;
  column_ = column;
  wrapRow_ = 0;
  if (buffer_.size() >= kFlushAt) SendBuffer();
}

void CallerStream::MovePlain(int row, int column) {
  if (row_ == 0 || column_ == 0) {  // nothing known: take the model's word
    row_ = row;
    column_ = column;
    phantom_ = false;
    crOwed_ = false;
    return;
  }
  if (row == row_ && column == column_) return;
  if (row < row_) {  // plain text cannot go up: stay on this line
    row = row_;
  }
  if (row > row_) {
    // A line end is CR LF, whatever the column: the CR the model asked for
    // first goes out here, once.
    buffer_.push_back('\r');
    buffer_.append(static_cast<size_t>(row - row_), '\n');
    row_ = row;
    column_ = 1;
    phantom_ = false;
    crOwed_ = false;
  }
  if (column == column_) return;
  if (column == 1) {
    // Held back: a line feed may follow, which sends it with it.
    column_ = 1;
    crOwed_ = true;
    return;
  }
  PayCr();
  if (column < column_) {
    buffer_.append(static_cast<size_t>(column_ - column), '\b');
  } else {
    // Forward: repeat what the caller already has in those cells.
    for (int c = column_; c < column && c <= kScreenColumns; ++c) {
      buffer_.push_back(
          static_cast<char>(row_ <= kScreenRows ? PrintableGlyph(copy_.At(row_, c).ch) : ' '));
    }
  }
  column_ = column;
  phantom_ = false;
  if (buffer_.size() >= kFlushAt) SendBuffer();
}

void CallerStream::PayCr() {
  if (!crOwed_) return;
  buffer_.push_back('\r');
  crOwed_ = false;
}

void CallerStream::AfterGlyph(int row, int column) {
  if (column < kScreenColumns) {
    column_ = column + 1;
  } else if (ansi_) {
    // A terminal now waits to wrap (or has wrapped): position explicitly next.
    row_ = column_ = 0;
    wrapRow_ = row;
  } else {
    // Plain text has no positioning: the terminal's own wrap takes the next
    // glyph to the next line's start, which is where the console goes.
    row_ = row + 1;
    column_ = 1;
    phantom_ = true;
  }
  if (buffer_.size() >= kFlushAt) SendBuffer();
}

void CallerStream::SendCell(int row, int column) {
  const Cell& cell = copy_.At(row, column);
  if (ansi_) {
    MoveAnsi(row, column);
    SetAttribute(cell.attr);
  } else {
    MovePlain(row, column);
    PayCr();
    phantom_ = false;
  }
  buffer_.push_back(static_cast<char>(PrintableGlyph(cell.ch)));
  AfterGlyph(row, column);
}

void CallerStream::OnCursor(int row, int column) {
  modelRow_ = row;
  modelColumn_ = column;
  if (!ansi_) MovePlain(row, column);
}

void CallerStream::OnGlyph(int row, int column, uint8_t ch, uint8_t attr) {
  if (echoedByCaller_) {
    // The caller's terminal shows it already, where it was typed: taken as
    // shown, never sent again. A line typed ahead was shown elsewhere, so
    // with ANSI the caller's cursor is unknown and the next output places
    // itself; plain text cannot, and counts on the echo having moved it.
    copy_.At(row, column) = Cell{ch, attr_ >= 0 ? static_cast<uint8_t>(attr_) : attr};
    if (ansi_) {
      row_ = column_ = 0;
      wrapRow_ = 0;
    } else {
      row_ = row;
      crOwed_ = phantom_ = false;
      AfterGlyph(row, column);
    }
    return;
  }
  copy_.At(row, column) = Cell{ch, attr};
  if (ansi_ && row == row_ && column == column_ && attr == attr_) {
    // The common case: the next glyph of a run in one colour.
    buffer_.push_back(static_cast<char>(PrintableGlyph(ch)));
    AfterGlyph(row, column);
    return;
  }
  SendCell(row, column);
}

void CallerStream::OnGlyphs(int row, int column, const uint8_t* chars, int count, uint8_t attr) {
  count = std::min(count, kScreenColumns - column + 1);
  if (count <= 0) return;
  copy_.WriteRun(row, column, chars, count, attr);
  // One move and one colour for the run; its glyphs follow one another.
  if (ansi_) {
    if (row != row_ || column != column_) MoveAnsi(row, column);
    if (attr != attr_) SetAttribute(attr);
  } else {
    MovePlain(row, column);
    PayCr();
    phantom_ = false;
  }
  PutGlyphs(buffer_.Room(static_cast<size_t>(count)), chars, count);
  buffer_.Added(static_cast<size_t>(count));
  AfterGlyph(row, column + count - 1);
}

void CallerStream::OnBell() { EmitByte('\a'); }

void CallerStream::OnDirect(int, int, uint8_t, uint8_t) {
  // Video memory is the local screen's alone.
}

void CallerStream::OnScroll(const Rect& rect, int lines, uint8_t attr) {
  // The last used column of a one-row rectangle, before it is cleared: the
  // plain stream can only blank it by writing over it.
  int lastUsed = 0;
  if (!ansi_ && rect.top == rect.bottom) {
    for (int c = rect.left; c <= rect.right; ++c) {
      if (!IsBlank(copy_.At(rect.top, c))) lastUsed = c;
    }
  }
  copy_.ScrollUp(rect, lines, Cell{' ', attr});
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
    buffer_.append("\x1b[", 2);
    AppendNumber(buffer_, top);
    buffer_.push_back(';');
    AppendNumber(buffer_, bottom);
    buffer_.push_back('r');
  }
  regionTop_ = top;
  regionBottom_ = bottom;
  row_ = column_ = 0;  // setting the region homes the cursor on some terminals
  wrapRow_ = 0;
}

void CallerStream::ScrollAnsi(const Rect& rect, int lines, uint8_t attr) {
  const bool fullWidth = rect.left == 1 && rect.right == kScreenColumns;
  if (lines == 0) {
    if (fullWidth) {
      // Erase the whole screen when nothing outside the rectangle would be lost.
      bool restBlank = true;
      for (int r = 1; r <= kScreenRows && restBlank; ++r) {
        if (r >= rect.top && r <= rect.bottom) continue;
        const Cell* cells = copy_.Row(r);
        for (int c = 0; c < kScreenColumns; ++c) {
          if (!IsBlank(cells[c]) || Background(cells[c].attr) != Background(attr)) {
            restBlank = false;
            break;
          }
        }
      }
      if (restBlank) {
        SetAttribute(attr);
        Emit("\x1b[2J");
        row_ = column_ = 0;  // ANSI.SYS homes the cursor, a VT100 does not
        wrapRow_ = 0;
        copy_.Fill(Cell{' ', attr});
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
    if (row_ == 0 && wrapRow_ == rect.bottom) {
      // Waiting to wrap at the region's bottom: CR keeps the row on any
      // terminal, and the line feed below scrolls.
      buffer_.push_back('\r');
      row_ = rect.bottom;
      column_ = 1;
      wrapRow_ = 0;
    } else {
      // Anywhere on the bottom row will do; where the model's cursor is
      // saves a move after the scroll.
      int column = 1;
      if (modelRow_ == rect.bottom) {
        column = modelColumn_;
      } else if (row_ == rect.bottom && column_ != 0) {
        column = column_;
      }
      MoveAnsi(rect.bottom, column);
    }
    // The new lines take the terminal's current background; the foreground
    // of a blank line cannot be seen.
    if (attr_ < 0 || Background(attr_) != Background(attr)) SetAttribute(attr);
    buffer_.append(static_cast<size_t>(lines), '\n');
    if (buffer_.size() >= kFlushAt) SendBuffer();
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
      PayCr();
      buffer_.append(static_cast<size_t>(lastUsed - rect.left + 1), ' ');
      column_ = lastUsed + 1;
      phantom_ = false;
      if (buffer_.size() >= kFlushAt) SendBuffer();
      return;
    }
    // A form feed clears a teletype's screen; some terminals take it as a
    // line feed only, so a CR follows to be sure of the column either way.
    Emit("\f\r");
    copy_.Fill(Cell{' ', 0x07});
    row_ = rect.top;
    column_ = 1;
    phantom_ = false;
    crOwed_ = false;
    return;
  }
  if (phantom_ && row_ == rect.bottom + 1) {
    // The glyph in column 80 of the bottom row: the terminal's own wrap
    // scrolls when the next glyph comes.
    row_ = rect.bottom;
    return;
  }
  if (row_ == rect.bottom) {
    // CR LF as on any other line; the model's column is restored after.
    buffer_.push_back('\r');
    buffer_.append(static_cast<size_t>(lines), '\n');
    column_ = 1;
    phantom_ = false;
    crOwed_ = false;
    if (buffer_.size() >= kFlushAt) SendBuffer();
  }
}

}  // namespace korvante
