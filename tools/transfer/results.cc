// Result records through the door's own TransferResult, so both sides use
// one layout.
#include "tools/transfer/results.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "formats/result_file.h"

namespace korvante::transfer_program {

ResultFile::~ResultFile() {
  if (fd_ >= 0) close(fd_);
}

bool ResultFile::Create(const std::string& hostPath) {
  fd_ = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  ok_ = fd_ >= 0;
  return ok_;
}

bool ResultFile::Add(char direction, char status, const std::string& name, uint64_t size) {
  TransferResult record;
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  record.setCompletion(static_cast<uint16_t>(local.tm_year + 1900),
                       static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday),
                       static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                       static_cast<uint8_t>(local.tm_sec));
  record.setDirection(direction);
  record.setNameField(name);
  record.setStatus(status);
  record.setDescriptionField("");  // the door asks the caller for one
  record.setSize(static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX)));
  if (fd_ < 0) return ok_ = false;
  // One write at the end; a short one (a full disk) is cut off again, so
  // the records after it keep their places.
  off_t before = lseek(fd_, 0, SEEK_END);
  ssize_t n;
  do n = write(fd_, record.raw.data(), record.raw.size());
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(record.raw.size())) return true;
  if (n > 0 && before >= 0 && ftruncate(fd_, before) != 0) {
    // Nothing more can be done; the door ignores a trailing partial record.
  }
  ok_ = false;
  return false;
}

}  // namespace korvante::transfer_program
