// Bytes from the caller's line to BIOS key presses: Enter in its line-end
// forms, DEL as backspace, the arrow keys, a lone Escape.
#include "platform/key_decoder.h"

namespace korvante {
namespace {

constexpr uint8_t kEsc = 27;
// A terminal's longest sequence worth waiting for; anything longer is noise.
constexpr size_t kMaxSequence = 12;

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  for (char c : bytes) Feed(static_cast<uint8_t>(c));
}

void KeyDecoder::Feed(uint8_t byte) {
  if (!utf8_) {
    FeedCp437(byte);
    return;
  }
  std::string codes;
  utf8Reader_.Feed(byte, &codes);
  for (char c : codes) FeedCp437(static_cast<uint8_t>(c));
}

void KeyDecoder::FeedCp437(uint8_t byte) {
  if (sequence_.empty()) {
    FeedPlain(byte);
    return;
  }
  // Inside ESC ...
  if (sequence_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      sequence_.push_back(static_cast<char>(byte));
      return;
    }
    // ESC then something else: the Escape key, then that byte on its own.
    sequence_.clear();
    keys_.push_back(KeyPress{kEsc, 0});
    FeedPlain(byte);
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {  // final byte of the sequence
    EndSequence(byte);
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F && sequence_.size() < kMaxSequence && sequence_[1] == '[') {
    sequence_.push_back(static_cast<char>(byte));  // parameter or intermediate
    return;
  }
  // Not a sequence after all: give what came as keys.
  std::string cut = sequence_;
  sequence_.clear();
  keys_.push_back(KeyPress{kEsc, 0});
  for (size_t i = 1; i < cut.size(); ++i) FeedPlain(static_cast<uint8_t>(cut[i]));
  FeedCp437(byte);
}

void KeyDecoder::EndSequence(uint8_t final) {
  const std::string params = sequence_.substr(2);
  sequence_.clear();
  uint8_t scan = 0;
  if (params.empty() || params == "1") {
    switch (final) {
      case 'A': scan = kScanUp; break;
      case 'B': scan = kScanDown; break;
      case 'C': scan = kScanRight; break;
      case 'D': scan = kScanLeft; break;
      case 'H': scan = kScanHome; break;
      case 'F': scan = kScanEnd; break;
      default: break;
    }
  } else if (final == '~') {
    if (params == "1" || params == "7") scan = kScanHome;
    if (params == "4" || params == "8") scan = kScanEnd;
    if (params == "2") scan = kScanInsert;
    if (params == "3") scan = kScanDelete;
  }
  // Sequences without a key of their own (reports, function keys the door
  // has no use for) are dropped rather than typed as text.
  if (scan != 0) keys_.push_back(KeyPress{0, scan});
}

void KeyDecoder::FeedPlain(uint8_t byte) {
  if (afterCr_) {
    afterCr_ = false;
    if (byte == '\n' || byte == 0) return;
  }
  switch (byte) {
    case '\r':
      keys_.push_back(KeyPress{13, 0});
      afterCr_ = true;
      break;
    case '\n':
      // A line end of its own (a client sending bare LF): Enter too.
      keys_.push_back(KeyPress{13, 0});
      break;
    case 127: keys_.push_back(KeyPress{8, 0}); break;
    case kEsc: sequence_.assign(1, static_cast<char>(kEsc)); break;
    case 0:
      // Line padding: as a key (0, 0) it would pass for an extended key.
      break;
    default: keys_.push_back(KeyPress{byte, 0}); break;
  }
}

void KeyDecoder::Timeout() {
  if (sequence_.empty()) return;
  std::string cut = sequence_;
  sequence_.clear();
  keys_.push_back(KeyPress{kEsc, 0});
  for (size_t i = 1; i < cut.size(); ++i) FeedPlain(static_cast<uint8_t>(cut[i]));
}

KeyPress KeyDecoder::Take() {
  if (keys_.empty()) return KeyPress{};
  KeyPress key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::Clear() {
  keys_.clear();
  sequence_.clear();
  afterCr_ = false;
  utf8Reader_.Clear();
}

}  // namespace korvante
