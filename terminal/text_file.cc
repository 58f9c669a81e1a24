// Display text files: colour codes behind a backslash, include lines ("%%"
// then a file name in the text directory), paged by the listings' rule.
#include "terminal/text_file.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "bbsdata/config.h"
#include "platform/file_handle.h"
#include "platform/platform.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/paging.h"

namespace korvante {

namespace {

constexpr size_t kLineMax = 80;
// The page length of the BBS's default user record: text files always page
// at 24 lines, whatever the caller's own setting.
constexpr uint8_t kTextPageLength = 24;
// Files open at once: the shown file and its includes. A file that includes
// itself stops here instead of going on for ever.
constexpr size_t kIncludeDepthMax = 8;
// Files one display may open in all, the shown one included: a file that
// includes another many times at every level would otherwise open a number
// of files that grows with the power of the depth.
constexpr size_t kFilesOpenedMax = 64;
constexpr char kEndOfFile = 0x1A;

constexpr std::string_view kColourCodes =
    "BK BL GR CY RD MG BR GY DG LB LG LC LR LM YE WH BI NO IV";

// A DOS text file read a buffer at a time through the platform; closed when
// it goes out of scope, whichever way the display ends.
class TextReader {
 public:
  static std::unique_ptr<TextReader> Open(const std::string& path) {
    FileHandle file;
    if (file.Open(path, OpenMode::kReadOnly) != dos::kOk) return nullptr;
    return std::unique_ptr<TextReader>(new TextReader(std::move(file)));
  }

  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The end of the file, an end-of-file mark, or a read that failed.
  bool AtEnd() {
    int c = Peek();
    return c < 0 || c == kEndOfFile;
  }

  // The next line's first 80 characters; the rest of the line is skipped.
  // A line ends at CR LF, a lone CR or LF, the end-of-file mark or the end.
  std::string ReadLine() {
    std::string line;
    for (;;) {
      int c = Peek();
      if (c < 0 || c == kEndOfFile) break;
      ++bufferPos_;
      if (c == '\r') {
        if (Peek() == '\n') ++bufferPos_;
        break;
      }
      if (c == '\n') break;
      if (line.size() < kLineMax) line.push_back(static_cast<char>(c));
    }
    return line;
  }

 private:
  explicit TextReader(FileHandle file) : file_(std::move(file)) {}

  int Peek() {
    if (bufferPos_ >= bufferLength_) {
      if (failed_) return -1;
      uint32_t done = 0;
      int error = file_.ReadAt(filePos_, buffer_, sizeof buffer_, &done);
      if ((error != dos::kOk && error != dos::kShortRead) || done == 0 || done > sizeof buffer_) {
        failed_ = true;
        return -1;
      }
      filePos_ += done;
      bufferLength_ = done;
      bufferPos_ = 0;
    }
    return static_cast<uint8_t>(buffer_[bufferPos_]);
  }

  FileHandle file_;
  char buffer_[512];
  uint32_t filePos_ = 0;
  uint32_t bufferLength_ = 0;
  uint32_t bufferPos_ = 0;
  bool failed_ = false;
};

void ApplyColourCode(size_t position) {
  if (position <= 46) {
    SetTextColor(static_cast<int>(position / 3));
  } else if (position == 49) {  // BI: blink on
    SetTextColor((TextAttribute() + 16) % 256);
  } else if (position == 52) {  // NO
    SetTextAttribute(Config().normalColor);
  } else if (position == 55) {  // IV
    SetTextAttribute(static_cast<uint8_t>((TextAttribute() * 16) % 256));
  }
  // Any other position matched between two codes: swallowed, no effect.
}

// A line in pieces: the text between colour codes, each piece after the
// code (its position in the table, 0 for none) that goes before it.
struct LinePiece {
  size_t code = 0;
  std::string text;
};

std::vector<LinePiece> SplitLine(const std::string& line) {
  std::vector<LinePiece> pieces(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 2 < line.size()) {
      size_t found = kColourCodes.find(UpperCase(line.substr(i + 1, 2)));
      if (found != std::string_view::npos) {
        pieces.push_back(LinePiece{found + 1, {}});
        i += 2;
        continue;
      }
    }
    // A backslash with no code behind it, or too near the end for one, is
    // shown as it is.
    pieces.back().text.push_back(c);
  }
  return pieces;
}

// The columns the line takes on the screen, its codes not shown.
size_t ShownColumns(const std::vector<LinePiece>& pieces) {
  size_t columns = 0;
  for (const LinePiece& piece : pieces) columns += piece.text.size();
  return columns;
}

void ShowLine(const std::vector<LinePiece>& pieces) {
  for (const LinePiece& piece : pieces) {
    if (piece.code != 0) ApplyColourCode(piece.code);
    Write(piece.text);
  }
  WriteLine();
}

// Before a line is shown: the pause when it is due, then the caller's abort
// key, so that a key typed during the pause or at once after it stops the
// display before the line. False when the caller aborted.
bool MayShowLine(Pager& pager, size_t columns) {
  pager.BeforeLine(columns);
  return !CheckAbort();
}

// A line the include could not show in place of its file; it is a line
// like any other for the pause. False when the caller aborted.
bool IncludeNotice(const std::string& path, std::string_view why, Pager& pager) {
  const std::string notice = "<" + FileNamePart(path) + std::string(why) + ">";
  if (!MayShowLine(pager, notice.size())) return false;
  SetTextColor(Config().alertColor);
  WriteLine(notice);
  pager.LineWritten();
  return true;
}

}  // namespace

void ShowTextFile(const std::string& name, bool clear) {
  SetTextColor(Config().normalColor);
  // The file's own colour stays in force across a pause, as across lines.
  Pager pager(kTextPageLength, 0, Pager::Colour::kKeptAcrossPause);
  if (clear) ClearWindow();

  std::vector<std::unique_ptr<TextReader>> open;
  if (auto top = TextReader::Open(name)) {
    open.push_back(std::move(top));
  } else {
    Write("Could not find " + name);
    return;
  }

  size_t opened = 1;

  // The files being shown, outermost first; an include pushes, an end pops.
  // Like the listings, every line gives the caller the abort key and obeys
  // the time limit, however long the files are.
  while (!open.empty()) {
    TextReader& reader = *open.back();
    if (reader.AtEnd()) {
      open.pop_back();
      continue;
    }
    CheckTimeLimit();
    std::string line = reader.ReadLine();
    if (line.find("%%") == std::string::npos) {
      const std::vector<LinePiece> pieces = SplitLine(line);
      if (!MayShowLine(pager, ShownColumns(pieces))) return;
      ShowLine(pieces);
      pager.LineWritten();
      continue;
    }
    if (CheckAbort()) return;
    SetTextColor(Config().normalColor);
    // Blanks after the name do not belong to it.
    std::string path = Config().textPath + line.substr(2, line.find_last_not_of(" \t") - 1);
    if (open.size() >= kIncludeDepthMax) {
      if (!IncludeNotice(path, " nested too deeply", pager)) return;
      continue;
    }
    if (opened >= kFilesOpenedMax) {
      if (!IncludeNotice(path, " not shown, too many includes", pager)) return;
      continue;
    }
    if (auto included = TextReader::Open(path)) {
      ++opened;
      open.push_back(std::move(included));
    } else if (!IncludeNotice(path, " not found", pager)) {
      return;
    }
  }
}

}  // namespace korvante
