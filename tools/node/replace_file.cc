// Whole-file replacement by rename.
#include "tools/node/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_mode.h"

namespace korvante::node {

int ReplaceFileWhole(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  struct stat old {};
  const bool exists = ::stat(hostPath.c_str(), &old) == 0;
  std::string temp = hostPath + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // mkostemp makes it 0600: the file replaced lends its group and mode (the
  // other accounts of the BBS's group still write it), a new one gets the umask's.
  int error = exists ? TakeOwnershipOf(fd, old) : ::fchmod(fd, NewFileMode()) == 0 ? 0 : errno;
  size_t done = 0;
  while (error == 0 && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n == 0) error = ENOSPC;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), hostPath.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself reaches the disk with the directory.
  const size_t slash = hostPath.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : hostPath.substr(0, slash);
  if (int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    (void)::fsync(dirFd);  // best effort: the file is in place either way
    ::close(dirFd);
  }
  return 0;
}

bool ReadWholeFile(const std::string& hostPath, std::vector<uint8_t>* bytes) {
  bytes->clear();
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISREG(st.st_mode) ? errno : EISDIR;
    ::close(fd);
    errno = error;
    return false;
  }
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close may change errno, which the caller reads.
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

}  // namespace korvante::node
