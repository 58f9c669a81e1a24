// Host files behind DOS handles. A short read or write is not an error here:
// the block layer decides from *done whether it is one (100, 101).
#include "platform/posix_file.h"

#include "platform/host_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace korvante {

int DosErrorFromErrno(int error) {
  switch (error) {
    case 0: return dos::kOk;
    case ENOENT: return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case ENOSPC:
    case EDQUOT: return dos::kAccessDenied;
    case EBADF: return dos::kInvalidHandle;
    case ENOMEM: return dos::kNotEnoughMemory;
    case EAGAIN: return dos::kLockViolation;
    case ENOLCK: return dos::kShareBufferOverflow;
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS: return dos::kInvalidFunction;
    default: return dos::kGeneralFailure;
  }
}

int DosLockErrorFromErrno(int error) {
  switch (error) {
    case EAGAIN:
    case EACCES: return dos::kLockViolation;  // held through another handle
    case EBADF: return dos::kInvalidHandle;
    case ENOLCK: return dos::kShareBufferOverflow;
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS: return dos::kInvalidFunction;  // no lock support here
    default: return DosErrorFromErrno(error);
  }
}

int DosOpenError(int error, bool parentExists) {
  if (error == ENOENT && !parentExists) return dos::kPathNotFound;
  return DosErrorFromErrno(error);
}

int NotedOpenError(const std::string& hostPath, int error, bool parentExists) {
  const int dosError = DosOpenError(error, parentExists);
  NoteHostFailure(dosError, hostPath, error,
                  dosError == dos::kPathNotFound && error == ENOENT ? "its directory does not exist"
                                                                    : std::string());
  return dosError;
}

int PosixFile::Open(const std::string& hostPath, OpenMode mode, std::unique_ptr<File>* out) {
  out->reset();
  int flags = O_CLOEXEC | O_NONBLOCK;  // O_NONBLOCK: a FIFO must not hang the open
  bool writable = true;
  bool appending = false;
  switch (mode) {
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kReadOnly:
      flags |= O_RDONLY;
      writable = false;
      break;
    case OpenMode::kCreate: flags |= O_RDWR | O_CREAT; break;
    // O_APPEND: the kernel puts each write at the end as it is at that
    // moment, so lines of several nodes never land on one another.
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      appending = true;
      break;
  }
  int fd;
  do {
    fd = ::open(hostPath.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    NoteHostFailure(DosErrorFromErrno(error), hostPath, error);
    return DosErrorFromErrno(error);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    NoteHostFailure(dos::kAccessDenied, hostPath, 0, "not a regular file");
    return dos::kAccessDenied;  // as DOS answers for a directory or device
  }
  // Truncate only once it is known to be a regular file.
  if (mode == OpenMode::kCreate && ::ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    NoteHostFailure(DosErrorFromErrno(error), hostPath, error);
    return DosErrorFromErrno(error);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *out = std::make_unique<PosixFile>(fd, writable, appending);
  static_cast<PosixFile*>(out->get())->hostPath_ = hostPath;
  return dos::kOk;
}

std::unique_ptr<File> AdoptDescriptor(const std::string& number, const std::string& hostPath) {
  // Only a plain decimal number of a descriptor above the standard three.
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return nullptr;
  }
  const int fd = std::stoi(number);
  if (fd <= 2) return nullptr;
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::stat(hostPath.c_str(), &named) != 0) return nullptr;
  if (!S_ISREG(held.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return nullptr;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return nullptr;
  return std::make_unique<PosixFile>(fd, true, (flags & O_APPEND) != 0);
}

PosixFile::PosixFile(int fd, bool writable, bool appending)
    : fd_(fd), writable_(writable), appending_(appending) {}

int PosixFile::Failed(int dosError, int hostErrno) const {
  NoteHostFailure(dosError, hostPath_, hostErrno);
  return dosError;
}

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

int PosixFile::ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (fd_ < 0) return dos::kInvalidHandle;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (*done < count) {
    ssize_t n = ::pread(fd_, bytes + *done, count - *done, static_cast<off_t>(position) + *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(DosErrorFromErrno(errno), errno);
    }
    if (n == 0) break;  // end of file: a short read, the caller's to judge
    *done += static_cast<uint32_t>(n);
  }
  return dos::kOk;
}

int PosixFile::WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (fd_ < 0) return dos::kInvalidHandle;
  if (!writable_) return dos::kAccessDenied;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (*done < count) {
    ssize_t n = ::pwrite(fd_, bytes + *done, count - *done, static_cast<off_t>(position) + *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write under DOS, not a failure of the call.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        NoteHostFailure(dos::kShortWrite, hostPath_, errno);
        break;
      }
      return Failed(DosErrorFromErrno(errno), errno);
    }
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return dos::kOk;
}

int PosixFile::Append(const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (fd_ < 0) return dos::kInvalidHandle;
  if (!writable_) return dos::kAccessDenied;
  if (!appending_) return dos::kInvalidFunction;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // One write for the whole buffer: a regular file takes it in one piece.
  // Only an interrupted or short write is continued (a full disk).
  while (*done < count) {
    ssize_t n = ::write(fd_, bytes + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return DosErrorFromErrno(errno);
    }
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return dos::kOk;
}

int PosixFile::Size(uint32_t* size) {
  *size = 0;
  if (fd_ < 0) return dos::kInvalidHandle;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return DosErrorFromErrno(errno);
  *size =
      st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
  return dos::kOk;
}

int PosixFile::LockRegion(bool lock, uint32_t offset, uint32_t length) {
  if (fd_ < 0) return dos::kInvalidHandle;
  // A zero length would mean "to the end of the file" to fcntl; under DOS it
  // locks nothing.
  if (length == 0) return dos::kOk;
  struct flock fl {};
  fl.l_type = static_cast<short>(lock ? (writable_ ? F_WRLCK : F_RDLCK) : F_UNLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required by OFD locks
  int rc;
  do {
    rc = ::fcntl(fd_, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return dos::kOk;
  const int error = errno;
  const int dosError = DosLockErrorFromErrno(error);
  if (dosError == dos::kLockViolation) {
    NoteHostFailure(dosError, hostPath_, error, "another process (node) holds the region");
    return dosError;
  }
  return Failed(dosError, error);
}

int PosixFile::Commit() {
  if (fd_ < 0) return dos::kInvalidHandle;
  if (::fsync(fd_) != 0) {
    if (errno == EINVAL || errno == EROFS) return dos::kOk;  // nothing to make durable
    return DosErrorFromErrno(errno);
  }
  return dos::kOk;
}

int PosixFile::Close() {
  if (fd_ < 0) return dos::kInvalidHandle;
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (::close(fd) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return dos::kOk;
}

}  // namespace korvante
