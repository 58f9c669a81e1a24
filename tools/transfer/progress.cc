// Progress lines to the door. The descriptor is taken once, on the first
// report, and the variable dropped, so no program this one starts sees it.
#include "tools/transfer/progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/clock.h"
#include "platform/node_state.h"

namespace korvante::transfer_program {

namespace {

constexpr uint64_t kReportGapMs = 200;

struct Reporter {
  bool started = false;
  int fd = -1;
  std::string file;
  uint64_t fileStartMs = 0;
  uint64_t firstBytes = 0;  // where the file began (a resumed one further on)
  uint64_t lastReportMs = 0;
};

Reporter gReporter;

// The descriptor the door handed on: a number, a pipe open for writing
// (never the caller's line, nor a file this program opened itself).
int TakeDescriptor() {
  static_assert(std::string_view(kProgressVariable) == "KORVANTE_PROGRESS_FD");
  const char* value = std::getenv("KORVANTE_PROGRESS_FD");
  if (value == nullptr) return -1;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  unsetenv(kProgressVariable);
  if (end == value || *end != '\0' || fd < 3 || fd > 65535) return -1;
  struct stat st {};
  if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  const int flags = fcntl(static_cast<int>(fd), F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return -1;
  fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

}  // namespace

void ReportProgress(const std::string& name, uint64_t bytes, uint64_t size, uint32_t filesLeft) {
  Reporter& r = gReporter;
  if (!r.started) {
    r.started = true;
    r.fd = TakeDescriptor();
  }
  if (r.fd < 0) return;
  const uint64_t now = static_cast<uint64_t>(NowMs());
  if (name != r.file) {
    r.file = name;
    r.fileStartMs = now;
    r.firstBytes = bytes;
    r.lastReportMs = 0;
  }
  if (now - r.lastReportMs < kReportGapMs && bytes < size) return;
  r.lastReportMs = now;
  TransferProgress p;
  p.file = name;
  p.bytes = bytes;
  p.size = size;
  const uint64_t elapsed = now - r.fileStartMs;
  p.rate = elapsed > 0 && bytes > r.firstBytes ? (bytes - r.firstBytes) * 1000 / elapsed : 0;
  p.filesLeft = filesLeft;
  const std::string line = EncodeProgressLine(p);
  // A full pipe drops the line: the next one says the same, newer.
  (void)!write(r.fd, line.data(), line.size());
}

}  // namespace korvante::transfer_program
