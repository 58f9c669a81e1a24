// A DOS text file written line by line (each line ends in carriage return
// and line feed), such as the BBS log and the transfer program's lists. Its
// first failure is reported once, through the owner's report; after that the
// file takes no more lines, so one bad disk never floods the sysop.
#pragma once

#include "platform/layer.h"

#include <functional>
#include <string>

#include "platform/file_handle.h"

namespace korvante {

// A text file written line by line (the BBS log, the transfer lists); the
// first failure is reported once and the lines after it are dropped.
class LineFile {
 public:
  // How Open treats a file already there.
  enum class Mode {
    kAppend,   // existing or new; each line goes to the file's true end in one write
    kReplace,  // created empty (an old file truncated); lines from the start
  };
  // Told the first failure: the file's DOS path, what failed ("cannot open",
  // "cannot write", "cannot close") and the DOS error number.
  using FailureReport = std::function<void(const std::string& path, const char* what, int error)>;

  explicit LineFile(FailureReport report) : report_(std::move(report)) {}

  // Opens path (a DOS path) anew: a file still open is closed first, without
  // a report, and the failure state starts clear.
  void Open(const std::string& path, Mode mode);
  // Writes text and the line end; does nothing after a failure.
  void AppendLine(const std::string& text);
  // Closes the file when open; a failing close is a failure like the others.
  void Close();
  // True while nothing has failed since Open.
  bool whole() const { return whole_; }
  // The DOS path given to Open.
  const std::string& path() const { return path_; }

 private:
  void Fail(const char* what, int error);

  FailureReport report_;
  std::string path_;
  Mode mode_ = Mode::kAppend;
  FileHandle file_;
  uint32_t position_ = 0;
  bool whole_ = false;
};

}  // namespace korvante
