// The door's open files: owned, closed once, every result a DOS error number.
#include "platform/file_handle.h"

#include <cassert>

namespace korvante {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    (void)Close();  // the file given up: its close error has no one to tell
    file_ = std::move(other.file_);
  }
  return *this;
}

// A close error here has no one to tell.
FileHandle::~FileHandle() { (void)Close(); }

int FileHandle::Open(const std::string& dosPath, OpenMode mode) {
  (void)Close();  // the file given up: its close error is not this open's
  std::unique_ptr<File> file;
  int error = CurrentPlatform().Open(dosPath, mode, &file);
  if (error != dos::kOk) return error;
  if (!file) return dos::kFileNotFound;
  file_ = std::move(file);
  return dos::kOk;
}

int FileHandle::ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (!file_) return dos::kFileNotOpen;
  return file_->ReadAt(position, buffer, count, done);
}

int FileHandle::WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (!file_) return dos::kFileNotOpen;
  return file_->WriteAt(position, buffer, count, done);
}

int FileHandle::ReadExactly(uint32_t position, void* buffer, uint32_t count) {
  uint32_t done = 0;
  int error = ReadAt(position, buffer, count, &done);
  if (error != dos::kOk) return error;
  return done < count ? dos::kShortRead : dos::kOk;
}

int FileHandle::WriteExactly(uint32_t position, const void* buffer, uint32_t count) {
  uint32_t done = 0;
  int error = WriteAt(position, buffer, count, &done);
  if (error != dos::kOk) return error;
  return done < count ? dos::kShortWrite : dos::kOk;
}

int FileHandle::AppendExactly(const void* buffer, uint32_t count) {
  if (!file_) return dos::kFileNotOpen;
  uint32_t done = 0;
  int error = file_->Append(buffer, count, &done);
  if (error != dos::kOk) return error;
  return done < count ? dos::kShortWrite : dos::kOk;
}

int FileHandle::Size(uint32_t* size) {
  *size = 0;
  if (!file_) return dos::kFileNotOpen;
  return file_->Size(size);
}

int FileHandle::LockRegion(bool lock, uint32_t offset, uint32_t length) {
  if (!file_) return dos::kInvalidHandle;
  return file_->LockRegion(lock, offset, length);
}

int FileHandle::LockRegionWait(uint32_t offset, uint32_t length, int timeoutMs) {
  if (!file_) return dos::kInvalidHandle;
  return file_->LockRegionWait(offset, length, timeoutMs);
}

int FileHandle::Commit() {
  if (!file_) return dos::kFileNotOpen;
  return file_->Commit();
}

int FileHandle::Close() {
  if (!file_) return dos::kOk;
  // Taken off first: a handle is closed once, whatever the close reports.
  std::unique_ptr<File> file = std::move(file_);
  return file->Close();
}

void FileHandle::Adopt(std::unique_ptr<File> file) {
  assert(file != nullptr);
  (void)Close();  // the file given up: its close error has no one to tell
  file_ = std::move(file);
}

}  // namespace korvante
