// The new-files list: every file added to the areas since the caller's
// previous call, newest first within each area.
#include "newfiles/new_files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/config.h"
#include "bbsdata/dates.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/paging.h"

namespace korvante {

namespace {

constexpr int16_t kSysopFileLevel = 254;

// One pass of the scan: its pages and whether any file was listed.
struct ScanPass {
  Pager pager;
  bool foundAny = false;
};

// Uses fileLevel and the header's scanFlags, not CanAccessArea's userLevel
// and accessFlags: the scan has its own rights.
bool MayScanArea(const DirectoryHeader& header, const UserRecord& user) {
  int16_t level = user.fileLevel();
  bool levelOk = static_cast<int16_t>(header.accessLevel()) <= level;
  bool flagsOk = (header.scanFlags() & ~user.userFlags()) == 0;
  return (levelOk && flagsOk) || level >= kSysopFileLevel;
}

// Same day as the previous call counts as new; an entry without a real date
// never does.
bool IsNewEntry(const FileEntry& entry, int32_t lastCallDay) {
  const PackedDate added = entry.dateAdded();
  return IsDated(added) && DayNumber(added) >= lastCallDay;
}

// Whether the walk may end at an entry that is not new. In a list ordered by
// day numbers nothing after it is newer. But software that counted every
// year byte below 87 as day 0 kept the entries of 2000 on behind all those of
// 1987-1999, newest added first; such a tail may still hold new entries
// behind an old one, unless the entry is itself of that tail (year byte 0-79)
// or today is before 2000, when no entry of 2000 on can be new yet.
bool EndsTheWalk(const FileEntry& entry, bool tailMayBeNew) {
  return entry.dateAdded().year < 80 || !tailMayBeNew;
}

char StatusMark(const FileEntry& entry) {
  if (entry.starFlag() != 0) return '*';
  if (entry.textDigest()[0] != 0) return '+';
  return ' ';
}

// A piece of a row in a buffer on the stack: the list may run to thousands
// of rows without a pause, so a row is built without temporaries.
class RowPiece {
 public:
  std::string_view text() const { return {bytes_, length_}; }
  void Append(std::string_view s) {
    const size_t n = std::min(s.size(), sizeof bytes_ - length_);
    std::copy_n(s.data(), n, bytes_ + length_);
    length_ += n;
  }
  void Append(char c) {
    if (length_ < sizeof bytes_) bytes_[length_++] = c;
  }
  // Blanks after the text so far, up to width.
  void PadTo(size_t width) {
    while (length_ < width && length_ < sizeof bytes_) bytes_[length_++] = ' ';
  }
  // Blanks before the text that follows, up to width; a wider text is not cut.
  void PadLeft(size_t textLength, size_t width) {
    for (size_t i = textLength; i < width; ++i) Append(' ');
  }
  void AppendNumber(int32_t n, size_t width) {
    char digits[12];
    const auto result = std::to_chars(digits, digits + sizeof digits, n);
    const size_t length = static_cast<size_t>(result.ptr - digits);
    PadLeft(length, width);
    Append(std::string_view(digits, length));
  }

 private:
  char bytes_[64];
  size_t length_ = 0;
};

// The size in K (blocks of 128 bytes) with one decimal, rounded as the
// fixed-point print of blocks / 8 rounds: the exact halves (.25 and .75) go
// to the even tenth.
void AppendSize(RowPiece& piece, int32_t blocks, size_t width) {
  static constexpr char kTenths[8] = {'0', '1', '2', '4', '5', '6', '8', '9'};
  const uint32_t magnitude =
      blocks < 0 ? 0u - static_cast<uint32_t>(blocks) : static_cast<uint32_t>(blocks);
  char digits[16];
  size_t length = 0;
  if (blocks < 0) digits[length++] = '-';
  // Room is kept for the point and the tenth.
  const auto result = std::to_chars(digits + length, digits + sizeof digits - 2, magnitude >> 3);
  length = static_cast<size_t>(result.ptr - digits);
  digits[length++] = '.';
  digits[length++] = kTenths[magnitude & 7];
  piece.PadLeft(length, width);
  piece.Append(std::string_view(digits, length));
}

// One row as one piece per colour, built before anything is written so that
// its width is known for the page rule.
struct EntryRow {
  RowPiece name, status, size, figures, description;

