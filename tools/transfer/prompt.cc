// Line editing at the transfer program's prompts.
#include "tools/transfer/prompt.h"

#include <algorithm>
#include <vector>

namespace korvante::transfer_program {

// Sends text to the caller and gathers one edited line from the bytes that come back. ReadAnswer
// puts its prompt and its echo through Say, so both get CR LF ends. What was typed past an Enter
// goes back to the CallerLine, which also carries the CR mark from one answer to the next.
bool Say(CallerLine& line, const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n')
      out += "\r\n";
    else
      out.push_back(c);
  }
  return line.WriteAll(out);
}

Answer ReadAnswer(CallerLine& line, const std::string& prompt, uint64_t idleMs, uint64_t deadlineMs,
                  std::string* text, size_t maxLength) {
  text->clear();
  if (!Say(line, prompt)) return Answer::kLost;
  uint64_t lastKey = NowMs();
  // The rest of an escape sequence: ESC, then '[' or 'O', then up to the
  // final byte (a letter or '~').
  int escape = 0;
  std::vector<uint8_t> bytes;
  for (;;) {
    if (StopSignalled()) return Answer::kStopped;
    uint64_t now = NowMs();
    if (now >= deadlineMs) return Answer::kTimeUp;
    if (now >= lastKey + idleMs) return Answer::kIdle;
    // The checks above keep both differences above zero; the 1000 ms cap lets a stop request be
    // noticed even when the caller types nothing.
    int timeout =
        static_cast<int>(std::min({deadlineMs - now, lastKey + idleMs - now, uint64_t{1000}}));
    bytes.clear();
    CallerLine::Wait w = line.Read(&bytes, timeout);
    if (w == CallerLine::Wait::kLost) return Answer::kLost;
    if (w != CallerLine::Wait::kData) continue;
    lastKey = NowMs();
    std::string echo;
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint8_t c = bytes[i];
      // The state outlives a read, so a split arrow key is still dropped: ESC [ A takes it through
      // 1, 2 and 0.
      if (escape == 1) {
        escape = (c == '[' || c == 'O') ? 2 : 0;
        continue;
      }
      if (escape == 2) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~') escape = 0;
        continue;
      }
      if (line.enterEndedWithCr() && (c == '\n' || c == 0)) {
        line.NoteEnterEndedWithCr(false);  // the rest of the last Enter
        continue;
      }
      line.NoteEnterEndedWithCr(false);
      if (c == '\r' || c == '\n') {
        line.NoteEnterEndedWithCr(c == '\r');
        size_t next = i + 1;
        if (c == '\r' && next < bytes.size() && (bytes[next] == '\n' || bytes[next] == 0)) {
          ++next;
          line.NoteEnterEndedWithCr(false);
        }
        // With "ab", CR, "cd" in one read, next is 3 and "cd" waits for the next Read.
        line.Unread(std::span<const uint8_t>(bytes).subspan(next));
        echo += '\n';  // Say sends it as CR LF
        return Say(line, echo) ? Answer::kLine : Answer::kLost;
      }
      if (c == 0x1b) {
        escape = 1;
      } else if (c == 8 || c == 127) {
        if (!text->empty()) {
          text->pop_back();
          echo += "\b \b";
        }
      } else if (c == 0x15 || c == 0x18) {
        // Erases by the old length, so this must come before the clear.
        for (size_t n = text->size(); n > 0; --n) echo += "\b \b";
        text->clear();
      } else if (c >= 32 && text->size() < maxLength) {
        // A character past maxLength is neither stored nor echoed, keeping screen and text alike.
        text->push_back(static_cast<char>(c));
        echo.push_back(static_cast<char>(c));
      }
    }
    if (!echo.empty() && !Say(line, echo)) return Answer::kLost;
  }
}

}  // namespace korvante::transfer_program
