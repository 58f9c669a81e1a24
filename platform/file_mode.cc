// Modes of new and replaced files.
#include "platform/file_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvante {
namespace {

// The process's umask. /proc shows it without changing it; where it cannot
// be read, it is set and put back at once (the programs run one thread).
mode_t CurrentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

mode_t NewFileMode() { return 0666 & ~CurrentUmask(); }

mode_t NewDirectoryMode() { return 0777 & ~CurrentUmask(); }

int TakeOwnershipOf(int fd, const struct stat& like) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if (::geteuid() == 0) {
    if ((now.st_uid != like.st_uid || now.st_gid != like.st_gid) &&
        ::fchown(fd, like.st_uid, like.st_gid) != 0) {
      return errno;
    }
  } else if (now.st_gid != like.st_gid && ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0 &&
             errno != EPERM) {
    return errno;
  }
  // After the owner: a change of owner clears the set-id bits.
  return ::fchmod(fd, like.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace korvante
