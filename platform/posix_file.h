// A DOS file handle over a host file descriptor. Reads and writes go
// straight to the file (pread/pwrite, no mapping, no cache); region locks
// are open-file-description locks, so they belong to this handle and
// conflict with every other handle, in this process or another.
#pragma once

#include "platform/layer.h"

#include <memory>
#include <string>

#include "platform/platform.h"

namespace korvante {

// The DOS error for a host errno of a file operation.
int DosErrorFromErrno(int error);
// The DOS error for a host errno of a region-lock call.
int DosLockErrorFromErrno(int error);

// The platform's File on a host descriptor.
class PosixFile : public File {
 public:
  // Opens a host file in the given mode. Directories and other non-regular
  // files are refused (5). O_CLOEXEC: a child program never inherits it.
  static int Open(const std::string& hostPath, OpenMode mode, std::unique_ptr<File>* out);

  // Takes fd over (closed with the object); appending: writes go to the end.
  explicit PosixFile(int fd, bool writable, bool appending = false);
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // File's calls, each a DOS error number (platform.h).
  int ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t* done) override;
  int WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t* done) override;
  int Append(const void* buffer, uint32_t count, uint32_t* done) override;
  int Size(uint32_t* size) override;
  int LockRegion(bool lock, uint32_t offset, uint32_t length) override;
  int Commit() override;
  int Close() override;

  int fd() const { return fd_; }  // the host descriptor

 private:
  // Notes the host's reason for the sysop and gives dosError back.
  int Failed(int dosError, int hostErrno) const;

  int fd_;
  std::string hostPath_;
  bool writable_;
  bool appending_;
};

// The descriptor whose decimal number is `number` as a file handle, when it
// is open for writing on the regular file hostPath (the same file, not one of
// the same name); nullptr otherwise. The handle is closed when a child
// program starts, like every file the door opens.
std::unique_ptr<File> AdoptDescriptor(const std::string& number, const std::string& hostPath);

// ENOENT becomes 3 instead of 2 when the file's directory does not exist.
int DosOpenError(int error, bool parentExists);
// The same, with the failure noted for the sysop (host_failure.h).
int NotedOpenError(const std::string& hostPath, int error, bool parentExists);

}  // namespace korvante
