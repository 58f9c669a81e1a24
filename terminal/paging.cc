// The "--more--" pause and the sysop's status line.
#include "terminal/paging.h"

#include <string>
#include <string_view>

#include "bbsdata/config.h"
#include "platform/screen.h"
#include "terminal/console.h"
#include "terminal/input.h"

namespace korvante {

void MorePrompt(uint8_t& counter) {
  SetTextColor(Config().alertColor);
  Write("--more--");
  WaitForKey(true);
  int row = CursorRow();
  MoveCursor(1, row);
  ClearToLineEnd();
  MoveCursor(1, row);
  counter = 0;
}

namespace {

// Letter when off, letter when on, for the six flag columns.
constexpr char kFlagLetters[] = "sSaAcCnNlL I";

char FlagLetter(int pair, bool on) { return kFlagLetters[pair * 2 + (on ? 1 : 0)]; }

// Padded to its width and cut to it: every field keeps its columns, so the
// minutes-used refresh at columns 57-60 always lands in its own field.
std::string FieldRight(std::string_view s, size_t width) { return PadRight(s, width).substr(0, width); }
std::string FieldLeft(std::string_view s, size_t width) { return PadLeft(s, width).substr(0, width); }

}  // namespace

void DrawStatusLine(const UserRecord& user) {
  const SystemConfig& config = Config();
  std::string text = " User: ";
  text += FieldRight(user.userName(), 26);
  text += "Access: ";
  text += FieldLeft(NumberText(user.userLevel()), 3);
  text += "/";
  text += FieldLeft(NumberText(user.fileLevel()), 3);
  text += "  Time: ";
  text += FieldLeft(NumberText(config.timeLimit - MinutesLeft()), 4);
  text += "/";
  text += FieldLeft(NumberText(config.timeLimit), 4);
  text += " Node ";
  text += FieldRight(NumberText(config.nodeNumber), 3);
  text += FlagLetter(0, config.statusFlagS != 0);
  text += FlagLetter(1, config.statusFlagA != 0);
  text += FlagLetter(2, config.statusFlagC != 0);
  text += FlagLetter(3, config.statusFlagN != 0);
  text += FlagLetter(4, false);
  text += FlagLetter(5, config.statusFlagI != 0);
  WriteDirect(text, kScreenRows, 1, config.barAttribute());
  SetWindow(1, 1, kScreenColumns, kScreenRows - 1);
}

}  // namespace korvante
