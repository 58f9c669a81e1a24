// Files of the DOS namespace on the host, with the host's side of a failure
// noted for the sysop's log.
#include "platform/namespace_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/host_failure.h"
#include "platform/posix_file.h"

namespace korvante {

int OpenInNamespace(const DosNamespace& names, const std::string& dosPath, OpenMode mode,
                    std::unique_ptr<File>* out) {
  // Dropped before the path is resolved, so a path that names nothing leaves *out empty rather
  // than holding an earlier file.
  out->reset();
  DosNamespace::Resolved where;
  if (int rc = names.Resolve(dosPath, &where); rc != 0) return rc;
  int rc = PosixFile::Open(where.hostPath, mode, out);
  // The open sees only the host path; Resolve knows whether the directory exists, so a missing one
  // is reported again with that fact.
  if (rc == dos::kFileNotFound && !where.parentExists) {
    return NotedOpenError(where.hostPath, ENOENT, false);
  }
  return rc;
}

// *size is 0 after any failure. A larger file is capped, not wrapped: 5 GiB gives 4294967295.
int FindFileInNamespace(const DosNamespace& names, const std::string& dosPath, uint32_t* size) {
  *size = 0;
  DosNamespace::Resolved where;
  if (int rc = names.Resolve(dosPath, &where); rc != 0) return rc;
  struct stat st;
  // stat follows symbolic links, so a link to an ordinary file counts, with its target's size.
  if (::stat(where.hostPath.c_str(), &st) != 0) {
    return NotedOpenError(where.hostPath, errno, where.parentExists);
  }
  if (!S_ISREG(st.st_mode)) {
    NoteHostFailure(dos::kFileNotFound, where.hostPath, 0, "not a regular file");
    return dos::kFileNotFound;
  }
  *size =
      st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
  return dos::kOk;
}

int RemoveInNamespace(const DosNamespace& names, const std::string& dosPath) {
  DosNamespace::Resolved where;
  if (int rc = names.Resolve(dosPath, &where); rc != 0) return rc;
  struct stat st;
  // lstat looks at the link itself: a link to a directory passes on to unlink, which removes only
  // the link. When lstat fails, unlink's errno decides the answer.
  if (::lstat(where.hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos::kAccessDenied;
  if (::unlink(where.hostPath.c_str()) != 0) {
    return NotedOpenError(where.hostPath, errno, where.parentExists);
  }
  return dos::kOk;
}

std::string HostPathInNamespace(const DosNamespace& names, const std::string& dosPath) {
  DosNamespace::Resolved where;
  // The error number is lost here; callers see only the empty string.
  if (names.Resolve(dosPath, &where) != 0) return {};
  return where.hostPath;
}

}  // namespace korvante
