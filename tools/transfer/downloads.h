// Downloads: the files of the offered directories a caller's pattern
// matches, and the ZMODEM sender's view of the chosen ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/transfer/results.h"
#include "tools/transfer/setup.h"
#include "zmodem/sender.h"

namespace korvante::transfer_program {

struct OfferedFile {
  std::string dosPath;  // the list's directory and the file's name
  std::string hostPath;
  std::string name;  // the file's name, as sent to the caller
  uint64_t size = 0;
  uint64_t modified = 0;  // seconds since 1970
};

// A pattern with a drive or a directory in it (never matched).
bool HasDirectory(const std::string& pattern);
// `*` any run of characters, `?` one character, letter case ignored.
bool MatchesPattern(const std::string& pattern, const std::string& name);
// The regular files of the offered directories whose names match, in the
// directories' order and each directory's name order. Hidden (dot) files
// and links are never offered.
std::vector<OfferedFile> MatchOffered(const std::vector<OfferedDirectory>& dirs,
                                      const std::string& pattern);

// The chosen files, offered one after the other; each gets its record.
class DownloadBatch : public zmodem::FileSource {
 public:
  DownloadBatch(std::vector<OfferedFile> files, ResultFile& results);
  ~DownloadBatch() override;

  bool NextFile(zmodem::FileInfo* info) override;
  long Read(uint64_t offset, uint8_t* buffer, size_t size) override;
  void FileDone(const zmodem::FileReport& report) override;

  // Records "A" for the files the session never came to.
  void RecordUnsent();
  int completed() const { return completed_; }
  // The bytes of the files sent complete.
  uint64_t sentBytes() const { return sentBytes_; }
  // The file under way (for progress): its name and size; empty when none.
  const OfferedFile* current() const { return fd_ >= 0 ? &files_[next_] : nullptr; }
  // The file that could not be read, and why (errno); empty when none.
  const std::string& unreadablePath() const { return unreadablePath_; }
  int unreadableError() const { return unreadableError_; }

 private:
  std::vector<OfferedFile> files_;
  ResultFile& results_;
  size_t next_ = 0;
  int fd_ = -1;
  int completed_ = 0;
  uint64_t sentBytes_ = 0;
  std::string unreadablePath_;
  int unreadableError_ = 0;
};

}  // namespace korvante::transfer_program