  size_t Columns() const {
    return name.text().size() + status.text().size() + size.text().size() + figures.text().size() +
           description.text().size();
  }
};

EntryRow BuildEntryRow(const FileEntry& entry) {
  EntryRow row;
  row.name.Append(entry.fileNameView());
  row.name.PadTo(kEntryFileNameMax);
  row.status.Append(StatusMark(entry));
  AppendSize(row.size, entry.sizeBlocks(), 7);
  row.size.Append('K');
  // Downloads padded to 5 and two blanks, then the date "MM-dd-yy" with a
  // blank in front of a one-digit month (" 3-07-92"); widths pad, never cut.
  const PackedDate d = entry.dateAdded();
  row.figures.AppendNumber(entry.downloads(), 5);
  row.figures.Append("  ");
  row.figures.AppendNumber(d.month, 2);
  const char dayAndYear[] = {
      '-', static_cast<char>('0' + d.day % 100 / 10),  static_cast<char>('0' + d.day % 10),
      '-', static_cast<char>('0' + d.year % 100 / 10), static_cast<char>('0' + d.year % 10)};
  row.figures.Append(std::string_view(dayAndYear, sizeof dayAndYear));
  row.description.Append("  ");
  row.description.Append(entry.descriptionView());
  return row;
}

void WriteEntryRow(const EntryRow& row) {
  const SystemConfig& c = Config();
  SetTextColor(c.titleColor);
  Write(row.name.text());
  SetTextColor(c.alertColor);
  Write(row.status.text());
  SetTextColor(c.highlightColor);
  Write(row.size.text());
  SetTextColor(c.normalColor);
  Write(row.figures.text());
  SetTextColor(c.dataColor);
  Write(row.description.text());
}

// An empty line and the area's name; the two lines count without a pause
// check after them.
void WriteAreaHeading(const FileArea& area, Pager& pager) {
  const SystemConfig& c = Config();
  pager.BeforeLine(0);
  WriteLine();
  constexpr std::string_view kSearching = "Searching [";
  pager.BeforeLine(kSearching.size() + area.name.size() + 1);
  SetTextColor(c.normalColor);
  Write(kSearching);
  SetTextColor(c.dataColor);
  Write(area.name);
  SetTextColor(c.normalColor);
  WriteLine("]");
  pager.Count(2);
}

// Walks the open directory's date list from record first, listing the new
// entries under the area's heading. The walk stops at a link out of range, a
// free record or a record already visited, so a damaged list ends the area
// instead of looping. Returns false when the caller aborted the listing.
bool ListAreaEntries(const FileArea& area, int32_t first, ScanPass& pass, bool tailMayBeNew) {
  const int32_t lastCallDay = DayNumber(Config().lastCallDate);
  int32_t count = RecordCount(OpenedDirectory().file);
  std::vector<bool> visited(static_cast<size_t>(count) + 1, false);
  visited[static_cast<size_t>(first)] = true;
  bool headed = false;
  FileEntry entry;
  ReadEntry(first, entry);

  while (entry.status() != kFreeRecordMark) {
    if (IsNewEntry(entry, lastCallDay)) {
      if (!headed) {
        pass.foundAny = true;
        WriteAreaHeading(area, pass.pager);
        headed = true;
      }
      const EntryRow row = BuildEntryRow(entry);
      // The pause first, then the abort key: a key typed during the pause
      // or at once after it ends the list before this row.
      pass.pager.BeforeLine(row.Columns());
      if (CheckAbort()) return false;
      WriteEntryRow(row);
      WriteLine();
      pass.pager.LineWritten();
    } else if (EndsTheWalk(entry, tailMayBeNew)) {
      return true;
    }

    int32_t next = entry.next();
    if (next <= 0 || next > count || visited[static_cast<size_t>(next)]) return true;
    visited[static_cast<size_t>(next)] = true;
    ReadEntry(next, entry);
  }
  return true;
}

}  // namespace

void NewFilesList(const UserRecord& user) {
  CurrentPlatform().nodeState().activity = Activity::kNewFiles;
  const SystemConfig& c = Config();
  ClearWindow();
  SetTextColor(c.titleColor);
  WriteLine("New Files List");
  WriteLine();

  SetTextAttribute(c.barAttribute());
  Write(" Filename   St  Size  D/Ls  Date      Description" + RepeatChar(' ', 29));
  EndColourRun();
  WriteLine();
  SetTextColor(c.normalColor);
  if (c.ansiGraphics == 0) WriteLine(RepeatChar('-', 78));

  ScanNewFiles(user);
  PressEnter();
}

void ScanNewFiles(const UserRecord& user) {
  const SystemConfig& c = Config();
  LoadFileAreas();
  ScanPass pass{Pager(user.pageLength(), 1)};
  const bool tailMayBeNew = FullYear(TodayPacked().year) >= 2000;

  for (FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (!OpenDirectory(*area)) continue;
    if (!MayScanArea(OpenedDirectory().header, user)) {
      CloseDirectory();
      continue;
    }
    int32_t newest = NewestEntry();
    if (newest <= 0 || newest > RecordCount(OpenedDirectory().file)) {
      CloseDirectory();
      continue;
    }
    bool completed = ListAreaEntries(*area, newest, pass, tailMayBeNew);
    // An abort closes the directory at once rather than leaving it to the
    // next open or the exit handler.
    CloseDirectory();
    if (!completed) return;
  }

  if (!pass.foundAny) {
    WriteLine();
    SetTextColor(c.alertColor);
    WriteLine("No new files were added since your last logon...");
  }
}

}  // namespace korvante
