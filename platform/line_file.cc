// Line-by-line DOS text files with one report for their first failure.
#include "platform/line_file.h"

#include <string>

#include "platform/platform.h"

namespace korvante {

void LineFile::Open(const std::string& path, Mode mode) {
  // A previous file's close error belongs to a file no one writes any more.
  (void)file_.Close();
  path_ = path;
  mode_ = mode;
  position_ = 0;
  whole_ = true;
  const OpenMode openMode = mode == Mode::kAppend ? OpenMode::kAppend : OpenMode::kCreate;
  if (int error = file_.Open(path, openMode); error != dos::kOk) Fail("cannot open", error);
}

void LineFile::AppendLine(const std::string& text) {
  if (!whole_ || !file_.IsOpen()) return;
  const std::string line = text + "\r\n";
  const auto size = static_cast<uint32_t>(line.size());
  // Appended lines go to the true end, so lines of nodes writing the same
  // file at the same moment never land on one another.
  int error = mode_ == Mode::kAppend ? file_.AppendExactly(line.data(), size)
                                     : file_.WriteExactly(position_, line.data(), size);
  if (error != dos::kOk) {
    Fail("cannot write", error);
    return;
  }
  position_ += size;
}

void LineFile::Close() {
  if (!file_.IsOpen()) return;
  if (int error = file_.Close(); error != dos::kOk) Fail("cannot close", error);
}

void LineFile::Fail(const char* what, int error) {
  if (!whole_) return;
  whole_ = false;
  report_(path_, what, error);
}

}  // namespace korvante
