// The caller's downloads, served only from the offered directories.
#include "tools/transfer/downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace korvante::transfer_program {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, and a name
// may hold bytes above 127.
char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// On a mismatch the last '*' takes in one more character and matching resumes after it. With "*AB"
// against "aab", 'B' fails on the second 'a', so p returns to "AB" and n to index 1, where both
// letters match.
bool Match(const char* p, const char* n) {
  // Iterative: a '*' remembers where to try again, so no pattern backtracks
  // more than the name's length for each star.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n != '\0') {
    // Tested before the literal comparison, so a '*' in the pattern stays a wildcard even when the
    // name holds a '*' at that point.
    if (*p == '*') {
      star = ++p;
      resume = n;
    } else if (*p == '?' || (*p != '\0' && Fold(*p) == Fold(*n))) {
      ++p;
      ++n;
    } else if (star != nullptr) {
      p = star;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

}  // namespace

bool HasDirectory(const std::string& pattern) {
  return pattern.find_first_of("\\/:") != std::string::npos || pattern == "." || pattern == "..";
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  return Match(pattern.c_str(), name.c_str());
}

std::vector<OfferedFile> MatchOffered(const std::vector<OfferedDirectory>& dirs,
                                      const std::string& pattern) {
  std::vector<OfferedFile> found;
  if (pattern.empty() || HasDirectory(pattern)) return found;
  for (const OfferedDirectory& dir : dirs) {
    DIR* d = opendir(dir.hostPath.c_str());
    // A directory that can't be opened adds nothing, and the others are still searched.
    if (d == nullptr) continue;
    std::vector<OfferedFile> here;
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.empty() || name[0] == '.' || !MatchesPattern(pattern, name)) continue;
      struct stat st {};
      std::string host = dir.hostPath + "/" + name;
      // lstat looks at the entry itself, so a link fails the regular-file test whatever it points
      // to.
      if (lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      here.push_back({dir.dosPath + name, host, name, static_cast<uint64_t>(st.st_size),
                      static_cast<uint64_t>(st.st_mtime)});
    }
    closedir(d);
    // readdir promises no order. Names sort by byte value, so "B" comes before "a" although
    // matching ignores case.
    std::sort(here.begin(), here.end(),
              [](const OfferedFile& a, const OfferedFile& b) { return a.name < b.name; });
    found.insert(found.end(), here.begin(), here.end());
  }
  return found;
}

DownloadBatch::DownloadBatch(std::vector<OfferedFile> files, ResultFile& results)
    : files_(std::move(files)), results_(results) {}

DownloadBatch::~DownloadBatch() {
  if (fd_ >= 0) close(fd_);
}

// Leaves next_ on the offered file and fd_ open for Read; FileDone must close it and advance
// before the next call.
bool DownloadBatch::NextFile(zmodem::FileInfo* info) {
  while (next_ < files_.size()) {
    const OfferedFile& file = files_[next_];
    fd_ = open(file.hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // fstat asks the open descriptor, so the type and size belong to the file Read will use, even
    // if the path is replaced meanwhile.
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      files_[next_].size = static_cast<uint64_t>(st.st_size);
      info->name = file.name;
      info->sizeKnown = true;
      info->size = files_[next_].size;
      info->modified = static_cast<uint64_t>(st.st_mtime);
      info->mode = 0100644;
      // The current file counts: with three files and next_ at 1, two are left. bytesLeft includes
      // it too.
      info->filesLeft = static_cast<uint32_t>(files_.size() - next_);
      info->bytesLeft = 0;
      for (size_t i = next_; i < files_.size(); ++i) info->bytesLeft += files_[i].size;
      return true;
    }
    // Gone or changed since it was chosen: not sent.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    results_.Add('S', 'A', file.dosPath, file.size);
    ++next_;
  }
  return false;
}

// pread takes its position from offset, so calls may come in any order; 0 means end of file.
long DownloadBatch::Read(uint64_t offset, uint8_t* buffer, size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) break;
  }
  unreadableError_ = errno;
  // next_ still points at the file being read, since only FileDone moves past it.
  unreadablePath_ = files_[next_].hostPath;
  return -1;
}

void DownloadBatch::FileDone(const zmodem::FileReport& report) {
  if (next_ >= files_.size()) return;
  const OfferedFile& file = files_[next_++];
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  char status = 'A';
  if (report.status == zmodem::FileStatus::kComplete) {
    status = ' ';
    ++completed_;
    sentBytes_ += report.bytes;
  } else if (report.status == zmodem::FileStatus::kSkipped) {
    status = 'D';  // the caller's program already has it
  }
  results_.Add('S', status, file.dosPath, file.size);
}

// Includes a file that was opened but never reported done. A second call adds nothing, as next_
// has reached the end.
void DownloadBatch::RecordUnsent() {
  for (; next_ < files_.size(); ++next_)
    results_.Add('S', 'A', files_[next_].dosPath, files_[next_].size);
}

}  // namespace korvante::transfer_program
