// KORVANTE.CAL: each caller's last call.
#include "tools/node/last_calls.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/posix_file.h"
#include "tools/node/replace_file.h"

namespace korvante::node {
namespace {

// A replacement is a few small writes: a node waits this long for another.
constexpr int kLockWaitMs = 20000;

// The ten-digit cap keeps std::stoll from overflowing, and the digits-only test rules out signs
// and blanks; leading zeros pass. *out is written even when the range test then fails.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::stoll(text);
  return *out >= low && *out <= high;
}

// A file that cannot be read gives the same empty text as an empty one, so ReadLastCall then finds
// no date.
std::string TextOf(const std::string& hostPath) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(hostPath, &bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// When a record number stands on several good lines, the last one wins.
std::map<int32_t, PackedDate> ParseLastCalls(const std::string& text,
                                             std::vector<int>* damagedLines) {
  std::map<int32_t, PackedDate> calls;
  std::istringstream in(text);
  int number = 0;
  auto damaged = [&] {
    if (damagedLines != nullptr) damagedLines->push_back(number);
  };
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    // The length test comes first, so the fixed offsets stay inside the line. In "17 2026-12-25"
    // the blank is at 2, the size is 13 and the dashes are at 7 and 10.
    if (blank == std::string::npos || line.size() != blank + 11 || line[blank + 5] != '-' ||
        line[blank + 8] != '-') {
      damaged();
      continue;
    }
    long long user = 0, year = 0, month = 0, day = 0;
    if (!ParseNumber(line.substr(0, blank), 1, INT32_MAX, &user) ||
        !ParseNumber(line.substr(blank + 1, 4), 1980, 2079, &year) ||
        !ParseNumber(line.substr(blank + 6, 2), 1, 12, &month) ||
        !ParseNumber(line.substr(blank + 9, 2), 1, 31, &day)) {
      damaged();
      continue;
    }
    // The accepted years span exactly one hundred, so two digits still tell them apart: 1980 is
    // kept as 80, 2026 as 26.
    calls[static_cast<int32_t>(user)] = PackedDate{
        static_cast<uint8_t>(year % 100), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  }
  return calls;
}

// Lines come out in record number order, the map's own. The heading starts with #, so
// ParseLastCalls skips it on the next read.
std::string FormatLastCalls(const std::map<int32_t, PackedDate>& calls) {
  std::string text = "# korvante-node: each caller's USER.SL2 record and last call\n";
  for (const auto& [user, date] : calls) {
    char line[64];
    std::snprintf(line, sizeof line, "%d %04d-%02d-%02d\n", user, FullYear(date.year), date.month,
                  date.day);
    text += line;
  }
  return text;
}

std::optional<PackedDate> ReadLastCall(const std::string& hostPath, int32_t user,
                                       std::vector<int>* damagedLines) {
  const auto calls = ParseLastCalls(TextOf(hostPath), damagedLines);
  auto it = calls.find(user);
  if (it == calls.end()) return std::nullopt;
  return it->second;
}

int RecordLastCall(const std::string& hostPath, int32_t user, const PackedDate& date) {
  for (;;) {
    std::unique_ptr<File> file;
    if (int error = PosixFile::Open(hostPath, OpenMode::kAppend, &file); error != dos::kOk) {
      return errno != 0 ? errno : EACCES;
    }
    if (file->LockRegionWait(0, 1, kLockWaitMs) != dos::kOk) return EAGAIN;
    // The node that held the lock before may have replaced the file: the
    // lock counts only on the file that is there now.
    struct stat held {
    }, named{};
    if (::fstat(static_cast<PosixFile&>(*file).fd(), &held) != 0) return errno;
    // An inode number is unique only within its device, so both are compared. On a mismatch, or
    // when the name is gone, the loop opens and locks afresh.
    if (::stat(hostPath.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      continue;
    }
    // Read only once the lock is held, so dates other nodes have just written are carried over.
    auto calls = ParseLastCalls(TextOf(hostPath));
    calls[user] = date;
    const std::string text = FormatLastCalls(calls);
    // The lock's File lives until the return, so the replacement is finished before another node
    // gets its turn.
    return ReplaceFileWhole(hostPath, std::vector<uint8_t>(text.begin(), text.end()));
  }
}

}  // namespace korvante::node
