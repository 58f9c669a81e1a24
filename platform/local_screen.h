// The sysop's view in local mode: the whole 80 x 25 model, status line
// included, drawn on the controlling terminal. Each flush sends only the
// cells that differ from what that terminal already shows.
#pragma once

#include "platform/layer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace korvante {

class LocalScreen : public ScreenObserver {
 public:
  // Where the terminal's bytes go.
  using Sink = std::function<void(std::string_view)>;
  // utf8: translate code page 437 to UTF-8 (the terminal's locale is UTF-8).
  LocalScreen(const Screen& screen, Sink sink, bool utf8);

  // Draws what changed since the last flush, then places the cursor.
  void Flush();
  // The terminal's content is unknown (a child drew on it): redraw it all.
  void Invalidate();
  // Leaves the terminal usable for others: default colours, cursor below
  // the picture.
  void Release();

  // The screen's changes: the flush compares cells, so only a bell is kept.
  void OnCursor(int, int) override {}
  void OnGlyph(int, int, uint8_t, uint8_t) override {}
  void OnScroll(const Rect&, int, uint8_t) override {}
  void OnBell() override { bell_ = true; }
  void OnDirect(int, int, uint8_t, uint8_t) override {}

 private:
  void MoveTo(int row, int column, std::string* out);
  void AppendGlyph(uint8_t ch, std::string* out) const;

  struct Shown {
    uint16_t ch = 0xFFFF;  // 0xFFFF: unknown
    uint16_t attr = 0xFFFF;
  };
  const Screen& screen_;
  Sink sink_;
  bool utf8_;
  bool bell_ = false;
  std::array<std::array<Shown, kScreenColumns>, kScreenRows> shown_{};
  int row_ = 0;  // the terminal's cursor, 0 unknown
  int column_ = 0;
  int attr_ = -1;
};

}  // namespace korvante
