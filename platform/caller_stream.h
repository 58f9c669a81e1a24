// What the caller's terminal receives: the screen model's BIOS calls turned
// into an ANSI-BBS stream (colours, cursor positioning, erase, scroll) or,
// with ANSI off, into plain text, for a terminal that reads code page 437
// or UTF-8. It keeps its own copy of what the caller
// sees (direct writes never reach it) and sends only what changed.
#pragma once

#include "platform/layer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace korvante {

// The SGR sequence that changes the terminal's attribute from previous
// (-1: unknown) to attr; empty when nothing changes. brightCodes uses 90-97
// for a bright foreground instead of bold.
std::string SgrSequence(uint8_t attr, int previous, bool brightCodes = false);

// A glyph code as a byte a terminal shows as one character cell: control
// codes (which a terminal would act on or swallow) become a blank.
uint8_t PrintableGlyph(uint8_t ch);

// The screen's changes as the caller's bytes: ANSI-BBS sequences, or plain
// text for a caller without ANSI.
class CallerStream : public ScreenObserver {
 public:
  // Where the caller's bytes go.
  using Sink = std::function<void(std::string_view)>;
  explicit CallerStream(Sink sink);

  // ANSI sequences (true) or plain text from now on.
  void SetAnsi(bool ansi);
  bool ansi() const { return ansi_; }
  // The caller's terminal reads UTF-8: each glyph from 80h goes out as its
  // character in UTF-8 (the default is the code page 437 byte).
  void SetUtf8(bool utf8) { utf8_ = utf8; }

  // Sends everything pending; with ANSI the caller's cursor is first put
  // where the model's is, since the caller is about to wait at it.
  void Flush();
  // The caller's screen was drawn behind this stream's back (a child
  // program): cursor, colour and scroll region are unknown from now on.
  void Reset();
  // Hands the terminal back (before a child runs, at the end): the scroll
  // region is reset to the whole screen; everything pending is sent.
  void Release();
  // While on, a glyph written is one the caller's terminal already shows
  // (its own echo of a typed key): it is taken as shown and not sent.
  void SetEchoedByCaller(bool on) { echoedByCaller_ = on; }
  // The line is gone: pending and later output is discarded.
  void Drop();
  bool dropped() const { return dropped_; }  // Drop was called

  // ScreenObserver
  void OnCursor(int row, int column) override;
  void OnGlyph(int row, int column, uint8_t ch, uint8_t attr) override;
  void OnGlyphs(int row, int column, const uint8_t* chars, int count, uint8_t attr) override;
  void OnScroll(const Rect& rect, int lines, uint8_t attr) override;
  void OnBell() override;
  void OnDirect(int row, int column, uint8_t ch, uint8_t attr) override;

 private:
  // The bytes not yet sent. Each piece checks the room it needs and no
  // more; the array grows only if a piece would not fit, which the flush at
  // kFlushAt leaves for the rare long piece.
  class Pending {
   public:
    explicit Pending(size_t capacity) : bytes_(new char[capacity]), capacity_(capacity) {}
    // Room for n bytes at the end, to be taken by Added.
    char* Room(size_t n) {
      if (n > capacity_ - size_) Grow(n);
      return bytes_.get() + size_;
    }
    void Added(size_t n) { size_ += n; }
    void push_back(char c) {
      *Room(1) = c;
      ++size_;
    }
    void append(const char* bytes, size_t n) {
      if (n == 0) return;
      std::memcpy(Room(n), bytes, n);
      size_ += n;
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void append(size_t n, char c) {
      if (n == 0) return;
      std::memset(Room(n), c, n);
      size_ += n;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    std::string_view view() const { return {bytes_.get(), size_}; }

   private:
    void Grow(size_t n);
    std::unique_ptr<char[]> bytes_;
    size_t capacity_;
    size_t size_ = 0;
  };

  void SendBuffer();
  void EmitByte(uint8_t byte) {
    buffer_.push_back(static_cast<char>(byte));
    if (buffer_.size() >= kFlushAt) SendBuffer();
  }
  void Emit(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushAt) SendBuffer();
  }
  void SendCell(int row, int column);  // the copy's cell, at its place
  void AfterGlyph(int row, int column);
  void MoveAnsi(int row, int column);
  void MovePlain(int row, int column);
  void PayCr();
  void SetAttribute(uint8_t attr);
  void SetRegion(int top, int bottom);
  void ScrollAnsi(const Rect& rect, int lines, uint8_t attr);
  void ScrollPlain(const Rect& rect, int lines, int lastUsed);

  // Long listings go out in pieces of about this size; the rest waits for
  // Flush.
  static constexpr size_t kFlushAt = 16384;

  Sink sink_;
  Pending buffer_{kFlushAt + 1024};  // kept, and emptied, once dropped
  bool ansi_ = false;
  bool utf8_ = false;
  bool echoedByCaller_ = false;
  std::string utf8Bytes_;  // the pending bytes as UTF-8, reused
  bool dropped_ = false;
  // The caller's cursor; 0 = unknown (with ANSI also after a glyph in
  // column 80, where a terminal waits to wrap).
  int row_ = 0;
  int column_ = 0;
  // ANSI: the row of that column-80 glyph while the cursor is unknown
  // because of it; 0 otherwise.
  int wrapRow_ = 0;
  // Plain: a glyph went into column 80. row_ and column_ then say where the
  // next glyph lands (the next line's start); the terminal may still be
  // waiting at column 80, which is why every line feed has its CR.
  bool phantom_ = false;
  // Plain: the model went to column 1 and column_ says so, but the CR is
  // not sent yet (a line feed would take it along).
  bool crOwed_ = false;
  int attr_ = -1;      // the caller's attribute, -1 unknown
  int regionTop_ = 0;  // the caller's scroll region, 0 unknown
  int regionBottom_ = 0;
  int modelRow_ = 1;
  int modelColumn_ = 1;
  CellGrid copy_;
  struct SgrMemo {
    int16_t previous = -2;  // no entry yet
    uint8_t attr = 0;
    uint8_t length = 0;
    char bytes[16];
  };
  std::array<SgrMemo, 64> sgrMemo_{};
};

}  // namespace korvante
