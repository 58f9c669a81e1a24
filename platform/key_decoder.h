// Turns the caller's bytes into BIOS keys: CR LF and CR NUL are one Enter,
// and so is a bare LF; DEL is backspace, ESC [ A-D (and ESC O A-D) are the
// arrow keys, and an ESC that nothing follows in time is the Escape key.
// From a UTF-8 terminal each character is first its code page 437 code.
// Shared by the host and the fake, so tests type exactly what a terminal
// would send.
#pragma once

#include "platform/layer.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/platform.h"

namespace korvante {

// BIOS scan codes of the extended keys the door uses (character code 0).
inline constexpr uint8_t kScanUp = 0x48;
inline constexpr uint8_t kScanDown = 0x50;
inline constexpr uint8_t kScanRight = 0x4D;
inline constexpr uint8_t kScanLeft = 0x4B;
inline constexpr uint8_t kScanHome = 0x47;
inline constexpr uint8_t kScanEnd = 0x4F;
inline constexpr uint8_t kScanInsert = 0x52;
inline constexpr uint8_t kScanDelete = 0x53;

// The caller's bytes turned into BIOS keys: ANSI cursor sequences become
// extended keys, CR LF (or CR NUL) one Enter.
class KeyDecoder {
 public:
  // Takes bytes from the caller; complete keys queue up for Take.
  void Feed(std::string_view bytes);
  void Feed(uint8_t byte);
  // The caller's bytes are UTF-8 (true) or code page 437 (the default).
  void SetUtf8(bool utf8) {
    utf8_ = utf8;
    utf8Reader_.Clear();
  }
  // The rest of an escape sequence did not come in time: a lone ESC is the
  // Escape key; a cut-off sequence gives its bytes as ordinary keys.
  void Timeout();

  // A key is queued.
  bool HasKey() const { return !keys_.empty(); }
  KeyPress Take();                                   // only when HasKey()
  void Push(KeyPress key) { keys_.push_back(key); }  // queues a key as it is
  // An ESC (or the start of a sequence) waits for what follows.
  bool EscapePending() const { return !sequence_.empty(); }
  void Clear();  // forgets queued keys and a sequence begun

 private:
  void FeedCp437(uint8_t byte);
  void FeedPlain(uint8_t byte);
  void EndSequence(uint8_t final);

  std::deque<KeyPress> keys_;
  std::string sequence_;  // ESC and what followed so far
  bool afterCr_ = false;  // an LF or NUL right after CR belongs to it
  bool utf8_ = false;
  Utf8ToCp437 utf8Reader_;
};

}  // namespace korvante
