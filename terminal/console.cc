// The console layer: window, cursor and colour kept over the BIOS video calls
// of the node's screen, and the keyboard with its pending scan code.
//
// Ctrl-Break on the local keyboard has no counterpart on the host: the
// terminal is raw, so Ctrl-C simply arrives as key code 3 and is handled by
// the callers that look for it (CheckAbort).
#include "terminal/console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "platform/exit.h"
#include "platform/screen.h"

namespace korvante {

namespace {

struct ConsoleState {
  Rect window;  // screen positions
  uint8_t attr = 0x07;
  bool directVideo = false;
  std::optional<uint8_t> pendingScan;
  // Keys typed before a child program ran, given out before the platform's.
  std::deque<KeyPress> heldKeys;
};

ConsoleState gConsole;
// Rows that have left the window since the program started: one per scroll,
// a whole window for a clear or a new window. Never reset, so a page start
// taken before a module start stays in the past.
uint64_t gRowsScrolled = 0;

Screen& Scr() { return CurrentPlatform().screen(); }

// One row down; at the window's bottom the window scrolls instead.
void LineFeed(Screen& screen, const ConsoleState& s) {
  int row = screen.CursorRow();
  if (row < s.window.bottom) {
    screen.SetCursor(row + 1, screen.CursorColumn());
  } else {
    screen.ScrollUp(s.window, 1, s.attr);
    ++gRowsScrolled;
  }
}

// The cursor may have been left outside the window by a caller that changed
// the window; output always starts inside it.
void KeepCursorInWindow(Screen& screen, const ConsoleState& s) {
  int row = std::clamp(screen.CursorRow(), s.window.top, s.window.bottom);
  int column = std::clamp(screen.CursorColumn(), s.window.left, s.window.right);
  if (row != screen.CursorRow() || column != screen.CursorColumn()) {
    screen.SetCursor(row, column);
  }
}

constexpr uint32_t kControlCodes = (1u << '\r') | (1u << '\n') | (1u << '\b') | (1u << 7);
bool IsControl(uint8_t ch) { return ch < 14 && ((kControlCodes >> ch) & 1) != 0; }

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of each byte of x that is a control code. The lowest one
// marked is always exact (a byte above a match may be marked falsely), which
// is all a search for the first needs.
uint64_t ControlBytes(uint64_t x) {
  auto zeros = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return zeros(x ^ (kOnes * '\r')) | zeros(x ^ (kOnes * '\n')) | zeros(x ^ (kOnes * '\b')) |
         zeros(x ^ (kOnes * 7));
}

// The end of the run of glyphs from text[begin] on, at most limit long,
// looked for eight bytes at a time.
size_t RunEnd(const uint8_t* text, size_t begin, size_t end, size_t limit) {
  end = std::min(end, begin + limit);
  size_t i = begin;
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t x;
    for (; i + 8 <= end; i += 8) {
      std::memcpy(&x, text + i, sizeof x);
      if (const uint64_t marks = ControlBytes(x))
        return i + static_cast<size_t>(std::countr_zero(marks) / 8);
    }
    if (i < end && end - begin >= 8) {
      // The last few bytes, in the word that ends the run: its first bytes
      // are glyphs already passed, which mark nothing.
      const size_t at = end - 8;
      std::memcpy(&x, text + at, sizeof x);
      if (const uint64_t marks = ControlBytes(x))
        return at + static_cast<size_t>(std::countr_zero(marks) / 8);
      return end;
    }
  }
  while (i < end && !IsControl(text[i])) ++i;
  return i;
}

// The cursor after a glyph in column: the next column, or past the
// window's right edge the next line's start.
void Advance(Screen& screen, const ConsoleState& s, int column) {
  if (column >= s.window.right) {
    screen.SetCursor(screen.CursorRow(), s.window.left);
    LineFeed(screen, s);
  } else {
    screen.SetCursor(screen.CursorRow(), column + 1);
  }
}

void Put(Screen& screen, ConsoleState& s, uint8_t ch) {
  switch (ch) {
    case '\r': screen.SetCursor(screen.CursorRow(), s.window.left); return;
    case '\n': LineFeed(screen, s); return;
    case '\b':
      if (screen.CursorColumn() > s.window.left) {
        screen.SetCursor(screen.CursorRow(), screen.CursorColumn() - 1);
      }
      return;
    case 7: screen.Bell(); return;
    default: break;
  }
  screen.WriteCharAttr(ch, s.attr);
  Advance(screen, s, screen.CursorColumn());
}

}  // namespace

void EndColourRun() {
  SetTextAttribute(0);
  WriteChar(0);
}

void InitConsole() {
  ConsoleState& s = gConsole;
  s = ConsoleState{};
  gRowsScrolled += static_cast<uint64_t>(WindowHeight());
  Scr().SetCursor(s.window.top, s.window.left);
  // The data layer's fatal reports reach the caller like any other line.
  SetReportSink([](std::string_view line) { WriteLine(line); });
}

void SetDirectVideo(bool on) {
  // Kept for the start-up sequence; output always takes the BIOS path, which
  // is the only one the caller sees.
  gConsole.directVideo = on;
}

