// The caller names the area that receives this transfer's uploads.
#include "transfer/upload_area.h"

#include <string>

#include "bbsdata/config.h"
#include "bbsdata/file_areas.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/line_editor.h"
#include "terminal/paging.h"
#include "transfer/run_state.h"

namespace korvante {

namespace {

bool UsableArea(const FileArea* area, const UserRecord& user) {
  return area != nullptr && CanAccessArea(area, user) && area->readOnly == 0;
}

// The typed name looked up as FindFileArea does (exact name, else the first
// prefix, else the first substring), among the areas this caller may use:
// an unusable area that matches first never hides a usable one after it.
FileArea* FindUsableArea(const std::string& key, const UserRecord& user) {
  for (FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (area->name == key && UsableArea(area, user)) return area;
  }
  for (FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (area->name.compare(0, key.size(), key) == 0 && UsableArea(area, user)) return area;
  }
  for (FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (area->name.find(key) != std::string::npos && UsableArea(area, user)) return area;
  }
  return nullptr;
}

}  // namespace

FileArea* CurrentUploadArea() {
  // Kept by its FILEDIR.SL2 record: the area list is rebuilt by every
  // new-files list, and a name may stand for two areas.
  return FileAreaByRecord(CurrentRun().uploadAreaRecord);
}

void ShowUploadAreas(const UserRecord& user) {
  const SystemConfig& config = Config();
  WriteLine();
  SetTextAttribute(config.barAttribute());
  Write(" Directory                                            St  Val");
  Write("   Free          ");
  EndColourRun();
  WriteLine();
  SetTextColor(config.normalColor);
  if (config.ansiGraphics == 0) WriteLine(RepeatChar('-', 78));

  // The header's three lines count towards the first page.
  Pager pager(user.pageLength(), 3);
  for (const FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (UsableArea(area, user)) {
      const std::string name = PadRight(area->name, 10);
      const std::string description = PadRight(area->description, 44);
      const std::string figures = PadRight(area->writeOnly != 0 ? "W" : "RW", 4) +
                                  PadRight(RealText(area->valueTenths / 10.0, 3, 1), 6) +
                                  PadLeft(NumberText(area->freeKilobytes) + "k", 4);
      // The pause first, then the abort key, which a key typed during the
      // pause or at once after it reaches before the row.
      pager.BeforeLine(name.size() + description.size() + figures.size());
      if (CheckAbort()) return;
      SetTextColor(config.normalColor);
      Write(name);
      SetTextColor(config.dataColor);
      Write(description);
      SetTextColor(config.normalColor);
      Write(figures);
      WriteLine();
      pager.Count(1);
    }
    pager.PauseIfCounted();
  }
  WriteLine();
}

std::string ChooseUploadArea(const UserRecord& user) {
  CurrentPlatform().nodeState().activity = Activity::kChoosingUploadArea;
  const SystemConfig& config = Config();
  int32_t& areaRecord = CurrentRun().uploadAreaRecord;
  ShowUploadAreas(user);
  std::string typed;
  const FileArea* chosen = nullptr;
  int row = 0;
  do {
    row = CursorRow();
    typed.clear();
    chosen = nullptr;
    areaRecord = 0;
    SetTextColor(config.promptColor);
    Write("Enter Dir Name [? for List]: ");
    SetTextColor(config.subtitleColor);
    ReadLine(typed, 8, true);
    if (typed == "?") {
      WriteLine();
      ShowUploadAreas(user);
    } else if (!typed.empty()) {
      const FileArea* found = FindUsableArea(typed, user);
      if (found != nullptr) {
        chosen = found;
        areaRecord = found->recordNumber;
      } else {
        SetTextColor(config.alertColor);
        WriteLine();
        WriteLine("Directory not found or not available.");
        WriteLine();
      }
    }
  } while (chosen == nullptr && !typed.empty());

  if (chosen != nullptr && config.ansiGraphics != 0) {
    MoveCursor(30, row);
    SetTextColor(config.normalColor);
    Write(chosen->name);
    WriteLine();
  }
  return typed;
}

}  // namespace korvante
