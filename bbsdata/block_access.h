// Positioned block reads and writes on the BBS's shared files. They wait out
// other nodes that hold the bytes and end the door with the READ or WRITE
// line when a file cannot be read or written.
#pragma once

#include "bbsdata/layer.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_handle.h"
#include "platform/platform.h"

namespace korvante {

// A DOS file variable: the handle and the path its owner set before opening
// (also the name shown in error lines).
struct DosFile {
  FileHandle handle;
  std::string path;  // at most 79 characters

  bool open() const { return handle.IsOpen(); }  // the handle holds a file
};

// The operation an error line names.
enum class FileOperation { kLock, kUnlock, kRead, kWrite };

// Opens file.path in the program-wide mode; returns the DOS error (0 = open).
[[nodiscard]] int OpenDosFile(DosFile& file, OpenMode mode = OpenMode::kReadWrite);
void CloseDosFile(DosFile& file);  // errors ignored

// Both wait out a node that holds the bytes; a read or write that still
// fails ends the door with the READ or WRITE line (FileError).
void ReadBlock(DosFile& file, void* buffer, uint32_t position, uint32_t count);
void WriteBlock(DosFile& file, const void* buffer, uint32_t position, uint32_t count);
// WriteBlock's writes and waits, but a write that still fails is the
// caller's to handle: its DOS error (0: written).
[[nodiscard]] int TryWriteBlock(DosFile& file, const void* buffer, uint32_t position,
                                uint32_t count);
// Makes this handle see bytes another node appended. On the host a handle's
// size is always current, so nothing is copied. Ends the door when the
// handle cannot report its size.
void RefreshFileSize(DosFile& file);
// The file's size through this handle; a failing query is a fatal I/O error.
uint32_t FileSize(DosFile& file);

// "READ Error 5 on file D:\BBS\DATA\USER.SL2", then the door ends with exit
// code 2. operation is kRead or kWrite.
[[noreturn]] void FileError(const DosFile& file, FileOperation operation, int error);
// The same end for a fault whose own line is in the sysop's log already
// (a file that could not be opened, a record that is not there): no second
// line about it.
[[noreturn]] void LoggedFileError(const DosFile& file, FileOperation operation, int error);
// "LOCK Error 33 on file ..." (or UNLOCK): reported, and the caller goes on.
void ReportLockError(const DosFile& file, FileOperation operation, int error);

// The run-time I/O error: a one-line report, then the door ends with the
// DOS error number as its exit code. The sysop's log gets sysopWhat (a
// generic wording when empty) with the host path and reason.
[[noreturn]] void FatalIoError(int error, const std::string& what,
                               const std::string& sysopWhat = {});

}  // namespace korvante