void Write(std::string_view text) {
  ConsoleState& s = gConsole;
  Screen& screen = Scr();
  KeepCursorInWindow(screen, s);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    if (IsControl(bytes[i])) {
      Put(screen, s, bytes[i++]);
      continue;
    }
    // A run of glyphs as far as the window's right edge goes to the screen
    // at once; the cursor then moves as after its last glyph.
    const int column = screen.CursorColumn();
    const size_t room = static_cast<size_t>(std::max(s.window.right - column + 1, 1));
    const size_t end = RunEnd(bytes, i, text.size(), room);
    const int count = static_cast<int>(end - i);
    screen.WriteRun(bytes + i, count, s.attr);
    Advance(screen, s, column + count - 1);
    i = end;
  }
}

void WriteChar(uint8_t ch) {
  ConsoleState& s = gConsole;
  Screen& screen = Scr();
  KeepCursorInWindow(screen, s);
  Put(screen, s, ch);
}

void WriteLine(std::string_view text) {
  if (!text.empty()) Write(text);
  Write("\r\n");
}

uint8_t TextAttribute() { return gConsole.attr; }

void SetTextAttribute(uint8_t attr) { gConsole.attr = attr; }

void SetTextColor(int c) {
  ConsoleState& s = gConsole;
  uint8_t attr = static_cast<uint8_t>((s.attr & 0x70) | (c & 0x0F));
  if (c > 0x0F) attr |= 0x80;
  s.attr = attr;
}

void SetWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) {
    return;  // as the BIOS-era window call: an impossible window is ignored
  }
  ConsoleState& s = gConsole;
  s.window = Rect{y1, x1, y2, x2};
  gRowsScrolled += static_cast<uint64_t>(WindowHeight());
  Scr().SetCursor(y1, x1);
}

uint64_t RowsScrolled() { return gRowsScrolled; }

int WindowWidth() { return gConsole.window.right - gConsole.window.left + 1; }
int WindowHeight() { return gConsole.window.bottom - gConsole.window.top + 1; }

void ClearWindow() {
  ConsoleState& s = gConsole;
  Screen& screen = Scr();
  screen.ScrollUp(s.window, 0, s.attr);
  screen.SetCursor(s.window.top, s.window.left);
  gRowsScrolled += static_cast<uint64_t>(WindowHeight());
}

void ClearToLineEnd() {
  ConsoleState& s = gConsole;
  Screen& screen = Scr();
  KeepCursorInWindow(screen, s);
  Rect rest{screen.CursorRow(), screen.CursorColumn(), screen.CursorRow(), s.window.right};
  screen.ScrollUp(rest, 0, s.attr);
}

void MoveCursor(int x, int y) {
  ConsoleState& s = gConsole;
  if (x < 1 || y < 1 || x > WindowWidth() || y > WindowHeight()) return;
  Scr().SetCursor(s.window.top + y - 1, s.window.left + x - 1);
}

int CursorColumn() { return Scr().CursorColumn() - gConsole.window.left + 1; }
int CursorRow() { return Scr().CursorRow() - gConsole.window.top + 1; }

void WriteDirect(std::string_view text, int row, int column, uint8_t attr) {
  if (row < 1 || row > kScreenRows || column < 1) return;
  Screen& screen = Scr();
  for (size_t i = 0; i < text.size(); ++i) {
    int c = column + static_cast<int>(i);
    if (c > kScreenColumns) break;
    screen.WriteDirect(row, c, static_cast<uint8_t>(text[i]), attr);
  }
}

void WriteDirectChars(std::string_view text, int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1) return;
  Screen& screen = Scr();
  for (size_t i = 0; i < text.size(); ++i) {
    int c = column + static_cast<int>(i);
    if (c > kScreenColumns) break;
    screen.WriteDirect(row, c, static_cast<uint8_t>(text[i]), screen.At(row, c).attr);
  }
}

bool KeyWaiting() {
  return gConsole.pendingScan.has_value() || !gConsole.heldKeys.empty() ||
         CurrentPlatform().KeyAvailable();
}

namespace {

// The next key: a held one first, then the platform's (sleeping for one).
KeyPress NextKey() {
  ConsoleState& s = gConsole;
  if (!s.heldKeys.empty()) {
    KeyPress key = s.heldKeys.front();
    s.heldKeys.pop_front();
    return key;
  }
  Platform& platform = CurrentPlatform();
  if (!platform.KeyAvailable()) platform.Flush();
  return platform.ReadKey();
}

}  // namespace

uint8_t ReadKeyChar() {
  ConsoleState& s = gConsole;
  if (s.pendingScan) {
    uint8_t scan = *s.pendingScan;
    s.pendingScan.reset();
    return scan;
  }
  KeyPress key = NextKey();
  if (key.ch == 0) {
    s.pendingScan = key.scan;
    return 0;
  }
  return key.ch;
}

KeyPress ReadBiosKey() {
  // The BIOS read knows nothing of a scan code held back by ReadKeyChar; a
  // stale one must not be handed out later as if it were a new key.
  gConsole.pendingScan.reset();
  return NextKey();
}

void DiscardPendingScan() { gConsole.pendingScan.reset(); }

void HoldTypeAhead() {
  Platform& platform = CurrentPlatform();
  while (platform.KeyAvailable()) gConsole.heldKeys.push_back(platform.ReadKey());
}

}  // namespace korvante
