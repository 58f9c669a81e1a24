// The sysop's status line. Every field keeps its columns, so the refresh of
// the minutes used always lands in its own field.
#include "terminal/status_line.h"

#include <cassert>
#include <string>
#include <string_view>

#include "bbsdata/config.h"
#include "platform/screen.h"
#include "terminal/console.h"
#include "terminal/input.h"

namespace korvante {

namespace {

constexpr int kStatusRow = kScreenRows;
// The minutes-used field: the one place its position is written.
constexpr int kMinutesUsedColumn = 57;
constexpr size_t kMinutesUsedWidth = 4;

// Letter when off, letter when on, for the six flag columns.
constexpr char kFlagLetters[] = "sSaAcCnNlL I";

char FlagLetter(int pair, bool on) { return kFlagLetters[pair * 2 + (on ? 1 : 0)]; }

// Padded to its width and cut to it.
std::string FieldRight(std::string_view s, size_t width) {
  return PadRight(s, width).substr(0, width);
}
std::string FieldLeft(std::string_view s, size_t width) {
  return PadLeft(s, width).substr(0, width);
}

std::string MinutesUsedField(int minutes) {
  return FieldLeft(NumberText(minutes), kMinutesUsedWidth);
}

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
  assert(text.size() + 1 == kMinutesUsedColumn);
  text += MinutesUsedField(config.timeLimit - MinutesLeft());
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
  WriteDirect(text, kStatusRow, 1, config.barAttribute());
  SetWindow(1, 1, kScreenColumns, kScreenRows - 1);
}

void ShowMinutesUsed(int minutes) {
  WriteDirectChars(MinutesUsedField(minutes), kStatusRow, kMinutesUsedColumn);
}

}  // namespace korvante
