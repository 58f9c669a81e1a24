// The one-line command menu. Items form a ring (previous/next as indices into
// the item list); head is where every drawing pass starts.
#include "terminal/menu.h"

#include <vector>

#include "bbsdata/config.h"
#include "terminal/console.h"
#include "terminal/input.h"

namespace korvante {

namespace {

constexpr size_t kNameMax = 15;
constexpr size_t kDescriptionMax = 30;
constexpr size_t kHotKeysMax = 12;

struct MenuItem {
  std::string name;
  std::string description;
  int column = 1;
  size_t previous = 0;
  size_t next = 0;
};

struct MenuState {
  std::vector<MenuItem> items;  // in the order of adding
  size_t head = 0;
  size_t tail = 0;
  std::string hotKeys;
  int nextColumn = 1;
};

MenuState gMenu;

void DrawPlain(const MenuItem& item, bool lastOfPass) {
  SetTextColor(Config().normalColor);
  Write(item.name.substr(0, 1));
  Write(")");
  Write(item.name.substr(1));
  if (!lastOfPass) Write(",");
  Write(" ");
}

void DrawNormal(const MenuItem& item, int promptRow) {
  const SystemConfig& config = Config();
  MoveCursor(item.column, promptRow);
  SetTextColor(config.alertColor);
  Write(" ");
  Write(item.name.substr(0, 1));
  SetTextColor(config.promptColor);
  Write(item.name.substr(1));
  Write(" ");
}

void DrawSelected(const MenuItem& item, int promptRow) {
  const SystemConfig& config = Config();
  SetTextColor(config.alertColor);
  MoveCursor(1, promptRow + 1);
  ClearToLineEnd();
  Write(item.description);
  SetTextAttribute(config.barAttribute());
  MoveCursor(item.column, promptRow);
  Write(" ");
  Write(item.name);
  Write(" ");
  // And back over the code-0 glyph: the menu goes on on this line.
  EndColourRun();
  WriteChar(8);
}

void ListMenu(const MenuState& menu) {
  WriteLine();
  WriteLine();
  size_t at = menu.head;
  for (size_t n = 0; n < menu.items.size(); ++n) {
    const MenuItem& item = menu.items[at];
    WriteLine(PadRightWith(item.name + " ", '.', 20) + " " + item.description);
    at = item.next;
  }
  WriteLine();
  Write("Enter Choice: ");
}

// Extended keys come as scan code + 32; letters count in either case.
uint8_t KeyCode(const KeyPress& key) {
  if (key.ch == 0) return static_cast<uint8_t>(key.scan + 32);
  if (key.ch >= 'a' && key.ch <= 'z') return static_cast<uint8_t>(key.ch - 32);
  return key.ch;
}

}  // namespace

void InitMenu() { gMenu = MenuState{}; }

void AddMenuItem(const std::string& name, const std::string& description) {
  MenuState& menu = gMenu;
  // The hot key is the name's first character and the hot-key string holds
  // twelve: an item without a name, or a thirteenth, cannot be chosen.
  if (name.empty() || menu.hotKeys.size() >= kHotKeysMax) return;
  MenuItem item;
  item.name = name.substr(0, kNameMax);
  item.description = description.substr(0, kDescriptionMax);
  item.column = menu.nextColumn;
  size_t index = menu.items.size();
  if (menu.items.empty()) {
    item.previous = item.next = index;
    menu.head = menu.tail = index;
  } else {
    size_t first = menu.items[menu.tail].next;
    item.previous = menu.tail;
    item.next = first;
    menu.items[menu.tail].next = index;
    menu.items[first].previous = index;
    menu.tail = index;
  }
  menu.nextColumn += static_cast<int>(item.name.size()) + 2;
  menu.hotKeys.push_back(item.name[0]);
  menu.items.push_back(std::move(item));
}

uint8_t MenuPrompt(bool lightbar) {
  MenuState& menu = gMenu;
  if (menu.items.empty()) return 0;

  if (lightbar && WindowHeight() > 1 && CursorRow() >= WindowHeight()) {
    // The description goes on the row below the bar: make room for it.
    WriteLine();
    MoveCursor(1, WindowHeight() - 1);
  }
  size_t current = menu.head;
  const int promptRow = CursorRow();

  size_t at = menu.head;
  for (size_t n = 0; n < menu.items.size(); ++n) {
    const MenuItem& item = menu.items[at];
    if (lightbar) {
      DrawNormal(item, promptRow);
    } else {
      DrawPlain(item, item.next == menu.head);
    }
    at = item.next;
  }
  if (lightbar) {
    DrawSelected(menu.items[current], promptRow);
  } else {
    Write(" (?=Help): ");
  }

  bool chosen = false;
  while (!chosen) {
    WaitForKey(false);
    uint8_t code = KeyCode(ReadBiosKey());
    if (code == 27) {
      if (lightbar) DrawNormal(menu.items[current], promptRow);
      current = menu.tail;
      chosen = true;
    } else if (code == 13) {
      if (!lightbar) current = menu.tail;
      chosen = true;
    } else if (code == 8 || code == 'k') {
      if (lightbar) {
        DrawNormal(menu.items[current], promptRow);
        current = menu.items[current].previous;
      }
    } else if (code == ' ' || code == 'm') {
      if (lightbar) {
        DrawNormal(menu.items[current], promptRow);
        current = menu.items[current].next;
      }
    } else if (code == '?') {
      if (!lightbar) ListMenu(menu);
    } else if (menu.hotKeys.find(static_cast<char>(code)) != std::string::npos) {
      if (lightbar) DrawNormal(menu.items[current], promptRow);
      // The key names at least one item, so this ends within one lap.
      do {
        current = menu.items[current].next;
      } while (static_cast<uint8_t>(menu.items[current].name[0]) != code);
      chosen = true;
    }
    if (lightbar) DrawSelected(menu.items[current], promptRow);
  }

  menu.head = current;
  return static_cast<uint8_t>(menu.hotKeys.find(menu.items[current].name[0]) + 1);
}

void FreeMenu() { gMenu = MenuState{}; }

}  // namespace korvante
