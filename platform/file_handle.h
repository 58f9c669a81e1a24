// The one way the door holds an open file: a handle that owns the platform's
// File and closes it when it goes, so no early return or fatal end leaks it.
// Every operation gives a DOS error number; none may be ignored.
#pragma once

#include "platform/layer.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace korvante {

// An open file, or none; movable, never copied.
class FileHandle {
 public:
  FileHandle() = default;  // holds no file
  explicit FileHandle(std::unique_ptr<File> file) : file_(std::move(file)) {}
  FileHandle(FileHandle&&) noexcept = default;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // Closes a file still open; a close error here has no one to tell.
  ~FileHandle();

  // Opens dosPath in the installed platform; a handle already open is closed
  // first. The handle stays closed on an error.
  [[nodiscard]] int Open(const std::string& dosPath, OpenMode mode);
  bool IsOpen() const { return file_ != nullptr; }  // holds a file

  // As File's calls: up to count bytes at position, *done the number moved.
  [[nodiscard]] int ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t* done);
  [[nodiscard]] int WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t* done);
  // All count bytes or an error: fewer read is 100, fewer written is 101.
  [[nodiscard]] int ReadExactly(uint32_t position, void* buffer, uint32_t count);
  [[nodiscard]] int WriteExactly(uint32_t position, const void* buffer, uint32_t count);
  // The whole buffer at the true end of the file, in one write (a handle
  // opened with OpenMode::kAppend); fewer bytes written is 101.
  [[nodiscard]] int AppendExactly(const void* buffer, uint32_t count);
  [[nodiscard]] int Size(uint32_t* size);  // the file's size now
  // Locks (or unlocks) the bytes at once; the Wait form waits up to
  // timeoutMs for another holder to let go.
  [[nodiscard]] int LockRegion(bool lock, uint32_t offset, uint32_t length);
  [[nodiscard]] int LockRegionWait(uint32_t offset, uint32_t length, int timeoutMs);
  [[nodiscard]] int Commit();  // the data and size made visible to other nodes
  // Closes now and says how that went; closing a closed handle is 0.
  [[nodiscard]] int Close();

  // For tests that put a fault-injecting wrapper between the door and DOS.
  std::unique_ptr<File> Release() { return std::move(file_); }
  void Adopt(std::unique_ptr<File> file);    // holds file instead (closing its own)
  File* get() const { return file_.get(); }  // the file, nullptr when closed

 private:
  std::unique_ptr<File> file_;
};

}  // namespace korvante
