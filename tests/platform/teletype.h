// Teletype output on the screen model, the way the console drives the BIOS:
// glyphs by function 09h and cursor moves, line feed scrolling the window at
// its bottom, wrap after the window's last column.
#pragma once

#include <string_view>

#include "platform/screen.h"

namespace korvante::test {

struct Teletype {
  Screen& screen;
  Rect window{1, 1, 24, 80};
  uint8_t attr = 0x07;

  void LineFeed() {
    const int r = screen.CursorRow();
    const int c = screen.CursorColumn();
    if (r < window.bottom) {
      screen.SetCursor(r + 1, c);
    } else {
      screen.ScrollUp(window, 1, attr);
      screen.SetCursor(r, c);
    }
  }
  void Put(uint8_t ch) {
    const int r = screen.CursorRow();
    const int c = screen.CursorColumn();
    switch (ch) {
      case '\r': screen.SetCursor(r, window.left); return;
      case '\n': LineFeed(); return;
      case 8:
        if (c > window.left) screen.SetCursor(r, c - 1);
        return;
      case 7: screen.Bell(); return;
      default: break;
    }
    screen.WriteCharAttr(ch, attr);
    if (c < window.right) {
      screen.SetCursor(r, c + 1);
    } else {
      screen.SetCursor(r, window.left);
      LineFeed();
    }
  }
  void Write(std::string_view text) {
    for (char ch : text) Put(static_cast<uint8_t>(ch));
  }
  void Clear() {
    screen.ScrollUp(window, 0, attr);
    screen.SetCursor(window.top, window.left);
  }
  void ClearToLineEnd() {
    const int r = screen.CursorRow();
    screen.ScrollUp(Rect{r, screen.CursorColumn(), r, window.right}, 0, attr);
  }
  void StatusLine(std::string_view text, uint8_t statusAttr) {
    int c = 1;
    for (char ch : text) screen.WriteDirect(25, c++, static_cast<uint8_t>(ch), statusAttr);
  }
};

}  // namespace korvante::test
