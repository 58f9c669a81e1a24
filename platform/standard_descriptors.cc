// Checks and mends the standard descriptors with nothing but fcntl and open,
// before any other module has opened a file.
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exit.h"

namespace korvante {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

bool StandardDescriptorsUsable() {
  if (!IsOpen(0) || !IsOpen(1)) return false;
  if (IsOpen(2)) return true;
  // 0 and 1 are taken, so the lowest free number is 2. Without /dev/null a
  // handle that takes no writes holds the place instead.
  int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) fd = ::open("/", O_PATH | O_DIRECTORY);
  if (fd == 2) return true;
  if (fd >= 0) ::close(fd);
  return IsOpen(2);
}

void SecureStandardDescriptors() {
  if (!StandardDescriptorsUsable()) ExitProgram(0);
}

}  // namespace korvante
