// One line from the caller, echoed as typed, with backspace editing.
#include "terminal/line_editor.h"

#include "platform/platform.h"
#include "terminal/console.h"
#include "terminal/input.h"

namespace korvante {

void ReadLine(std::string& text, uint8_t max, bool upper) {
  WaitEnd end = WaitEnd::kKey;
  if (!TryReadLine(text, max, upper, &end)) EndSession(end);
}

bool TryReadLine(std::string& text, uint8_t max, bool upper, WaitEnd* end) {
  std::string line;
  // A UTF-8 caller's letters and symbols outside ASCII arrive as their code
  // page 437 codes and are typed text; from a code page 437 line such bytes
  // stay ignored, as they always were.
  const bool utf8 = CurrentPlatform().CallerUtf8();
  for (;;) {
    *end = AwaitKey(false);
    if (*end != WaitEnd::kKey) {
      text.clear();
      return false;
    }
    uint8_t ch = ReadBiosKey().ch;  // an extended key gives 0 and is ignored
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
    if ((ch >= 32 && ch <= 126) || (ch >= 128 && ch <= 254 && utf8)) {
      if (line.size() < max) {
        line.push_back(static_cast<char>(ch));
        CurrentPlatform().BeginEcho();
        WriteChar(ch);
        CurrentPlatform().EndEcho();
      }
    } else if (ch == 8) {
      if (!line.empty()) {
        line.pop_back();
        Write("\b \b");
      }
    } else if (ch == 13 || ch == 27) {
      break;
    }
  }
  text = TrimBlanks(line);
  return true;
}

}  // namespace korvante
